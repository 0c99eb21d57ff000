#include "core/care/SharePages.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <utility>

#include "core/care/LocalAddresses.h"
#include "core/pages/PageService.h"
#include "core/reference/PercentEncoding.h"
#include "core/storage/DurationFormat.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryTree.h"
#include "core/text/Utf8.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {
namespace {

constexpr std::string_view pageHead =
    "<!doctype html><html><head><meta charset=utf-8><meta name=viewport "
    "content='width=device-width,initial-scale=1'>";

ShareResponse pageAnswer(std::string text) {
  return ShareResponse{.status = 200,
                       .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                       .body = std::move(text)};
}

ShareResponse notFound() {
  return ShareResponse{.status = 404,
                       .headers = {{"Content-Type", "text/plain"},
                                   {"Content-Security-Policy", "sandbox"}},
                       .body = "Not found"};
}

// The first `count` characters (code points) of UTF-8 text.
std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::size_t index = 0;
  for (std::size_t seen = 0; index < text.size(); ++index) {
    if ((static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  return std::string(text.substr(0, index));
}

std::string markedSnippet(std::string_view snippet) {
  std::string escaped = SharePages::escapeHTML(snippet);
  std::string marked;
  marked.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    if (escaped.compare(i, 2, "\u00AB") == 0) {
      marked += "<b>";
      i += 2;
    } else if (escaped.compare(i, 2, "\u00BB") == 0) {
      marked += "</b>";
      i += 2;
    } else {
      marked += escaped[i++];
    }
  }
  return marked;
}

// A query component as a browser would leave it readable: letters, digits and
// -._~!$&'()*+,;=:@/? stay, every other byte becomes "%XX".
std::string queryEncoded(std::string_view text) {
  static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/?";
  static constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9');
    if (alnum || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// The value of the first "q=" piece of the target's query, "+" as blanks, then decoded.
std::string queryValue(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string rest;
  for (const char c : target.substr(mark + 1)) {
    if (c != '?') rest += c;
  }
  for (const std::string_view piece : split(rest, '&')) {
    if (!piece.starts_with("q=")) continue;
    std::string value(piece.substr(2));
    for (char& c : value) {
      if (c == '+') c = ' ';
    }
    return PercentEncoding::decoded(value).value_or("");
  }
  return {};
}

// Names a visitor may ask for: nothing empty, absolute, hidden, holding NUL or stepping up.
bool isServableName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '.') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const std::string_view component : split(name, '/')) {
    if (component.starts_with('.')) return false;
  }
  return true;
}

// Whether a name in the maps folder is a map: what the maps list shows, a ".pmtiles" file at
// its top level. A download or copy in progress there has another name.
bool isMapName(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.size() <= 8) return false;
  std::string extension(name.substr(name.size() - 8));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".pmtiles";
}

// Opens `name` beneath the folder: no component may lead outside it, symbolic links included.
// Without openat2 (an old kernel or a filter), every component is opened without following
// links at all.
Descriptor openBeneath(int folder, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  if (fd >= 0) return Descriptor(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return {};
  Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  const auto components = split(name, '/');
  for (std::size_t i = 0; i < components.size() && current; ++i) {
    if (components[i].empty()) continue;
    const std::string component(components[i]);
    const bool last = i + 1 == components.size();
    const int flags = last ? O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW
                           : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    current = Descriptor(::openat(current.get(), component.c_str(), flags));
  }
  return current;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> fileRoutes{{
    {"/documents/", "documents"},
    {"/pages/", "pages"},
    {"/videos/", "videos"},
    {"/maps/", "maps"},
}};

}  // namespace

SharePages::SharePages(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                       Options options)
    : layout_(std::move(layout)), database_(std::move(database)), options_(std::move(options)) {
  if (!options_.addresses) options_.addresses = [] { return localAddresses(); };
  if (!options_.bookPath) {
    options_.bookPath = [](const std::string& name) {
      return "/" + PercentEncoding::pathSegment(name) + "/";
    };
  }
}

// The search field fills the width with its padding and border inside it, so that on a phone
// it does not reach past the screen's edge.
const std::string& SharePages::styleSheet() {
  static const std::string sheet =
      "body{font-family:-apple-system,system-ui,sans-serif;max-width:52em;margin:1.5em "
      "auto;padding:0 1em;line-height:1.5;background:#fafaf7;color:#222} h1{font-size:1.4em} "
      "h2{font-size:1.1em;margin-top:1.5em;border-bottom:1px solid #ddd} a{color:#0a5} "
      "li{margin:.25em 0} .meta{color:#666;font-size:.9em} "
      "input{width:100%;box-sizing:border-box;padding:.6em;font-size:1em} "
      ".card{background:#fff;border:1px solid #e5e5e0;border-radius:8px;padding:.8em "
      "1em;margin:.6em 0}";
  return sheet;
}

std::string SharePages::escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SharePages::linkPath(std::string_view fileName) {
  std::string encoded;
  bool first = true;
  for (const std::string_view segment : split(fileName, '/')) {
    if (!first) encoded += '/';
    first = false;
    encoded += PercentEncoding::pathSegment(segment);
  }
  return escapeHTML(encoded);
}

std::string SharePages::contentType(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const std::map<std::string, std::string, std::less<>> types{
      {"pdf", "application/pdf"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},
      {"vtt", "text/vtt"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"json", "application/json"},
      {"epub", "application/epub+zip"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
  };
  const auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::optional<std::string> SharePages::visitorHost(std::string_view hostHeader) {
  std::string_view name = hostHeader;
  if (const std::size_t colon = hostHeader.find(':'); colon != std::string_view::npos) {
    name = hostHeader.substr(0, colon);
    const std::string_view port = hostHeader.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
  }
  if (name.empty() || name.size() > 253) return std::nullopt;
  // Labels of letters, digits and inner hyphens, as a DNS name or a dotted address has them.
  for (const std::string_view label : split(name, '.')) {
    if (label.empty() || label.size() > 63) return std::nullopt;
    if (label.front() == '-' || label.back() == '-') return std::nullopt;
    const bool plain = std::all_of(label.begin(), label.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return std::nullopt;
  }
  return std::string(name);
}

std::string SharePages::linkHost(const std::optional<std::string>& host) const {
  // A visitor who reached the share by another address than the first local one (a second
  // network, a hotspot, a name) gets book links that work from where they are.
  if (host) {
    if (auto name = visitorHost(*host)) return *name;
  }
  const auto addresses = options_.addresses();
  return addresses.empty() ? "127.0.0.1" : addresses.front();
}

ShareResponse SharePages::route(std::string_view target, const std::optional<std::string>& range,
                                const std::optional<std::string>& host) const {
  return *routeFor(target, range, host, true);
}

std::optional<ShareResponse> SharePages::routeWithoutIndex(
    std::string_view target, const std::optional<std::string>& range) const {
  return routeFor(target, range, std::nullopt, false);
}

std::optional<ShareResponse> SharePages::routeFor(std::string_view target,
                                                  const std::optional<std::string>& range,
                                                  const std::optional<std::string>& host,
                                                  bool mayUseIndex) const {
  std::string_view path = target;
  for (const std::string_view piece : split(target, '?')) {
    if (!piece.empty()) {
      path = piece;
      break;
    }
  }
  const auto decoded = PercentEncoding::decoded(path);
  const std::string decodedPath = decoded ? *decoded : std::string(target);

  const bool isPage = decodedPath == "/" || decodedPath == "/index.html" ||
                      decodedPath.starts_with("/search");
  if (isPage && !mayUseIndex) return std::nullopt;
  if (decodedPath == "/" || decodedPath == "/index.html") return pageAnswer(indexPage(host));
  if (decodedPath.starts_with("/search")) {
    return pageAnswer(searchPage(queryValue(target), host));
  }

  for (const auto& [prefix, folder] : fileRoutes) {
    if (!decodedPath.starts_with(prefix)) continue;
    const std::string name = decodedPath.substr(prefix.size());
    if (!isServableName(name)) return notFound();
    return fileAnswer(prefix, layout_.root() / folder, name, range, mayUseIndex);
  }
  return notFound();
}

SharePages::IndexedVideoFile SharePages::indexedVideoFile(const std::string& name) const {
  try {
    using V = SQLiteDatabase::Value;
    const auto rows = database_->db()->query(
        "SELECT file_name = ? AS video FROM videos WHERE file_name = ? OR subtitle_file = ? OR "
        "thumbnail_file = ? ORDER BY video DESC LIMIT 1",
        {V::text(name), V::text(name), V::text(name), V::text(name)});
    if (rows.empty()) return IndexedVideoFile::unknown;
    return rows.front().int64("video").value_or(0) != 0 ? IndexedVideoFile::video
                                                         : IndexedVideoFile::sideFile;
  } catch (const std::exception&) {
    return IndexedVideoFile::unknown;
  }
}

std::optional<ShareResponse> SharePages::fileAnswer(std::string_view prefix,
                                                    const std::filesystem::path& folder,
                                                    const std::string& name,
                                                    const std::optional<std::string>& range,
                                                    bool mayUseIndex) const {
  // The videos and maps folders also hold what downloads and copies leave while they run
  // (partial files, yt-dlp's side files): only what the library lists there is served, the
  // files the index records for its videos and the maps the maps list shows.
  if (prefix == "/maps/" && !isMapName(name)) return notFound();
  auto videoFile = IndexedVideoFile::unknown;
  if (prefix == "/videos/") {
    if (!mayUseIndex) return std::nullopt;
    videoFile = indexedVideoFile(name);
    if (videoFile == IndexedVideoFile::unknown) return notFound();
  }
  // The folder itself is opened without following a link: a library folder that leads
  // elsewhere may lead to anyone's files, and none of them is served.
  Descriptor folderFd;
  try {
    folderFd = LibraryTree(layout_).openFolder(folder);
  } catch (const FileError&) {
    return notFound();
  }
  Descriptor file = openBeneath(folderFd.get(), name);
  // Imported videos may be links to the user's own files: such a link is followed only for a
  // video the index records by that name.
  if (!file && (errno == EXDEV || errno == ELOOP) && videoFile == IndexedVideoFile::video) {
    file = Descriptor(::openat(folderFd.get(), name.c_str(),
                               O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  }
  if (!file) return notFound();
  struct stat status{};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return notFound();
  const std::int64_t size = status.st_size;

  // Any served file may be HTML or something a browser takes for it (a captured page, a
  // document, a file dropped into the videos or maps folder): none runs with this origin.
  ShareResponse answer{.status = 200,
                       .headers = {{"Content-Type", contentType(name)},
                                   {"Accept-Ranges", "bytes"},
                                   {"Content-Security-Policy", "sandbox"}},
                       .file = std::make_shared<Descriptor>(std::move(file)),
                       .range = ByteRange{0, size},
                       .fileSize = size};
  if (range && range->starts_with("bytes=")) {
    // An empty range has no valid Content-Range: it is answered like an unusable one.
    const auto part = parseByteRange(*range, size);
    if (part && !part->empty()) {
      answer.status = 206;
      answer.range = *part;
      answer.headers["Content-Range"] = "bytes " + std::to_string(part->lower) + "-" +
                                        std::to_string(part->upper - 1) + "/" +
                                        std::to_string(size);
    }
  }
  return answer;
}

std::string SharePages::indexPage(const std::optional<std::string>& host) const {
  const auto rows = [&](const std::string& sql) {
    try {
      return database_->db()->query(sql);
    } catch (const std::exception&) {
      return std::vector<SQLiteDatabase::Row>();
    }
  };
  // Every column, so that an index without the newer "kind" column still lists its documents
  // (as pages) instead of none.
  const auto documents = rows("SELECT * FROM documents ORDER BY title");
  const auto pages = rows("SELECT file_name, title, url FROM pages ORDER BY title");
  const auto videos = rows(
      "SELECT file_name, title, channel, subtitle_file FROM videos WHERE status = 'downloaded' "
      "ORDER BY title");
  std::vector<ZimBook> books;
  try {
    books = database_->zimBooks();
  } catch (const std::exception&) {
    books.clear();
  }
  const auto text = [](const SQLiteDatabase::Row& row, std::string_view column) {
    return escapeHTML(row.string(column).value_or(""));
  };

  std::string page(pageHead);
  page += "<title>Larkspurhold</title><style>" + styleSheet() + "</style></head><body>";
  page +=
      "<h1>Larkspurhold library</h1><p class=meta>Shared read-only from this computer over the "
      "local network. Nothing here needs the internet.</p>";
  page +=
      "<form action=/search><input name=q placeholder='Search manuals, pages and "
      "transcripts\u2026' autofocus></form>";
  if (!books.empty()) {
    const std::string kiwix =
        "http://" + linkHost(host) + ":" + std::to_string(options_.kiwixPort());
    page += "<h2>Reference books</h2><ul>";
    for (const ZimBook& book : books) {
      page += "<li><a href=\"" + escapeHTML(kiwix + options_.bookPath(book.name)) + "\">" +
              escapeHTML(book.displayTitle()) + "</a>";
      if (const auto label = book.snapshotLabel()) {
        page += " <span class=meta>\u00B7 " + escapeHTML(*label) + "</span>";
      }
      page += "</li>";
    }
    page += "</ul>";
  }
  page += "<h2>Manuals and documents (" + std::to_string(documents.size()) + ")</h2><ul>";
  for (const auto& row : documents) {
    const std::string kind = row.string("kind").value_or("");
    page += "<li><a href=\"/documents/" + linkPath(row.string("file_name").value_or("")) +
            "\">" + text(row, "title") + "</a> <span class=meta>" + text(row, "publisher") +
            " \u00B7 " + std::to_string(row.int64("page_count").value_or(0)) + " " +
            (kind == "epub" ? "chapters" : "pages") + "</span></li>";
  }
  page += "</ul><h2>Saved pages (" + std::to_string(pages.size()) + ")</h2><ul>";
  for (const auto& row : pages) {
    page += "<li><a href=\"/pages/" + linkPath(row.string("file_name").value_or("")) + "\">" +
            text(row, "title") + "</a></li>";
  }
  page += "</ul><h2>Videos (" + std::to_string(videos.size()) + ")</h2><ul>";
  for (const auto& row : videos) {
    page += "<li><a href=\"/videos/" + linkPath(row.string("file_name").value_or("")) + "\">" +
            text(row, "title") + "</a> <span class=meta>" + text(row, "channel") +
            "</span></li>";
  }
  page += "</ul>";
  // Without books there is no engine to point at.
  if (!books.empty()) {
    page += "<p class=meta>Reference-book links open the Kiwix engine on port " +
            std::to_string(options_.kiwixPort()) + " of this computer.</p>";
  }
  page += "</body></html>";
  return page;
}

bool SharePages::hasBooks() const {
  try {
    return !database_->zimBooks().empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::string SharePages::searchPage(std::string_view rawQuery,
                                   const std::optional<std::string>& host) const {
  // Cut on a character boundary: the searches and the page see the same text.
  const std::string query = prefixCharacters(rawQuery, maxQueryLength);
  std::string page(pageHead);
  page += "<title>Search \u2013 Larkspurhold</title><style>" + styleSheet() +
          "</style></head><body><h1><a href=/>Larkspurhold</a> \u203A Search</h1><form "
          "action=/search><input name=q value=\"" +
          escapeHTML(query) + "\"></form>";

  // Each search that fails leaves its section out: the page is always answered.
  if (options_.documentSearcher) {
    try {
      const auto hits = options_.documentSearcher(query, 15);
      if (!hits.empty()) page += "<h2>Documents</h2>";
      for (const auto& hit : hits) {
        const std::string number = std::to_string(hit.page);
        page += "<div class=card><a href=\"/documents/" + linkPath(hit.fileName) + "#page=" +
                number + "\"><b>" + escapeHTML(hit.title) + "</b> \u00B7 " +
                (hit.isEPUB ? "chapter" : "page") + " " + number +
                "</a><br><span class=meta>" + markedSnippet(hit.snippet) + "</span></div>";
      }
    } catch (const std::exception&) {
    }
  }
  try {
    const PageService pages(layout_, database_, PageArchiver());
    const auto hits = pages.search(query, 10, false);
    if (!hits.empty()) page += "<h2>Saved pages</h2>";
    for (const auto& hit : hits) {
      page += "<div class=card><a href=\"/pages/" + linkPath(hit.page.fileName) + "\"><b>" +
              escapeHTML(hit.page.title) + "</b></a><br><span class=meta>" +
              markedSnippet(hit.snippet) + "</span></div>";
    }
  } catch (const std::exception&) {
  }
  try {
    VideoLibraryService videos(layout_, database_);
    const auto hits = videos.searchTranscripts(query, 10, false);
    if (!hits.empty()) page += "<h2>Video transcripts</h2>";
    for (const auto& hit : hits) {
      const double start = std::isfinite(hit.startSeconds) ? std::trunc(hit.startSeconds) : 0;
      page += "<div class=card><a href=\"/videos/" + linkPath(hit.video.fileName.value_or("")) +
              "#t=" + std::to_string(static_cast<long long>(start)) + "\"><b>" +
              escapeHTML(hit.video.title) + "</b> \u00B7 " +
              escapeHTML(DurationFormat::string(hit.startSeconds)) +
              "</a><br><span class=meta>" + escapeHTML(prefixCharacters(hit.text, 220)) +
              "</span></div>";
    }
  } catch (const std::exception&) {
  }

  if (!query.empty() && page.find("<div class=card>") == std::string::npos) {
    page += "<p>No matches in manuals, pages or transcripts.";
    // The reference books are searched by their own engine, when the library has any.
    if (hasBooks()) {
      page += " Try the <a href=\"http://" + linkHost(host) + ":" +
              std::to_string(options_.kiwixPort()) + "/search?pattern=" + queryEncoded(query) +
              "\">reference books</a>.";
    }
    page += "</p>";
  }
  page += "</body></html>";
  return page;
}

}  // namespace lh
