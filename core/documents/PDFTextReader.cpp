/*
 * Reads a document through PDFFile and hands its pages or its title to the caller's writer as
 * finished lines. Both functions open the file before writing, so a failed open leaves the output
 * empty. A page that gives no text still gets a frame, and the loop goes on to the next.
 */
#include "core/documents/PDFTextReader.h"

#include <string>

#include "core/documents/PDFFile.h"
#include "core/documents/PDFTextFrames.h"

namespace lh::PDFTextReader {

using PDFTextFrames::Frame;
using PDFTextFrames::encode;

int writeDocument(const std::filesystem::path& file, std::size_t pageTextLimit,
                  const LineWriter& write) {
  const auto pdf = PDFFile::open(file);
  if (!pdf) return PDFTextFrames::exitNotReadable;
  const int count = pdf->pageCount();
  write(encode({Frame::Kind::pages, count, {}, 0}) + "\n");
  for (int i = 0; i < count; ++i) {
    const std::int64_t number = i + 1;
    auto text = pdf->pageText(i);
    if (!text) {
      write(encode({Frame::Kind::none, number, {}, 0}) + "\n");
      continue;
    }
    if (text->size() > pageTextLimit) {
      // Must be written before the resize below, which loses the full length.
      write(encode({Frame::Kind::cut, number, {}, static_cast<std::int64_t>(text->size())}) + "\n");
      text->resize(PDFTextFrames::cutToLimit(*text, pageTextLimit).size());
    }
    // Has to match the page line that encode builds, as decode reads both.
    write("page " + std::to_string(number) + " " + PDFTextFrames::escape(*text) + "\n");
  }
  return PDFTextFrames::exitDone;
}

int writeTitle(const std::filesystem::path& file, const LineWriter& write) {
  const auto pdf = PDFFile::open(file);
  if (!pdf) return PDFTextFrames::exitNotReadable;
  if (auto title = pdf->title()) {
    write(encode({Frame::Kind::title, 0, std::move(*title), 0}) + "\n");
  }
  return PDFTextFrames::exitDone;
}

}  // namespace lh::PDFTextReader
