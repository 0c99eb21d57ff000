/*
 * Turns readiness, maintenance and backup reports into the words shown on screen, and runs
 * verification, index rebuilds and backups in the background. Such a run checks and sets its
 * running flag, emits changed() and hands the work to runInBackground, whose last lambda stores
 * the outcome and emits changed() again. Progress of verifications and backups passes through a
 * Coalescer made for that one run, so late progress can be told from current progress. Workers
 * reach a screen through self_, a shared QPointer that turns null once the screen is destroyed.
 */
#include "app/care/CareScreens.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "app/shell/AppModel.h"
#include "core/care/MemoryPressureMonitor.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/UserFacingError.h"

namespace lh {

// Thins out a worker's progress: values that arrive faster than the interval overwrite one
// another, and the newest is delivered. The worker and the GUI thread share newest_, queued_ and
// lastPosted_, so these are touched only under mutex_. The caller passes in the shared pointer
// that owns this object, which keeps it alive until a pending hand-over is done.
template <class Value>
class Coalescer {
 public:
  using Deliver = std::function<void(const Value&)>;
  explicit Coalescer(std::chrono::milliseconds interval) : interval_(interval) {}

  // Worker thread: keeps `value` as the newest. Unless a hand-over is already on its way, one is
  // posted to the GUI thread, at least `interval` after the last; it gives `deliver` the newest
  // value then, while `receiver` (made on the GUI thread) still points at its object.
  template <class Receiver>
  void push(const Value& value, const std::shared_ptr<Coalescer>& self,
            const std::shared_ptr<QPointer<Receiver>>& receiver, Deliver deliver) {
    std::lock_guard lock(mutex_);
    newest_ = value;
    // Nothing is lost by returning here: newest_ was replaced above, and the hand-over already on
    // its way will pick it up.
    if (queued_) return;
    queued_ = true;
    const auto since = std::chrono::steady_clock::now() - lastPosted_;
    // With an interval of 100 ms and the last hand-over 30 ms ago the wait is 70 ms. After 250 ms
    // the difference is negative and is raised to zero, so the value goes out at once.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<std::chrono::steady_clock::duration>(interval_ - since, {}));
    // A single-shot timer needs a thread with an event loop. The call is therefore queued to the
    // application object's thread first, and the timer is started there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, receiver, wait, deliver = std::move(deliver)] {
          QTimer::singleShot(wait, QCoreApplication::instance(), [self, receiver, deliver] {
            std::optional<Value> newest;
            {
              // Takes the value and clears queued_ in one locked step, so a push that comes next
              // either is included here or queues a hand-over of its own. The lock is released
              // before deliver runs, so a slow update does not hold up the worker.
              std::lock_guard lock(self->mutex_);
              newest.swap(self->newest_);
              self->queued_ = false;
              self->lastPosted_ = std::chrono::steady_clock::now();
            }
            // The receiver is tested on the thread that owns it, so it cannot be destroyed between
            // the test and the call.
            if (*receiver && newest) deliver(*newest);
          });
        },
        Qt::QueuedConnection);
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds interval_;
  std::optional<Value> newest_;
  // True from the push that posts a hand-over until that hand-over takes the value.
  bool queued_ = false;
  // The time of the last hand-over, not of the last push. It starts at the clock's epoch, so the
  // first value normally goes out without a wait.
  std::chrono::steady_clock::time_point lastPosted_{};
};

namespace {

// Limits progress to about ten updates a second.
constexpr std::chrono::milliseconds progressInterval{100};

// Joins at most `most` parts and gives no sign of any it leaves out, so a caller that wants to
// mention the rest has to add that itself, as problemLines does.
std::string joinFirst(const std::vector<std::string>& parts, std::size_t most,
                      std::string_view separator = ", ") {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < most; ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Changes ASCII letters only and does not depend on the locale; the bytes of other UTF-8
// characters pass through unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "1 problem left a file out of this backup", "3 problems left files out of this backup".
std::string problemsCount(std::size_t count) {
  return count == 1 ? "1 problem left a file out of this backup"
                    : std::to_string(count) + " problems left files out of this backup";
}

// The body of the notice of a backup that went through.
std::string noticeText(const BackupService::Report& report) {
  // Files that failed verification come before files that were left out: when a backup has both,
  // the notice speaks only of the former.
  if (!report.mismatches.empty())
    return std::to_string(report.mismatches.size()) + " files failed verification.";
  if (!report.problems.empty())
    return problemsCount(report.problems.size()) + ".";
  return "Verified " + std::to_string(report.filesVerified) + " files.";
}

}  // namespace

// --- Readiness ---------------------------------------------------------------------------------

namespace ReadinessTexts {

// The ids are those AppModel::perform acts on. An id missing from this table still gets a usable
// button title, "Fix".
std::string fixTitle(const std::string& fix) {
  static const std::pair<const char*, const char*> titles[] = {
      {"install-rosetta", "Install Emulator…"}, {"backup", "Back Up Now"},
      {"maps", "Get Maps"},                    {"updates", "Check for Updates"},
      {"rebuild-index", "Rebuild Index"},      {"restart-kiwix", "Restart Books"},
      {"restart-llm", "Load Model"},           {"verify", "Verify Files"},
      {"reinstall", "What to Do"},
  };
  for (const auto& [id, title] : titles)
    if (fix == id) return title;
  return "Fix";
}

// Shows the instant in local time. strftime pads the day to two digits, so a leading zero is cut
// off: "07" becomes "7".
std::string shortDateTime(Instant instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d %b %Y, %H:%M", &local);
  std::string out(text);
  if (out.starts_with("0")) out.erase(0, 1);
  return out;
}

std::string subtitle(const std::optional<ReadinessReport>& report) {
  if (!report) return "Not run yet";
  return "Last drill " + (report->finishedAt ? shortDateTime(*report->finishedAt) : std::string());
}

std::string headline(ReadinessReport::Status overall) {
  switch (overall) {
    case ReadinessReport::Status::pass: return "Ready for an outage";
    case ReadinessReport::Status::warn: return "Works offline, with gaps";
    case ReadinessReport::Status::fail: return "Would fail offline";
  }
  return {};
}

std::string countLine(const ReadinessReport& report) {
  const auto counts = report.counts();
  std::string line = std::to_string(counts.passed) + " passed · " +
                     std::to_string(counts.warned) + " warnings · " +
                     std::to_string(counts.failed) + " failed";
  if (report.finishedAt) line += " · " + shortDateTime(*report.finishedAt);
  line += report.networkWasReachable == true ? " · internet was ON during this run"
                                             : " · run offline";
  return line;
}

// An item that passed gets no button, even if it names a fix.
bool showsFix(const ReadinessReport::Item& item) {
  return item.fix && item.status != ReadinessReport::Status::pass;
}

// Half a second or less is not worth showing. 0.5 gives nothing and 1.26 gives "1.3s"; the negated
// comparison also turns away NaN, which a plain "<= 0.5" would let through.
std::optional<std::string> durationText(double seconds) {
  if (!(seconds > 0.5)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", seconds);
  return std::string(text);
}

// Writes the report as plain text, two lines to an item: status and title, then the indented
// detail. The date is left out when the report has no finishing time.
std::string reportText(const ReadinessReport& report) {
  std::string text = "Larkspurhold readiness report — ";
  if (report.finishedAt) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*report.finishedAt);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[64];
    std::strftime(date, sizeof date, "%d %B %Y at %H:%M", &local);
    std::string written(date);
    if (written.starts_with("0")) written.erase(0, 1);
    text += written;
  }
  text += "\nOverall: " + upper(rawValue(report.overall())) + "\n\n";
  for (const auto& item : report.items)
    text += "[" + upper(rawValue(item.status)) + "] " + item.title + "\n    " + item.detail + "\n";
  return text;
}

// A slash would split the file name into folders, so the slashes of the date become hyphens: 07/03
// turns into 07-03.
std::string proposedFileName(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%d/%m/%Y", &local);
  std::string text(date);
  for (auto& c : text)
    if (c == '/') c = '-';
  return "Larkspurhold readiness " + text + ".txt";
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
// existing file as it was. The steps run in order and stop at the first failure; a write shorter
// than the text counts as one.
void saveReport(const ReadinessReport& report, const std::filesystem::path& file) {
  QSaveFile out(QString::fromStdString(file.string()));
  const QByteArray bytes = QByteArray::fromStdString(reportText(report));
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    throw UserFacingError("The report was not saved",
                          "Could not write “" + file.string() + "”: " +
                              out.errorString().toStdString() + ".",
                          "Choose another folder and save it again.");
  }
}

}  // namespace ReadinessTexts

// --- Maintenance -------------------------------------------------------------------------------

MaintenanceScreen::MaintenanceScreen(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), self_(std::make_shared<QPointer<MaintenanceScreen>>(this)) {}

MaintenanceScreen::~MaintenanceScreen() = default;

// Verification and rebuilding have separate flags, so one does not disable the other here. Both
// need an open library, without which there is no maintenance object.
bool MaintenanceScreen::canVerify() const { return !verifying_ && model_.maintenance(); }
bool MaintenanceScreen::canRebuild() const { return !rebuilding_ && model_.maintenance(); }

// Gives no text during a run or when something failed; in the latter case failureLines has the
// details.
std::optional<std::string> MaintenanceScreen::verifySuccessText() const {
  if (!verifyReport_.finished || !verifyReport_.failures().empty()) return std::nullopt;
  return "All " + std::to_string(verifyReport_.items.size()) + " items match.";
}

// Stays empty until the run has finished, even if a progress snapshot already holds failures.
std::vector<std::string> MaintenanceScreen::failureLines() const {
  std::vector<std::string> lines;
  if (!verifyReport_.finished) return lines;
  for (const auto& item : verifyReport_.failures()) lines.push_back(item.title + ": " + item.detail);
  return lines;
}

// Tells three cases apart: no value when the check has not run, "Healthy" when it found nothing,
// and otherwise the first problem alone.
std::optional<std::string> MaintenanceScreen::healthText() const {
  if (!integrity_) return std::nullopt;
  if (integrity_->empty()) return std::string("Healthy");
  return integrity_->front();
}

std::string MaintenanceScreen::memoryText() const {
  std::string level;
  switch (model_.memoryLevel()) {
    case MemoryLevel::normal: level = "normal"; break;
    case MemoryLevel::warning: level = "warning"; break;
    case MemoryLevel::critical: level = "critical"; break;
  }
  return ByteFormat::stringUInt64(MemoryPressureMonitor::physicalMemory()) + " · pressure " + level;
}

bool MaintenanceScreen::hasModel() const { return model_.layout() && model_.activeModel(); }

bool MaintenanceScreen::hasBooks() const { return model_.layout() && model_.hasBookFiles(); }

// A reason for stopping takes the place of the counts, which would describe an incomplete index.
// startRebuild also uses this for a rebuild that threw, so both kinds of failure read the same.
std::string MaintenanceScreen::rebuildSummary(const LibraryMaintenance::RebuildReport& report) {
  if (report.stoppedBy) return "Problems: " + *report.stoppedBy;
  return "Rebuilt: " + std::to_string(report.books) + " books, " + std::to_string(report.documents) +
         " documents, " + std::to_string(report.pages) + " pages, " +
         std::to_string(report.videos) + " videos.";
}

// The smaller of the two sizes keeps the end iterator inside the list when there are fewer
// problems than shownProblems.
std::vector<std::string> MaintenanceScreen::rebuildProblemLines() const {
  const auto shown = std::min(rebuildProblems_.size(), shownProblems);
  return {rebuildProblems_.begin(), rebuildProblems_.begin() + static_cast<std::ptrdiff_t>(shown)};
}

// Completes rebuildProblemLines: with three problems beyond shownProblems it says "and 3 more".
// The test above the subtraction also keeps the unsigned difference from wrapping.
std::optional<std::string> MaintenanceScreen::moreRebuildProblems() const {
  if (rebuildProblems_.size() <= shownProblems) return std::nullopt;
  return "and " + std::to_string(rebuildProblems_.size() - shownProblems) + " more";
}

void MaintenanceScreen::checkIntegrity() {
  runInBackground(
      this,
      [maintenance = model_.maintenance()](std::stop_token) {
        return maintenance ? maintenance->integrityCheck() : std::vector<std::string>{};
      },
      [this](Outcome<std::vector<std::string>>& outcome) {
        // A check that threw is stored as a problem line of its own, so healthText shows it and
        // does not report the database as healthy.
        integrity_ = outcome.ok() ? outcome.value() : std::vector<std::string>{"database could not be read"};
        emit changed();
      });
}

// Compares the library's files in the background while verifyReport_ shows the progress. The old
// report is cleared first, so its result is not taken for that of the new run.
void MaintenanceScreen::verifyAll() {
  const auto maintenance = model_.maintenance();
  if (!maintenance || verifying_) return;
  verifying_ = true;
  verifyReport_ = {};
  const auto progress =
      std::make_shared<Coalescer<LibraryMaintenance::VerifyReport>>(progressInterval);
  // Marks which run is current. It is set before the worker starts, since progress is accepted
  // only from the Coalescer held here.
  verifyProgress_ = progress;
  emit changed();
  runInBackground(
      this,
      [maintenance, progress, self = self_, this](std::stop_token stop) {
        return maintenance->verifyAll(
            [&](const LibraryMaintenance::VerifyReport& snapshot) {
              // A hand-over of an earlier run, still on its way, is not this run's progress.
              progress->push(snapshot, progress, self,
                             [this, run = progress.get()](const auto& value) {
                               // run is only compared, not dereferenced. A waiting hand-over keeps
                               // its own Coalescer alive, so a newer run cannot have been given
                               // the same address by then.
                               if (verifyProgress_.get() != run) return;
                               verifyReport_ = value;
                               emit changed();
                             });
            },
            stop);
      },
      [this](Outcome<LibraryMaintenance::VerifyReport>& outcome) {
        // Cleared first, so that a hand-over still waiting no longer matches and cannot put old
        // progress over the final report. If the run threw, the last progress shown stays.
        verifyProgress_.reset();
        if (outcome.ok()) verifyReport_ = outcome.value();
        verifying_ = false;
        emit changed();
      });
}

void MaintenanceScreen::rebuildIndex() {
  // A rebuild empties the index before it fills it again: never where nothing can be written.
  if (!model_.maintenance() || rebuilding_ || model_.refuseWrites()) return;
  // Set before the wait for recovery, so a second request is turned away during that wait too and
  // not only once the rebuild itself has begun.
  rebuilding_ = true;
  rebuildStatus_ = "Starting…";
  rebuildProblems_.clear();
  emit changed();
  // A pack install a crash cut short is finished or undone first: a rebuild that read the
  // folders before would index what the install had moved in, and recovery would then have to
  // leave it as the library's own.
  model_.afterInstallRecovery(this, [this] { startRebuild(); });
}

// The second half of rebuildIndex, which has already set rebuilding_. The maintenance object is
// fetched again because the library may have changed during the wait.
void MaintenanceScreen::startRebuild() {
  const auto maintenance = model_.maintenance();
  if (!maintenance) {
    // The library closed while the rebuild waited.
    rebuilding_ = false;
    rebuildStatus_.reset();
    emit changed();
    return;
  }
  auto self = self_;
  runInBackground(
      this,
      [maintenance, self](std::stop_token) {
        auto report = maintenance->rebuildIndex([self](const std::string& step) {
          if (step.empty()) return;
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [self, step] {
                // Tested on the GUI thread when the step arrives. A step that comes after the end
                // is dropped, so it cannot replace the summary.
                if (*self && (*self)->rebuilding_) {
                  (*self)->rebuildStatus_ = step;
                  emit (*self)->changed();
                }
              },
              Qt::QueuedConnection);
        });
        // The check that follows a rebuild reads the whole index: it stays off the GUI thread.
        return std::make_pair(std::move(report), maintenance->integrityCheck());
      },
      [this](Outcome<std::pair<LibraryMaintenance::RebuildReport, std::vector<std::string>>>& outcome) {
        rebuilding_ = false;
        if (outcome.ok()) {
          rebuildStatus_ = rebuildSummary(outcome.value().first);
          rebuildProblems_ = std::move(outcome.value().first.problems);
          // The worker checked the new index as part of the same run, so healthText is up to date
          // without a separate checkIntegrity.
          integrity_ = outcome.value().second;
        } else {
          rebuildStatus_ =
              rebuildSummary({.stoppedBy = UserFacingError::from(outcome.error()).message()});
        }
        emit changed();
        // Done after a failure as well: a rebuild that stopped halfway may already have emptied or
        // changed the index that the library's lists are read from.
        model_.reloadLibrary();
        model_.syncReferenceBooks();
      });
}

// --- Backup ------------------------------------------------------------------------------------

BackupScreen::BackupScreen(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), self_(std::make_shared<QPointer<BackupScreen>>(this)) {}

BackupScreen::~BackupScreen() {
  // A run whose screen is gone stops at its next file instead of holding the app's exit.
  if (stop_) stop_->request_stop();
}

// Backup and verification share running_, so one cannot start while the other is at work.
bool BackupScreen::canStart() const { return !running_ && model_.backupService(); }

// Says "never" both when no backup has been made and when there is no backup service to ask.
std::string BackupScreen::lastBackupText() const {
  const auto service = model_.backupService();
  if (!service) return "never";
  const auto date = service->lastBackupDate();
  return date ? ReadinessTexts::shortDateTime(*date) : "never";
}

std::optional<std::string> BackupScreen::locationText() const {
  const auto service = model_.backupService();
  if (!service) return std::nullopt;
  return service->lastBackupPath();
}

std::string BackupScreen::countsLine() const {
  return std::to_string(report_.filesCopied) + " copied (" + ByteFormat::string(report_.bytesCopied) +
         ") · " + std::to_string(report_.filesSkipped) + " already up to date · " +
         std::to_string(report_.filesVerified) + " verified";
}

// The count covers all mismatches but only three are named: seven give "7 file(s) failed
// verification:" and the first three.
std::optional<std::string> BackupScreen::mismatchText() const {
  if (report_.mismatches.empty()) return std::nullopt;
  return std::to_string(report_.mismatches.size()) + " file(s) failed verification: " +
         joinFirst(report_.mismatches, 3);
}

// A count of the problems that left files out of a backup, then the first five, one a line.
std::string problemLines(const std::vector<std::string>& problems) {
  constexpr std::size_t shown = 5;
  std::string text = problemsCount(problems.size()) + ":\n" + joinFirst(problems, shown, "\n");
  // Seven problems give five lines and then "… and 2 more."; with five or fewer the closing line
  // is left out.
  if (problems.size() > shown)
    text += "\n… and " + std::to_string(problems.size() - shown) + " more.";
  return text;
}

std::optional<std::string> BackupScreen::problemText() const {
  if (report_.problems.empty()) return std::nullopt;
  return problemLines(report_.problems);
}

// Files left out count against success even when the ones that were copied verified correctly;
// problemText reports them.
bool BackupScreen::showsSuccess() const {
  return report_.finished && !report_.error && report_.mismatches.empty() &&
         report_.problems.empty();
}

// Words a verification by its gravest result: an error means nothing was compared, then come
// differing or missing files, then a full match. Files left out of the backup are added to the
// last two.
std::string BackupScreen::verificationText(const BackupService::Verification& result) {
  if (result.error) return *result.error + " Nothing was compared.";
  // The files the drive cannot keep have no copy to compare; why is said in the backup's words.
  const std::string leftOut = result.leftOut.empty() ? "" : "\n" + problemLines(result.leftOut);
  if (!result.problems.empty()) {
    // A missing copy is not counted as compared; it is still one of the files looked at, so
    // "2 of 1 files" never shows.
    const auto missing = std::count_if(result.problems.begin(), result.problems.end(),
                                       [](const std::string& problem) { return problem.ends_with(" (missing)"); });
    // With one file compared and found different and another missing, this reads "2 of 2 files".
    // Missing copies are recognised by the ending " (missing)", so that wording has to match what
    // the service's verification writes.
    return std::to_string(result.problems.size()) + " of " +
           std::to_string(result.compared + missing) +
           " files differ or are missing: " + joinFirst(result.problems, 5) + leftOut;
  }
  return "Verified " + std::to_string(result.compared) + " files — all match the library." +
         leftOut;
}

// Backs up into a folder of a fixed name inside the one chosen. Progress arrives through the
// Coalescer, and the final report comes with the outcome.
void BackupScreen::backUp(const std::filesystem::path& chosen) {
  const auto service = model_.backupService();
  if (!service || running_) return;
  running_ = true;
  report_ = {};
  verifyResult_.reset();
  // A stop source cannot be reset once a stop was requested, so each backup gets a new one. A
  // cancelled run would otherwise stop the next at its start.
  stop_ = std::make_shared<std::stop_source>();
  const auto progress = std::make_shared<Coalescer<BackupService::Report>>(progressInterval);
  progress_ = progress;
  emit changed();
  const auto destination = chosen / destinationName;
  runInBackground(
      this,
      [service, destination, stop = stop_, progress, self = self_, this](std::stop_token) {
        return service->backup(
            destination,
            [&](const BackupService::Report& report) {
              // The finished report is returned as the outcome, so it is not sent as progress too.
              if (report.finished) return;
              // Only while this backup runs: a hand-over still on its way when it ends would put
              // a report of its progress in place of its final one, also while a verification
              // started at once keeps that final report on show.
              progress->push(report, progress, self,
                             [this, run = progress.get()](const auto& value) {
                               if (progress_.get() != run) return;
                               report_ = value;
                               emit changed();
                             });
            },
            stop->get_token());
      },
      [this, &model = model_](Outcome<BackupService::Report>& outcome) {
        // Has to come before the final report is stored, so that waiting progress is refused from
        // here on.
        progress_.reset();
        running_ = false;
        if (outcome.ok()) report_ = outcome.value();
        emit changed();
        model.bumpLibraryGeneration();
        // Notifies only when the app is in the background, and not for a backup that threw or
        // whose report carries an error.
        if (outcome.ok() && !report_.error && !model.isAppActive()) {
          model.notify("Backup finished", noticeText(report_),
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        }
      });
}

// Compares an existing backup with the library, leaving report_ untouched and writing to
// verifyResult_ instead. The two flags are cleared at the start, so nothing of an earlier
// verification shows meanwhile.
void BackupScreen::verify(const std::filesystem::path& backupFolder) {
  const auto service = model_.backupService();
  if (!service || running_) return;
  running_ = true;
  // The last backup's report stays on show; the verification has a line of its own.
  verifyResult_ = "Verifying…";
  verifyAllMatches_ = false;
  verifyAdvisesBackingUpAgain_ = false;
  emit changed();
  runInBackground(
      this, [service, backupFolder](std::stop_token) { return service->verify(backupFolder, 500); },
      [this](Outcome<BackupService::Verification>& outcome) {
        running_ = false;
        verifyResult_ = outcome.ok() ? verificationText(outcome.value())
                                     : UserFacingError::from(outcome.error()).message();
        // Separates three outcomes. No differences and nothing left out sets verifyAllMatches_; no
        // differences but some files left out sets neither flag, since another backup would leave
        // them out again; differences, an error or an exception advise a new backup.
        const bool compared = outcome.ok() && !outcome.value().error;
        const bool matches = compared && outcome.value().problems.empty();
        verifyAllMatches_ = matches && outcome.value().leftOut.empty();
        verifyAdvisesBackingUpAgain_ = !matches;
        emit changed();
      });
}

// Only asks the backup to stop. running_ stays set until the worker returns and the outcome lambda
// clears it, and before the first backup there is no stop source, so the call does nothing.
void BackupScreen::cancel() {
  if (stop_) stop_->request_stop();
}

}  // namespace lh
