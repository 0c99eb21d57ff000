// The app model's one way in for files: routing by kind to the service that owns it.

#include "app/shell/AppModel.h"
#include "core/setup/ImportRoute.h"
#include "core/storage/UserFacingError.h"

namespace lh {

// Routes a single path to the importer for its kind and settles who calls `done`. Map and document
// imports take the callback over and return early; the other cases fall through to the last line,
// which calls it at once, so for a folder it means the request was made, not that the import has
// finished.
void AppModel::importFiles(const std::filesystem::path& item, std::function<void()> done) {
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined is routed as a
  // non-directory.
  const bool isDirectory = std::filesystem::is_directory(item, error);
  switch (ImportRoute::route(item, isDirectory)) {
    case ImportRoute::Destination::folder:
      requestFolderImport(item);
      break;
    case ImportRoute::Destination::map:
      importMapFile(item, std::move(done));
      return;
    case ImportRoute::Destination::referenceBook:
      report(UserFacingError(std::string(ImportRoute::referenceBookTitle),
                             std::string(ImportRoute::referenceBookMessage)));
      break;
    case ImportRoute::Destination::documents:
      importDocuments({item}, std::move(done));
      return;
    case ImportRoute::Destination::unsupported:
      report(UserFacingError(std::string(ImportRoute::unsupportedTitle),
                             ImportRoute::unsupportedMessage(item)));
      break;
  }
  if (done) done();
}

}  // namespace lh
