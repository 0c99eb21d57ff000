#pragma once
// The file chooser of the document import: PDFs, EPUBs and text files, several at once. The
// Documents screen opens it for its own import, and so does the window's "Import Files…" when
// that screen could not be made.
//
// Threads: GUI thread only.

#include <filesystem>
#include <vector>

class QWidget;

namespace lh {

// The chosen files; none when the user cancels.
std::vector<std::filesystem::path> chooseDocumentsToImport(QWidget* parent);

}  // namespace lh
