// Feeds arbitrary bytes to the EPUB reader as a book file: the archive, the container, the
// package's manifest and spine, and every chapter. Beyond not crashing, hanging or reading out
// of bounds, it checks: the reader fails only with its own errors (a user-facing one, a file
// error or a decoding of text), every kept chapter has at least 40 characters of text, the text
// kept stays within the bound asked for, and nothing is ever written beside the book.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/documents/EPUB.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/text/Unicode.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const fs::path& workFolder() {
  static const fs::path folder = [] {
    fs::path made = fs::temp_directory_path() / ("lh-fuzz-epub-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = workFolder() / "books";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path book = folder / "book.epub";
  std::ofstream(book, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    // Small bounds keep each run quick: the reader's own checks are the same at any size.
    constexpr std::size_t textBytes = 64 << 10;
    const lh::EPUB epub =
        lh::EPUB::read(lh::LibraryTree(folder), book, {.textBytes = textBytes}, {},
                       lh::Archive::Limits{.maximumBytes = 2 << 20, .maximumEntries = 2'000});
    std::size_t kept = 0;
    for (std::size_t k = 0; k < epub.chapters.size(); ++k) {
      const std::string& text = epub.chapters[k].text;
      // Only the chapter the bound cut may be shorter.
      const bool cut = epub.textFull && k + 1 == epub.chapters.size();
      require(!text.empty() && (cut || lh::Unicode::characterCount(text) >= 40),
              "a short chapter was kept");
      kept += text.size();
    }
    require(kept <= textBytes, "more text was kept than asked for");
  } catch (const lh::Error&) {
    // Damaged books fail with the reader's own errors.
  }
  for (const auto& entry : fs::directory_iterator(workFolder())) {
    require(entry.path() == folder, "something was written beside the books folder");
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename();
    require(name == "book.epub", "something was written beside the book");
  }
  return 0;
}
