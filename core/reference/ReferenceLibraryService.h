#pragma once
// What the app model, the reference reader, the retrievers and the readiness drill use of the
// reference-book engine. Its one implementation is KiwixServeService; tests of its users may
// stand in a double of their own.
//
// Every address of an article or a book's main page comes from `articleURL` and
// `mainPageURL`: no caller builds a server path itself, because where the server keeps a
// book's articles depends on its version ("/NAME/PATH" or "/content/NAME/PATH").
//
// Long operations block and take a stop token; all members may be called from any thread.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/reference/ReferenceBook.h"
#include "core/reference/ReferenceHit.h"

namespace lh {

class ReferenceLibraryService {
 public:
  virtual ~ReferenceLibraryService() = default;

  // True while the helper serves.
  virtual bool isRunning() const = 0;
  // Shown in diagnostics.
  virtual std::string engineDescription() const = 0;
  // Serves exactly the usable ones of `files` (missing ones dropped, damaged ones refused).
  virtual void start(const std::vector<std::filesystem::path>& files,
                     std::stop_token stopToken = {}) = 0;
  virtual void stop() = 0;
  virtual std::vector<ReferenceBook> books(std::stop_token stopToken = {}) = 0;
  // Full-text hits for `query` in the books named (all books when none or empty), at most
  // `limit` of them.
  virtual std::vector<ReferenceHit> search(std::string_view query,
                                           const std::optional<std::vector<std::string>>& books,
                                           int limit, std::stop_token stopToken = {}) = 0;
  // The plain text of one article.
  virtual std::string articleText(std::string_view book, std::string_view path,
                                  std::stop_token stopToken = {}) = 0;
  // The absolute address of one article on the server.
  virtual std::string articleURL(std::string_view book, std::string_view path) const = 0;
  // The absolute address of a book's main page on the server.
  virtual std::string mainPageURL(std::string_view book) const = 0;
  // The server's root address, ending in "/"; it may change when the server is started again.
  virtual std::string baseURL() const = 0;
};

}  // namespace lh
