#pragma once
// What the page tests serve: the project's loopback server with a folder of small assets made
// here (a PNG, a style sheet with a font and an import, a WOFF2 font, an SVG), and a counting
// fetcher around the real web client, so tests can tell how often each address was asked for.

#include <map>
#include <mutex>
#include <string>

#include "core/pages/PageArchiver.h"
#include "core/pages/WebFetcher.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

// The eight bytes every PNG file begins with, then a little more: enough for a type check.
inline std::string pngBytes(std::size_t size = 60) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, 'p');
  return bytes;
}

class PageSite {
 public:
  PageSite() : server_(withFiles(files_)) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::string file(const std::string& name) const { return server_.url("/files/" + name); }
  // A made-to-order answer (see loopback_http_server.py's /made route).
  std::string made(const std::string& body, const std::string& type = "text/html",
                   const std::string& extra = "") const;
  void addFile(const std::string& name, const std::string& contents) const {
    writeFile(files_.path() / name, contents);
  }
  void removeFile(const std::string& name) const { std::filesystem::remove(files_.path() / name); }
  LoopbackServer& server() { return server_; }

 private:
  static std::vector<std::string> withFiles(const TempDir& folder) {
    writeFile(folder.path() / "dot.png", pngBytes());
    writeFile(folder.path() / "dot2.png", pngBytes());
    writeFile(folder.path() / "dot3.png", pngBytes());
    writeFile(folder.path() / "icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    writeFile(folder.path() / "Font.WOFF2", "wOF2-font-bytes");
    writeFile(folder.path() / "extra.css", "p { color: red; }");
    writeFile(folder.path() / "site.css",
              "@import 'extra.css' screen;\n"
              "@font-face { font-family: F; src: url( 'Font.WOFF2' ) format('woff2'); }\n"
              "body { background: url(dot.png); }\n"
              "path { fill: url(#paint); }\n"
              "i { background: URL(dot.png); }\n");
    writeFile(folder.path() / "page.html",
              "<html><head><title>Page</title></head><body><p>hello</p></body></html>");
    writeFile(folder.path() / "breakout.css", "p{}</style><script>alert(1)</script>");
    return {"--files", folder.path().string()};
  }

  TempDir files_;
  LoopbackServer server_;
};

inline std::string urlEncoded(const std::string& text) {
  std::string result;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      result.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      result += escaped;
    }
  }
  return result;
}

inline std::string PageSite::made(const std::string& body, const std::string& type,
                                  const std::string& extra) const {
  return server_.url("/made?type=" + urlEncoded(type) + "&body=" + urlEncoded(body) + extra);
}

// The real web client, counting the requests made through it.
class CountingFetcher {
 public:
  PageArchiver::Fetcher fetcher() {
    return [this](const WebRequest& request, std::stop_token stop) {
      {
        std::lock_guard lock(mutex_);
        ++counts_[request.url];
      }
      return WebFetcher::fetch(request, std::move(stop));
    };
  }
  int count(const std::string& url) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(url);
    return found == counts_.end() ? 0 : found->second;
  }
  int total() const {
    std::lock_guard lock(mutex_);
    int sum = 0;
    for (const auto& [url, count] : counts_) sum += count;
    return sum;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// The unpacked Debian manuals that scripts/setup.sh fetches (empty when it has not run).
inline std::filesystem::path siteFixtures() {
  const auto tree = testBinaryDir().parent_path() / "site-fixtures" / "tree" / "usr" / "share";
  return std::filesystem::exists(tree) ? tree : std::filesystem::path();
}

// python3 -m http.server over `folder` on a free loopback port; killed at the end of its scope.
class StaticSiteServer {
 public:
  explicit StaticSiteServer(const std::filesystem::path& folder) : port_(unusedPort()) {
    child_ = ChildProcess::launch({python(),
                                   {"-m", "http.server", "--bind", "127.0.0.1",
                                    std::to_string(port_), "--directory", folder.string()},
                                   {}, {}, {}},
                                  nullptr, nullptr);
    const bool up = waitUntil(
        [&] {
          try {
            WebRequest probe;
            probe.url = url("/");
            probe.timeout = 2;
            return WebFetcher::fetch(probe).statusCode != 0;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(60));
    if (!up) throw std::runtime_error("the static site server did not start");
  }
  ~StaticSiteServer() {
    child_->sendSignal(SIGKILL);
    child_->waitForExit();
  }
  StaticSiteServer(const StaticSiteServer&) = delete;
  StaticSiteServer& operator=(const StaticSiteServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::uint16_t port_;
  std::shared_ptr<ChildProcess> child_;
};

}  // namespace lh::test
