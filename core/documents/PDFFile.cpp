#include "core/documents/PDFFile.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>

namespace lh {
namespace {

std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// Damaged files make poppler print a line per fault; their failure is reported by the caller.
void quietPoppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

PDFFile::PDFFile(std::unique_ptr<poppler::document> document) : document_(std::move(document)) {}
PDFFile::PDFFile(PDFFile&&) noexcept = default;
PDFFile& PDFFile::operator=(PDFFile&&) noexcept = default;
PDFFile::~PDFFile() = default;

std::optional<PDFFile> PDFFile::open(const std::filesystem::path& file) {
  quietPoppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
  // A locked document crashes poppler as soon as its pages are asked for.
  if (!document || document->is_locked()) return std::nullopt;
  return PDFFile(std::move(document));
}

int PDFFile::pageCount() const { return document_->pages(); }

std::optional<std::string> PDFFile::pageText(int index) const {
  std::unique_ptr<poppler::page> page(document_->create_page(index));
  if (!page) return std::nullopt;
  std::string text = utf8(page->text());
  // Line ends as printed: poppler writes CR LF on some systems and LF on others.
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines.push_back('\n');
    } else {
      lines.push_back(text[i]);
    }
  }
  return lines;
}

std::optional<std::string> PDFFile::title() const {
  std::string title = utf8(document_->get_title());
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace lh
