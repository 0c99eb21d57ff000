// Rewrites arbitrary text as a saved page, with a fetcher that refuses everything (nothing
// leaves the process). Beyond not crashing or hanging, it checks the promise of the saved-page
// format twice.
//
// Read back by our own tokenizer, the document holds no script, iframe, object, embed,
// noscript, template, applet or base element, no comment, no attribute named on… and no
// attribute whose value is a javascript: address, however the input disguised them; and the
// text of every style element stays inside it (no "</" that could close it early).
//
// Read as a browser reads it, it holds nothing live either: every document also goes to
// tests/core/pages/check_saved_page.py, which parses it with html5lib (a parser that builds the
// tree by the HTML standard's rules, foreign content and raw-text elements included, and shares
// nothing with our tokenizer). The checker is started once per fuzzing process and answers one
// document at a time over a pipe, so each input costs one parse, not one interpreter start.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/pages/PageArchiver.h"
#include "core/text/HTMLTokenizer.h"

extern char** environ;

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool isScriptAddress(std::string_view value) {
  std::string squeezed;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7F) squeezed.push_back(static_cast<char>(std::tolower(byte)));
  }
  return squeezed.starts_with("javascript:");
}

// The html5lib checker in its serving mode: a line with the byte count, the document, and one
// line back, "ok" or what it found.
class BrowserReading {
 public:
  BrowserReading() {
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    require(::pipe2(toChild, O_CLOEXEC) == 0 && ::pipe2(fromChild, O_CLOEXEC) == 0,
            "pipes for the checker");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // Debian's interpreter, the one python3-html5lib is installed for.
    char program[] = "/usr/bin/python3";
    char script[] = LH_SAVED_PAGE_CHECKER;
    char serve[] = "--serve";
    char* arguments[] = {program, script, serve, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    require(spawned == 0, "the checker starts");
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
  }

  // "ok", or the checker's findings. Plain reads and writes, each tried again when a signal
  // cuts it short (libFuzzer's timer interrupts the process every second).
  std::string read(const std::string& html) {
    writeAll(std::to_string(html.size()) + "\n");
    writeAll(html);
    std::string answer;
    while (true) {
      char c = 0;
      const ssize_t n = ::read(from_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      require(n == 1, "the checker answers (is python3-html5lib there?)");
      if (c == '\n') return answer;
      answer.push_back(c);
    }
  }

 private:
  void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      require(n > 0, "the checker takes the document (is python3-html5lib there?)");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int to_ = -1;
  int from_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lh::PageArchiver archiver(
      lh::PageArchiver::Options{},
      [](const lh::WebRequest&, std::stop_token) -> lh::WebResponse {
        throw std::runtime_error("offline");
      });
  static BrowserReading browser;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto capture = archiver.archive(html, "https://example.com/dir/page.html");
  for (const auto& token : lh::HTMLTokenizer::tokenize(capture.html)) {
    require(token.kind != lh::HTMLToken::Kind::comment, "a comment");
    if (token.kind == lh::HTMLToken::Kind::rawText && token.name == "style")
      require(token.text.find("</") == std::string::npos, "a style element that can be closed");
    if (token.kind != lh::HTMLToken::Kind::startTag) continue;
    for (const char* name :
         {"script", "iframe", "object", "embed", "noscript", "template", "applet", "base"}) {
      require(token.name != name, "an active or base element");
    }
    for (const auto& attribute : token.attributes) {
      require(!attribute.name.starts_with("on"), "an event attribute");
      require(!attribute.value || !isScriptAddress(*attribute.value), "a javascript: address");
    }
  }
  const std::string reading = browser.read(capture.html);
  if (reading != "ok") {
    std::fprintf(stderr, "a browser would find this live: %s\nin: %s\n", reading.c_str(),
                 capture.html.c_str());
    std::abort();
  }
  return 0;
}
