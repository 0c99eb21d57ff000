#include "core/documents/EPUB.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/reference/PercentEncoding.h"
#include "core/storage/Archive.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

// Inside the extraction folder: the size and modification time of the book it was unpacked
// from. A folder without it (or with another book's) is unpacked again.
constexpr const char* stampName = ".larkspurhold-unpacked";

constexpr std::string_view valuePattern = R"(\s*=\s*["']([^"']*)["'])";

std::string bookStamp(const fs::path& book) {
  struct stat status {};
  if (::stat(book.c_str(), &status) != 0) throw FileError("read", book, errno);
  return fmt::format("{} {}.{:09}\n", static_cast<long long>(status.st_size),
                     static_cast<long long>(status.st_mtim.tv_sec),
                     static_cast<long>(status.st_mtim.tv_nsec));
}

// Package and chapter files larger than this are not read. Real ones are a few megabytes at
// most, while a crafted zip can declare a file of hundreds of megabytes in a few bytes (it
// unpacks as a sparse file), which would otherwise be read whole into memory.
constexpr std::uintmax_t kMaximumFileBytes = std::uintmax_t{64} << 20;

bool tooLarge(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return !error && size > kMaximumFileBytes;
}

std::optional<std::string> readBytes(const fs::path& file) {
  if (tooLarge(file)) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  return contents.str();
}

std::string readUtf8(const fs::path& file) {
  if (tooLarge(file)) throw FileError("read", file, EFBIG);
  auto bytes = readBytes(file);
  if (!bytes) throw FileError("read", file, errno ? errno : EIO);
  return utf8Repairing(*bytes);
}

// UTF-8 when the bytes are well-formed, else each byte as the ISO Latin-1 character it is.
std::string utf8OrLatin1(const std::string& bytes) {
  if (isValidUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) Utf8::append(text, byte);
  return text;
}

bool isComplete(const fs::path& folder, const std::string& stamp) {
  std::error_code error;
  if (!fs::is_regular_file(folder / "META-INF" / "container.xml", error)) return false;
  const auto recorded = readBytes(folder / stampName);
  return recorded && *recorded == stamp;
}

fs::path freshSibling(const fs::path& folder) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return fs::path(folder.string() + fmt::format(".partial-{}-{:x}", ++counter, random()));
}

void unpack(const fs::path& book, const fs::path& folder, const std::string& stamp,
            const Archive::Limits& limits, std::stop_token stop) {
  const fs::path partial = freshSibling(folder);
  fs::create_directories(partial);
  try {
    Archive::extract(book, partial, limits, stop);
    AtomicFile::write(partial / stampName, stamp);
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // an older or incomplete unpacking of this book
    fs::rename(partial, folder);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    throw;
  }
}

// `relative` (already percent-decoded) joined to `base`, when the result stays inside `root`.
std::optional<fs::path> inside(const fs::path& root, const fs::path& base,
                               std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  const fs::path candidate =
      fs::path(relative).is_absolute() ? fs::path(relative) : base / fs::path(relative);
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(candidate, error);
  if (error) return std::nullopt;
  const fs::path canonicalRoot = fs::weakly_canonical(root, error);
  if (error) return std::nullopt;
  const auto [rootEnd, _] =
      std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), resolved.begin(), resolved.end());
  if (rootEnd != canonicalRoot.end() || resolved == canonicalRoot) return std::nullopt;
  return resolved;
}

std::string percentDecodedOrAsWritten(std::string_view text) {
  return PercentEncoding::decoded(text).value_or(std::string(text));
}

std::optional<std::string> firstGroup(std::string_view pattern, std::string_view text) {
  const Regex regex(fmt::format("(?is){}", pattern));
  const std::u16string utf16 = toUtf16(text);
  const auto match = regex.firstMatch(utf16);
  if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
  return fromUtf16(slice(utf16, *match->groups[0]));
}

std::optional<std::string> attributeOfTag(std::string_view attribute, std::string_view tagText) {
  const auto value = firstGroup(fmt::format(R"(\b{}{})", attribute, valuePattern), tagText);
  if (!value) return std::nullopt;
  return HTMLText::decodeEntities(*value);
}

// A label of the book's table of contents as one line of plain text: tags dropped, references
// decoded, white space collapsed.
std::string plainLabel(std::string_view markup) {
  static const Regex tags(R"(<[^>]*>)");
  return HTMLText::singleLine(HTMLText::decodeEntities(tags.replacingMatches(markup, " ")));
}

// Every match of `pattern` (case-insensitive, "." matching line breaks) as its capture groups,
// empty for a group that took no part.
std::vector<std::vector<std::string>> allGroups(std::string_view pattern, std::string_view text) {
  const Regex regex(fmt::format("(?is){}", pattern));
  const std::u16string utf16 = toUtf16(text);
  std::vector<std::vector<std::string>> result;
  for (const Regex::Match& match : regex.matches(utf16)) {
    std::vector<std::string> groups;
    for (const auto& group : match.groups) {
      groups.push_back(group ? fromUtf16(slice(utf16, *group)) : std::string());
    }
    result.push_back(std::move(groups));
  }
  return result;
}

// The titles the book's table of contents gives its files, by file (the first entry naming a
// file wins; a "#fragment" is ignored). Read from the EPUB 3 navigation document (the manifest
// item with the "nav" property), else from the EPUB 2 NCX (the spine's "toc" item, or any item
// of the NCX media type). Empty when the book has neither or it cannot be read.
std::map<fs::path, std::string> tableOfContents(const fs::path& folder, const fs::path& base,
                                                std::string_view package,
                                                const std::vector<std::string>& items) {
  std::optional<std::string> navHref;
  std::optional<std::string> ncxHref;
  const auto tocId = EPUB::attribute("toc", "spine", package);
  for (const std::string& item : items) {
    const auto href = attributeOfTag("href", item);
    if (!href) continue;
    const auto properties = attributeOfTag("properties", item).value_or("");
    const auto id = attributeOfTag("id", item);
    const auto type = attributeOfTag("media-type", item).value_or("");
    std::istringstream words(properties);
    const bool nav =
        std::find(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>(),
                  "nav") != std::istream_iterator<std::string>();
    if (!navHref && nav) navHref = href;
    if (!ncxHref && ((tocId && id == tocId) || type == "application/x-dtbncx+xml")) ncxHref = href;
  }
  const bool isNav = navHref.has_value();
  const auto href = isNav ? navHref : ncxHref;
  if (!href) return {};
  const auto file = inside(folder, base, percentDecodedOrAsWritten(*href));
  if (!file) return {};
  const auto bytes = readBytes(*file);
  if (!bytes) return {};
  const std::string text = utf8OrLatin1(*bytes);
  // (target, label) pairs in document order.
  std::vector<std::pair<std::string, std::string>> entries;
  if (isNav) {
    for (auto& groups : allGroups(R"(<a\b([^>]*)>(.*?)</a\s*>)", text)) {
      if (auto target = attributeOfTag("href", groups[0])) entries.emplace_back(*target, groups[1]);
    }
  } else {
    const std::string pattern =
        R"(<navLabel\b[^>]*>\s*<text\b[^>]*>(.*?)</text\s*>\s*</navLabel\s*>\s*(<content\b[^>]*>))";
    for (auto& groups : allGroups(pattern, text)) {
      if (auto target = attributeOfTag("src", groups[1])) entries.emplace_back(*target, groups[0]);
    }
  }
  std::map<fs::path, std::string> titles;
  for (const auto& [target, markup] : entries) {
    const std::string path = target.substr(0, target.find('#'));
    const std::string label = plainLabel(markup);
    if (path.empty() || label.empty()) continue;
    const auto chapter = inside(folder, file->parent_path(), percentDecodedOrAsWritten(path));
    if (chapter) titles.emplace(*chapter, label);
  }
  return titles;
}

}  // namespace

fs::path EPUB::extractionFolder(const fs::path& book) { return fs::path(book.string() + ".d"); }

std::vector<std::string> EPUB::allMatches(std::string_view pattern, std::string_view text) {
  const Regex regex(fmt::format("(?is){}", pattern));
  const std::u16string utf16 = toUtf16(text);
  std::vector<std::string> result;
  for (const Regex::Match& match : regex.matches(utf16)) {
    result.push_back(fromUtf16(slice(utf16, match.range)));
  }
  return result;
}

std::optional<std::string> EPUB::attribute(std::string_view attribute, std::string_view tag,
                                           std::string_view text) {
  const auto tags = allMatches(fmt::format(R"(<{}\b[^>]*>)", tag), text);
  if (tags.empty()) return std::nullopt;
  return attributeOfTag(attribute, tags.front());
}

std::optional<std::string> EPUB::elementText(std::string_view element, std::string_view text) {
  const auto inner = firstGroup(fmt::format(R"(<{0}\b[^>]*>(.*?)</{0}>)", element), text);
  if (!inner) return std::nullopt;
  std::string decoded = HTMLText::decodeEntities(*inner);
  std::string trimmed(Unicode::trimmingWhitespace(decoded));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

EPUB::Package EPUB::openPackage(const fs::path& book, std::stop_token stop,
                                const Archive::Limits& limits) {
  const fs::path folder = extractionFolder(book);
  const std::string stamp = bookStamp(book);
  if (!isComplete(folder, stamp)) unpack(book, folder, stamp, limits, stop);

  const std::string container = readUtf8(folder / "META-INF" / "container.xml");
  const auto packagePath = attribute("full-path", "rootfile", container);
  const auto notReadable = [&](std::string_view why) {
    return UserFacingError("Not a readable EPUB",
                           fmt::format("{}{}", book.filename().string(), why));
  };
  if (!packagePath) throw notReadable(" has no OPF package file.");
  const auto packageFile = inside(folder, folder, percentDecodedOrAsWritten(*packagePath));
  if (!packageFile) throw notReadable(" names a package file outside the book.");
  return Package{folder, *packageFile, readUtf8(*packageFile)};
}

EPUB EPUB::read(const fs::path& book, bool dropHTML, std::stop_token stop,
                const Archive::Limits& limits) {
  const Package opened = openPackage(book, std::move(stop), limits);
  const fs::path& folder = opened.folder;
  const std::string& package = opened.text;
  const fs::path base = opened.file.parent_path();

  EPUB result;
  result.extractedRoot = folder;
  result.title = elementText("dc:title", package);
  result.author = elementText("dc:creator", package);

  std::map<std::string, std::string> manifest;
  const std::vector<std::string> items = allMatches(R"(<item\b[^>]*>)", package);
  const auto contents = tableOfContents(folder, base, package, items);
  for (const std::string& item : items) {
    auto id = attributeOfTag("id", item);
    auto href = attributeOfTag("href", item);
    if (id && href) manifest[*id] = *href;
  }
  std::set<fs::path> spineFiles;
  for (const std::string& itemref : allMatches(R"(<itemref\b[^>]*>)", package)) {
    const auto idref = attributeOfTag("idref", itemref);
    if (!idref) continue;
    const auto entry = manifest.find(*idref);
    if (entry == manifest.end()) continue;
    const auto file = inside(folder, base, percentDecodedOrAsWritten(entry->second));
    // A spine names each file once; a repeat would only read and index the same text again.
    if (!file || !spineFiles.insert(*file).second) continue;
    const auto bytes = readBytes(*file);
    if (!bytes) continue;
    std::string html = utf8OrLatin1(*bytes);
    HTMLText::Extraction extraction = HTMLText::extract(html);
    if (Unicode::characterCount(extraction.body) <= 39) continue;
    Chapter chapter;
    if (!extraction.title.empty()) {
      chapter.title = std::move(extraction.title);
    } else if (const auto listed = contents.find(*file); listed != contents.end()) {
      chapter.title = listed->second;
    } else {
      chapter.title = fmt::format("Chapter {}", result.chapters.size() + 1);
    }
    chapter.href = entry->second;
    chapter.text = std::move(extraction.body);
    if (!dropHTML) chapter.html = std::move(html);
    result.chapters.push_back(std::move(chapter));
  }
  return result;
}

std::optional<std::string> EPUB::titleOf(const fs::path& book) {
  try {
    return elementText("dc:title", openPackage(book, {}, Archive::epubLimits).text);
  } catch (const std::exception&) {
    return std::nullopt;  // a title is optional: callers fall back to the file name
  }
}

}  // namespace lh
