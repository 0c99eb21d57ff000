/*
 * Builds the import chooser from the extensions DocumentService reports, so the types offered
 * follow that list, while the prompt names the kinds by hand.
 */
#include "app/documents/DocumentChooser.h"

#include <QObject>

#include "app/shell/SmallViews.h"
#include "core/documents/DocumentService.h"

namespace lh {

std::vector<std::filesystem::path> chooseDocumentsToImport(QWidget* parent) {
  const auto& supported = DocumentService::supportedExtensions();
  return chooseFiles(parent, {supported.begin(), supported.end()}, QObject::tr("Import"), true,
                     QObject::tr("Choose PDFs, EPUBs or text files to add to your library."));
}

}  // namespace lh
