#pragma once
// The PDF text reader's own work (the lh-pdf-text program): opens a PDF with PDFFile and writes
// what the app asked for as PDFTextFrames lines. It is built with the PDF library, so only the
// reader program links it: the app reads PDFs only through that program, never in its own
// process.
//
// Nothing here keeps state; every function may be called from any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lh::PDFTextReader {

using LineWriter = std::function<void(std::string_view line)>;

// Opens `file` and writes its frames, each line with its line feed, through `write`, one call
// per frame, as each page is read. A page's text longer than `pageTextLimit` bytes is cut to it.
// Returns PDFTextFrames::exitDone, or exitNotReadable (nothing written). An allocation that
// fails throws std::bad_alloc out of it.
int writeDocument(const std::filesystem::path& file, std::size_t pageTextLimit,
                  const LineWriter& write);

// Opens `file` and writes its title frame, with its line feed, through `write`; nothing when it
// has no title. Returns exitDone, or exitNotReadable (nothing written).
int writeTitle(const std::filesystem::path& file, const LineWriter& write);

}  // namespace lh::PDFTextReader
