// The app model's one way in for files: routing by kind, and the background import of
// documents, videos and web pages.

#include <QPointer>

#include <memory>
#include <system_error>

#include "app/documents/DocumentsScreen.h"
#include "app/shell/AppModel.h"
#include "app/shell/Background.h"
#include "core/pages/PageService.h"
#include "core/setup/ImportRoute.h"
#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace lh {
namespace {

enum class Added { added, alreadyThere };

std::string lowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return Unicode::lowercased(extension);
}

// A web page: copied into the "pages" folder under its own name, then made a saved page. When
// a file of that name is already there, that one is indexed as it is and the page counts as
// already in the library: the dropped file was not taken, and saying "added" would hide that.
Added importPage(const PageService& pages, const std::filesystem::path& pagesFolder,
                 const std::filesystem::path& file) {
  const auto target = pagesFolder / file.filename();
  std::error_code error;
  const bool alreadyThere = std::filesystem::exists(target, error);
  if (!alreadyThere) {
    std::filesystem::copy_file(file, target, error);
    if (error) throw FileError("copy", file, error.value());
  }
  pages.importHTMLFile(target, std::nullopt, std::nullopt, std::chrono::system_clock::now());
  return alreadyThere ? Added::alreadyThere : Added::added;
}

struct ImportTally {
  int added = 0;
  int alreadyThere = 0;
  int failed = 0;
};

}  // namespace

void AppModel::importFiles(const std::filesystem::path& item, std::function<void()> done) {
  std::error_code error;
  const bool isDirectory = std::filesystem::is_directory(item, error);
  switch (ImportRoute::route(item, isDirectory)) {
    case ImportRoute::Destination::folder:
      setShowImportSheet(true);
      emit importFolderChosen(QString::fromStdString(item.string()));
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

void AppModel::importDocuments(const std::vector<std::filesystem::path>& files,
                               std::function<void()> done) {
  if (!layout_ || files.empty()) {
    if (done) done();
    return;
  }
  auto& screen = *documentsScreen_;
  screen.setImporting(true);
  screen.setImportProgress(0.0);
  screen.setImportStatus("Importing…");

  const auto pages = pageService_;
  const auto pagesFolder = layout_->pagesFolder();
  // Progress and failures come back one by one through queued calls on this model: when the
  // model is gone they are dropped with it.
  QPointer<AppModel> self(this);
  const auto post = [self](std::function<void(AppModel&)> change) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, change = std::move(change)] {
          if (self) change(*self);
        },
        Qt::QueuedConnection);
  };
  runInBackground(
      this,
      [files, pages, pagesFolder, post](std::stop_token) {
        ImportTally tally;
        const double n = static_cast<double>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto& file = files[i];
          post([name = file.filename().string(), fraction = static_cast<double>(i) / n](AppModel& model) {
            model.documentsScreen().setImportStatus("Importing " + name + "…");
            model.documentsScreen().setImportProgress(fraction);
          });
          try {
            const std::string extension = lowerExtension(file);
            Added result;
            if (extension == "html" || extension == "htm") {
              if (!pages) throw UserFacingError("No library", "Choose a library folder first.");
              result = importPage(*pages, pagesFolder, file);
            } else {
              // Documents and videos are taken in by the library importer of the documents
              // subsystem; until it is part of this build they are refused one by one.
              throw UserFacingError("Cannot import " + file.filename().string(),
                                    "Documents and videos cannot be imported by this build yet.");
            }
            if (result == Added::added) ++tally.added; else ++tally.alreadyThere;
          } catch (...) {
            ++tally.failed;
            post([error = UserFacingError::from(std::current_exception())](AppModel& model) {
              model.report(error);
            });
          }
        }
        return tally;
      },
      [this, count = files.size(), done = std::move(done)](Outcome<ImportTally>& outcome) {
        auto& screen = *documentsScreen_;
        screen.setImporting(false);
        screen.setImportStatus(std::nullopt);
        screen.setImportProgress(std::nullopt);
        bumpLibraryGeneration();
        if (outcome.ok()) {
          const auto& tally = outcome.value();
          if (tally.alreadyThere >= 1 || count > 1) {
            report(UserFacingError("Import finished",
                                   ImportRoute::summaryMessage(tally.added, tally.alreadyThere,
                                                               tally.failed)));
          }
        }
        if (done) done();
      });
}

}  // namespace lh
