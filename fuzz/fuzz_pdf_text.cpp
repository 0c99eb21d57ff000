// Feeds arbitrary bytes, as a PDF file, to the PDF text reader's work (the code lh-pdf-text
// runs, here in this process so that the fuzzer sees its coverage; spawning the program for
// every input would hide it) and reads its output back as the app does. Beyond not crashing,
// hanging or reading out of bounds, it checks: every line written is one frame ending in a line
// feed and decodes to what was written, the page count comes first, pages come once each in
// order and within the count, a cut comes right before its page and leaves no more than the
// limit, and a document that does not open writes nothing.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/PDFTextFrames.h"
#include "core/documents/PDFTextReader.h"

namespace {

namespace fs = std::filesystem;
using Frame = lh::PDFTextFrames::Frame;

constexpr std::size_t pageTextLimit = 4096;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const fs::path& inputFile() {
  static const fs::path file = [] {
    const fs::path folder =
        fs::temp_directory_path() / ("lh-fuzz-pdf-text-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder / "input.pdf";
  }();
  return file;
}

// The app's side: checks each frame against what came before it.
struct Reader {
  std::optional<std::int64_t> count;
  std::int64_t pagesDone = 0;
  std::optional<std::int64_t> cutPage;

  void take(std::string_view line) {
    require(!line.empty() && line.back() == '\n', "a frame ends in a line feed");
    line.remove_suffix(1);
    require(line.find_first_of("\r\n") == std::string_view::npos, "a frame is one line");
    const auto frame = lh::PDFTextFrames::decode(line);
    require(frame.has_value(), "every line is a frame");
    require(lh::PDFTextFrames::encode(*frame) == line, "a frame encodes back to its line");
    if (frame->kind == Frame::Kind::pages) {
      require(!count, "the page count comes once");
      count = frame->number;
      return;
    }
    require(count.has_value(), "the page count comes first");
    if (frame->kind == Frame::Kind::cut) {
      require(!cutPage && frame->number == pagesDone + 1, "a cut comes before its page");
      require(frame->bytes > static_cast<std::int64_t>(pageTextLimit), "only long text is cut");
      cutPage = frame->number;
      return;
    }
    require(frame->number == pagesDone + 1 && frame->number <= *count, "pages come in order");
    if (frame->kind == Frame::Kind::page) {
      require(frame->text.size() <= pageTextLimit, "no page has more text than the limit");
    } else {
      require(!cutPage, "a cut is followed by its page's text");
    }
    cutPage.reset();
    pagesDone = frame->number;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& file = inputFile();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Reader reader;
  bool wroteAnything = false;
  const int status =
      lh::PDFTextReader::writeDocument(file, pageTextLimit, [&](std::string_view line) {
        wroteAnything = true;
        reader.take(line);
      });
  if (status == lh::PDFTextFrames::exitNotReadable) {
    require(!wroteAnything, "a document that does not open writes nothing");
  } else {
    require(status == lh::PDFTextFrames::exitDone, "the reader ends done or not readable");
    require(reader.count && reader.pagesDone == *reader.count, "every page is written");
  }
  return 0;
}
