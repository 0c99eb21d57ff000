// The screenshot tour's states of the Downloads screen and the Library updates sheet: an empty
// queue, a queue with a row in every state, the sheet over a sample check, and the sheet over a
// signed catalogue dated far in the future. The rows come
// from a stand-in for the library's update service that ends each download the way its row
// needs, so the tour runs offline on the demo library.

#include <QDialog>
#include <QMainWindow>

#include <condition_variable>
#include <mutex>

#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "app/updates/DownloadsModel.h"
#include "app/updates/UpdatesSheet.h"
#include "core/storage/Error.h"
#include "core/storage/Instant.h"
#include "core/updates/UpdateService.h"

namespace lh {

namespace {

// Decimal megabytes in 64 bits: the largest sample, 48'000 * MB, is 48,000,000,000 bytes and would
// not fit in 32.
constexpr std::int64_t MB = 1'000'000;

// Ends each artefact's download by its id: "done" at once, "failed" with an error, the others
// after progress, when they are stopped.
class TourDownloads : public LibraryDownloads {
 public:
  explicit TourDownloads(LibraryLayout layout) : layout_(std::move(layout)) {}
  // Returning after done() ends a row well, and an exception ends it as failed or cancelled. The
  // ids tested here have to match those in sampleCheck(), or a row falls through to the waiting
  // case.
  void download(const ManifestDiff::Change& change, const std::string&, const PhaseCallback& phase,
                std::stop_token stop) override {
    const auto& id = change.artefact.id;
    if (id == "zim-fieldguide") return phase(UpdatePhase::done());
    if (id == "model-qwen3-4b") {
      throw UserFacingError("Checksum mismatch",
                            "Qwen3 4B did not match the checksum published in the manifest.",
                            "The partial file has been discarded. Check for updates again to "
                            "retry the download.");
    }
    const auto size = change.artefact.sizeBytes;
    // Reports progress once, at two fifths of the size: for the 340 MB guides that is 136,000,000
    // of 340,000,000 bytes. The "downloads" step waits for this figure to arrive before it shows
    // the screen.
    phase(UpdatePhase::downloading({size * 2 / 5, size, 3.4 * MB}));
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    // The predicate is never true and nothing notifies, so only a stop request ends the wait;
    // condition_variable_any is the type whose wait takes a stop token. The call blocks its thread
    // meanwhile, which keeps the row in its running state for as long as the picture needs. The
    // mutex and condition are local, so concurrent downloads do not affect each other.
    condition.wait(lock, stop, [] { return false; });
    throw Cancelled();
  }
  std::filesystem::path downloadToStaging(const Artefact&, const std::string&,
                                          const ResumableDownloader::Progress&,
                                          std::stop_token) override {
    throw Cancelled();
  }
  LibraryLayout::VolumeCapacity volumeCapacity() const override { return {}; }
  const LibraryLayout& layout() const override { return layout_; }

 private:
  // A copy of its own, so the reference that layout() hands out stays valid whatever happens to
  // the model's layout.
  LibraryLayout layout_;
};

ManifestDiff::Change change(
    std::string id, ArtefactKind kind, std::string title, std::int64_t size, std::string tier,
    ManifestDiff::Change::Reason reason = ManifestDiff::Change::Reason::newArtefact,
    std::optional<std::string> summary = std::nullopt) {
  // Designated initialisers run in the order written, so the path reads `title` before the later
  // line moves it away. Swapping the two would build the path from a moved-from string.
  return {.artefact = Artefact{.id = std::move(id),
                               .kind = kind,
                               .path = "files/" + title,
                               .sizeBytes = size,
                               .sha256 = std::string(64, '0'),
                               .minAppVersion = "1.0.0",
                               .title = std::move(title),
                               .summary = std::move(summary),
                               .tier = std::move(tier)},
          .reason = reason};
}

// The tour's download step picks these changes by position, so their order is part of the
// contract: 0 finishes, 2 fails, 1 and 3 keep running, 4 waits in the queue. For the sheet, the
// free and core changes are the ones ticked at first: 120 + 60 + 2500 + 340 = 3020 MB out of
// 51,020 MB.
UpdateCheck sampleCheck() {
  UpdateCheck check;
  check.manifest.version = "2026.10";
  check.trust = CatalogueTrust::unverified("127.0.0.1:8788");
  check.diff.changes = {
      change("zim-fieldguide", ArtefactKind::zim, "Field Guide", 120 * MB, "free",
             ManifestDiff::Change::Reason::changed, "First aid, water, shelter and fire."),
      change("map-overview", ArtefactKind::map, "World overview map", 60 * MB, "free"),
      change("model-qwen3-4b", ArtefactKind::model, "Qwen3 4B", 2500 * MB, "core",
             ManifestDiff::Change::Reason::newArtefact, "The assistant's model."),
      change("docs-fema", ArtefactKind::documentPack, "FEMA guides", 340 * MB, "core"),
      change("zim-wikipedia-nopic", ArtefactKind::zim, "Wikipedia (text only)", 48'000 * MB, "full",
             ManifestDiff::Change::Reason::replaces),
  };
  // Position 4 is the text-only Wikipedia. Its external source makes the sheet draw the tag beside
  // the title and the provenance note below, which the other rows do not have.
  check.diff.changes[4].artefact.external =
      ExternalSource{.url = "https://download.kiwix.org/zim/wikipedia.zim",
                     .shaSource = "https://download.kiwix.org/zim/wikipedia.zim.sha256",
                     .licence = "CC BY-SA 4.0"};
  return check;
}

// A signed catalogue dated far ahead of the clock: the sheet warns about its date.
UpdateCheck futureDatedCheck() {
  UpdateCheck check;
  check.manifest.version = "2099.01";
  check.trust = CatalogueTrust::verified("content-2026-10", *parseISO8601("2099-01-01T00:00:00Z"));
  // The warning compares the catalogue's date with this time and also prints it, so it has to be
  // the real clock. The diff is left without changes: this picture is about the date, not the
  // list.
  check.checkedAt = std::chrono::system_clock::now();
  return check;
}

}  // namespace

// Each step's `enter` returns an empty text when it worked and the reason when it did not; `shown`
// returns the widget to picture, or null while it is not ready. The steps build on each other: the
// first one reopens the library if its drive was missing, and the second needs that library's
// layout. The lambdas hold references to the model and the window, so both have to outlive the
// steps.
void addUpdatesTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  // The context itself is gone by the time the steps run: only what it names is kept.
  AppModel& model = context.model;
  QMainWindow& window = context.window;
  steps.push_back({.name = "downloads-empty",
                   .enter =
                       [&model] {
                         if (!model.downloadsModel()) return QString("no download queue");
                         // The tour before this one left the library waiting for its drive,
                         // which is still there.
                         if (model.libraryState().kind == LibraryState::Kind::volumeMissing) {
                           // A library that cannot be opened becomes the step's error text instead
                           // of an exception leaving the step.
                           try {
                             model.openLibrary(model.libraryState().path);
                           } catch (const std::exception& error) {
                             return QString::fromStdString(error.what());
                           }
                         }
                         model.setSection(Section::downloads);
                         return QString();
                       },
                   .shown = [] { return shownWidget("downloads-empty"); }});
  steps.push_back({.name = "downloads",
                   .enter =
                       [&model] {
                         auto* downloads = model.downloadsModel();
                         if (!downloads || !model.layout()) return QString("no library or queue");
                         auto stand = std::make_shared<TourDownloads>(*model.layout());
                         downloads->setLibrary([stand] { return stand; });
                         auto& queue = downloads->manager();
                         const auto check = sampleCheck();
                         queue.maxConcurrentArtefacts = 2;
                         // The rows end up as 0 field guide, 1 Qwen3 4B, 2 FEMA guides and 3 world
                         // map. With two at a time, the first finishes and the second fails, which
                         // frees both places for rows 2 and 3; these then run until they are
                         // stopped.
                         queue.enqueue({check.diff.changes[0], check.diff.changes[2]}, "2026.10");
                         queue.enqueue({check.diff.changes[3], check.diff.changes[1]}, "2026.10");
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     auto* downloads = model.downloadsModel();
                     auto& queue = downloads->manager();
                     const auto& items = queue.items();
                     // The indexes below need all four rows to be there.
                     if (items.size() < 4) return nullptr;
                     // Once the first two have ended, pause one of the two running ones and keep
                     // the other; a fifth row waits in the queue.
                     if (items[3].state.isRunning() && items[2].state.isRunning()) {
                       // Lowered before the pause and the fifth row: with a limit of 2, pausing
                       // row 3 would leave a free place, and the new row would start instead of
                       // waiting.
                       queue.maxConcurrentArtefacts = 1;
                       queue.pause(items[3].id);
                       const auto check = sampleCheck();
                       queue.enqueue({check.diff.changes[4]}, "2026.10");
                       // The queue has just been changed, so the screen is left for a later call
                       // to show.
                       return nullptr;
                     }
                     // Row 2 is the one still running; until its first progress arrives it would
                     // be pictured without any bytes received.
                     if (items.size() < 5 || items[2].bytesReceived == 0) return nullptr;
                     return shownWidget("screen-downloads");
                   },
                   .leave =
                       [&model] {
                         // The stand-in library and its rows go, so that the wizard's steps
                         // later download for real.
                         auto* downloads = model.downloadsModel();
                         auto& queue = downloads->manager();
                         std::vector<std::string> ids;
                         // The ids are copied first, because remove() changes the very list that
                         // items() refers to.
                         for (const auto& item : queue.items()) ids.push_back(item.id);
                         for (const auto& id : ids) queue.remove(id);
                         // `shown` lowered this to 1; later downloads get back the two places that
                         // `enter` had set.
                         queue.maxConcurrentArtefacts = 2;
                         // Asks the model for its service on each call rather than keeping the
                         // present one, so a library opened later is served by its own.
                         downloads->setLibrary([&model]() -> std::shared_ptr<LibraryDownloads> {
                           return model.updateService();
                         });
                         model.setSection(Section::downloads);
                       }});
  steps.push_back({.name = "updates-sheet",
                   .enter =
                       [&model, &window] {
                         auto* sheet = new UpdatesSheet(model, &window);
                         // Replaces the name given in the constructor, so that `shown` and `leave`
                         // find this sheet and not one opened elsewhere.
                         sheet->setObjectName(QStringLiteral("tour-updates-sheet"));
                         // No pointer to the sheet is kept, so closing it in `leave` is what frees
                         // it.
                         sheet->setAttribute(Qt::WA_DeleteOnClose);
                         // The constructor has already drawn the model's own check. Setting the
                         // state does not redraw anything, so the order is check, then
                         // preselection, which reads the check, then refresh().
                         sheet->state().setCheck(sampleCheck());
                         sheet->state().preselect();
                         sheet->refresh();
                         // show() returns at once even for a modal dialog; exec() would hold up
                         // the tour until the sheet was closed.
                         sheet->show();
                         return QString();
                       },
                   .shown = [] { return shownWidget("tour-updates-sheet"); },
                   .leave =
                       [] {
                         // The sheet is looked up again by name, so one that is already gone is
                         // simply skipped.
                         if (auto* sheet =
                                 qobject_cast<QDialog*>(shownWidget("tour-updates-sheet"))) {
                           sheet->close();
                         }
                       }});
  steps.push_back({.name = "updates-sheet-future-date",
                   .enter =
                       [&model, &window] {
                         auto* sheet = new UpdatesSheet(model, &window);
                         sheet->setObjectName(QStringLiteral("tour-updates-sheet-future"));
                         sheet->setAttribute(Qt::WA_DeleteOnClose);
                         // No preselection here, as this check offers nothing to tick. The refresh
                         // is still needed to draw the date warning in place of the model's check.
                         sheet->state().setCheck(futureDatedCheck());
                         sheet->refresh();
                         sheet->show();
                         return QString();
                       },
                   .shown = [] { return shownWidget("tour-updates-sheet-future"); },
                   .leave =
                       [] {
                         if (auto* sheet = qobject_cast<QDialog*>(
                                 shownWidget("tour-updates-sheet-future"))) {
                           sheet->close();
                         }
                       }});
}

}  // namespace lh
