#pragma once
// A PDF file opened for reading its text (poppler): the page count, each page's text with a
// line feed where a printed line ends, and the title of its information dictionary. Pages are
// read one at a time, so a long document is never held whole.
//
// A PDF encrypted with a user password opens as a locked document, which counts as not
// opening: nothing of it can be read.
//
// It needs nothing else of the core, so the PDF text reader (lh-pdf-text) is built with it
// alone: the app reads page text only through that program, never in its own process.
//
// One object is used by one thread; several objects may be used at the same time.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace poppler {
class document;
}

namespace lh {

class PDFFile {
 public:
  // The file as a PDF, or none when it does not open (missing, damaged, locked, not a PDF).
  static std::optional<PDFFile> open(const std::filesystem::path& file);

  PDFFile(PDFFile&&) noexcept;
  PDFFile& operator=(PDFFile&&) noexcept;
  ~PDFFile();

  int pageCount() const;
  // The text of page `index` (from 0) in reading order, lines ending in line feeds; none when
  // the page cannot be had.
  std::optional<std::string> pageText(int index) const;
  // The information dictionary's title, as stored; none when absent or empty.
  std::optional<std::string> title() const;

 private:
  explicit PDFFile(std::unique_ptr<poppler::document> document);
  std::unique_ptr<poppler::document> document_;
};

}  // namespace lh
