#pragma once
// The Documents screen's logic, apart from its widgets: the list of documents and the subject
// counts, the search, the subject filter, opening a document a citation asked for, the link
// download, drops, subject changes and moving documents to the trash. The widgets show what it
// holds and forward the user's actions; everything that must outlive the screen is kept in the
// app model's DocumentsScreen.
//
// Every call to the document service runs in background work; its result is applied on the
// GUI thread, the newest reload and search winning over older ones.
//
// Threads: GUI thread only.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/Background.h"
#include "core/documents/LibraryDocument.h"
#include "core/documents/Subject.h"

namespace lh {

class AppModel;
class DocumentsScreen;
class LinkFetcher;

class DocumentsBody : public QObject {
  Q_OBJECT

 public:
  // The time a link download may take.
  static constexpr std::chrono::seconds linkTimeout{90};
  // Hits shown for a search.
  static constexpr int searchLimit = 20;

  // `fetcher` does the link downloads (the web module's BrowserFetcher in the app).
  DocumentsBody(AppModel& model, LinkFetcher& fetcher, QObject* parent = nullptr);

  AppModel& model() const { return model_; }
  DocumentsScreen& screen() const { return screen_; }

  const std::vector<LibraryDocument>& documents() const { return documents_; }
  const std::map<Subject, std::int64_t>& counts() const { return counts_; }
  // The documents of the subject filter (a document without a subject counts as general).
  std::vector<LibraryDocument> filteredDocuments() const;
  // "Documents", or the selected document's title.
  std::string windowTitle() const;
  // "N documents", and " · " and the filter's title while one is set.
  std::string subtitle() const;
  // Whether the hit list shows instead of the document list: a query with more than blanks.
  bool showsHits() const;
  // The meta line of a row: publisher, "N pages" (or chapters), size, kind for non-PDFs.
  static std::vector<std::optional<std::string>> metaParts(const LibraryDocument& document);

  void reload();
  void runSearch();
  void openPendingDocument();
  void showFolderImport();

  // The link bar.
  const std::string& urlField() const { return urlField_; }
  void setUrlField(std::string text);
  bool canDownload() const;
  void showLinkBar();
  void closeLinkBar();
  void startLinkDownload();
  void cancelLinkDownload();

  // Dropped items each go to the app model's import routing on their own (a folder opens the
  // folder import, a map is installed among the maps).
  bool acceptDrop(const std::vector<std::filesystem::path>& items);
  void changeSubject(Subject subject, const LibraryDocument& document);
  // Deletes the document with its files (to the trash); a failure becomes a banner.
  void moveToTrash(const LibraryDocument& document);
  // The stored file of a document; none while no library is open or for a crafted name.
  std::optional<std::filesystem::path> storedFile(const LibraryDocument& document) const;

 signals:
  void documentsChanged();
  void urlFieldChanged();

 private:
  void linkFetched(const std::string& link, Outcome<std::filesystem::path>& outcome);

  AppModel& model_;
  DocumentsScreen& screen_;
  LinkFetcher& fetcher_;
  std::vector<LibraryDocument> documents_;
  std::map<Subject, std::int64_t> counts_;
  std::string urlField_;
  std::uint64_t reloads_ = 0;
  std::uint64_t searches_ = 0;
  BackgroundTask reloadTask_;
  BackgroundTask searchTask_;
};

}  // namespace lh
