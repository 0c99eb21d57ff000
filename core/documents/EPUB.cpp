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

const fs::path containerName = "META-INF/container.xml";

// A book's archive, opened once through the library's tree and read in a few passes, all
// together within the archive's limits.
class Book {
 public:
  Book(const LibraryTree& library, const fs::path& path, const Archive::Limits& limits,
       std::stop_token stop, Archive::Tally* tally)
      : path_(path),
        descriptor_(library.openForReading(path)),
        archive_(descriptor_.get(), path.filename().string(), limits, std::move(stop), tally) {}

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
    archive_.pass(wanted, visit);
  }

 private:
  fs::path path_;
  Descriptor descriptor_;
  Archive::InPlaceReading archive_;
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

// What a file of the reading order gives: a chapter's own title (empty when its HTML gives none),
// text and HTML; nothing when it cannot be read or holds less than 40 characters of text.
struct ChapterFile {
  bool kept = false;
  std::string title{};
  std::string text{};
  // Only the start of the text is held: the rest is past the bound on the book's text.
  bool cut = false;
  std::string html{};
};

ChapterFile readChapterFile(std::optional<std::string> bytes, bool keepHTML) {
  if (!bytes) return {};
  std::string html = utf8OrLatin1(std::move(*bytes));
  HTMLText::Extraction extraction = HTMLText::extract(html);
  if (Unicode::characterCount(extraction.body) <= 39) return {};
  ChapterFile file{
      .kept = true, .title = std::move(extraction.title), .text = std::move(extraction.body)};
  if (keepHTML) file.html = std::move(html);
  return file;
}

// Turns the files of the reading order, taken in that order, into the book's chapters until the
// reading has what it asked for.
class ChapterReader {
 public:
  ChapterReader(const EPUB::Reading& reading, const std::map<fs::path, std::string>& contents,
                EPUB& book)
      : reading_(reading), contents_(contents), book_(book), room_(reading.textBytes) {}

  bool done() const { return book_.textFull || book_.chapters.size() >= reading_.chapters; }

  // The text the book can still take, in bytes.
  std::size_t room() const { return room_; }

  void take(const SpineFile& spine, ChapterFile file) {
    if (!file.kept) return;
    EPUB::Chapter chapter;
    if (!file.title.empty()) {
      chapter.title = std::move(file.title);
    } else if (const auto listed = contents_.find(spine.file); listed != contents_.end()) {
      chapter.title = listed->second;
    } else {
      chapter.title = fmt::format("Chapter {}", book_.chapters.size() + 1);
    }
    chapter.href = spine.href;
    chapter.text = std::move(file.text);
    if (file.cut || chapter.text.size() > room_) {
      chapter.text.resize(PDFTextFrames::cutToLimit(chapter.text, room_).size());
      chapter.text.shrink_to_fit();
      book_.textFull = true;
      if (chapter.text.empty()) return;
    }
    room_ -= chapter.text.size();
    if (reading_.keepHTML) chapter.html = std::move(file.html);
    book_.chapters.push_back(std::move(chapter));
  }

 private:
  const EPUB::Reading& reading_;
  const std::map<fs::path, std::string>& contents_;
  EPUB& book_;
  std::size_t room_;
};

// Reads the chapters in one pass over the archive, in the archive's own order, and puts them
// together in reading order. Stored in another order, a book would otherwise cost a pass per
// chapter. A file met in its turn goes straight into the book; one met ahead of its turn waits,
// as the chapter it gives. What waits is only text the book can still take: when the text
// waiting passes the room left, the chapter furthest in the reading order is cut, and when
// nothing of it fits it is cut to nothing and no file after it is read, since every chapter
// before it comes first. So the pass holds the file it reads and at most the bound on the text
// beside it, and it ends as soon as the reading has what it asked for.
class ChapterPass {
 public:
  ChapterPass(const std::vector<SpineFile>& spine, ChapterReader& chapters, bool keepHTML)
      : spine_(spine),
        chapters_(chapters),
        keepHTML_(keepHTML),
        known_(spine.size()),
        end_(spine.size()) {
    for (std::size_t k = 0; k < spine.size(); ++k) position_.emplace(spine[k].file, k);
  }

  void run(Book& book) {
    book.pass(
        [&](const fs::path& name, std::optional<std::int64_t>) -> std::size_t {
          const auto found = position_.find(name);
          if (found == position_.end()) return 0;
          const std::size_t k = found->second;
          return k < next_ || k >= end_ || known_[k] ? 0 : kMaximumFileBytes;
        },
        [&](const fs::path& name, std::optional<std::string> bytes) {
          const std::size_t k = position_.at(name);
          known_[k] = true;
          ChapterFile file = readChapterFile(std::move(bytes), keepHTML_);
          if (file.kept) {
            waitingText_ += file.text.size();
            waiting_.emplace(k, std::move(file));
          }
          advance();
          return !finished();
        });
    // The archive named these files on the first pass but not on this one: they cannot be read.
    std::fill(known_.begin(), known_.end(), true);
    advance();
  }

 private:
  bool finished() const { return next_ >= end_ || chapters_.done(); }

  // Takes every file whose turn has come, then fits what waits into the room left.
  void advance() {
    for (; !finished() && known_[next_]; ++next_) {
      const auto waiting = waiting_.find(next_);
      if (waiting == waiting_.end()) continue;  // no chapter
      ChapterFile file = std::move(waiting->second);
      waitingText_ -= file.text.size();
      waiting_.erase(waiting);
      chapters_.take(spine_[next_], std::move(file));
    }
    fit();
  }

  void fit() {
    while (waitingText_ > chapters_.room()) {
      auto last = std::prev(waiting_.end());
      while (last->second.text.empty()) --last;  // the chapter the book ends at, cut already
      ChapterFile& file = last->second;
      const std::size_t before = waitingText_ - file.text.size();
      file.cut = true;
      if (before < chapters_.room()) {
        const std::size_t kept =
            PDFTextFrames::cutToLimit(file.text, chapters_.room() - before).size();
        waitingText_ -= file.text.size() - kept;
        file.text.resize(kept);
        file.text.shrink_to_fit();  // what waits is to cost only the text kept
        return;
      }
      waitingText_ -= file.text.size();
      std::string().swap(file.text);
      std::string().swap(file.html);
      waiting_.erase(std::next(last), waiting_.end());
      end_ = last->first + 1;
    }
  }

  const std::vector<SpineFile>& spine_;
  ChapterReader& chapters_;
  const bool keepHTML_;
  std::map<fs::path, std::size_t> position_;
  // The files met so far, by position in the reading order.
  std::vector<bool> known_;
  // The chapters met ahead of their turn, by position, and the bytes of their text.
  std::map<std::size_t, ChapterFile> waiting_;
  std::size_t waitingText_ = 0;
  // The position whose turn comes next, and the one after the last that can still count.
  std::size_t next_ = 0;
  std::size_t end_;
};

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
                std::stop_token stop, const Archive::Limits& limits, Archive::Tally* tally) {
  Book book(library, path, limits, std::move(stop), tally);
  const Package package = openPackage(book);

  EPUB result;
  result.title = elementText("dc:title", package.text);
  result.author = elementText("dc:creator", package.text);
  const std::vector<std::string> items = allMatches(R"(<item\b[^>]*>)", package.text);
  const std::vector<SpineFile> spine = spineFiles(book, package, items);
  if (spine.empty() || reading.chapters == 0) return result;
  const auto contents = tableOfContents(book, package, items);
  ChapterReader chapters(reading, contents, result);
  ChapterPass(spine, chapters, reading.keepHTML).run(book);
  return result;
}

std::optional<std::string> EPUB::titleOf(const LibraryTree& library, const fs::path& path,
                                         std::stop_token stop) {
  try {
    Book book(library, path, Archive::epubLimits, std::move(stop), nullptr);
    return elementText("dc:title", openPackage(book).text);
  } catch (const std::exception&) {
    return std::nullopt;  // a title is optional: callers fall back to the file name
  }
}

}  // namespace lh
