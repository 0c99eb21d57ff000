#pragma once
// The first-run setup wizard, shown in the main window until a library is open and setup is
// complete: a welcome, the problems that would keep the library from working, and two numbered
// steps that show whether they are done. Step 1 creates or picks the library folder and opens
// it; step 2 checks what the update service offers, one row per content tier with its count and
// size, and downloads the chosen tiers. The finish row ends setup, with or without downloads.
//
// Library updates and the download queue are reached through the hooks below, which call the
// app model's update check and download queue; a test may put a double in their place where
// the real service cannot produce its case.
//
// Threads: GUI thread only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/storage/UserFacingError.h"
#include "core/updates/ContentTier.h"
#include "core/updates/ManifestDiff.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lh {

class AppModel;

class SetupView : public QWidget {
  Q_OBJECT

 public:
  // One row of the download queue as the wizard shows it.
  struct DownloadRow {
    std::string title;
    std::string status;
    std::int64_t receivedBytes = 0;
    std::int64_t totalBytes = 0;
  };

  // The hooks into library updates and the download queue.
  struct Hooks {
    // Runs a library update check that is not user-initiated; calls its argument when done.
    std::function<void(std::function<void()>)> checkForUpdates;
    // The diff of the last successful check, if any.
    std::function<std::optional<ManifestDiff>()> lastCheck;
    // Why the last check's answer was refused, if it was (see AppModel::updateCheckRefusal).
    std::function<std::optional<UserFacingError>()> checkRefusal;
    // Queues the changes, in order, and switches to the Downloads section.
    std::function<void(const std::vector<ManifestDiff::Change>&)> downloadUpdates;
    // The download queue's items in queue order, and how many are queued or running.
    std::function<std::vector<DownloadRow>()> downloadItems;
    std::function<int()> activeCount;
  };

  explicit SetupView(AppModel& model, QWidget* parent = nullptr);

  Hooks hooks;
  // The folder chooser (a modal dialog), replaceable by tests.
  std::function<std::optional<std::filesystem::path>()> chooseFolder;

  const std::set<ContentTier>& chosenTiers() const { return chosenTiers_; }
  void setTierChosen(ContentTier tier, bool chosen);
  bool checking() const { return checking_; }
  const std::optional<UserFacingError>& error() const { return error_; }

  std::vector<ManifestDiff::Change> chosenChanges() const;
  bool basePackInstalled() const;
  bool hasRoom(std::int64_t bytes) const;

  // Step 1: opens `folder` as the library, then starts the services and the check.
  void openFolder(const std::filesystem::path& folder);
  // Step 2's check.
  void checkAvailability(std::function<void()> done = {});
  void downloadChosen();
  // Marks setup complete and leaves the wizard.
  void finish();

  // Redraws from the app model and the hooks (also run on the app model's changes; while the
  // wizard is put away behind the library, once when it shows again).
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshWhenShown();
  QWidget* makeLibraryStep();
  QWidget* makeStarterStep();
  QWidget* makeStep(int number, const QString& title, bool done, QWidget* content);
  std::optional<ManifestDiff> diff() const;

  AppModel& model_;
  std::set<ContentTier> chosenTiers_{ContentTier::free, ContentTier::core};
  bool checking_ = false;
  std::optional<UserFacingError> error_;
  bool stale_ = false;
  // Set by the last build of step 2: its Download button can run and is the default button.
  bool downloadIsDefault_ = false;
  bool emulatorRowShown_ = false;  // the emulator row is on show
  QVBoxLayout* content_;
  QVBoxLayout* footer_;
};

}  // namespace lh
