#include "core/documents/EPUB.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/documents/PDFTextFrames.h"
#include "core/reference/PercentEncoding.h"
#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

constexpr std::string_view valuePattern = R"(\s*=\s*["']([^"']*)["'])";

// Package and chapter files larger than this are not read. Real ones are a few megabytes at
// most, while a crafted zip can declare a file of hundreds of megabytes in a few bytes.
constexpr std::size_t kMaximumFileBytes = std::size_t{64} << 20;

// Chapters the archive holds ahead of their turn in the reading order are kept while they come
// to no more than this, so a book whose files are stored in another order is read in a few
// passes rather than one per chapter.
constexpr std::size_t kAheadBytes = std::size_t{16} << 20;

const fs::path containerName = "META-INF/container.xml";

// A book's archive, opened once through the library's tree and read in passes.
class Book {
 public:
  Book(const LibraryTree& library, const fs::path& path, const Archive::Limits& limits,
       std::stop_token stop)
      : path_(path),
        descriptor_(library.openForReading(path)),
        limits_(limits),
        stop_(std::move(stop)) {}

  const fs::path& path() const { return path_; }

  // Every file of the archive, once `readFirst` has passed over it.
  bool holds(const fs::path& name) const { return files_.contains(name); }

  // container.xml, noting the name of every file on the way.
  std::string readFirst() {
    std::optional<std::string> container;
    bool oversized = false;
    pass(
        [&](const fs::path& name, std::optional<std::int64_t>) {
          files_.insert(name);
          return name == containerName ? kMaximumFileBytes : 0;
        },
        [&](const fs::path&, std::optional<std::string> bytes) {
          oversized = !bytes;
          container = std::move(bytes);
          return true;
        });
    if (!container) throw FileError("read", path_ / containerName, oversized ? EFBIG : ENOENT);
    return utf8Repairing(*container);
  }

  // One file's bytes; none when the archive lacks it or it is over the maximum.
  std::optional<std::string> read(const fs::path& file) {
    if (!holds(file)) return std::nullopt;
    std::optional<std::string> bytes;
    pass([&](const fs::path& name,
             std::optional<std::int64_t>) { return name == file ? kMaximumFileBytes : 0; },
         [&](const fs::path&, std::optional<std::string> read) {
           bytes = std::move(read);
           return false;
         });
    return bytes;
  }

  void pass(const Archive::Wanted& wanted, const Archive::Visit& visit) {
    Archive::readFiles(descriptor_.get(), path_.filename().string(), limits_, stop_, wanted, visit);
  }

 private:
  fs::path path_;
  Descriptor descriptor_;
  Archive::Limits limits_;
  std::stop_token stop_;
  std::set<fs::path> files_;
};

// `relative` (already percent-decoded) joined to `base`, both inside the book, when the result
// names a file inside the book.
std::optional<fs::path> inside(const fs::path& base, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  const fs::path path(relative);
  if (path.is_absolute()) return std::nullopt;
  const fs::path joined = (base / path).lexically_normal();
  if (joined.empty() || !joined.has_filename() || *joined.begin() == "..") return std::nullopt;
  return joined;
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

// The unpacked book's package document, found through container.xml.
struct Package {
  fs::path file;
  std::string text;
};

Package openPackage(Book& book) {
  const std::string container = book.readFirst();
  const auto packagePath = EPUB::attribute("full-path", "rootfile", container);
  const auto notReadable = [&](std::string_view why) {
    return UserFacingError("Not a readable EPUB",
                           fmt::format("{}{}", book.path().filename().string(), why));
  };
  if (!packagePath) throw notReadable(" has no OPF package file.");
  const auto packageFile = inside("", percentDecodedOrAsWritten(*packagePath));
  if (!packageFile) throw notReadable(" names a package file outside the book.");
  const auto bytes = book.read(*packageFile);
  if (!bytes) {
    throw FileError("read", book.path() / *packageFile, book.holds(*packageFile) ? EFBIG : ENOENT);
  }
  return Package{*packageFile, utf8Repairing(*bytes)};
}

// The titles the book's table of contents gives its files, by file (the first entry naming a
// file wins; a "#fragment" is ignored). Read from the EPUB 3 navigation document (the manifest
// item with the "nav" property), else from the EPUB 2 NCX (the spine's "toc" item, or any item
// of the NCX media type). Empty when the book has neither or it cannot be read.
std::map<fs::path, std::string> tableOfContents(Book& book, const Package& package,
                                                const std::vector<std::string>& items) {
  std::optional<std::string> navHref;
  std::optional<std::string> ncxHref;
  const auto tocId = EPUB::attribute("toc", "spine", package.text);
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
  const auto file = inside(package.file.parent_path(), percentDecodedOrAsWritten(*href));
  if (!file) return {};
  auto bytes = book.read(*file);
  if (!bytes) return {};
  const std::string text = utf8OrLatin1(std::move(*bytes));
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
    const auto chapter = inside(file->parent_path(), percentDecodedOrAsWritten(path));
    if (chapter) titles.emplace(*chapter, label);
  }
  return titles;
}

// One file of the reading order.
struct SpineFile {
  fs::path file;
  std::string href;
};

// The files of the reading order that the book holds, each once, in order.
std::vector<SpineFile> spineFiles(const Book& book, const Package& package,
                                  const std::vector<std::string>& items) {
  std::map<std::string, std::string> manifest;
  for (const std::string& item : items) {
    auto id = attributeOfTag("id", item);
    auto href = attributeOfTag("href", item);
    if (id && href) manifest[*id] = *href;
  }
  const fs::path base = package.file.parent_path();
  std::vector<SpineFile> spine;
  std::set<fs::path> seen;
  for (const std::string& itemref : EPUB::allMatches(R"(<itemref\b[^>]*>)", package.text)) {
    const auto idref = attributeOfTag("idref", itemref);
    if (!idref) continue;
    const auto entry = manifest.find(*idref);
    if (entry == manifest.end()) continue;
    const auto file = inside(base, percentDecodedOrAsWritten(entry->second));
    // A spine names each file once; a repeat would only read and index the same text again.
    if (!file || !book.holds(*file) || !seen.insert(*file).second) continue;
    spine.push_back({*file, entry->second});
  }
  return spine;
}

// Turns the files of the reading order into the book's chapters, in order, until the reading
// has what it asked for.
class ChapterReader {
 public:
  ChapterReader(const EPUB::Reading& reading, const std::map<fs::path, std::string>& contents,
                EPUB& book)
      : reading_(reading), contents_(contents), book_(book), room_(reading.textBytes) {}

  bool done() const { return book_.textFull || book_.chapters.size() >= reading_.chapters; }

  // Takes the next file of the reading order: its bytes, or none when it cannot be read.
  void take(const SpineFile& spine, std::optional<std::string> bytes) {
    if (!bytes) return;
    std::string html = utf8OrLatin1(std::move(*bytes));
    HTMLText::Extraction extraction = HTMLText::extract(html);
    if (Unicode::characterCount(extraction.body) <= 39) return;
    EPUB::Chapter chapter;
    if (!extraction.title.empty()) {
      chapter.title = std::move(extraction.title);
    } else if (const auto listed = contents_.find(spine.file); listed != contents_.end()) {
      chapter.title = listed->second;
    } else {
      chapter.title = fmt::format("Chapter {}", book_.chapters.size() + 1);
    }
    chapter.href = spine.href;
    chapter.text = std::move(extraction.body);
    if (chapter.text.size() > room_) {
      chapter.text.resize(PDFTextFrames::cutToLimit(chapter.text, room_).size());
      book_.textFull = true;
      if (chapter.text.empty()) return;
    }
    room_ -= chapter.text.size();
    if (reading_.keepHTML) chapter.html = std::move(html);
    book_.chapters.push_back(std::move(chapter));
  }

 private:
  const EPUB::Reading& reading_;
  const std::map<fs::path, std::string>& contents_;
  EPUB& book_;
  std::size_t room_;
};

// Reads the chapters in reading order, in passes over the archive in its own order: a pass
// takes the next file's turn when it meets that file, and keeps files it meets ahead of their
// turn while they stay small; a file further on waits for a later pass. Ends as soon as the
// reading has what it asked for, so nothing after that is inflated.
void readChapters(Book& book, const std::vector<SpineFile>& spine, ChapterReader& chapters) {
  std::map<fs::path, std::size_t> position;
  for (std::size_t k = 0; k < spine.size(); ++k) position.emplace(spine[k].file, k);
  std::size_t next = 0;
  std::map<std::size_t, std::string> ahead;
  std::size_t aheadBytes = 0;
  const auto finished = [&] { return next == spine.size() || chapters.done(); };
  const auto takeNext = [&](std::optional<std::string> bytes) {
    chapters.take(spine[next++], std::move(bytes));
    for (auto kept = ahead.find(next); kept != ahead.end() && !finished();
         kept = ahead.find(next)) {
      aheadBytes -= kept->second.size();
      std::string bytes = std::move(kept->second);
      ahead.erase(kept);
      chapters.take(spine[next++], std::move(bytes));
    }
  };
  while (!finished()) {
    const std::size_t before = next;
    book.pass(
        [&](const fs::path& name, std::optional<std::int64_t> declared) -> std::size_t {
          const auto found = position.find(name);
          if (found == position.end() || found->second < next) return 0;
          if (found->second == next) return kMaximumFileBytes;
          if (ahead.contains(found->second) || !declared ||
              static_cast<std::uint64_t>(*declared) > kAheadBytes - aheadBytes) {
            return 0;
          }
          return kAheadBytes - aheadBytes;
        },
        [&](const fs::path& name, std::optional<std::string> bytes) {
          const std::size_t index = position.at(name);
          if (index == next) {
            takeNext(std::move(bytes));
          } else if (bytes) {
            aheadBytes += bytes->size();
            ahead.emplace(index, std::move(*bytes));
          }
          return !finished();
        });
    // The archive named this file on the first pass but not on this one: it cannot be read.
    if (next == before) takeNext(std::nullopt);
  }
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

EPUB EPUB::read(const LibraryTree& library, const fs::path& path, const Reading& reading,
                std::stop_token stop, const Archive::Limits& limits) {
  Book book(library, path, limits, std::move(stop));
  const Package package = openPackage(book);

  EPUB result;
  result.title = elementText("dc:title", package.text);
  result.author = elementText("dc:creator", package.text);
  const std::vector<std::string> items = allMatches(R"(<item\b[^>]*>)", package.text);
  const std::vector<SpineFile> spine = spineFiles(book, package, items);
  if (spine.empty() || reading.chapters == 0) return result;
  const auto contents = tableOfContents(book, package, items);
  ChapterReader chapters(reading, contents, result);
  readChapters(book, spine, chapters);
  return result;
}

std::optional<std::string> EPUB::titleOf(const LibraryTree& library, const fs::path& path,
                                         std::stop_token stop) {
  try {
    Book book(library, path, Archive::epubLimits, std::move(stop));
    return elementText("dc:title", openPackage(book).text);
  } catch (const std::exception&) {
    return std::nullopt;  // a title is optional: callers fall back to the file name
  }
}

}  // namespace lh
