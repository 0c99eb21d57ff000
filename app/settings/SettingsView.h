#pragma once
// The settings: four tabs (General, AI Model, Updates, About) over the app model and the shared
// settings. The same view shows as the main window's Settings section and in the settings
// window; both are views over the same objects, so a change in one shows in the other. The
// view keeps no state: the selected tab is the app model's settingsTab, every setting is
// stored at once, and every action goes through the app model.
//
// Threads: GUI thread only.

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/storage/InstalledArtefact.h"

class QTabWidget;
class QVBoxLayout;

namespace lh {

class AppModel;

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // `physicalMemory`: the machine's memory in bytes; none reads it from the system each time
  // the AI Model tab is drawn.
  explicit SettingsView(AppModel& model, std::optional<std::uint64_t> physicalMemory = std::nullopt,
                        QWidget* parent = nullptr);
  ~SettingsView() override;

  QTabWidget* tabs() const { return tabs_; }

  // Switches the app to the library in the folder the user chose (after turning it into the
  // library folder): the current library is left untouched, the chosen one opened, and the
  // services started. An error of opening is shown as a banner; setup then shows again.
  void switchToLibrary(const std::filesystem::path& chosen);
  // Asks, then removes one installed artefact through the update service.
  void confirmRemove(const InstalledArtefact& artefact);

  // Folder choice and confirmation, replaceable by tests (the real ones are modal dialogs).
  std::function<std::optional<std::filesystem::path>()> chooseFolder;
  std::function<bool(const QString& message, const QString& detail)> confirm;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum : unsigned { generalTab = 1, modelsTab = 2, updatesTab = 4 };
  // Rebuilds the given tabs now, or marks them for the next show while the view is put away.
  void refreshWhenShown(unsigned tabs);
  void refreshGeneral();
  void refreshModels();
  void refreshUpdates();
  std::uint64_t memory() const;

  AppModel& model_;
  std::optional<std::uint64_t> physicalMemory_;
  QTabWidget* tabs_;
  QVBoxLayout* general_;
  QVBoxLayout* models_;
  QVBoxLayout* updates_;
  int settingsObserver_ = -1;
  unsigned stale_ = 0;
};

// A top-level window holding its own SettingsView: the app's settings window.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
};

}  // namespace lh
