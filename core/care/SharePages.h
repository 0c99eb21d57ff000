#pragma once
// What the share server answers for each request target: the index page listing the library,
// the search page over documents, saved pages and video transcripts, and the files of the
// "documents", "pages", "videos" and "maps" folders, whole or in byte ranges. Pages are plain
// HTML with one small style sheet and no scripts, built afresh per request.
//
// Everything a visitor sends is hostile until checked: a file name is opened only beneath its
// folder (openat2 with RESOLVE_BENEATH, so no "..", absolute name or symbolic link leads out;
// the folder itself is opened through a LibraryTree, so nothing is served from a library folder
// that is a link),
// only regular files are served, and a link that leads outside is followed only for a video
// the index records by that name (imported videos may be links to the user's own files). In
// the videos folder only the files the index records for its videos are served, in the maps
// folder only the maps (".pmtiles" at its top level): never a download still running there.
// Every answer but the share's own pages carries "Content-Security-Policy: sandbox", so that
// no served file runs scripts with the share's origin.
// Every value written into a page is HTML-escaped; file names in links are percent-encoded
// segment by segment first.
//
// Reads only: the library folders, the index tables and the searches. Thread-safe: each call
// works on its own (the searches share the index connection with the rest of the app).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/care/ByteRange.h"
#include "core/storage/Descriptor.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class IndexDatabase;

// One answer. A page or error text carries `body`; a file answer carries the opened `file`,
// the `range` to send and the file's size.
struct ShareResponse {
  int status = 200;
  std::map<std::string, std::string> headers{};
  std::optional<std::string> body{};
  std::shared_ptr<Descriptor> file{};
  std::optional<ByteRange> range{};
  std::int64_t fileSize = 0;
};

// A document hit as the search page shows it (the documents subsystem hands these over).
struct ShareDocumentHit {
  std::string fileName{};
  std::string title{};
  bool isEPUB = false;
  int page = 0;
  std::string snippet{};  // matches between "«" and "»"
};

class SharePages {
 public:
  // The documents search: query, limit; all terms must match. Throws on failure.
  using DocumentSearcher =
      std::function<std::vector<ShareDocumentHit>(const std::string& query, int limit)>;

  struct Options {
    // The port kiwix-serve listens on now, read for every page (it changes when the helper
    // has to move off a port something else holds).
    std::function<int()> kiwixPort = [] { return 8765; };
    // The path of a reference book's main page on kiwix-serve ("/NAME/"), for book links.
    std::function<std::string(const std::string& bookName)> bookPath{};
    // Absent: the search page then lists no documents.
    DocumentSearcher documentSearcher{};
    // The link host's candidates, first one used; this computer's addresses by default.
    std::function<std::vector<std::string>()> addresses{};
  };

  // Longest search query, in characters: the index connection is shared with the whole app.
  static constexpr std::size_t maxQueryLength = 256;

  SharePages(LibraryLayout layout, std::shared_ptr<IndexDatabase> database, Options options);

  // The answer for `target`, the Range header value and the Host header value, for GET and HEAD
  // alike. The Host value only places the reference-book links (see linkHost).
  ShareResponse route(std::string_view target, const std::optional<std::string>& range,
                      const std::optional<std::string>& host = std::nullopt) const;
  // The same answer when it can be given without the index (files and the not-found answer);
  // nothing for the pages, the searches and a link that only the index can vouch for. Lets the
  // server answer files at once and send only the rest to its workers.
  std::optional<ShareResponse> routeWithoutIndex(std::string_view target,
                                                 const std::optional<std::string>& range) const;

  // `host` is the Host header value the visitor sent, if any.
  std::string indexPage(const std::optional<std::string>& host = std::nullopt) const;
  std::string searchPage(std::string_view query,
                         const std::optional<std::string>& host = std::nullopt) const;

  // The host name of a Host header value that is a plain host[:port]: a dotted IPv4 address
  // or a DNS name (letters, digits, "-" and "."), then optionally ":" and a port of 1 to 65535.
  // Nothing for anything else (user info, paths, IPv6, blanks, quotes, an empty value).
  static std::optional<std::string> visitorHost(std::string_view hostHeader);

  // "&" to "&amp;", then "<" to "&lt;", then '"' to "&quot;"; nothing else.
  static std::string escapeHTML(std::string_view text);
  // The MIME type from the file name's extension, lower-cased.
  static std::string contentType(const std::filesystem::path& file);
  // A file name in a link: each "/"-separated segment percent-encoded, then HTML-escaped.
  static std::string linkPath(std::string_view fileName);
  // The shared style sheet.
  static const std::string& styleSheet();

 private:
  // The host for links to kiwix-serve: the name the visitor reached this server by, when its
  // Host header is plain; otherwise this computer's first local address, or 127.0.0.1.
  std::string linkHost(const std::optional<std::string>& host) const;
  std::optional<ShareResponse> routeFor(std::string_view target,
                                        const std::optional<std::string>& range,
                                        const std::optional<std::string>& host,
                                        bool mayUseIndex) const;
  std::optional<ShareResponse> fileAnswer(std::string_view prefix,
                                          const std::filesystem::path& folder,
                                          const std::string& name,
                                          const std::optional<std::string>& range,
                                          bool mayUseIndex) const;
  // What the index records under a name in the videos folder: a video's own file, or one of
  // its side files (subtitles, thumbnail).
  enum class IndexedVideoFile { unknown, video, sideFile };
  IndexedVideoFile indexedVideoFile(const std::string& name) const;
  // The index lists a reference book; false when it cannot be read.
  bool hasBooks() const;

  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
  Options options_;
};

}  // namespace lh
