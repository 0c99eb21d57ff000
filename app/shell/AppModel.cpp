#include "app/shell/AppModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/chat/ChatController.h"
#include "app/documents/DocumentsScreen.h"
#include "app/maps/LocationService.h"
#include "app/maps/MapsScreen.h"
#include "app/pages/PagesScreen.h"
#include "app/reference/LibraryScreen.h"
#include "app/scenarios/ScenariosScreen.h"
#include "app/shell/GlobalSearchState.h"
#include "app/shell/MountWatcher.h"
#include "app/sources/SourcesScreen.h"
#include "app/updates/DownloadsModel.h"
#include "app/videos/PlayerController.h"
#include "app/videos/VideosScreen.h"
#include "core/assistant/ChatStore.h"
#include "core/assistant/LlamaServerService.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/care/LocalShareServer.h"
#include "core/documents/DocumentService.h"
#include "core/documents/LibraryImporter.h"
#include "core/documents/LocalVideoImport.h"
#include "core/maps/MapRules.h"
#include "core/maps/MapsService.h"
#include "core/processes/HelperBinary.h"
#include "core/reference/KiwixServeService.h"
#include "core/setup/ImportRoute.h"
#include "core/storage/Archive.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryDrive.h"
#include "core/storage/LibraryTree.h"
#include "core/updates/ResumableDownloader.h"
#include "core/updates/UpdateService.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/YouTubeService.h"

namespace lh {

// What one sync of the reference books found on its worker.
struct AppModel::SyncResult {
  std::vector<std::filesystem::path> files;  // the ZIM files of the "zim" folder
  std::exception_ptr startError;
  std::map<std::filesystem::path, std::string> damaged;
  std::vector<ReferenceBook> served;
  std::exception_ptr booksError;
};

namespace {

// The index, or a file SQLite keeps beside it, is a link to another place: it might lead to
// another database of the user's, which opening would migrate and write into.
UserFacingError linkedIndexFile(const std::filesystem::path& link) {
  const std::string name = "index/" + link.filename().string();
  return UserFacingError("A library file is a link",
                         "\u201c" + name +
                             "\u201d in this library is a link to another place, so the library "
                             "is not opened through it.",
                         "Remove that link from the library\u2019s index folder, then open the "
                         "library again.");
}

// Stand-ins for services that are not plugged in: they do nothing and report nothing.
class NoNotifier final : public UserNotifier {
 public:
  void post(const std::string&, const std::string&, const std::string&) override {}
};

class NoBadge final : public LauncherBadge {
 public:
  void setCount(int) override {}
};

class NoMemoryPressure final : public MemoryPressureSource {
 public:
  void start(std::function<void(MemoryLevel)>) override {}
};

class NoChecks final : public LibraryChecks {
 public:
  std::optional<bool> isLocalVolume(const std::string&) const override { return std::nullopt; }
  std::vector<std::string> integrityCheck(const IndexDatabase&) const override { return {}; }
};

// When this run of the app began, less a margin: the file system stamps times from a coarser
// clock, so a folder made in the first moments could read as a little older.
const std::filesystem::file_time_type appStartedAt =
    std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);

// The field guide's procedures: at most 3,700 characters each, 4,800 for one search.
const PassageStyle fieldGuideStyle = PassageStyle::procedure(3700, 4800);

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The row of a served book that has a row already: the row's own values win, except where it
// has none, the media count (always the server's) and the snapshot date (the server's when it
// gives one).
ZimBook updatedRow(ZimBook row, const ReferenceBook& served) {
  if (!row.title) row.title = served.title;
  if (!row.description) row.description = served.description;
  if (!row.language) row.language = served.language;
  if (!row.articleCount) row.articleCount = served.articleCount;
  row.mediaCount = served.mediaCount;
  if (served.updated) row.updatedAt = served.updated;
  return row;
}

ZimBook newRow(const ReferenceBook& served, const std::filesystem::path& file) {
  return ZimBook{
      .name = served.name,
      .fileName = file.filename().string(),
      .title = served.title,
      .description = served.description,
      .language = served.language,
      .articleCount = served.articleCount,
      .mediaCount = served.mediaCount,
      .updatedAt = served.updated,
  };
}

// The ZIM file a served book comes from: the one whose name without extension is the book's
// name. kiwix-serve derives the name from the file name but may change its letter case
// ("Encyclo.ZIM" is served as "encyclo"), so an exact match wins, else one in any case.
std::optional<std::filesystem::path> fileOfBook(const std::vector<std::filesystem::path>& files,
                                                const std::string& name) {
  for (const auto& file : files) {
    if (file.stem() == name) return file;
  }
  for (const auto& file : files) {
    if (lowercased(file.stem().string()) == lowercased(name)) return file;
  }
  return std::nullopt;
}

std::string freshIdentifier() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

void AppModel::postTo(const std::shared_ptr<QPointer<AppModel>>& self, std::function<void()> work) {
  auto* application = QCoreApplication::instance();
  if (!application) return;
  QMetaObject::invokeMethod(
      application,
      [self, work = std::move(work)] {
        if (*self) work();
      },
      Qt::QueuedConnection);
}

AppModel::AppModel(AppSettings& settings, Ports ports, AppServices services, QObject* parent)
    : QObject(parent),
      settings_(settings),
      services_(std::move(services)),
      libraryScreen_(std::make_unique<LibraryScreen>()),
      documentsScreen_(std::make_unique<DocumentsScreen>()),
      pagesScreen_(std::make_unique<PagesScreen>()),
      videosScreen_(std::make_unique<VideosScreen>()),
      mapsScreen_(std::make_unique<MapsScreen>()),
      scenariosScreen_(std::make_unique<ScenariosScreen>()),
      sourcesScreen_(std::make_unique<SourcesScreen>()),
      kiwix_(std::make_shared<KiwixServeService>(ports.kiwix)),
      llama_(std::make_shared<LlamaServerService>(ports.llama)),
      chat_(std::make_unique<ChatController>(&settings)),
      globalSearch_(std::make_unique<GlobalSearchState>()),
      location_(std::make_unique<LocationService>(settings.defaults())),
      self_(std::make_shared<QPointer<AppModel>>(this)) {
  sharePort_ = ports.share;
  if (!services_.downloads) services_.downloads = std::make_shared<DownloadsModel>();
  if (!services_.notifier) services_.notifier = std::make_shared<NoNotifier>();
  if (!services_.badge) services_.badge = std::make_shared<NoBadge>();
  if (!services_.memoryPressure) services_.memoryPressure = std::make_shared<NoMemoryPressure>();
  if (!services_.checks) services_.checks = std::make_shared<NoChecks>();
  updater_.useSystemUpdater(services_.systemUpdater);
  // Without a way to tell, the app counts as in front: successes then do not notify.
  if (!services_.isAppActive) services_.isAppActive = [] { return true; };

  if (const auto stored = settings_.defaults().string("lastSection")) {
    section_ = parseSection(*stored).value_or(Section::chat);
  }

  // The queue asks for the library's update service each time a run starts, so a library
  // closed meanwhile is never used.
  services_.downloads->setLibrary([self = self_, this]() -> std::shared_ptr<LibraryDownloads> {
    return *self ? updateService_ : nullptr;
  });
  services_.downloads->setOnArtefactInstalled([self = self_, this](const Artefact& artefact) {
    postTo(self, [this, artefact] { artefactInstalled(artefact); });
  });
  services_.downloads->setVideoService([self = self_, this]() -> std::shared_ptr<YouTubeService> {
    return *self ? youtube_ : nullptr;
  });

  kiwix_->setStateObserver([self = self_, this](const ManagedProcess::State& state) {
    postTo(self, [this, state] { setKiwixState(state); });
  });
  llama_->setStateObserver([self = self_, this](const ManagedProcess::State& state) {
    postTo(self, [this, state] { setLlamaState(state); });
  });
  connect(&writeWatch_, &QTimer::timeout, this, [this] { checkDriveForWrites(); });
}

AppModel::~AppModel() { shutdown(); }

void AppModel::shutdown() {
  kiwixLane_.shutdown();
  llamaLane_.shutdown();
  storageTask_.cancel();
  // Each stop may wait out its helper's grace period: both wait at the same time.
  auto kiwixStopped = std::async(std::launch::async, [kiwix = kiwix_] { kiwix->stop(); });
  llama_->stop();
  kiwixStopped.wait();
}

// --- Sections and banners ---------------------------------------------------------------------

void AppModel::setSection(Section section) {
  const bool leftVideos = section_ == Section::videos && section != Section::videos;
  section_ = section;
  settings_.defaults().set("lastSection", std::string(rawValue(section)));
  // The player keeps its video while the user is elsewhere, paused at the place they left.
  if (leftVideos) videosScreen_->player().pause();
  emit sectionChanged(section);
}

void AppModel::setSettingsTab(SettingsTab tab) {
  if (settingsTab_ == tab) return;
  settingsTab_ = tab;
  emit settingsTabChanged(tab);
}

void AppModel::report(const std::optional<UserFacingError>& error) {
  if (!error) return;
  noteWriteRefusal(*error);
  if (std::find(banners_.begin(), banners_.end(), *error) != banners_.end()) return;
  banners_.insert(banners_.begin(), *error);
  while (banners_.size() >= 4) banners_.pop_back();
  emit bannersChanged();
}

void AppModel::dismissBanner(const UserFacingError& error) {
  if (std::erase(banners_, error) > 0) emit bannersChanged();
}

void AppModel::reportOutcome(const UserFacingError& outcome, bool succeeded) {
  // The last outcome gives way, and so does an equal one, so that this one shows first.
  if (lastOutcome_) std::erase(banners_, *lastOutcome_);
  std::erase(banners_, outcome);
  lastOutcome_ = outcome;
  lastOutcomeSucceeded_ = succeeded;
  report(outcome);
}

bool AppModel::isSuccess(const UserFacingError& banner) const {
  return lastOutcomeSucceeded_ && lastOutcome_ == banner;
}

// --- Writes on the open library -----------------------------------------------------------------

void AppModel::setWriteRefusal(std::optional<WriteRefusal> refusal) {
  if (writeRefusal_ == refusal) return;
  if (writeRefusal_) dismissBanner(libraryRefusal(*writeRefusal_));
  if (refusal && !writeRefusal_) roomWanted_ = writeRoom;
  writeRefusal_ = refusal;
  if (refusal) {
    report(libraryRefusal(*refusal));
    writeWatch_.start(writeCheckInterval);
  } else {
    writeWatch_.stop();
  }
}

void AppModel::noteWriteRefusal(const UserFacingError& error) {
  if (!layout_ || writeRefusal_) return;
  if (error == libraryRefusal(WriteRefusal::driveReadOnly)) {
    setWriteRefusal(WriteRefusal::driveReadOnly);
    return;
  }
  if (error != libraryRefusal(WriteRefusal::driveFull)) return;
  runInBackground(
      this, [layout = *layout_](std::stop_token) { return layout.volumeCapacity().available; },
      [this, library = *layout_](Outcome<std::int64_t>& outcome) {
        if (!outcome.ok() || layout_ != library || writeRefusal_) return;
        if (outcome.value() < writeRoom) setWriteRefusal(WriteRefusal::driveFull);
      });
}

bool AppModel::refuseWrites() {
  if (!writeRefusal_) return false;
  // The banner may have been dismissed: the command that did nothing says why again.
  report(libraryRefusal(*writeRefusal_));
  return true;
}

void AppModel::checkDriveForWrites() {
  if (!layout_ || !writeRefusal_ || checkingDrive_) return;
  checkingDrive_ = true;
  struct Drive {
    bool readOnly = false;
    std::int64_t available = 0;
  };
  runInBackground(
      this,
      [layout = *layout_](std::stop_token) {
        return Drive{.readOnly = readOnlyMount(layout.root()).has_value(),
                     .available = layout.volumeCapacity().available};
      },
      [this, library = *layout_](Outcome<Drive>& outcome) {
        checkingDrive_ = false;
        if (!outcome.ok() || layout_ != library || !writeRefusal_) return;
        const Drive& drive = outcome.value();
        if (drive.readOnly) return;
        if (*writeRefusal_ == WriteRefusal::driveFull && drive.available < roomWanted_) return;
        writesCameBack(drive.available);
      });
}

void AppModel::writesCameBack(std::int64_t available) {
  if (!layout_) return;
  if (!database_ || !database_->readOnlyBecause()) {
    // The index has taken writes all along; only the drive refused them.
    setWriteRefusal(std::nullopt);
    return;
  }
  // The same opening as any, on the same folder: the index for writing, and the passes that
  // waited for writes. Sharing goes on as it was.
  const bool wasSharing = isSharing_;
  if (!openAndStartLibrary(settings_.libraryPath().value_or(layout_->root().string()))) return;
  if (wasSharing) setSharing(true);
  // Still full: the next try waits for more room than this.
  if (writeRefusal_ == WriteRefusal::driveFull) roomWanted_ = available + writeRoom;
}

bool AppModel::needsSetup() const {
  // The app waits for the drive of the library the settings name (no stored path counts as the
  // empty one). The paths are compared as folders, so "/media/x/Library/" waits for the same
  // drive as "/media/x/Library".
  if (libraryState_.kind == LibraryState::Kind::volumeMissing) {
    const std::string stored = settings_.libraryPath().value_or("");
    if (libraryState_.path.empty() || stored.empty()) {
      if (libraryState_.path == stored) return false;
    } else if (settings_.libraryLayout()->root() ==
               LibraryLayout(std::filesystem::absolute(libraryState_.path)).root()) {
      return false;
    }
  }
  if (!layout_) return true;
  return !settings_.setupCompleted();
}

// --- The open library -------------------------------------------------------------------------

void AppModel::openLibrary(const std::filesystem::path& folder) {
  const LibraryLayout layout(std::filesystem::absolute(folder));
  try {
    layout.createIfNeeded();
  } catch (const std::exception& error) {
    // A library on a drive that takes no writes is read as it is: a folder missing from it
    // stays missing until the drive takes writes again.
    if (!writeRefusalOf(error) || !LibraryLayout::isLibrary(layout.root())) throw;
  }
  // The index is written at every step: a library whose index folder leads elsewhere does not
  // open. Any other linked folder gets its banner; the rest of the library works.
  const auto linkedFolders = LibraryTree(layout).linkedFolders();
  if (std::ranges::find(linkedFolders, LibraryLayout::Category::index) != linkedFolders.end()) {
    throw linkedFolderError(LibraryLayout::Category::index);
  }
  std::shared_ptr<IndexDatabase> database;
  try {
    database = std::make_shared<IndexDatabase>(layout.databaseURL());
  } catch (const LinkInLibrary& link) {
    throw linkedIndexFile(link.link());
  }
  // An index that could only be opened for reading says why; a drive mounted read-only tells
  // even when SQLite could open the index as if it took writes.
  auto refusal = database->readOnlyBecause();
  if (!refusal) refusal = readOnlyMount(layout.root());

  const bool sameLibrary = layout_ && *layout_ == layout;
  if (!sameLibrary) forgetUpdateCheck();
  layout_ = layout;
  database_ = database;
  pageService_ = std::make_shared<PageService>(layout, database, PageArchiver());
  // In place before the state changes: screens that follow the library ask for it then.
  mapsService_ = std::make_shared<MapsService>(layout);
  backupService_ = std::make_shared<BackupService>(layout, database);
  setLibraryState(LibraryState::ready());
  setWriteRefusal(refusal);

  checkIntegrity();
  scenariosScreen_->setDb(database);
  scenariosScreen_->setCheckedItems(database->stringSet(ScenariosScreen::checkedKey));

  if (services_.checks->isLocalVolume(folder.string()) == false) {
    report(UserFacingError(
        "Library is on a network share",
        "The database cannot safely run on a network volume, and the share will not be there "
        "in an outage.",
        "Move the library to this computer or a USB drive (Settings › General › Choose a "
        "Different Library)."));
  }
  for (const auto category : linkedFolders) report(linkedFolderError(category));
  settings_.setLibraryPath(folder.string());
  // An exFAT, FAT32 or NTFS drive refuses what a Linux drive keeps; the services that must know
  // before they start read what it can keep from here.
  libraryDrive_ = std::make_shared<LibraryDrive>(layout.root());
  // The probe learns by writing: on a drive that takes no writes it would learn nothing true.
  if (!refusal) {
    runInBackground(
        this, [drive = libraryDrive_](std::stop_token) { drive->learn(); }, [](Outcome<Done>&) {});
  }

  // The queue lives in memory only: a video left "queued" or "downloading" by a quit or a crash
  // has no download any more and would keep its spinner for good. Its partial data stays, so a
  // new download resumes. Videos the queue still holds (the same library opened again) keep
  // what the queue wrote. An index that takes no writes keeps them until it takes writes again.
  if (!refusal) {
    try {
      const auto rows =
          database->db()->query("SELECT id FROM videos WHERE status IN ('queued', 'downloading')");
      for (const auto& row : rows) {
        const auto id = row.string("id");
        if (!id || services_.downloads->isUnfinished("video:" + *id)) continue;
        database->db()->execute("UPDATE videos SET status = 'indexed' WHERE id = ?",
                                {SQLiteDatabase::Value::text(*id)});
      }
    } catch (const std::exception&) {
      // An index without the videos table yet has nothing to reset.
    }
  }
  updateService_ = services_.makeUpdateService
                       ? services_.makeUpdateService(layout, database)
                       : std::make_shared<UpdateService>(
                             layout, database, Config::updatesBaseURL(), Config::appVersion(),
                             nullptr, UpdateService::contentKeyring(), settings_);
  // An unpacking killed with the app left its private folder, which nothing will use again.
  // Those of unpackings running now are younger than this run of the app.
  runInBackground(
      this,
      [root = layout.root()](std::stop_token) {
        return Archive::removeAbandonedScratchFolders(root, appStartedAt);
      },
      [](Outcome<int>&) {});
  // A pack update that a crash cut short is finished or undone from its journal, so the
  // library holds exactly what its index lists. The passes that take loose files into the index
  // wait for it: one that ran first could index an entry the unfinished install had moved in,
  // which recovery would then have to leave, as an item of the library. On a drive that takes
  // no writes each would only fail (after reading every document): they wait for the reopening
  // that follows when it takes writes again.
  if (refusal) {
    endInstallRecovery();
  } else {
    recoveringInstalls_ = true;
    runInBackground(
        this,
        [service = updateService_](std::stop_token) {
          return service->recoverInterruptedInstalls();
        },
        [this, service = updateService_](Outcome<int>& outcome) {
          if (service != updateService_) return;  // another library was opened meanwhile
          if (outcome.ok() && outcome.value() > 0) reloadLibrary();
          indexLooseFiles();
          endInstallRecovery();
        });
  }

  // The services bound to the library are built here, each on this layout and database, as
  // their subsystems arrive: updates, saved pages, documents, videos and the video-site driver,
  // maps, backup, folder import, and the share server (whose predecessor is stopped first).
  endSharing();
  reindexTask_.cancel();
  documentService_ = std::make_shared<DocumentService>(layout, database);
  // A rebuild empties the document tables first, so every file is indexed again; the files that
  // fail are the rebuild's problems.
  maintenance_ =
      std::make_shared<LibraryMaintenance>(layout, database, [documents = documentService_] {
        auto summary = documents->reindexAll({});
        return LibraryMaintenance::DocumentPass{.indexed = static_cast<int>(summary.indexed),
                                                .failures = std::move(summary.failures)};
      });
  shareServer_ = makeShareServer(layout, database);

  std::weak_ptr<IndexDatabase> weakDatabase = database;
  auto catalogue = [weakDatabase]() -> std::vector<ZimBook> {
    const auto database = weakDatabase.lock();
    if (!database) return {};
    try {
      return database->zimBooks();
    } catch (const std::exception&) {
      return {};
    }
  };
  videoLibrary_ = std::make_shared<VideoLibraryService>(layout, database);
  // Folder import reaches saved pages and videos through their services.
  importer_ = std::make_shared<LibraryImporter>(
      documentService_, layout,
      [pages = pageService_](const std::filesystem::path& copy,
                             const std::filesystem::path& original) {
        return !pages->importCopiedFile(copy, original, std::chrono::system_clock::now())
                    .alreadySaved;
      },
      [videos = videoLibrary_, layout](const std::filesystem::path& file, bool copy) {
        return LocalVideoImport::importVideo(*videos, layout, file, copy);
      });
  youtube_ = std::make_shared<YouTubeService>(layout, videoLibrary_);
  auto coordinator = std::make_shared<const RetrievalCoordinator>(RetrievalCoordinator::standard(
      kiwix_, catalogue, fieldGuideStyle, pageService_, videoLibrary_, documentService_));
  // A conversation selected in another library must not stay on screen in this one.
  if (!sameLibrary) chat_->detachLibrary();
  chat_->attach(std::make_shared<ChatStore>(*database), std::move(coordinator));

  reloadLibrary();
}

void AppModel::afterInstallRecovery(QObject* context, std::function<void()> then) {
  if (!recoveringInstalls_) {
    then();
    return;
  }
  afterRecovery_.emplace_back(context, std::move(then));
}

void AppModel::endInstallRecovery() {
  recoveringInstalls_ = false;
  // What runs now may wait again (another library opening): it joins a list of its own.
  auto waiting = std::exchange(afterRecovery_, {});
  for (auto& [context, then] : waiting) {
    if (context) then();
  }
}

void AppModel::indexLooseFiles() {
  // Page files without rows (copied in, or left by an interrupted save) join the index, and the
  // videos are brought in line with their folders, and so are the documents; the screens reload
  // when anything changed.
  reconcilePages();
  reconcileVideos();
  reindexDocuments();
}

void AppModel::reconcilePages() {
  if (!pageService_) return;
  runInBackground(
      this, [pages = pageService_](std::stop_token) { return pages->reconcile(); },
      [this, pages = pageService_](Outcome<PageService::Reconciliation>& outcome) {
        if (outcome.ok() && outcome.value().indexed > 0 && pages == pageService_) reloadLibrary();
      });
}

void AppModel::reconcileVideos() {
  if (!videoLibrary_) return;
  runInBackground(
      this, [videos = videoLibrary_](std::stop_token) { return videos->reconcile(); },
      [this, videos = videoLibrary_](Outcome<int>& outcome) {
        // A failed rescan leaves the rows as they were; the next open tries again.
        if (outcome.ok() && outcome.value() > 0 && videos == videoLibrary_) reloadLibrary();
      });
}

void AppModel::reindexDocuments() {
  // Files dropped into "documents" by hand, or left by an import cut short, join the index; a
  // file that fails is only logged (the re-index goes on without it). Copies killed imports left
  // go first.
  if (!documentService_) return;
  reindexTask_ = runInBackground(
      this,
      [service = documentService_](std::stop_token stop) {
        // An import killed in an earlier run (the app killed, the power lost) left its hidden
        // copy, which nothing would ever use or remove; those of imports running now are
        // younger than this run of the app.
        service->removeAbandonedCopies(appStartedAt);
        return service->reindexAll(stop);
      },
      [this](Outcome<DocumentService::ReindexSummary>& outcome) {
        if (outcome.ok() && (outcome.value().indexed > 0 || outcome.value().removed > 0)) {
          reloadLibrary();
        }
      });
}

void AppModel::importDocuments(std::vector<std::filesystem::path> files,
                               std::function<void()> done) {
  if (!importer_ || files.empty() || refuseWrites()) {
    if (done) done();
    return;
  }
  DocumentsScreen& screen = *documentsScreen_;
  screen.setImporting(true);
  screen.setImportProgress(0.0);
  screen.setImportStatus("Importing…");
  struct Tally {
    int added = 0;
    int already = 0;
    int failed = 0;
    std::optional<LibraryDocument> last;
  };
  const std::size_t count = files.size();
  runInBackground(
      this,
      [documents = documentService_, importer = importer_, files = std::move(files), self = self_,
       this](std::stop_token) {
        Tally tally;
        for (std::size_t i = 0; i < files.size(); ++i) {
          const std::filesystem::path& file = files[i];
          const double fraction = static_cast<double>(i) / static_cast<double>(files.size());
          postTo(self, [this, name = file.filename().string(), fraction] {
            documentsScreen_->setImportStatus("Importing " + name + "…");
            documentsScreen_->setImportProgress(fraction);
          });
          try {
            if (DocumentService::isSupported(file)) {
              // What was left out of a document read only in part shows as a banner of its own.
              auto document = documents->importDocument(
                  file, std::nullopt, std::nullopt, true, {}, {}, std::nullopt,
                  [&](const std::string& problem) {
                    postTo(self, [this, error = DocumentService::partImported(file, problem)] {
                      report(error);
                    });
                  });
              if (document) {
                ++tally.added;
                tally.last = std::move(document);
              } else {
                ++tally.already;
              }
            } else if (importer->importFile(file, true)) {
              ++tally.added;
            } else {
              ++tally.already;
            }
          } catch (...) {
            ++tally.failed;
            postTo(self, [this, error = UserFacingError::from(std::current_exception())] {
              report(error);
            });
          }
        }
        return tally;
      },
      [this, count, done = std::move(done)](Outcome<Tally>& outcome) {
        DocumentsScreen& screen = *documentsScreen_;
        screen.setImporting(false);
        screen.setImportStatus(std::nullopt);
        screen.setImportProgress(std::nullopt);
        reloadLibrary();
        const auto finish = qScopeGuard([&done] {
          if (done) done();
        });
        if (!outcome.ok()) return;
        const Tally& tally = outcome.value();
        if (tally.last) screen.setSelected(tally.last);
        if (tally.already > 0 || count > 1) {
          reportOutcome(
              UserFacingError("Import finished", ImportRoute::summaryMessage(
                                                     tally.added, tally.already, tally.failed)),
              tally.failed == 0);
        }
      });
}

void AppModel::requestFolderImport(std::optional<std::filesystem::path> folder) {
  if (folder) {
    pendingImportFolder_ = std::move(folder);
    emit pendingImportFolderChanged();
  }
  setShowImportSheet(true);
}

std::optional<std::filesystem::path> AppModel::takePendingImportFolder() {
  auto folder = std::move(pendingImportFolder_);
  pendingImportFolder_.reset();
  return folder;
}

void AppModel::reloadLibrary() {
  if (!layout_ || !database_) return;
  try {
    books_ = database_->zimBooks();
  } catch (const std::exception&) {
    books_.clear();
  }
  try {
    installed_ = database_->installedArtefacts();
  } catch (const std::exception&) {
    installed_.clear();
  }
  models_ = LocalModel::discover(layout_->modelsFolder(), installed_);
  emit booksChanged();
  emit installedChanged();
  emit modelsChanged();
  ++libraryGeneration_;
  emit libraryGenerationChanged(libraryGeneration_);
  startStorageReport();
}

void AppModel::startStorageReport() {
  storageTask_.cancel();
  storageTask_ = runInBackground(
      this, [layout = *layout_](std::stop_token) { return layout.storageReport(); },
      [this](Outcome<LibraryLayout::StorageReport>& outcome) {
        if (!outcome.ok()) return;
        storage_ = outcome.value();
        emit storageChanged();
      });
}

void AppModel::checkIntegrity() {
  runInBackground(
      this,
      [database = database_, checks = services_.checks](std::stop_token) {
        return checks->integrityCheck(*database);
      },
      [this](Outcome<std::vector<std::string>>& outcome) {
        if (!outcome.ok() || outcome.value().empty()) return;
        report(UserFacingError("Search index needs repair",
                               "The database reported: " + outcome.value().front() + ".",
                               "Open Maintenance in the sidebar and choose Rebuild Index. Your "
                               "files are untouched; chat history is kept."));
      });
}

void AppModel::startLibraryServices(std::function<void()> done) {
  const auto library = layout_;
  syncReferenceBooks([this, library, done = std::move(done)] {
    // The library may have gone (its drive, or the user) while the books were synced: then
    // there is no model to load for it.
    if (layout_ != library || !library) {
      if (done) done();
      return;
    }
    if (settings_.loadModelOnDemand() && !llmRequested_) {
      chat_->detachModel();
      if (done) done();
      return;
    }
    loadModel(done);
  });
}

void AppModel::closeLibrary() {
  setWriteRefusal(std::nullopt);
  stopReferenceServer();
  stopModelServer();
  hasBookFiles_ = false;
  services_.downloads->cancelAll();
  endSharing();
  shareServer_.reset();
  chat_->detachModel();
  // Nothing may keep writing into the index of a library that is closed or whose drive is gone
  // (no tick, no conversation), nor hold its files open. Its files stay as they are on disk.
  chat_->detachLibrary();
  scenariosScreen_->setDb(nullptr);
  storageTask_.cancel();
  updateService_.reset();
  layout_.reset();
  database_.reset();
  reindexTask_.cancel();
  documentService_.reset();
  importer_.reset();
  pageService_.reset();
  mapsService_.reset();
  backupService_.reset();
  maintenance_.reset();
  videoLibrary_.reset();
  youtube_.reset();
  // Nothing of this library is recovered any more; what waited for it finds no library.
  endInstallRecovery();
}

void AppModel::stopLibraryProcesses(const std::filesystem::path& root) {
  // `root` may be the open layout's own, which goes below.
  const std::string missingPath = root.string();
  closeLibrary();
  setLibraryState(LibraryState::volumeMissing(missingPath));
}

void AppModel::startNewLibrary() {
  settings_.setLibraryPath(std::nullopt);
  settings_.setSetupCompleted(false);
  closeLibrary();
  forgetUpdateCheck();
  books_.clear();
  models_.clear();
  installed_.clear();
  referenceBooks_.clear();
  emit booksChanged();
  emit modelsChanged();
  emit installedChanged();
  setLibraryState(LibraryState::none());
}

std::filesystem::path AppModel::libraryFolder(const std::filesystem::path& chosen) {
  if (LibraryLayout::isLibrary(chosen)) return chosen;
  const auto normal = chosen.lexically_normal();
  const auto name = normal.has_filename() ? normal.filename() : normal.parent_path().filename();
  if (name == defaultLibraryFolderName) return chosen;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(chosen, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!it->path().filename().string().starts_with(".")) {
      return chosen / defaultLibraryFolderName;
    }
  }
  return chosen;
}

void AppModel::volumeMounted() {
  if (libraryState_.kind != LibraryState::Kind::volumeMissing) return;
  const std::filesystem::path folder = libraryState_.path;
  if (!LibraryLayout::isLibrary(folder)) return;
  openAndStartLibrary(folder);
}

bool AppModel::openAndStartLibrary(const std::filesystem::path& folder) {
  try {
    openLibrary(folder);
  } catch (...) {
    report(UserFacingError::from(std::current_exception()));
    return false;
  }
  startLibraryServices();
  return true;
}

void AppModel::volumeUnmounted() {
  if (!layout_) return;
  // An unmounted drive leaves its empty mount point behind: only the marker file tells that the
  // library is still there.
  const auto root = layout_->root();
  if (LibraryLayout::isLibrary(root)) return;
  stopLibraryProcesses(root);
}

// --- Start-up -----------------------------------------------------------------------------------

void AppModel::start(std::function<void()> done) {
  if (started_) {
    if (done) done();
    return;
  }
  started_ = true;
  checkHelpers();
  services_.notifier->requestAuthorisation();
  services_.downloads->setOnItemFinished([self = self_, this](const FinishedDownload& item) {
    postTo(self, [this, item] { itemFinished(item); });
  });
  installVolumeObservers();
  computeRosettaMissing();
  services_.memoryPressure->start([self = self_, this](MemoryLevel level) {
    postTo(self, [this, level] { reactToMemoryLevel(level); });
  });

  const auto stored = settings_.libraryLayout();
  if (!stored) {
    if (done) done();
    return;
  }
  if (LibraryLayout::isLibrary(stored->root())) {
    try {
      openLibrary(settings_.libraryPath().value_or(stored->root().string()));
    } catch (...) {
      report(UserFacingError::from(std::current_exception()));
      // Whatever of the library was opened still lists what it holds.
      reloadLibrary();
    }
    // The update check waits for the helpers: the library is usable first.
    startLibraryServices([this, done = std::move(done)]() mutable {
      if (settings_.autoCheckUpdates() && settings_.setupCompleted()) {
        checkForLibraryUpdates(false, std::move(done));
      } else if (done) {
        done();
      }
    });
    return;
  }
  if (settings_.setupCompleted()) {
    setLibraryState(LibraryState::volumeMissing(stored->root().string()));
  }
  if (done) done();
}

void AppModel::checkHelpers() {
  std::vector<std::string> warnings;
  for (const auto helper : allHelperBinaries) {
    const std::string name(rawValue(helper));
    const auto location = locate(helper);
    if (!location) {
      warnings.push_back("A required component (" + name +
                         ") is missing from this copy of Larkspurhold. Please reinstall the app.");
    } else if (location->isSystemFallback) {
      warnings.push_back("Using the system copy of " + name + " instead of the bundled one.");
    }
  }
  helperWarnings_ = std::move(warnings);
  emit helperWarningsChanged();
}

void AppModel::itemFinished(const FinishedDownload& item) {
  if (item.failure) {
    services_.notifier->post("Download failed", item.title + ": " + item.failure->message(),
                             freshIdentifier());
  } else if (!services_.isAppActive()) {
    services_.notifier->post(item.isLibraryDownload ? "Library content installed" : "Video ready",
                             item.title, freshIdentifier());
  }
  services_.badge->setCount(services_.downloads->activeItems());
  ++finishedDownloads_;
  if (!item.failure) ++completedDownloads_;
  emit downloadsFinished();
}

void AppModel::installVolumeObservers() {
  mountWatcher_ = std::make_unique<MountWatcher>();
  connect(mountWatcher_.get(), &MountWatcher::mounted, this, [this] { volumeMounted(); });
  connect(mountWatcher_.get(), &MountWatcher::unmounted, this, [this] { volumeUnmounted(); });
}

void AppModel::reactToMemoryLevel(MemoryLevel level) {
  memoryLevel_ = level;
  emit memoryLevelChanged(level);
  if (level != MemoryLevel::critical) return;
  if (!llama_->isRunning()) return;
  stopModelServer();
  chat_->detachModel();
  report(UserFacingError(
      "AI model unloaded",
      "The system reported critical memory pressure, so the model was unloaded to keep the rest "
      "of the library responsive.",
      "Close other heavy apps, then open Chat again to reload it."));
  llmRequested_ = false;
}

// --- Helpers: reference books and the model ---------------------------------------------------

void AppModel::syncReferenceBooks(std::function<void()> done) { runSync(false, std::move(done)); }

void AppModel::restartHelper(bool model, std::function<void()> done) {
  if (model) {
    runLoad(true, std::move(done));
  } else {
    runSync(true, std::move(done));
  }
}

void AppModel::runSync(bool restartFirst, std::function<void()> done) {
  if (!layout_) {
    if (restartFirst) stopReferenceServer();
    if (done) done();
    return;
  }
  const LibraryLayout library = *layout_;
  kiwixLane_.submit(
      [kiwix = kiwix_, library, restartFirst](std::stop_token stop) {
        if (restartFirst) kiwix->stop();
        SyncResult result;
        result.files = KiwixServeService::libraryBooks(library.zimFolder());
        if (result.files.empty()) {
          kiwix->stop();
          return result;
        }
        try {
          kiwix->start(result.files, stop);
        } catch (const Cancelled&) {
          throw;
        } catch (...) {
          result.startError = std::current_exception();
          return result;
        }
        result.damaged = kiwix->damagedFiles();
        try {
          result.served = kiwix->books(stop);
        } catch (const Cancelled&) {
          throw;
        } catch (...) {
          result.booksError = std::current_exception();
        }
        return result;
      },
      [this, library, done = std::move(done)](Outcome<SyncResult>& outcome, bool isNewest) {
        // An overtaken sync, or one for a library that is no longer open, publishes nothing.
        if (isNewest && layout_ == library) {
          if (outcome.ok()) {
            publishSync(outcome.value());
          } else if (!isCancellation(outcome.error())) {
            reportHelperFailure(kiwixFailure_, UserFacingError::from(outcome.error()));
          }
        }
        if (done) done();
      });
}

void AppModel::publishSync(SyncResult& result) {
  hasBookFiles_ = !result.files.empty();
  if (result.files.empty()) {
    referenceBooks_.clear();
    emit booksChanged();
    return;
  }
  if (result.startError) {
    reportHelperFailure(kiwixFailure_, UserFacingError::from(result.startError));
    return;
  }
  damagedBooks_.clear();
  for (const auto& [file, reason] : result.damaged) {
    damagedBooks_.push_back({file.filename().string(), reason});
  }
  std::sort(damagedBooks_.begin(), damagedBooks_.end(),
            [](const DamagedBook& a, const DamagedBook& b) { return a.file < b.file; });
  if (result.booksError) {
    emit booksChanged();
    report(UserFacingError::from(result.booksError));
    return;
  }
  referenceBooks_ = std::move(result.served);

  const auto rows = books_;
  for (const auto& served : referenceBooks_) {
    std::optional<ZimBook> row;
    const auto existing = std::find_if(
        rows.begin(), rows.end(), [&](const ZimBook& book) { return book.name == served.name; });
    if (existing != rows.end()) {
      row = updatedRow(*existing, served);
    } else {
      if (const auto file = fileOfBook(result.files, served.name)) row = newRow(served, *file);
    }
    if (!row || !database_) continue;
    try {
      database_->upsertZimBook(*row);
    } catch (const std::exception&) {
      // One row that cannot be written does not stop the others.
    }
  }
  if (database_) {
    try {
      books_ = database_->zimBooks();
    } catch (const std::exception&) {
      // The list shown stays as it was.
    }
  }
  emit booksChanged();
}

std::optional<LocalModel> AppModel::activeModel() const {
  if (const auto& chosen = settings_.selectedModelFile()) {
    const auto match = std::find_if(models_.begin(), models_.end(), [&](const LocalModel& model) {
      return model.fileURL.filename() == *chosen;
    });
    if (match != models_.end()) return *match;
  }
  const auto standard = std::find_if(models_.begin(), models_.end(), [](const LocalModel& model) {
    return model.artefactId == Config::defaultModelArtefactID;
  });
  if (standard != models_.end()) return *standard;
  if (!models_.empty()) return models_.front();
  return std::nullopt;
}

bool AppModel::isChosenModel(const std::string& artefactId) const {
  const auto chosen = activeModel();
  return chosen && chosen->artefactId == artefactId;
}

void AppModel::loadModel(std::function<void()> done) { runLoad(false, std::move(done)); }

void AppModel::runLoad(bool restartFirst, std::function<void()> done) {
  // With no library open there is no model to load, whatever the last list held.
  const auto model = layout_ ? activeModel() : std::nullopt;
  if (!model) {
    chat_->detachModel();
    llamaLane_.submit([llama = llama_](std::stop_token) { llama->stop(); },
                      [done = std::move(done)](Outcome<Done>&, bool) {
                        if (done) done();
                      });
    return;
  }
  ++startsInFlight_;
  llamaLane_.submit(
      [llama = llama_, model = *model, restartFirst](std::stop_token stop) {
        if (restartFirst) llama->stop();
        llama->start(model, stop);
      },
      [this, model = *model, done = std::move(done)](Outcome<Done>& outcome, bool isNewest) {
        --startsInFlight_;
        // An overtaken load leaves the chat to the newer one: no detaching, no banner.
        if (isNewest) {
          if (outcome.ok()) {
            chat_->attachModel(llama_->client(), model.displayName, model.profile());
            chatClientPort_ = llama_->port();
          } else if (!isCancellation(outcome.error())) {
            chat_->detachModel();
            reportHelperFailure(llamaFailure_, UserFacingError::from(outcome.error()));
          }
        }
        if (done) done();
      });
}

void AppModel::requestModel() {
  if (!layout_) return;
  if (llama_->isRunning() || startsInFlight_ > 0 ||
      llama_->processState().kind() == ManagedProcess::State::Kind::starting) {
    return;
  }
  llmRequested_ = true;
  loadModel();
}

void AppModel::askForModel() {
  if (layout_ && !activeModel()) report(noModelError());
  requestModel();
}

UserFacingError AppModel::noModelError() {
  return UserFacingError("No AI model installed",
                         "This library has no AI model to load, so the assistant cannot answer.",
                         "Open Library Updates and download one of the models offered there.");
}

void AppModel::stopModelServer() {
  llamaLane_.submit([llama = llama_](std::stop_token) { llama->stop(); },
                    [](Outcome<Done>&, bool) {});
}

void AppModel::stopReferenceServer() {
  kiwixLane_.submit([kiwix = kiwix_](std::stop_token) { kiwix->stop(); },
                    [](Outcome<Done>&, bool) {});
}

void AppModel::reportHelperFailure(std::optional<UserFacingError>& failure, UserFacingError error) {
  clearHelperFailure(failure);
  failure = error;
  report(std::move(error));
}

void AppModel::clearHelperFailure(std::optional<UserFacingError>& failure) {
  if (const auto shown = std::exchange(failure, std::nullopt)) dismissBanner(*shown);
}

// --- Published fields ---------------------------------------------------------------------------

void AppModel::setLibraryState(LibraryState state) {
  libraryState_ = std::move(state);
  emit libraryChanged();
}

void AppModel::setKiwixState(const ManagedProcess::State& state) {
  kiwixState_ = state;
  if (state.isRunning()) clearHelperFailure(kiwixFailure_);
  emit kiwixStateChanged();
}

void AppModel::setLlamaState(const ManagedProcess::State& state) {
  llamaState_ = state;
  if (state.isRunning()) {
    clearHelperFailure(llamaFailure_);
    followModelServerPort();
  }
  if (state.kind() == ManagedProcess::State::Kind::crashed) {
    chat_->setStatusLine("The AI model process stopped unexpectedly; restarting…");
  }
  emit llamaStateChanged();
}

void AppModel::followModelServerPort() {
  if (!chat_->client() || llama_->port() == chatClientPort_) return;
  const auto loaded = llama_->loadedModel();
  if (!loaded) return;
  chat_->attachModel(llama_->client(), loaded->displayName, loaded->profile());
  chatClientPort_ = llama_->port();
}

std::shared_ptr<LocalShareServer> AppModel::makeShareServer(
    const LibraryLayout& layout, const std::shared_ptr<IndexDatabase>& database) {
  LocalShareServer::Options options;
  // Book links take kiwix-serve's own path for a book's main page, on the visitor's side of
  // this computer.
  options.pages.bookPath = [kiwix = kiwix_](const std::string& name) {
    const std::string url = kiwix->mainPageURL(name);
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? std::string("/") : url.substr(path);
  };
  // Every term of the visitor's query must match, as in the app's own documents search.
  options.pages.documentSearcher = [documents = documentService_](const std::string& query,
                                                                  int limit) {
    std::vector<ShareDocumentHit> hits;
    if (!documents) return hits;
    for (const auto& hit : documents->search(query, limit, false)) {
      hits.push_back({.fileName = hit.document.fileName,
                      .title = hit.document.title,
                      .isEPUB = hit.document.kind == LibraryDocument::Kind::epub,
                      .page = static_cast<int>(hit.page),
                      .snippet = hit.snippet});
    }
    return hits;
  };
  auto server = std::make_shared<LocalShareServer>(
      layout, database, [kiwix = kiwix_] { return static_cast<int>(kiwix->port()); }, sharePort_,
      std::move(options));
  std::weak_ptr<LocalShareServer> weak = server;
  server->setFailureHandler([self = self_, weak](const std::string& reason) {
    postTo(self, [self, weak, reason] {
      if (const auto server = weak.lock()) (*self)->shareFailed(server, reason);
    });
  });
  return server;
}

void AppModel::setSharing(bool sharing) {
  if (!shareServer_) return;
  if (sharing) {
    try {
      shareServer_->start();
    } catch (const std::exception& error) {
      report(UserFacingError::from(error));
      return;
    }
    kiwix_->setListenOnAllInterfaces(true);
    restartHelper(false);
    if (!isSharing_) {
      isSharing_ = true;
      emit sharingChanged(true);
    }
    return;
  }
  const bool wasSharing = isSharing_;
  endSharing();
  if (wasSharing) restartHelper(false);
}

void AppModel::endSharing() {
  if (shareServer_) shareServer_->stop();
  // kiwix-serve listens beyond this computer only while the user shares the library.
  kiwix_->setListenOnAllInterfaces(false);
  if (!isSharing_) return;
  isSharing_ = false;
  emit sharingChanged(false);
}

void AppModel::shareFailed(const std::shared_ptr<LocalShareServer>& server,
                           const std::string& reason) {
  if (server != shareServer_ || !isSharing_) return;
  endSharing();
  restartHelper(false);
  report(UserFacingError("Sharing stopped", reason, "Turn sharing on again in Share on Wi-Fi."));
}

void AppModel::open(const SourceRef& source, const std::optional<std::string>& highlight) {
  setPendingHighlight(std::nullopt);
  Section section = section_;
  std::visit(
      [&](const auto& item) {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, SourceRef::ZimArticle>) {
          setPendingArticle(PendingArticle{item.book, item.path});
          setPendingHighlight(highlight);
          section = Section::library;
        } else if constexpr (std::is_same_v<Item, SourceRef::Page>) {
          setPendingPageId(item.id);
          setPendingHighlight(highlight);
          section = Section::pages;
        } else if constexpr (std::is_same_v<Item, SourceRef::Video>) {
          setPendingVideo(PendingVideo{item.id, item.startSeconds});
          section = Section::videos;
        } else {
          setPendingDocument(PendingDocument{item.id, static_cast<int>(item.page)});
          section = Section::documents;
        }
      },
      source.value);
  setSection(section);
}

void AppModel::setPendingArticle(std::optional<PendingArticle> article) {
  pendingArticle_ = std::move(article);
  emit pendingArticleChanged();
}

void AppModel::setPendingPageId(std::optional<std::string> id) {
  pendingPageId_ = std::move(id);
  emit pendingPageIdChanged();
}

void AppModel::setPendingVideo(std::optional<PendingVideo> video) {
  pendingVideo_ = std::move(video);
  emit pendingVideoChanged();
}

void AppModel::setPendingDocument(std::optional<PendingDocument> document) {
  pendingDocument_ = std::move(document);
  emit pendingDocumentChanged();
}

void AppModel::setPendingHighlight(std::optional<std::string> text) {
  pendingHighlight_ = std::move(text);
  emit pendingHighlightChanged();
}

void AppModel::setShowUpdateSheet(bool shown) {
  if (showUpdateSheet_ == shown) return;
  showUpdateSheet_ = shown;
  emit showUpdateSheetChanged(shown);
}

void AppModel::setShowImportSheet(bool shown) {
  if (showImportSheet_ == shown) return;
  showImportSheet_ = shown;
  emit showImportSheetChanged(shown);
}

}  // namespace lh

namespace lh {

// --- Library updates ----------------------------------------------------------------------------

DownloadsModel* AppModel::downloadsModel() const {
  return dynamic_cast<DownloadsModel*>(services_.downloads.get());
}

void AppModel::setCheckingUpdates(bool checking) {
  if (isCheckingUpdates_ == checking) return;
  isCheckingUpdates_ = checking;
  emit isCheckingUpdatesChanged(checking);
}

void AppModel::checkForLibraryUpdates(bool userInitiated, std::function<void()> done) {
  if (!updateService_) {
    if (userInitiated) report(UserFacingError("No library", "Choose a library folder first."));
    if (done) done();
    return;
  }
  // A changed update address takes effect at the next check.
  if (!services_.makeUpdateService) updateService_->setBaseURL(Config::updatesBaseURL());
  setCheckingUpdates(true);
  reloadLibrary();
  runInBackground(
      this,
      [service = updateService_,
       inUse = services_.downloads->artefactsInUse()](std::stop_token stop) {
        const auto fetched = service->check(stop);
        const auto diff = ManifestDiff::compute(
            fetched.manifest, service->database().installedArtefacts(), service->appVersion());
        auto keeping = inUse;
        for (const auto& change : diff.changes) keeping.push_back(change.artefact);
        service->cleanStaging(keeping);
        return UpdateCheck{.manifest = fetched.manifest,
                           .trust = fetched.trust,
                           .diff = diff,
                           .checkedAt = std::chrono::system_clock::now()};
      },
      [this, userInitiated, done = std::move(done)](Outcome<UpdateCheck>& outcome) {
        updateCheckRefusal_.reset();
        if (!outcome.ok()) {
          // The check's own texts are for an answer it refused; a network failure has none.
          try {
            std::rethrow_exception(outcome.error());
          } catch (const UserFacingError& refusal) {
            updateCheckRefusal_ = refusal;
          } catch (...) {
          }
          if (userInitiated) report(UserFacingError::from(outcome.error()));
        } else {
          updateCheck_ = outcome.value();
          emit updateCheckChanged();
          // The first-run wizard shows what a check found in its own rows.
          if (userInitiated || (!updateCheck_->diff.isEmpty() && !needsSetup())) {
            setShowUpdateSheet(true);
          }
        }
        setCheckingUpdates(false);
        if (done) done();
      });
}

void AppModel::forgetUpdateCheck() {
  // A check compares the catalogue with one library's content: another library needs its own.
  updateCheckRefusal_.reset();
  if (!updateCheck_) return;
  updateCheck_.reset();
  emit updateCheckChanged();
}

void AppModel::bumpLibraryGeneration() {
  ++libraryGeneration_;
  emit libraryGenerationChanged(libraryGeneration_);
}

void AppModel::notify(const std::string& title, const std::string& body,
                      const std::string& identifier) {
  services_.notifier->post(title, body, identifier);
}

bool AppModel::hasDetailedWorldMap() const {
  if (!mapsService_) return false;
  const auto maps = mapsService_->maps();
  return std::any_of(maps.begin(), maps.end(),
                     [](const auto& map) { return map.isDetailedWorldMap(); });
}

bool AppModel::isDownloadingWorldMap() const {
  return services_.downloads->isUnfinished(worldMapItemId);
}

void AppModel::downloadWorldMap(Confirm confirm, std::function<void()> done) {
  if (!layout_ || refuseWrites()) {
    if (done) done();
    return;
  }
  const std::string url = MapRules::planetBaseURL() +
                          MapRules::planetDateStamp(std::chrono::system_clock::now()) + ".pmtiles";
  struct Sizes {
    std::int64_t size = 0;
    LibraryLayout::VolumeCapacity capacity;
  };
  runInBackground(
      this,
      [url, layout = *layout_](std::stop_token stop) {
        return Sizes{ResumableDownloader::remoteSize(url, stop), layout.volumeCapacity()};
      },
      [this, url, layout = *layout_, confirm = std::move(confirm),
       done = std::move(done)](Outcome<Sizes>& outcome) {
        try {
          const Sizes sizes = outcome.value();
          const std::string size = ByteFormat::string(sizes.size);
          const std::string available = ByteFormat::string(sizes.capacity.available);
          const auto destination = layout.mapsFolder() / "world-full.pmtiles";
          // The drive's largest file first: no space freed makes room for a file over it.
          DownloadRoom::refuseIfTooLarge(destination, sizes.size);
          if (!LibraryLayout::fits(sizes.size, sizes.capacity.available)) {
            report(UserFacingError(
                "Not enough space for the full world map",
                "It is " + size + "; the library drive has " + available + " free. " +
                    DownloadRoom::marginRule() + ".",
                "Move the library to a larger external SSD (Settings › General), then try again."));
          } else if (confirm &&
                     confirm("Download the full-detail world map?",
                             size +
                                 " with street-level detail for the whole planet. It downloads "
                                 "in the background, resumes after interruptions, and the map "
                                 "works offline afterwards. Free: " +
                                 available + ".")) {
            services_.downloads->enqueueFile(url, destination, sizes.size,
                                             "World map — full street detail");
            // The queue shows the download's progress.
            setSection(Section::downloads);
          }
        } catch (...) {
          report(UserFacingError::from(std::current_exception()));
        }
        if (done) done();
      });
}

void AppModel::downloadUpdates(const std::vector<ManifestDiff::Change>& changes) {
  if (!updateCheck_ || changes.empty() || refuseWrites()) return;
  services_.downloads->enqueue(changes, updateCheck_->manifest.version);
  setSection(Section::downloads);
}

void AppModel::artefactInstalled(const Artefact& artefact) {
  reloadLibrary();
  switch (artefact.kind) {
    case ArtefactKind::zim:
      syncReferenceBooks();
      break;
    case ArtefactKind::model:
      // A first model starts, and so does the model that is to run (the chosen file, else the
      // standard model), so a new version of the running model is used at once. Any other
      // model leaves the one that runs alone.
      if (!llama_->loadedModel() || isChosenModel(artefact.id)) loadModel();
      break;
    case ArtefactKind::map:
      bumpLibraryGeneration();  // once more, for the map screen
      break;
    // A pack's files lie in their folder now, without rows: the folder's pass indexes them, so
    // they show and are searched at once instead of after the library is next opened.
    case ArtefactKind::videoPack:
      reconcileVideos();
      break;
    case ArtefactKind::pagePack:
      reconcilePages();
      break;
    case ArtefactKind::documentPack:
      reindexDocuments();
      break;
    case ArtefactKind::catalogue:
      break;
  }
}

void AppModel::importMapFile(const std::filesystem::path& file, std::function<void()> done) {
  if (!mapsService_ || refuseWrites()) {
    if (done) done();
    return;
  }
  mapsScreen_->setImporting(true);
  runInBackground(
      this, [service = mapsService_, file](std::stop_token) { return service->install(file); },
      [this, done = std::move(done)](Outcome<OfflineMap>& outcome) {
        mapsScreen_->setImporting(false);
        try {
          mapsScreen_->setSelected(outcome.value());
          bumpLibraryGeneration();
          setSection(Section::maps);
        } catch (...) {
          report(UserFacingError::from(std::current_exception()));
        }
        if (done) done();
      });
}

}  // namespace lh
