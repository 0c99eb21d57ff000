#pragma once
// The screen shown instead of the working layout while the remembered library lies on a drive
// that is not connected. The app model opens the library by itself when the drive comes back;
// this screen says so and offers two ways out: locating the library elsewhere, or starting a new
// one. Notices raised meanwhile show here, since the banner column is not on screen.
//
// Threads: GUI thread only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class QVariantAnimation;

namespace lh {

class AppModel;

class VolumeMissingView : public QWidget {
  Q_OBJECT

 public:
  explicit VolumeMissingView(AppModel& model, QWidget* parent = nullptr);

  // "Locate the Library…": asks for a folder, then openChosenFolder.
  void locateLibrary();
  // Opens `folder` when it is a library (then starts its services), else reports "Not a library";
  // a failure to open becomes a notice.
  void openChosenFolder(const std::filesystem::path& folder);
  // "Start a New Library…": after confirmation, forgets the library (its files stay).
  void confirmNewLibrary();

  // The dialogs, replaceable so that tests answer them.
  std::function<std::optional<std::filesystem::path>(QWidget*)> chooseFolder;
  std::function<bool(QWidget*)> confirmStartNew;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshPath();
  void refreshBanners();

  AppModel& model_;
  QLabel* paragraph_;
  QVBoxLayout* banners_;
  QVariantAnimation* pulse_;
};

}  // namespace lh
