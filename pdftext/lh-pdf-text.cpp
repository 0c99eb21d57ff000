// lh-pdf-text: writes the text of a PDF's pages, in the framed form of PDFTextFrames, on its
// standard output, for the app that reads PDFs only through this program. With --title it
// writes the document's title frame instead (nothing when it has none).
//
// Usage: lh-pdf-text [--title] [--memory-limit BYTES] [--page-text-limit BYTES] [--] FILE
//
// FILE "-" is the document open as standard input, which must be a regular file: the app opens
// a library's document where it lies and hands over the open file, so that nothing done to its
// path meanwhile (a folder swapped for a link) changes what is read.
//
// The memory limit is this process's whole address space (RLIMIT_AS), set before the file is
// opened: a page that would need more ends the program (exit status 71, or SIGABRT when the PDF
// library itself fails to allocate) instead of the machine's memory. Each frame is written as
// soon as its page is read, so whoever stops this program part way keeps the pages before. The
// time limit is the caller's: it ends the program with a signal. Exit statuses: 0 every page
// written (or the title), 64 bad arguments, 65 not a readable PDF, 71 out of memory.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "core/documents/PDFTextFrames.h"
#include "core/documents/PDFTextReader.h"

namespace {

std::optional<std::uint64_t> parseBytes(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes all of `bytes` to standard output; a reader that has gone away ends the program.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ::_exit(lh::PDFTextFrames::exitUsage);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Sanitizers reserve terabytes of address space up front; under one the limit cannot apply.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSpaceCanBeLimited = false;
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif

int usage() {
  std::fputs(
      "usage: lh-pdf-text [--title] [--memory-limit BYTES] [--page-text-limit BYTES] [--] FILE\n",
      stderr);
  return lh::PDFTextFrames::exitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint64_t> memoryLimit;
  std::uint64_t pageTextLimit = std::uint64_t{1} << 20;
  bool titleOnly = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--title") {
      titleOnly = true;
      continue;
    }
    if (argument == "--" && i + 2 == argc) {
      file = argv[i + 1];
      break;
    }
    if ((argument == "--memory-limit" || argument == "--page-text-limit") && i + 1 < argc) {
      const auto bytes = parseBytes(argv[++i]);
      if (!bytes) return usage();
      if (argument == "--memory-limit") {
        memoryLimit = *bytes;
      } else {
        pageTextLimit = *bytes;
      }
      continue;
    }
    if (i + 1 != argc || argument.starts_with("--")) return usage();
    file = argv[i];
  }
  if (!file) return usage();
  if (std::string_view(file) == "-") {
    // The PDF library reads from a path: this one opens the file standard input holds (not a
    // name looked up again), so it is read from its own start whatever the offset shared.
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
      return lh::PDFTextFrames::exitNotReadable;
    }
    file = "/proc/self/fd/0";
  }

  if (memoryLimit && addressSpaceCanBeLimited) {
    const rlimit limit{*memoryLimit, *memoryLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      std::perror("lh-pdf-text: setrlimit");
      return lh::PDFTextFrames::exitUsage;
    }
  }
  try {
    if (titleOnly) return lh::PDFTextReader::writeTitle(file, writeAll);
    return lh::PDFTextReader::writeDocument(file, pageTextLimit, writeAll);
  } catch (const std::bad_alloc&) {
    return lh::PDFTextFrames::exitOutOfMemory;
  }
}
