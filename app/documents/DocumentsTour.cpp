// The Documents screen's states in the screenshot tour: the list filtered by a subject, a hit
// list, a PDF at a cited page, the same with a word found in it, an EPUB chapter, the link bar
// while it fetches, the folder-import sheet in the middle of a run, and the summary of an
// import of two files.

#include <QAbstractItemModel>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "app/documents/DocumentsScreen.h"
#include "app/documents/ImportHoardSheet.h"
#include "app/documents/ImportHoardState.h"
#include "app/documents/PDFViewerState.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/documents/DocumentService.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

QWidget* screenWhenListShows(const char* listName) {
  auto* list = qobject_cast<QListView*>(shownWidget(listName));
  if (list == nullptr || list->model()->rowCount() == 0) return nullptr;
  return shownWidget("screen-documents");
}

std::optional<LibraryDocument> findDocument(AppModel& model, LibraryDocument::Kind kind,
                                            const std::string& preferredFile) {
  const auto service = model.documentService();
  if (!service) return std::nullopt;
  std::optional<LibraryDocument> found;
  for (const LibraryDocument& document : service->allDocuments()) {
    if (document.kind != kind) continue;
    if (document.fileName == preferredFile) return document;
    if (!found) found = document;
  }
  return found;
}

// Asks for the PDF named `file` (or the library's first PDF) open at `page`; empty when asked.
QString openPDFAt(AppModel& model, const std::string& file, int page) {
  const auto pdf = findDocument(model, LibraryDocument::Kind::pdf, file);
  if (!pdf) return QStringLiteral("the library has no PDF");
  model.setPendingDocument(PendingDocument{.id = pdf->id, .page = page});
  return QString();
}

// The PDF viewer's find state when the viewer is on show at `page`, or null while it is not
// yet there. The viewer is the web engine module's (with the documents screen), so it is read
// through its properties and children.
PDFViewerState* pdfViewerAt(int page) {
  QWidget* viewer = shownWidget("pdfViewer");
  if (viewer == nullptr || viewer->property("currentPage").toInt() != page) return nullptr;
  return viewer->findChild<PDFViewerState*>(QString(), Qt::FindDirectChildrenOnly);
}

void setSearch(const QString& text) {
  if (auto* field = qobject_cast<QLineEdit*>(shownWidget("documentsSearch"))) {
    field->setText(text);
  }
}

}  // namespace

void addDocumentsTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  // The tour's earlier states leave another library, or none, open: these need the demo's.
  const std::optional<std::string> demoLibrary = model.settings().libraryPath();
  steps.push_back({.name = "documents-subject-filter",
                   .enter = [&model, demoLibrary]() -> QString {
                     if (!demoLibrary) return QStringLiteral("no library is stored");
                     if (!model.layout() ||
                         model.layout()->root() != std::filesystem::path(*demoLibrary)) {
                       try {
                         model.openLibrary(*demoLibrary);
                       } catch (const std::exception& error) {
                         return QString::fromStdString(error.what());
                       }
                     }
                     model.setSection(Section::documents);
                     model.documentsScreen().setSubjectFilter(Subject::water);
                     return QString();
                   },
                   .shown = [] { return screenWhenListShows("documentList"); },
                   .deadline = 30s,
                   .leave = [&model] { model.documentsScreen().setSubjectFilter(std::nullopt); }});
  steps.push_back({.name = "documents-hits",
                   .enter =
                       [] {
                         setSearch(QStringLiteral("boil water"));
                         return QString();
                       },
                   .shown = [] { return screenWhenListShows("hitList"); },
                   .leave = [] { setSearch(QString()); }});
  steps.push_back({.name = "documents-pdf-page-47",
                   .enter = [&model] { return openPDFAt(model, "water-treatment-manual.pdf", 47); },
                   .shown = []() -> QWidget* {
                     return pdfViewerAt(47) != nullptr ? shownWidget("screen-documents") : nullptr;
                   },
                   .settle = 1500ms});
  steps.push_back({.name = "documents-pdf-find",
                   .enter = [&model] { return openPDFAt(model, "water-treatment-manual.pdf", 47); },
                   .shown = []() -> QWidget* {
                     auto* find = pdfViewerAt(47);
                     if (find == nullptr) return nullptr;
                     // The find starts once the cited page shows, and so finds from there.
                     if (find->searchTerm().isEmpty()) {
                       auto* field = qobject_cast<QLineEdit*>(shownWidget("pdfFindField"));
                       if (field == nullptr) return nullptr;
                       field->setText(QStringLiteral("bleach"));
                       emit field->returnPressed();
                       return nullptr;
                     }
                     if (find->searching()) return nullptr;
                     return shownWidget("screen-documents");
                   },
                   .settle = 1000ms,
                   .leave =
                       [] {
                         if (auto* field = qobject_cast<QLineEdit*>(shownWidget("pdfFindField"))) {
                           field->clear();
                         }
                       }});
  steps.push_back({.name = "documents-epub-chapter",
                   .enter =
                       [&model] {
                         const auto epub = findDocument(model, LibraryDocument::Kind::epub, "");
                         if (!epub) return QStringLiteral("the library has no EPUB");
                         model.setPendingDocument(PendingDocument{.id = epub->id, .page = 3});
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     QWidget* viewer = shownWidget("textViewer");
                     if (viewer == nullptr || viewer->property("current").toInt() != 3 ||
                         viewer->property("text").toString().isEmpty()) {
                       return nullptr;
                     }
                     return shownWidget("screen-documents");
                   }});
  steps.push_back(
      {.name = "documents-link-fetching",
       .enter =
           [&model] {
             model.documentsScreen().setImporting(true);
             model.documentsScreen().setImportStatus("Fetching from www.ready.gov\u2026");
             if (auto* field = qobject_cast<QLineEdit*>(shownWidget("linkField"))) {
               field->setText(
                   QStringLiteral("https://www.ready.gov/sites/default/files/water.pdf"));
             }
             return QString();
           },
       .shown = [] { return shownWidget("linkBar") ? shownWidget("screen-documents") : nullptr; },
       .leave =
           [&model] {
             model.documentsScreen().setImporting(false);
             model.documentsScreen().setImportStatus(std::nullopt);
           }});
  steps.push_back(
      {.name = "documents-import-sheet-running",
       .enter =
           [&model] {
             // A folder of notes, a few of them damaged, imported for the picture.
             const std::filesystem::path folder =
                 std::filesystem::path(QDir::tempPath().toStdString()) / "larkspurhold-tour-notes";
             std::filesystem::create_directories(folder);
             for (int i = 1; i <= 80; ++i) {
               std::ofstream(folder / ("field-note-" + std::to_string(i) + ".txt"))
                   << "Field note " << i << ": water purification with chlorine tablets, "
                   << "latrine siting and hygiene, and a first aid kit for wounds and burns.\n";
             }
             for (int i = 1; i <= 3; ++i) {
               std::ofstream(folder / ("scan-" + std::to_string(i) + ".pdf")) << "not a pdf";
             }
             model.requestFolderImport(folder);
             return QString();
           },
       .shown = []() -> QWidget* {
         auto* sheet = qobject_cast<ImportHoardSheet*>(shownWidget("importHoardSheet"));
         if (sheet == nullptr) return nullptr;
         ImportHoardState& state = sheet->state();
         if (!state.running() && state.progress().total == 0) state.start();
         return state.running() && state.progress().scanned >= 20 ? sheet : nullptr;
       },
       .deadline = 60s,
       .settle = 50ms,
       .leave =
           [] {
             if (auto* sheet = qobject_cast<ImportHoardSheet*>(shownWidget("importHoardSheet"))) {
               sheet->state().closeOrStop();
               // Not close(): while the stopped run unwinds, the sheet refuses to close and
               // would cover the later pictures.
               sheet->done(QDialog::Rejected);
             }
           }});
  // Two notes imported as the window's "Import Files…" imports them: the summary above the
  // screen, a success without a warning sign. They leave the library again afterwards.
  const auto importedNames = std::make_shared<std::vector<std::string>>();
  steps.push_back(
      {.name = "documents-imported",
       .enter =
           [&model, importedNames] {
             if (!model.documentService()) return QStringLiteral("no library is open");
             const std::filesystem::path folder =
                 std::filesystem::path(QDir::tempPath().toStdString()) / "larkspurhold-tour-import";
             std::filesystem::create_directories(folder);
             std::vector<std::filesystem::path> files;
             for (const char* name : {"Well maintenance.txt", "Rain barrel notes.txt"}) {
               std::ofstream(folder / name)
                   << name << ": check the seal and the screen every spring, and boil or treat "
                   << "the water before drinking it.\n";
               files.push_back(folder / name);
             }
             *importedNames = {"Well maintenance.txt", "Rain barrel notes.txt"};
             // The chapter an earlier picture opened would carry over to the new one-page note.
             model.documentsScreen().setTargetUnit(std::nullopt);
             model.setSection(Section::documents);
             model.importDocuments(files);
             return QString();
           },
       .shown = [&model]() -> QWidget* {
         if (model.documentsScreen().importing()) return nullptr;
         for (const auto& banner : model.banners()) {
           if (banner.title() == "Import finished") return shownWidget("detailColumn");
         }
         return nullptr;
       },
       .deadline = 30s,
       .leave =
           [&model, importedNames] {
             const std::vector<UserFacingError> shown = model.banners();
             for (const UserFacingError& banner : shown) {
               if (banner.title() == "Import finished") model.dismissBanner(banner);
             }
             const auto service = model.documentService();
             if (!service) return;
             for (const LibraryDocument& document : service->allDocuments()) {
               if (std::find(importedNames->begin(), importedNames->end(), document.fileName) !=
                   importedNames->end()) {
                 try {
                   service->deleteDocument(document, true);
                 } catch (const std::exception&) {
                   // The picture is taken; a note left behind only shows in later pictures.
                 }
               }
             }
             model.bumpLibraryGeneration();
             std::error_code error;
             std::filesystem::remove_all(
                 std::filesystem::path(QDir::tempPath().toStdString()) / "larkspurhold-tour-import",
                 error);
           }});
}

}  // namespace lh
