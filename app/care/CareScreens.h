#pragma once
// The logic of the readiness, maintenance and backup screens, with no widgets: the texts,
// enabled states and results each screen shows, and the background work behind its buttons.
// The views only lay these out. GUI thread only; long work runs through runInBackground and
// its progress reaches the screen coalesced to about ten updates a second, the last one always.
#include <QObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/Background.h"
#include "core/care/BackupService.h"
#include "core/care/LibraryMaintenance.h"
#include "core/care/ReadinessReport.h"

namespace lh {

class AppModel;

// Keeps the newest value of a stream of progress values from a worker and hands it to the GUI
// thread about every `interval`; the newest value is always handed over in the end.
template <class Value>
class Coalescer;

namespace ReadinessTexts {
// The button title of a fix id; "Fix" for an unknown one.
std::string fixTitle(const std::string& fix);
// "Not run yet", or "Last drill " and the finish time (nothing while running).
std::string subtitle(const std::optional<ReadinessReport>& report);
std::string headline(ReadinessReport::Status overall);
// "10 passed · 3 warnings · 1 failed · <date> · run offline".
std::string countLine(const ReadinessReport& report);
// A fix button shows for a warn or fail item that has a fix.
bool showsFix(const ReadinessReport::Item& item);
// "12.0s" above 0.5 s, else nothing.
std::optional<std::string> durationText(double seconds);
// The saved report's text.
std::string reportText(const ReadinessReport& report);
// "Larkspurhold readiness <date>.txt", the date numeric with "-" for "/".
std::string proposedFileName(std::chrono::system_clock::time_point now);
// Writes the report text to `file` atomically; throws UserFacingError when it cannot.
void saveReport(const ReadinessReport& report, const std::filesystem::path& file);
// An abbreviated date with a short time, in local time: "5 Dec 2026, 14:03".
std::string shortDateTime(Instant instant);
}  // namespace ReadinessTexts

class MaintenanceScreen : public QObject {
  Q_OBJECT

 public:
  explicit MaintenanceScreen(AppModel& model, QObject* parent = nullptr);
  ~MaintenanceScreen() override;

  const LibraryMaintenance::VerifyReport& verifyReport() const { return verifyReport_; }
  bool verifying() const { return verifying_; }
  const std::optional<std::string>& rebuildStatus() const { return rebuildStatus_; }
  bool rebuilding() const { return rebuilding_; }
  const std::optional<std::vector<std::string>>& integrity() const { return integrity_; }

  bool canVerify() const;
  bool canRebuild() const;
  std::string verifyButtonTitle() const { return verifying_ ? "Verifying…" : "Verify All Files"; }
  std::string rebuildButtonTitle() const { return rebuilding_ ? "Rebuilding…" : "Rebuild Index"; }
  // "All N items match." when a finished verification found no failure.
  std::optional<std::string> verifySuccessText() const;
  // "title: detail" of each failure of a finished verification.
  std::vector<std::string> failureLines() const;
  // "Healthy", the first problem, or nothing while the check runs.
  std::optional<std::string> healthText() const;
  std::string memoryText() const;
  // Whether the open library has a model for the AI helper to run. Without one the helper is
  // not failing: its row says there is no model, and a restart could not help.
  bool hasModel() const;
  // What the AI helper's row says of a library without a model, and where to get one.
  static constexpr const char* noModelText = "No model installed";
  static constexpr const char* noModelHint =
      "Open Library Updates and download one of the models offered there.";
  // The same for the reference-book helper, which has nothing to serve without a book.
  bool hasBooks() const;
  static constexpr const char* noBooksText = "No reference books installed";
  static constexpr const char* noBooksHint =
      "Open Library Updates and download the reference books offered there.";
  // "Problems: " and the error when one stopped the rebuild (its counts would say the library
  // is empty); otherwise "Rebuilt: N books, N documents, N pages, N videos.", also when it went
  // on past files it could not read.
  static std::string rebuildSummary(const LibraryMaintenance::RebuildReport& report);
  // What the last rebuild went on past (folders and documents it could not read): the first
  // few, then "and N more" for the rest, so a library of damaged files does not push the rest
  // of the screen away.
  static constexpr std::size_t shownProblems = 3;
  std::vector<std::string> rebuildProblemLines() const;
  std::optional<std::string> moreRebuildProblems() const;

  // Runs the integrity check in the background.
  void checkIntegrity();
  void verifyAll();
  // Shows "Starting…" at once; the rebuild itself waits until the open library's interrupted
  // installs are resolved (AppModel::afterInstallRecovery).
  void rebuildIndex();

 signals:
  void changed();

 private:
  // The rebuild itself, once the library's interrupted installs are resolved.
  void startRebuild();

  AppModel& model_;
  LibraryMaintenance::VerifyReport verifyReport_;
  bool verifying_ = false;
  std::optional<std::string> rebuildStatus_;
  std::vector<std::string> rebuildProblems_;
  bool rebuilding_ = false;
  std::optional<std::vector<std::string>> integrity_;
  std::shared_ptr<QPointer<MaintenanceScreen>> self_;
  // The running verification's progress hand-over, made for each run; none between runs.
  std::shared_ptr<Coalescer<LibraryMaintenance::VerifyReport>> verifyProgress_;
};

class BackupScreen : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* destinationName = "Larkspurhold Library";

  explicit BackupScreen(AppModel& model, QObject* parent = nullptr);
  ~BackupScreen() override;

  const BackupService::Report& report() const { return report_; }
  bool running() const { return running_; }
  const std::optional<std::string>& verifyResult() const { return verifyResult_; }
  // The last verification found every copy equal and no file left out.
  bool verifyAllMatches() const { return verifyAllMatches_; }
  // The last verification found copies that differ or are missing, or could not compare:
  // backing up to the same folder again is the advice. Files the drive cannot keep are not
  // among them, since another backup there would leave them out again.
  bool verifyAdvisesBackingUpAgain() const { return verifyAdvisesBackingUpAgain_; }

  bool canStart() const;
  std::string backupButtonTitle() const { return running_ ? "Backing Up…" : "Back Up Library To…"; }
  // "never" or the last verified backup's date.
  std::string lastBackupText() const;
  std::optional<std::string> locationText() const;
  // A backup's progress and result; a verification of an existing backup shows its own line.
  bool showsProgress() const { return (running_ && !verifyResult_) || report_.finished; }
  std::string countsLine() const;
  std::optional<std::string> mismatchText() const;
  // The files the destination's drive could not take: a count, then the first five problems,
  // one a line.
  std::optional<std::string> problemText() const;
  bool showsSuccess() const;
  // What a verification found: the copies that differ or are missing, else that all match;
  // then, as problemText, the files the backup's drive cannot keep.
  static std::string verificationText(const BackupService::Verification& result);

  // Backs the library up into `chosen`/"Larkspurhold Library".
  void backUp(const std::filesystem::path& chosen);
  void verify(const std::filesystem::path& backupFolder);
  void cancel();

 signals:
  void changed();

 private:
  AppModel& model_;
  BackupService::Report report_;
  bool running_ = false;
  std::optional<std::string> verifyResult_;
  bool verifyAllMatches_ = false;
  bool verifyAdvisesBackingUpAgain_ = false;
  std::shared_ptr<std::stop_source> stop_;
  std::shared_ptr<QPointer<BackupScreen>> self_;
  // The running backup's progress hand-over, made for each run; none between runs, so a
  // verification never shows a backup's progress.
  std::shared_ptr<Coalescer<BackupService::Report>> progress_;
};

}  // namespace lh
