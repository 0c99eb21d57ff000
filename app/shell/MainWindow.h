#pragma once
// The app's one main window. From the app model's library state it shows the waiting screen (the
// library's drive is not connected), the first-run setup, or the working layout: the sidebar of
// sections beside the detail column, which holds the notice banners above the selected
// section's screen. It also carries the menu bar's commands, the keyboard-shortcuts sheet and
// the one About window.
//
// Everything it shows is read from the app model and every action goes back through it.
// Screens are made the first time their section is shown and kept, so switching sections keeps
// each screen's state and the first paint never waits for a screen that is not shown.
//
// Threads: GUI thread only.

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/shell/Section.h"
#include "app/shell/SmallViews.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace lh {

class AboutWindow;
class AppModel;
class SidebarModel;
class VolumeMissingView;

// A menu action's object name: "action" and the title's words, capitalised, without punctuation
// ("Check for App Updates…" gives "actionCheckForAppUpdates").
QString actionObjectName(const QString& title);

// The twelve rows of the keyboard-shortcuts sheet, with this platform's key names.
const std::vector<ShortcutsSheet::Row>& shortcutRows();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows the keyboard-shortcuts sheet (one at a time).
  void showShortcuts();
  // Shows the About window, making it the first time and bringing the same one back later.
  void showAbout();
  // Shows the open library's folder in the file manager.
  void openLibraryFolder();

  // "Export Diagnostics…": asks for a folder, writes the report there and shows it; a failure
  // becomes a banner.
  void exportDiagnostics();

  // The screen of the current section (null while the working layout is not shown).
  QWidget* currentScreen() const;
  AboutWindow* aboutWindow() const;

  // How "Export Diagnostics…" asks for its folder (none when cancelled) and shows the written
  // file. Tests put their own in place of the dialog and the file manager.
  std::function<std::optional<std::filesystem::path>()> chooseDiagnosticsFolder;
  std::function<void(const std::filesystem::path&)> showExportedFile;

 signals:
  // The window painted for the first time.
  void firstPainted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A screen that changes its title retitles the window while it is shown.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Files dropped on the working layout go to the app model's import routing.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildMenus();
  QWidget* buildSplitView();
  QAction* addCommand(QMenu* menu, const QString& title, const QKeySequence& keys,
                      std::function<void()> run);
  void refreshLayout();
  void refreshBanners();
  void refreshFooter();
  void refreshCommands();
  void showCurrentSection();
  void refreshTitle();
  void selectSidebarRow();
  void focusSearch();

  AppModel& model_;
  QStackedWidget* layouts_ = nullptr;
  VolumeMissingView* waiting_ = nullptr;
  QWidget* setup_ = nullptr;
  QWidget* split_ = nullptr;
  QListView* sidebar_ = nullptr;
  SidebarModel* sidebarModel_ = nullptr;
  QWidget* banners_ = nullptr;
  QVBoxLayout* bannerList_ = nullptr;
  QStackedWidget* screens_ = nullptr;
  std::map<Section, QWidget*> screenOf_;
  QLabel* libraryName_ = nullptr;
  QWidget* libraryRow_ = nullptr;
  QWidget* sharingRow_ = nullptr;
  // The commands that act on the open library, which the wizard and the drive wait lack.
  QAction* newConversation_ = nullptr;
  QAction* importFiles_ = nullptr;
  QAction* importFolder_ = nullptr;
  QAction* openLibraryFolder_ = nullptr;
  QAction* sharing_ = nullptr;
  QPointer<ShortcutsSheet> shortcuts_;
  QPointer<AboutWindow> about_;
  int settingsObserver_ = -1;
  QWidget* settingsWindow_ = nullptr;
  bool painted_ = false;
};

}  // namespace lh
