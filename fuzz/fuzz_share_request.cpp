// Arbitrary bytes as a share server request head, read and routed over a small library made
// once in a temporary folder. Beyond not crashing or hanging, it checks: every answer is 200,
// 206, 404 or the method answer; a file answer's open file lies inside the library (found
// through /proc/self/fd, so a path trick that opened something else shows); a range is inside
// the file and never empty; the answer the I/O thread gives without the index, when it gives
// one, is the workers' answer; and the Range parser keeps 0 <= lower <= upper <= size.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/care/ByteRange.h"
#include "core/care/LocalShareServer.h"
#include "core/care/SharePages.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/text/Utf8.h"

namespace {

namespace fs = std::filesystem;

struct Library {
  fs::path root;
  std::unique_ptr<lh::SharePages> pages;

  Library() {
    const fs::path base = fs::temp_directory_path() / ("lh-fuzz-share-" + std::to_string(::getpid()));
    root = base / "library";
    const lh::LibraryLayout layout(root);
    layout.createIfNeeded();
    std::ofstream(base / "secret.txt") << "secret";
    std::ofstream(layout.documentsFolder() / "a.pdf") << std::string(1000, 'a');
    fs::create_directories(layout.documentsFolder() / "sub");
    std::ofstream(layout.documentsFolder() / "sub" / "b.txt") << "b";
    fs::create_symlink(base / "secret.txt", layout.documentsFolder() / "link.pdf");
    auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
    lh::SharePages::Options options;
    options.addresses = [] { return std::vector<std::string>(); };
    pages = std::make_unique<lh::SharePages>(layout, database, options);
    root = fs::canonical(root);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Library library;
  const std::string head = lh::utf8Repairing(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto request = lh::LocalShareServer::parseHead(head)) {
    const lh::ShareResponse answer =
        library.pages->route(request->target, request->range, request->host);
    if (const auto quick = library.pages->routeWithoutIndex(request->target, request->range)) {
      if (quick->status != answer.status || quick->headers != answer.headers ||
          quick->body != answer.body || quick->range != answer.range ||
          quick->fileSize != answer.fileSize || !quick->file != !answer.file) {
        std::abort();
      }
    }
    if (answer.status != 200 && answer.status != 206 && answer.status != 404) std::abort();
    if (answer.file) {
      const fs::path opened =
          fs::read_symlink("/proc/self/fd/" + std::to_string(answer.file->get()));
      const std::string inside = library.root.string() + "/";
      if (!opened.string().starts_with(inside)) std::abort();
      if (!answer.range || answer.range->lower < 0 || answer.range->upper > answer.fileSize ||
          answer.range->lower > answer.range->upper) {
        std::abort();
      }
      if (answer.status == 206 && answer.range->empty()) std::abort();
    }
    if (request->range) {
      for (const std::int64_t fileSize : {std::int64_t{0}, std::int64_t{1000}}) {
        if (const auto range = lh::parseByteRange(*request->range, fileSize)) {
          if (range->lower < 0 || range->lower > range->upper || range->upper > fileSize) {
            std::abort();
          }
        }
      }
    }
  }
  return 0;
}
