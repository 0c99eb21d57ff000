#pragma once
// The app's central model: one object, made by main() and kept until the app quits, that owns
// every long-lived service and holds every piece of state that more than one screen reads.
// Screens read its fields, listen to its change signals and call its operations; nothing in
// the app reaches a core service except through it or a service it hands out.
//
// Threads: every member is used on the GUI thread only. Blocking work (helper starts and stops,
// the storage report, the integrity check) runs through runInBackground (Background.h) and
// publishes its result back on the GUI thread; a result that arrives after the model is gone
// is dropped. Operations the user waits for take an optional completion, called on the GUI
// thread when they are done.
//
// Later subsystems plug in through the small interfaces of AppServices (download queue,
// notifications, memory pressure, volume and integrity checks); each starts empty. The services
// bound to an open library (updates, saved pages, documents, videos, maps, backup, import,
// sharing) are built in one place, openLibrary, as their subsystems arrive.
//
// The two helper programs are started and stopped through one HelperLane each: their jobs run
// one after another in the order asked for, and the newest decides. A start overtaken by a
// newer start or stop publishes nothing: no lists, no banner, no change to the chat's model.
// Destroying the model (or shutdown()) stops both helpers before it returns.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AppServices.h"
#include "app/shell/Background.h"
#include "app/shell/HelperLane.h"
#include "app/shell/Section.h"
#include "app/updates/UpdateCheck.h"
#include "app/updates/Updater.h"
#include "core/assistant/LocalModel.h"
#include "core/assistant/SourceRef.h"
#include "core/care/BackupService.h"
#include "core/care/LibraryMaintenance.h"
#include "core/care/ReadinessCheck.h"
#include "core/care/ReadinessReport.h"
#include "core/processes/ManagedProcess.h"
#include "core/reference/ReferenceBook.h"
#include "core/storage/AppSettings.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/InstalledArtefact.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/WriteRefusal.h"
#include "core/storage/ZimBook.h"

namespace lh {

class ChatController;
class DocumentService;
class DocumentsScreen;
class GlobalSearchState;
class KiwixServeService;
class LibraryDrive;
class LibraryImporter;
class LocalShareServer;
class LibraryScreen;
class LlamaServerService;
class LocationService;
class MapsScreen;
class MapsService;
class MountWatcher;
class PageService;
class PagesScreen;
class ScenariosScreen;
class DownloadsModel;
class SourcesScreen;
class UpdateService;
class VideosScreen;
class VideoLibraryService;
class YouTubeService;

// Whether a library is open, expected on an absent drive, or not chosen.
struct LibraryState {
  enum class Kind { volumeMissing, none, ready };
  Kind kind = Kind::none;
  std::string path;  // of volumeMissing: the library folder's path

  static LibraryState volumeMissing(std::string path) {
    return {Kind::volumeMissing, std::move(path)};
  }
  static LibraryState none() { return {}; }
  static LibraryState ready() { return {Kind::ready, {}}; }
  bool operator==(const LibraryState&) const = default;
};

// A ZIM file that failed validation, by file name.
struct DamagedBook {
  std::string file;
  std::string reason;
  bool operator==(const DamagedBook&) const = default;
};

// A reference article a screen is asked to open next.
struct PendingArticle {
  std::string book;
  std::string path;
  bool operator==(const PendingArticle&) const = default;
};

// A video, and where in it, the videos screen is asked to open next.
struct PendingVideo {
  std::string id;
  std::optional<double> seconds;
  bool operator==(const PendingVideo&) const = default;
};

// A document page (or chapter), counted from 1, the documents screen is asked to open next.
struct PendingDocument {
  std::string id;
  int page = 1;
  bool operator==(const PendingDocument&) const = default;
};

class AppModel : public QObject {
  Q_OBJECT

 public:
  // The ports the two helpers and the share try first (each takes a free one when its own is
  // held); the app prefers 8765, 8766 and 8780, tests free ports.
  struct Ports {
    std::uint16_t kiwix = 8765;
    int llama = 8766;
    // The share server's port on every shared address.
    std::uint16_t share = 8780;
  };

  // The default folder name of a new library.
  static constexpr const char* defaultLibraryFolderName = "Larkspurhold Library";

  // `settings` (and the settings store behind it) must outlive the model. `services` are the
  // platform and later-subsystem services; each missing one is the empty stand-in. Starts
  // nothing: start() does, once the main window shows.
  AppModel(AppSettings& settings, Ports ports, AppServices services = {},
           QObject* parent = nullptr);
  // shutdown(), then the rest.
  ~AppModel() override;
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  AppSettings& settings() const { return settings_; }

  // --- Sections and banners -------------------------------------------------------------------
  Section section() const { return section_; }
  // Stores the raw value under "lastSection"; leaving videos pauses the player.
  void setSection(Section section);
  SettingsTab settingsTab() const { return settingsTab_; }
  void setSettingsTab(SettingsTab tab);

  // Newest first, at most three; an error equal to one shown is not added again.
  const std::vector<UserFacingError>& banners() const { return banners_; }
  void report(const std::optional<UserFacingError>& error);
  // Removes every banner equal to `error`; the others keep their order.
  void dismissBanner(const UserFacingError& error);
  // Reports the outcome of work the user started (an import's summary) as a banner that takes
  // the place of the last outcome still shown, so that outcomes do not pile up on every
  // section. `succeeded`: the work went through, and its banner warns of nothing.
  void reportOutcome(const UserFacingError& outcome, bool succeeded);
  // Whether `banner` is the outcome of work that went through (shown without a warning sign).
  bool isSuccess(const UserFacingError& banner) const;

  // --- The open library ----------------------------------------------------------------------
  const LibraryState& libraryState() const { return libraryState_; }
  bool needsSetup() const;
  const std::optional<LibraryLayout>& layout() const { return layout_; }
  // The open library's index; null while none is open.
  std::shared_ptr<IndexDatabase> database() const { return database_; }
  std::int64_t libraryGeneration() const { return libraryGeneration_; }
  // The open library's saved pages; null while none is open.
  std::shared_ptr<PageService> pageService() const { return pageService_; }
  // What the open library's drive can keep, learnt on a worker once the library is open (its
  // capabilities are none until then); null while none is open.
  std::shared_ptr<LibraryDrive> libraryDrive() const { return libraryDrive_; }

  const std::vector<ZimBook>& books() const { return books_; }
  const std::vector<ReferenceBook>& referenceBooks() const { return referenceBooks_; }
  const std::vector<DamagedBook>& damagedBooks() const { return damagedBooks_; }
  // Whether the open library's "zim" folder held a book to serve when the books were last
  // brought in line with it: without one, kiwix-serve is stopped on purpose, not failing.
  bool hasBookFiles() const { return hasBookFiles_; }
  const std::vector<LocalModel>& models() const { return models_; }
  const std::vector<InstalledArtefact>& installed() const { return installed_; }
  const std::optional<LibraryLayout::StorageReport>& storage() const { return storage_; }

  // Creates what is missing, opens the index, builds the library's services and hands the chat
  // its store and coordinator, then reloads the lists. In the background it then resolves the
  // pack installs a crash interrupted and only after that takes loose files of the pages,
  // videos and documents folders into the index. Throws the error of creating the folders or
  // opening the index; nothing of the model changes then.
  void openLibrary(const std::filesystem::path& folder);
  // Runs `then` on the GUI thread once the pack installs a crash interrupted in the open library
  // are finished or undone (see openLibrary): at once when they are, or when no library is
  // open; when the library closes first, then. Dropped when `context` is gone by then. Work
  // that reads the library's folders into the index waits here, or it could take in what an
  // unfinished install had moved in.
  void afterInstallRecovery(QObject* context, std::function<void()> then);
  // Re-reads the published lists of the open library; nothing when none is open.
  void reloadLibrary();
  // Syncs the reference books (starting kiwix-serve), then loads the model unless it is loaded
  // on demand. `done` runs on the GUI thread when both are finished.
  void startLibraryServices(std::function<void()> done = {});
  // The drive of the open library is gone: stops both helpers, the downloads and sharing,
  // detaches the chat, lets go of the index and waits for the drive (volumeMissing).
  void stopLibraryProcesses(const std::filesystem::path& root);
  // Stops the library's services and forgets it (the stored path and the setup flag) without
  // touching its files; libraryState none, so the setup wizard shows.
  void startNewLibrary();
  // The folder that should become the library when the user picks `chosen`: `chosen` itself
  // when it is a library, is named "Larkspurhold Library" or holds nothing but hidden entries
  // (an unreadable folder counts as empty); otherwise its child "Larkspurhold Library".
  static std::filesystem::path libraryFolder(const std::filesystem::path& chosen);
  // The drive handlers: some volume was mounted (reopens a library waiting for its drive when
  // its folder is a library again) or unmounted (stops the open library when its marker file
  // is gone; an empty mount point left behind does not count as the library).
  void volumeMounted();
  void volumeUnmounted();

  // --- Writes on the open library --------------------------------------------------------------
  // Why the open library's drive takes no writes: it is full, or read-only; none while it takes
  // them, and while no library is open. Learnt when the library opens (the index could only be
  // opened for reading, or the drive is mounted read-only) and whenever a write is refused
  // (report() is handed the refusal's texts). One banner says why and what to do, for as long
  // as it lasts. Meanwhile the drive is looked at every writeCheckInterval, off the GUI thread:
  // once it has writeRoom free again, or is writable again (a remount), the library is opened
  // again for writing (or, when its index takes writes already, simply counts as writable) and
  // the banner goes.
  std::optional<WriteRefusal> writeRefusal() const { return writeRefusal_; }
  // For a command that would do long work before its first write (a download, a page's
  // capture) or change what it cannot put back (a delete): true, with the banner shown again,
  // when the library's drive takes no writes; the command then does nothing.
  bool refuseWrites();
  // Looks at the drive once, as the watch does (a test need not wait for the interval).
  void checkDriveForWrites();
  // How often a drive that takes no writes is looked at.
  std::chrono::milliseconds writeCheckInterval{5000};
  // The room a full drive must have again to count as taking writes: the index's log and a
  // small import fit, and the banner does not come and go with every file removed.
  static constexpr std::int64_t writeRoom = 16 << 20;

  // --- Start-up and quitting -----------------------------------------------------------------
  // Once, when the main window is first shown (a second call only calls `done`): checks
  // helpers, connects the download queue, watches drives and memory pressure, then opens the
  // stored library and starts its services (and after them, when automatic checks are on, the
  // library update check), or waits for its drive. `done` runs when that is finished.
  void start(std::function<void()> done = {});
  // Fills helperWarnings.
  void checkHelpers();
  const std::vector<std::string>& helperWarnings() const { return helperWarnings_; }
  // kiwix-serve is built for another processor and this computer has no emulator for it.
  bool rosettaMissing() const { return rosettaMissing_; }
  // kiwix-serve is built for another processor, whether or not an emulator is there: the
  // screens show their emulator rows only then.
  bool rosettaNeeded() const { return rosettaNeeded_; }
  // Looks again whether the helpers need an emulator and whether one is registered.
  void computeRosettaMissing();
  // A download finished: notifies (a success only while the app is not active, a failure
  // always) and sets the launcher badge to the queue's active items. GUI thread.
  void itemFinished(const FinishedDownload& item);
  // The system's memory pressure changed; at critical the model is unloaded. (The change
  // signal of memoryLevel has the name the operation would have.)
  void reactToMemoryLevel(MemoryLevel level);
  // Stops both helpers and waits until they are gone; blocks up to a few seconds. Later helper
  // jobs still start them again, so it is for quitting.
  void shutdown();

  // --- Helpers: reference books and the model ------------------------------------------------
  KiwixServeService& kiwix() const { return *kiwix_; }
  LlamaServerService& llama() const { return *llama_; }
  ChatController& chat() const { return *chat_; }
  const ManagedProcess::State& kiwixState() const { return kiwixState_; }
  const ManagedProcess::State& llamaState() const { return llamaState_; }

  void syncReferenceBooks(std::function<void()> done = {});
  std::optional<LocalModel> activeModel() const;
  void loadModel(std::function<void()> done = {});
  // Starts loading the model when the chat wants one (it shows, or loads on demand); quiet when
  // the library has none.
  void requestModel();
  // The user asked for the model ("Load the AI model"): requestModel, and with no model in the
  // library noModelError, whose fix opens the library updates where models are offered. Only an
  // explicit request says so: a chat shown on a library without a model is no failure.
  void askForModel();
  static UserFacingError noModelError();
  // true restarts llama-server, false kiwix-serve.
  void restartHelper(bool model, std::function<void()> done = {});

  // --- Opening sources -----------------------------------------------------------------------
  // Asks the screen that serves `source` to open it: clears the pending highlight, sets the
  // source's pending field (an article or a saved page also with `highlight`), then shows its
  // section (the section change runs even when it is already shown).
  void open(const SourceRef& source, const std::optional<std::string>& highlight = std::nullopt);
  // The search-everything sheet's state, kept for the app's life.
  GlobalSearchState& globalSearch() const { return *globalSearch_; }
  const std::optional<PendingArticle>& pendingArticle() const { return pendingArticle_; }
  void setPendingArticle(std::optional<PendingArticle> article);
  const std::optional<std::string>& pendingPageId() const { return pendingPageId_; }
  void setPendingPageId(std::optional<std::string> id);
  const std::optional<PendingVideo>& pendingVideo() const { return pendingVideo_; }
  void setPendingVideo(std::optional<PendingVideo> video);
  const std::optional<PendingDocument>& pendingDocument() const { return pendingDocument_; }
  void setPendingDocument(std::optional<PendingDocument> document);
  const std::optional<std::string>& pendingHighlight() const { return pendingHighlight_; }
  void setPendingHighlight(std::optional<std::string> text);

  // --- Documents -----------------------------------------------------------------------------
  // The open library's document service and folder import; null while none is open.
  std::shared_ptr<DocumentService> documentService() const { return documentService_; }
  std::shared_ptr<LibraryImporter> importer() const { return importer_; }
  // Imports documents, videos and saved pages one after another on a worker, showing each on
  // the documents screen's status line; a failed file becomes a banner and the rest go on; at
  // the end the lists reload, the last new document is selected and, for several files or one
  // already there, a summary banner says what happened. Nothing while no library is open.
  // `done` (optional) runs on the GUI thread when the import has ended or did not start.
  void importDocuments(std::vector<std::filesystem::path> files, std::function<void()> done = {});
  // Shows the folder-import sheet with `folder` chosen (none: the sheet asks). The folder waits
  // in pendingImportFolder until the sheet takes it, so a sheet still opening does not miss it.
  void requestFolderImport(std::optional<std::filesystem::path> folder);
  const std::optional<std::filesystem::path>& pendingImportFolder() const {
    return pendingImportFolder_;
  }
  // The pending folder, now cleared.
  std::optional<std::filesystem::path> takePendingImportFolder();

  // --- Per-screen state ----------------------------------------------------------------------
  LibraryScreen& libraryScreen() const { return *libraryScreen_; }
  DocumentsScreen& documentsScreen() const { return *documentsScreen_; }
  PagesScreen& pagesScreen() const { return *pagesScreen_; }
  VideosScreen& videosScreen() const { return *videosScreen_; }
  MapsScreen& mapsScreen() const { return *mapsScreen_; }
  ScenariosScreen& scenariosScreen() const { return *scenariosScreen_; }
  SourcesScreen& sourcesScreen() const { return *sourcesScreen_; }

  // --- Later subsystems (their operations arrive with them) ----------------------------------
  bool isSharing() const { return isSharing_; }
  // Turns the read-only share of the open library on the local network on or off; kiwix-serve
  // is restarted to listen beyond this computer only while sharing. Does nothing without a
  // library. A share that cannot start becomes a banner and sharing stays off.
  void setSharing(bool sharing);
  // The open library's share server (not started until sharing is turned on); none without a
  // library.
  const std::shared_ptr<LocalShareServer>& shareServer() const { return shareServer_; }
  bool showUpdateSheet() const { return showUpdateSheet_; }
  void setShowUpdateSheet(bool shown);
  bool showImportSheet() const { return showImportSheet_; }
  void setShowImportSheet(bool shown);
  // The overall status of the last offline drill, once one has run.
  std::optional<ReadinessStatus> lastDrillStatus() const { return lastDrillStatus_; }

  // --- Library care: the offline drill, maintenance and backup ---------------------------------
  // The report on show: partial while a drill runs; none before the first drill.
  const std::optional<ReadinessReport>& readinessReport() const { return readinessReport_; }
  bool readinessRunning() const { return readinessRunning_; }
  // Starts the offline drill in the background unless one runs or no library is open; each
  // partial report is published as it arrives, and the final one's summary line is stored
  // under "readiness.last".
  void runReadinessDrill();
  // Carries out a drill item's fix; an unknown id does nothing.
  void perform(const std::string& fix);
  // The open library's backup and maintenance services; null while none is open.
  std::shared_ptr<BackupService> backupService() const { return backupService_; }
  std::shared_ptr<LibraryMaintenance> maintenance() const { return maintenance_; }
  bool installingRosetta() const { return installingRosetta_; }
  // The installer's latest output line while it runs (empty otherwise).
  const std::string& rosettaInstallStatus() const { return rosettaInstallStatus_; }
  // pkexec is on the PATH, so the app can ask for the administrator and install the emulator
  // itself; without it the screens show the command to run in a terminal.
  static bool canInstallRosetta();
  // Installs the emulator package (apt-get through pkexec) unless an installation runs, then
  // looks again whether it is there: found, the reference books start again; still missing, a
  // banner says why and gives the command. Without pkexec only looks again and reports.
  void installRosetta();
  // Writes the diagnostics report into `folder` and returns the file; throws when it cannot.
  std::filesystem::path exportDiagnostics(const std::filesystem::path& folder);
  std::string diagnosticsText() const;
  // The app is the active application (notices of success are posted only when it is not).
  bool isAppActive() const { return services_.isAppActive(); }
  // "Larkspurhold-diagnostics-2026-01-05T14-03-09.txt" for that moment.
  static std::string diagnosticsFileName(Instant now);
  // Where the drill's internet probe goes (a test points it at loopback).
  std::string readinessProbeURL = ReadinessCheck::defaultProbeURL;
  // Where foreign-architecture handlers are registered (a test points it at a folder of its own).
  std::filesystem::path binfmtFolder = "/proc/sys/fs/binfmt_misc";
  // The processor the emulator check takes this computer for; empty means its own (a test or
  // the tour poses as another one).
  std::string machineArchitecture;

  // --- Videos --------------------------------------------------------------------------------
  // The open library's video store and yt-dlp driver; null while no library is open.
  const std::shared_ptr<VideoLibraryService>& videoLibrary() const { return videoLibrary_; }
  const std::shared_ptr<YouTubeService>& youtube() const { return youtube_; }
  // Download queue items that finished since start: completed or failed, and completed only.
  // downloadsFinished is emitted when they change; screens reload their lists then.
  int finishedDownloads() const { return finishedDownloads_; }
  int completedDownloads() const { return completedDownloads_; }
  // The download queue.
  DownloadQueue& downloads() const { return *services_.downloads; }
  // The queue as the Downloads screen lists it; null when a test gave a queue of its own.
  DownloadsModel* downloadsModel() const;
  // Whether the app can check for its own updates (only in a build configured for it).
  const Updater& updater() const { return updater_; }
  bool canCheckForAppUpdates() const { return updater_.canCheck(); }

  // --- Library updates -----------------------------------------------------------------------
  // The open library's update service; null while none is open.
  std::shared_ptr<UpdateService> updateService() const { return updateService_; }
  // The last successful check; kept when a later check fails or another library opens.
  const std::optional<UpdateCheck>& updateCheck() const { return updateCheck_; }
  bool isCheckingUpdates() const { return isCheckingUpdates_; }
  // Fetches and verifies the catalogue in the background, compares it with the installed
  // content, cleans staging (keeping the partials of the changes and of every unfinished
  // download) and publishes the result; the updates sheet appears when the user asked, or when
  // there is something new. Failures become banners only when the user asked; without a
  // library the user is told to choose one. `done` runs on the GUI thread at the end.
  void checkForLibraryUpdates(bool userInitiated, std::function<void()> done = {});
  // Why the last check failed when the service answered but what it answered was refused (a
  // catalogue not trusted, unsigned from the maker's address, older than one already seen, not
  // a catalogue, an HTTP error); none when the service was not reached or the check succeeded.
  const std::optional<UserFacingError>& updateCheckRefusal() const { return updateCheckRefusal_; }
  // Queues the chosen changes of the last check and shows the Downloads screen; nothing
  // without a check or without changes.
  void downloadUpdates(const std::vector<ManifestDiff::Change>& changes);
  // Takes a just-installed artefact into use: reloads the lists, then by kind syncs the
  // reference books, loads a first model, or tells the map screen.
  void artefactInstalled(const Artefact& artefact);
  MemoryLevel memoryLevel() const { return memoryLevel_; }

  // --- Maps ----------------------------------------------------------------------------------
  // The open library's maps service; null while no library is open.
  std::shared_ptr<MapsService> mapsService() const { return mapsService_; }
  // The one location service, for the app's whole life.
  LocationService& location() const { return *location_; }
  // Screens that fetched library content again after an import or a region extraction.
  void bumpLibraryGeneration();
  // Posts a desktop notification (shown whether or not the app is in front).
  void notify(const std::string& title, const std::string& body, const std::string& identifier);
  // Some installed map is street detail (zoom 14 and more) for the whole world.
  bool hasDetailedWorldMap() const;
  // The full world map is in the download queue and unfinished.
  bool isDownloadingWorldMap() const;
  static constexpr const char* worldMapItemId = "file:world-full.pmtiles";
  // Asks the planet build how large the full world map is, refuses when the library drive
  // would keep 2 GiB or less, else asks `confirm` and on yes queues it into the maps folder and
  // shows the Downloads section. Nothing without a library. `done` (optional) runs on the GUI
  // thread at the end.
  using Confirm = std::function<bool(const std::string& message, const std::string& detail)>;
  void downloadWorldMap(Confirm confirm, std::function<void()> done = {});
  // Installs a map file chosen or dropped by the user (a background copy), selecting it and
  // switching to the maps section when done, or reporting why not.
  void importMapFile(const std::filesystem::path& file, std::function<void()> done = {});

  // --- Importing files (app/shell/ImportRouting.cpp) ---------------------------------------
  // Routes one dropped or chosen item: a folder to the folder-import sheet (requestFolderImport),
  // a map to importMapFile, a reference book nowhere (a banner points to Maintenance; the file
  // is never copied), documents, videos and web pages to importDocuments, anything else to an
  // "Unsupported file" banner. `done` runs when the routed work ends.
  void importFiles(const std::filesystem::path& item, std::function<void()> done = {});

 signals:
  void sectionChanged(lh::Section section);
  void settingsTabChanged(lh::SettingsTab tab);
  void bannersChanged();
  // layout, database or libraryState changed.
  void libraryChanged();
  void libraryGenerationChanged(qint64 generation);
  // books, referenceBooks, damagedBooks changed.
  void booksChanged();
  void modelsChanged();
  void installedChanged();
  void storageChanged();
  void kiwixStateChanged();
  void llamaStateChanged();
  void pendingArticleChanged();
  void pendingPageIdChanged();
  void pendingVideoChanged();
  void pendingDocumentChanged();
  void pendingHighlightChanged();
  void helperWarningsChanged();
  void sharingChanged(bool sharing);
  void showUpdateSheetChanged(bool shown);
  void showImportSheetChanged(bool shown);
  void pendingImportFolderChanged();
  void lastDrillStatusChanged();
  void memoryLevelChanged(lh::MemoryLevel level);
  void updateCheckChanged();
  void isCheckingUpdatesChanged(bool checking);
  // readinessReport or readinessRunning changed.
  void readinessChanged();
  // rosettaMissing, rosettaNeeded, installingRosetta or rosettaInstallStatus changed.
  void rosettaChanged();
  void downloadsFinished();

 private:
  // Calls `work` on the GUI thread unless the model is gone by then. Callable from any thread.
  static void postTo(const std::shared_ptr<QPointer<AppModel>>& self, std::function<void()> work);
  struct SyncResult;

  void setLibraryState(LibraryState state);
  // Opens the library in `folder` and starts its services; reports why and returns false when
  // it cannot be opened.
  bool openAndStartLibrary(const std::filesystem::path& folder);
  // Shows the banner of `refusal` (and takes down the one of the refusal before), and watches
  // the drive while there is one.
  void setWriteRefusal(std::optional<WriteRefusal> refusal);
  // The drive of the open library, with `available` bytes free, takes writes again: opens the
  // library again for writing when its index reads only, else drops the refusal.
  void writesCameBack(std::int64_t available);
  // Takes the library's refusal texts, reported by a write that failed, as the drive's state:
  // read-only at once, full when the drive has less than writeRoom free (a single file too
  // large for the room left does not make the drive full).
  void noteWriteRefusal(const UserFacingError& error);
  void setKiwixState(const ManagedProcess::State& state);
  void setLlamaState(const ManagedProcess::State& state);
  // Shows a helper's failure to start as a banner, kept in `failure` so that it goes once the
  // helper runs again (clearHelperFailure).
  void reportHelperFailure(std::optional<UserFacingError>& failure, UserFacingError error);
  void clearHelperFailure(std::optional<UserFacingError>& failure);
  // Stops the share server, if any, and marks sharing off; kiwix-serve goes back to loopback.
  void endSharing();
  // Stops both helpers, the downloads and sharing, detaches the chat and the scenarios from the
  // index and lets go of every service bound to the open library; the library state is the
  // caller's to set.
  void closeLibrary();
  void shareFailed(const std::shared_ptr<LocalShareServer>& server, const std::string& reason);
  // Gives the chat a client of the model server's port in use when it has moved since the
  // chat's client was made: an automatic restart after a crash chooses the port afresh.
  void followModelServerPort();
  std::shared_ptr<LocalShareServer> makeShareServer(const LibraryLayout& layout,
                                                    const std::shared_ptr<IndexDatabase>& database);
  void installVolumeObservers();
  void checkIntegrity();
  void startStorageReport();
  void runSync(bool restartFirst, std::function<void()> done);
  void publishSync(SyncResult& result);
  void runLoad(bool restartFirst, std::function<void()> done);
  // The model the server should run (activeModel) came from the artefact `artefactId`.
  bool isChosenModel(const std::string& artefactId) const;
  void stopModelServer();
  void stopReferenceServer();
  void setCheckingUpdates(bool checking);
  void forgetUpdateCheck();
  // Bring the files of the pages, videos and documents folders that have no rows into the
  // index, in the background; the screens reload when anything changed.
  void reconcilePages();
  void reconcileVideos();
  void reindexDocuments();
  // The three above, once a library has opened and its interrupted installs are resolved.
  void indexLooseFiles();
  // The interrupted installs are resolved, or the library closed: runs what waited for it.
  void endInstallRecovery();
  void publishReadiness(const ReadinessReport& report, bool finished);
  void finishRosettaInstall(int exitCode, const std::string& lastLine);

  AppSettings& settings_;
  AppServices services_;
  Section section_ = Section::chat;
  SettingsTab settingsTab_ = SettingsTab::general;
  std::vector<UserFacingError> banners_;
  // The last outcome reported, and whether its work went through.
  std::optional<UserFacingError> lastOutcome_;
  bool lastOutcomeSucceeded_ = false;
  LibraryState libraryState_;
  std::optional<WriteRefusal> writeRefusal_;
  QTimer writeWatch_;
  bool checkingDrive_ = false;
  // The room a full drive must have for the library to be opened again for writing: more than
  // writeRoom once a reopening found it still full.
  std::int64_t roomWanted_ = writeRoom;
  std::optional<LibraryLayout> layout_;
  std::shared_ptr<IndexDatabase> database_;
  std::shared_ptr<PageService> pageService_;
  std::shared_ptr<LibraryDrive> libraryDrive_;
  std::int64_t libraryGeneration_ = 0;
  std::vector<ZimBook> books_;
  std::vector<ReferenceBook> referenceBooks_;
  std::vector<DamagedBook> damagedBooks_;
  bool hasBookFiles_ = false;
  std::vector<LocalModel> models_;
  std::vector<InstalledArtefact> installed_;
  std::optional<LibraryLayout::StorageReport> storage_;
  BackgroundTask storageTask_;
  std::vector<std::string> helperWarnings_;
  ManagedProcess::State kiwixState_ = ManagedProcess::State::stopped();
  ManagedProcess::State llamaState_ = ManagedProcess::State::stopped();
  int chatClientPort_ = 0;  // the model server's port the chat's client talks to
  std::optional<UserFacingError> kiwixFailure_;
  std::optional<UserFacingError> llamaFailure_;
  std::optional<PendingArticle> pendingArticle_;
  std::optional<std::string> pendingPageId_;
  std::optional<PendingVideo> pendingVideo_;
  std::optional<PendingDocument> pendingDocument_;
  std::optional<std::string> pendingHighlight_;
  bool isSharing_ = false;
  std::shared_ptr<LocalShareServer> shareServer_;
  std::uint16_t sharePort_ = 8780;
  bool showUpdateSheet_ = false;
  bool showImportSheet_ = false;
  std::optional<std::filesystem::path> pendingImportFolder_;
  std::shared_ptr<DocumentService> documentService_;
  std::shared_ptr<LibraryImporter> importer_;
  BackgroundTask reindexTask_;
  // The open library's interrupted installs are being resolved; work that waits for them.
  bool recoveringInstalls_ = false;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> afterRecovery_;
  std::optional<ReadinessStatus> lastDrillStatus_;
  MemoryLevel memoryLevel_ = MemoryLevel::normal;
  Updater updater_;
  std::shared_ptr<UpdateService> updateService_;
  std::optional<UpdateCheck> updateCheck_;
  std::optional<UserFacingError> updateCheckRefusal_;
  bool isCheckingUpdates_ = false;
  std::optional<ReadinessReport> readinessReport_;
  bool readinessRunning_ = false;
  bool rosettaMissing_ = false;
  bool installingRosetta_ = false;
  bool rosettaNeeded_ = false;
  std::string rosettaInstallStatus_;
  std::shared_ptr<BackupService> backupService_;
  std::shared_ptr<LibraryMaintenance> maintenance_;
  std::shared_ptr<VideoLibraryService> videoLibrary_;
  std::shared_ptr<YouTubeService> youtube_;
  int finishedDownloads_ = 0;
  int completedDownloads_ = 0;
  bool llmRequested_ = false;
  bool started_ = false;
  // Model starts submitted and not yet completed: a request for the model waits for them.
  int startsInFlight_ = 0;
  std::unique_ptr<LibraryScreen> libraryScreen_;
  std::unique_ptr<DocumentsScreen> documentsScreen_;
  std::unique_ptr<PagesScreen> pagesScreen_;
  std::unique_ptr<VideosScreen> videosScreen_;
  std::unique_ptr<MapsScreen> mapsScreen_;
  std::unique_ptr<ScenariosScreen> scenariosScreen_;
  std::unique_ptr<SourcesScreen> sourcesScreen_;
  std::shared_ptr<KiwixServeService> kiwix_;
  std::shared_ptr<LlamaServerService> llama_;
  std::unique_ptr<ChatController> chat_;
  std::unique_ptr<GlobalSearchState> globalSearch_;
  std::unique_ptr<MountWatcher> mountWatcher_;
  std::shared_ptr<MapsService> mapsService_;
  std::unique_ptr<LocationService> location_;
  // Read on other threads (helper observers, the download queue, memory pressure) only by
  // copying the pointer; the QPointer inside is read on the GUI thread.
  std::shared_ptr<QPointer<AppModel>> self_;
  // Declared last: destroyed first, after shutdown() has emptied them.
  HelperLane kiwixLane_{this};
  HelperLane llamaLane_{this};
};

}  // namespace lh
