// The main window, its sidebar, banners, menus and waiting screen, the About window and the
// shared small views, on the offscreen platform.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>

#include "app/documents/DocumentsScreen.h"
#include "app/documents/ImportHoardSheet.h"
#include "app/shell/AboutWindow.h"
#include "app/shell/AppModel.h"
#include "app/shell/BannerFix.h"
#include "app/shell/GlobalSearchState.h"
#include "app/shell/Icons.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QrCode.h"
#include "app/shell/Screens.h"
#include "app/shell/Sidebar.h"
#include "app/shell/SmallViews.h"
#include "app/shell/VolumeMissingView.h"
#include "app/videos/VideosScreen.h"
#include "core/storage/AppSettings.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserDefaults.h"
#include "core/videos/Video.h"
#include "tests/app/videos/VideoScreensTestSupport.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Runs queued events (deferred deletions, queued calls) until `condition` holds.
bool settle(const std::function<bool()>& condition) {
  // processEvents() alone does not deliver deferred deletions outside a running event loop, so
  // they are sent by hand first. Without that, a view handed to deleteLater() would still be found
  // among its parent's children.
  return test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return condition();
  });
}

// Each member is built on the ones before it: the folder holds the settings file, the settings
// feed the model and the window shows the model. Destruction runs the other way, so the window is
// gone before its model. The window is made only when a test first needs it, which lets a test
// arrange the model beforehand.
class Shell : public testing::Test {
 protected:
  // 16ULL << 30 is 17,179,869,184; the suffix matters, since the shift would overflow a 32-bit
  // int. The two ports are picked as unused ones for each test and not fixed.
  Shell()
      : defaults(folder / "settings.json"),
        settings(defaults, 16ULL << 30),
        model(settings, {test::unusedPort(), test::unusedPort()}) {}

  // Opens a fresh library through the app model and marks setup as done, so the window shows
  // its working layout. False when the app model cannot open one.
  bool openLibrary() {
    const auto root = folder / "Larkspurhold Library";
    settings.setSetupCompleted(true);
    model.openLibrary(root);
    return model.libraryState() == LibraryState::ready() && model.layout().has_value();
  }

  // The first call builds and shows the window and gives the event loop one turn to lay it out.
  // Later calls return the same window, so whatever a test does to the model before the first call
  // is the window's starting state, and what it does afterwards is a change the window must
  // follow.
  MainWindow& window() {
    if (!shown) {
      shown = std::make_unique<MainWindow>(model);
      shown->show();
      QCoreApplication::processEvents();
    }
    return *shown;
  }

  // Finds a command by its object name, building the window if need be. A wrong name records a
  // failure and still returns null, because EXPECT does not leave the test.
  QAction* action(const char* name) {
    auto* found = window().findChild<QAction*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Walks the layout and not the list of children, so the result is in the order shown, with the
  // top banner at index 0. Layout items that hold no banner are skipped, and a missing column
  // gives an empty list.
  std::vector<ErrorBanner*> shownBanners() {
    std::vector<ErrorBanner*> banners;
    auto* column = window().findChild<QWidget*>("banners");
    for (int i = 0; column && i < column->layout()->count(); ++i) {
      if (auto* banner = qobject_cast<ErrorBanner*>(column->layout()->itemAt(i)->widget())) {
        banners.push_back(banner);
      }
    }
    return banners;
  }

  // Gives an empty name when no section's screen is shown, so a comparison fails cleanly where a
  // null pointer would have been followed.
  QString currentScreenName() {
    QWidget* screen = window().currentScreen();
    return screen ? screen->objectName() : QString();
  }

  test::TempDir folder;
  UserDefaults defaults;
  AppSettings settings;
  AppModel model;
  std::unique_ptr<MainWindow> shown;
};

// --- Sidebar -----------------------------------------------------------------------------------

TEST_F(Shell, SidebarListsThirteenSectionsInTwoGroupsAndNoSettings) {
  SidebarModel sidebar(model);
  std::vector<QString> titles;
  std::vector<Section> sections;
  for (int row = 0; row < sidebar.rowCount(); ++row) {
    const QModelIndex index = sidebar.index(row);
    // A row without a section is a group heading. It must not be selectable, since selecting a row
    // sets the section.
    if (const auto section = sidebar.section(index)) {
      sections.push_back(*section);
      EXPECT_TRUE(sidebar.flags(index) & Qt::ItemIsSelectable);
    } else {
      titles.push_back(index.data().toString());
      EXPECT_FALSE(sidebar.flags(index) & Qt::ItemIsSelectable) << row;
    }
  }
  EXPECT_EQ(titles, (std::vector<QString>{"Knowledge", "Manage"}));
  EXPECT_EQ(sections, (std::vector<Section>{Section::chat, Section::scenarios, Section::library,
                                            Section::documents, Section::maps, Section::videos,
                                            Section::pages, Section::sources, Section::downloads,
                                            Section::readiness, Section::backup, Section::share,
                                            Section::maintenance}));
  // Settings is a section without a row, so its index is invalid; the list then has nothing to
  // select while Settings is shown.
  EXPECT_FALSE(sidebar.indexOf(Section::settings).isValid());
  // Headings take up row numbers too: one heading and Chat come before Scenarios, which puts it at
  // row 2 although it is the second section.
  EXPECT_EQ(sidebar.index(2).data().toString(), "Scenarios");
  EXPECT_EQ(sidebar.indexOf(Section::library).data().toString(), "Reference");
}

TEST_F(Shell, SidebarMarksFollowTheHelpersAndTheDrill) {
  SidebarModel sidebar(model);
  // The marks are compared with the model's own states, whatever these are now, so the test holds
  // without starting a helper.
  EXPECT_EQ(sidebar.marks(sidebar.indexOf(Section::chat)).process, model.llamaState());
  EXPECT_EQ(sidebar.marks(sidebar.indexOf(Section::library)).process, model.kiwixState());
  // No drill has run: no mark on Readiness; the empty queue gives no badge.
  EXPECT_EQ(sidebar.marks(sidebar.indexOf(Section::readiness)).drill, std::nullopt);
  EXPECT_EQ(sidebar.marks(sidebar.indexOf(Section::downloads)).badge, 0);
  // These sections have neither a helper, a drill nor a queue behind them, so all three marks must
  // be empty.
  for (const Section plain : {Section::scenarios, Section::maps, Section::backup}) {
    const SidebarMarks marks = sidebar.marks(sidebar.indexOf(plain));
    EXPECT_FALSE(marks.process || marks.drill || marks.badge) << rawValue(plain);
  }
  EXPECT_EQ(drillLabel(ReadinessStatus::warn), "Last drill: warn");
}

TEST_F(Shell, TheDownloadsBadgeFollowsTheQueueAsItChanges) {
  SidebarModel sidebar(model);
  const QModelIndex downloads = sidebar.indexOf(Section::downloads);
  std::vector<int> told;  // the badge each time the view is told the row changed
  QObject::connect(&sidebar, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& top, const QModelIndex& bottom) {
                     // The signal names a range of rows, so a notice counts whenever the range
                     // covers the Downloads row. The badge is read inside the handler because that
                     // is the moment a view would ask for it.
                     if (top.row() <= downloads.row() && downloads.row() <= bottom.row()) {
                       told.push_back(sidebar.marks(downloads).badge);
                     }
                   });
  // The port is an unused one with no server behind it, so the item needs no network and leaves
  // the queue by itself.
  model.downloads().enqueueFile(
      "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/world.pmtiles",
      folder / "world.pmtiles", 1000, "World map");
  // The event loop has had no turn since the item was queued, so the first notice must have been
  // sent from within enqueueFile(), with the new item already counted.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), 1);
  // However the item ends, the last word the view got is the queue's count.
  ASSERT_TRUE(settle([&] { return model.downloads().activeItems() == 0; }));
  // A notice sent before the count changed would leave the last value at 1, and the badge would
  // stay on an empty queue.
  EXPECT_EQ(told.back(), 0);
}

TEST_F(Shell, SelectingARowSetsTheSectionAndShowsItsScreen) {
  ASSERT_TRUE(openLibrary());
  auto* sidebar = window().findChild<QListView*>("sidebar");
  ASSERT_NE(sidebar, nullptr);
  // The cast holds only while the view uses the sidebar model directly. With a proxy model in
  // between, indexes from indexOf() would not belong to the view's model either.
  auto* rows = static_cast<SidebarModel*>(sidebar->model());
  sidebar->selectionModel()->select(rows->indexOf(Section::maps),
                                    QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(model.section(), Section::maps);
  EXPECT_EQ(currentScreenName(), "screen-maps");
  // The choice is stored by its raw value and not by its title, because only raw values parse back
  // to a section.
  EXPECT_EQ(settings.defaults().string("lastSection"), "maps");

  // A selection of nothing (a click on empty space) keeps the section and its row.
  sidebar->selectionModel()->clearSelection();
  EXPECT_EQ(model.section(), Section::maps);
  EXPECT_EQ(currentScreenName(), "screen-maps");
  EXPECT_TRUE(sidebar->selectionModel()->isSelected(rows->indexOf(Section::maps)));
}

TEST_F(Shell, SettingsFromTheMenuLeavesNoRowSelected) {
  ASSERT_TRUE(openLibrary());
  // The section changes without a click in the list, so the list has to follow the model as well
  // as drive it. Here it must clear its selection, and clearing it must not be taken for a click
  // on empty space that brings the old row back.
  action("actionSettings")->trigger();
  EXPECT_EQ(model.section(), Section::settings);
  EXPECT_EQ(currentScreenName(), "screen-settings");
  auto* sidebar = window().findChild<QListView*>("sidebar");
  EXPECT_TRUE(sidebar->selectionModel()->selectedIndexes().isEmpty());

  // A banner's fix selects its row again.
  model.report(UserFacingError("Search index needs repair", "The index failed its check."));
  ASSERT_EQ(shownBanners().size(), 1u);
  auto* fix = shownBanners().front()->findChild<QPushButton*>("bannerFix");
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->text(), "Open Maintenance");
  fix->click();
  EXPECT_EQ(model.section(), Section::maintenance);
  EXPECT_EQ(currentScreenName(), "screen-maintenance");
  auto* rows = static_cast<SidebarModel*>(sidebar->model());
  EXPECT_TRUE(sidebar->selectionModel()->isSelected(rows->indexOf(Section::maintenance)));
  EXPECT_EQ(model.banners().size(), 1u);  // the fix does not dismiss the notice
}

// --- Menus -------------------------------------------------------------------------------------

TEST_F(Shell, NumberKeysShowTheirSections) {
  struct Case {
    const char* keys;
    Section section;
  };
  // Keys 1, 3, 5 and 7 match the place of their section in the sidebar, counted from 1. The eighth
  // section, Video Sources, has no key, so 8 and 9 go to Downloads and Readiness, the ninth and
  // tenth.
  const Case cases[] = {{"Ctrl+1", Section::chat},      {"Ctrl+3", Section::library},
                        {"Ctrl+5", Section::maps},      {"Ctrl+7", Section::pages},
                        {"Ctrl+8", Section::downloads}, {"Ctrl+9", Section::readiness},
                        {"Ctrl+0", Section::settings}};
  for (const Case& entry : cases) {
    // Every command with these keys is gathered, so that a second one bound to them fails the test
    // too and not only a missing one.
    std::vector<QAction*> bound;
    for (QAction* candidate : window().actions()) {
      if (candidate->shortcut() == QKeySequence(entry.keys)) bound.push_back(candidate);
    }
    ASSERT_EQ(bound.size(), 1u) << entry.keys;
    bound.front()->trigger();
    EXPECT_EQ(model.section(), entry.section) << entry.keys;
  }
  // Video Sources, Backup, Share on Wi-Fi and Maintenance have no key.
  for (const char* name :
       {"actionBackUpLibrary", "actionVerifyLibraryFiles", "actionShareOnWiFi"}) {
    EXPECT_TRUE(action(name)->shortcut().isEmpty()) << name;
  }
}

TEST_F(Shell, NoTwoCommandsShareKeys) {
  // Qt treats keys shared by two enabled commands of one window as ambiguous and triggers neither,
  // so a clash would silence both. Keys are compared in their portable text form.
  std::map<QString, QString> owner;
  for (QAction* command : window().actions()) {
    // Commands without keys would otherwise all meet under the same empty text and count as a
    // clash.
    if (command->shortcut().isEmpty()) continue;
    const QString keys = command->shortcut().toString();
    EXPECT_FALSE(owner.contains(keys))
        << keys.toStdString() << " on " << command->text().toStdString() << " and "
        << owner[keys].toStdString();
    owner[keys] = command->text();
  }
}

TEST_F(Shell, OnlyAppUpdatesWaitForAnUpdateFeedAndTheOtherCommandsWork) {
  EXPECT_FALSE(action("actionCheckForAppUpdates")->isEnabled());
  for (const char* name : {"actionRunOfflineDrill", "actionExportDiagnostics"}) {
    EXPECT_TRUE(action(name)->isEnabled()) << name;
  }
  // Without a library the update check only says to choose one.
  ASSERT_TRUE(action("actionCheckForLibraryUpdates")->isEnabled());
  // The command stays enabled without a library, because its notice is how the user learns what is
  // needed first.
  action("actionCheckForLibraryUpdates")->trigger();
  ASSERT_FALSE(model.banners().empty());
  EXPECT_EQ(model.banners()[0].title(), "No library");
  model.dismissBanner(model.banners()[0]);
  EXPECT_EQ(action("actionSearchEverything")->shortcut(), QKeySequence("Ctrl+K"));
  action("actionSearchEverything")->trigger();
  EXPECT_TRUE(model.globalSearch().isPresented());
  EXPECT_EQ(action("actionRunOfflineDrill")->shortcut(), QKeySequence("Ctrl+Shift+R"));
}

TEST_F(Shell, ImportFilesShowsDocumentsBeforeAskingThatScreenForItsFileImport) {
  ASSERT_TRUE(openLibrary());
  model.setSection(Section::chat);
  window();
  std::vector<Section> asked;
  // The section is noted at the moment of the request. Were the request sent before the section
  // changed, the list would hold Chat and the Documents screen would be asked while hidden.
  QObject::connect(&model.documentsScreen(), &DocumentsScreen::fileImportRequested,
                   [&] { asked.push_back(model.section()); });
  // The Documents screen opens its own chooser; the window opens none of its own.
  bool chooserOfTheWindow = false;
  // The answer is in place before the command runs, since a modal dialog would hold trigger()
  // until something closed it.
  test::ModalAnswer answer([&](QDialog& dialog) {
    chooserOfTheWindow = true;
    dialog.reject();
  });
  EXPECT_TRUE(action("actionImportFiles")->isEnabled());
  action("actionImportFiles")->trigger();
  EXPECT_EQ(asked, std::vector<Section>{Section::documents});
  EXPECT_EQ(currentScreenName(), "screen-documents");
  // One turn of the loop gives a chooser that was only queued the chance to appear before the flag
  // is read.
  QCoreApplication::processEvents();
  EXPECT_FALSE(chooserOfTheWindow);
}

// The Documents screen lives in the web engine's module; without it (here the module is never
// loaded, as when it fails to load) no screen takes the command's request, so the window's own
// chooser takes the files to the document import.
TEST_F(Shell, ImportFilesWithoutADocumentsScreenImportsThroughTheWindowsChooser) {
  ASSERT_TRUE(openLibrary());
  model.setSection(Section::chat);
  window();
  const auto picked = folder / "picked";
  test::writeFile(picked / "water.txt", "Boil water for one full minute before drinking it.");
  test::writeFile(picked / "fire.md", "# Fire\n\nKeep a fire small and watched.");
  QString instruction;
  test::ModalAnswer answer([&](QDialog& shown) {
    auto* dialog = qobject_cast<QFileDialog*>(&shown);
    // A dialog of another kind is closed at once, so the test fails on its checks and does not
    // hang in a modal loop.
    if (!dialog) return shown.reject();
    if (auto* line = dialog->findChild<QLabel*>("fileDialogInstruction"))
      instruction = line->text();
    dialog->setDirectory(QString::fromStdString(picked.string()));
    // Qt's own file dialog takes several names in its name field when each is in quotes. They are
    // looked up in the current folder, so the folder has to be set first.
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(R"("water.txt" "fire.md")");
    // accept() is a protected slot of the file dialog, so it is called by name through the
    // meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  action("actionImportFiles")->trigger();
  EXPECT_EQ(model.section(), Section::documents);
  EXPECT_EQ(instruction, "Choose PDFs, EPUBs or text files to add to your library.");
  // The import may go on after trigger() has returned, so the documents are counted only once it
  // has ended.
  ASSERT_TRUE(settle([&] { return !model.documentsScreen().importing(); }));
  EXPECT_EQ(model.documentService()->allDocuments().size(), 2u);
}

// The wizard and the drive wait have no library: the commands that act on one are off there,
// and a shortcut pressed anyway does nothing.
TEST_F(Shell, LibraryCommandsAreOffWhileTheWizardOrTheDriveWaitShows) {
  // Both cases run on one model and one window, in this order: the fresh model shows the wizard,
  // and the second case then moves the same window on to the drive wait.
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"wizard", [] {}},
      {"drive wait",
       [&] {
         // This folder is never made. A stored library path that is not there, together with setup
         // marked as done, is what leads to the drive wait instead of the wizard.
         settings.setLibraryPath((folder / "media" / "usb" / "Larkspurhold Library").string());
         settings.setSetupCompleted(true);
         bool started = false;
         model.start([&] { started = true; });
         ASSERT_TRUE(settle([&] { return started; }));
         ASSERT_EQ(model.libraryState().kind, LibraryState::Kind::volumeMissing);
       }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    window();
    testCase.arrange();
    ASSERT_EQ(window().currentScreen(), nullptr);
    // Maps is the section to compare with: a command that acted despite being off would move to
    // another one.
    model.setSection(Section::maps);
    int asked = 0;
    // The handler refers to a counter that lives for one round, so the connection is kept and cut
    // at the end of the round. A later signal would otherwise write to a variable that is gone.
    const auto request = QObject::connect(&model.documentsScreen(),
                                          &DocumentsScreen::fileImportRequested, [&] { ++asked; });
    bool chooser = false;
    test::ModalAnswer answer([&](QDialog& dialog) {
      chooser = true;
      dialog.reject();
    });
    for (const char* name : {"actionNewConversation", "actionImportFiles", "actionImportAFolder"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(action(name)->isEnabled());
      action(name)->trigger();
      QCoreApplication::processEvents();
      EXPECT_FALSE(chooser);
      EXPECT_EQ(asked, 0);
      EXPECT_FALSE(model.showImportSheet());
      EXPECT_FALSE(window().findChild<ImportHoardSheet*>());
      EXPECT_EQ(model.section(), Section::maps);
      EXPECT_TRUE(model.banners().empty());
    }
    QObject::disconnect(request);
  }
}

TEST_F(Shell, RunOfflineDrillShowsReadinessAndRunsTheDrill) {
  ASSERT_TRUE(openLibrary());
  model.setSection(Section::chat);
  window();
  action("actionRunOfflineDrill")->trigger();
  EXPECT_EQ(model.section(), Section::readiness);
  EXPECT_EQ(currentScreenName(), "screen-readiness");
  // A quick drill may already be over when this line runs, so either a running drill or a finished
  // report shows that the command started one.
  EXPECT_TRUE(model.readinessRunning() || model.readinessReport());
  ASSERT_TRUE(settle([&] { return !model.readinessRunning(); }));
  ASSERT_TRUE(model.readinessReport().has_value());
  // The finishing time is optional, so the report's presence alone would not prove that the drill
  // reached its end.
  EXPECT_TRUE(model.readinessReport()->finishedAt.has_value());
}

TEST_F(Shell, ExportDiagnosticsWritesTheReportInTheChosenFolderAndShowsIt) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> chosen;
    bool written;
  };
  // Only the "reports" folder is made. The last case chooses a folder inside it that does not
  // exist, as when a drive has been pulled out between choosing and writing.
  const Case cases[] = {
      {"cancelled", std::nullopt, false},
      {"chosen", folder / "reports", true},
      {"gone", folder / "reports" / "unplugged", false},
  };
  std::filesystem::create_directories(folder / "reports");
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> shown;
    // Both hooks stand in for the desktop: one for the folder chooser, one for showing the file.
    // They are set anew in each round because they refer to that round's variables.
    window().chooseDiagnosticsFolder = [&] { return c.chosen; };
    window().showExportedFile = [&](const std::filesystem::path& file) { shown.push_back(file); };
    action("actionExportDiagnostics")->trigger();
    if (c.written) {
      ASSERT_EQ(shown.size(), 1u) << c.name;
      EXPECT_EQ(shown.front().parent_path(), *c.chosen);
      EXPECT_NE(test::readFile(shown.front()).find("kiwix-serve"), std::string::npos);
    } else {
      EXPECT_TRUE(shown.empty()) << c.name;
    }
    // Only a folder that cannot be written to gives a notice.
    EXPECT_EQ(model.banners().size(), c.chosen && !c.written ? 1u : 0u) << c.name;
  }
  // One entry means one report from the three rounds. It also shows that the failed export did not
  // create the missing folder, which would have counted as a second entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "reports"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Shell, TheWindowTitleFollowsTheSectionShown) {
  ASSERT_TRUE(openLibrary());
  // The title needs no media engine, and GStreamer's cannot start on every test machine.
  model.videosScreen().player().setPlayerFactory(
      [] { return std::make_unique<test::FakeMediaPlayer>(); });
  // The section is set before the window exists, so the first check covers the title a new window
  // starts with; the later ones cover changes while it is open.
  model.setSection(Section::videos);
  EXPECT_EQ(window().windowTitle(), "Videos");
  Video video;
  video.id = "b0iLw4teR1x";
  video.title = "Making river water safe to drink";
  model.videosScreen().setSelected(video);
  EXPECT_EQ(window().windowTitle(), "Making river water safe to drink");

  struct Case {
    Section section;
    const char* title;
  };
  // Videos comes up again between other sections, to show that its selected video's title returns
  // with the screen and does not stick to the window when leaving it.
  const Case cases[] = {{Section::chat, "Chat"},
                        {Section::downloads, "Downloads"},
                        {Section::videos, "Making river water safe to drink"},
                        {Section::settings, "Settings"},
                        {Section::scenarios, "Scenarios"}};
  for (const Case& c : cases) {
    model.setSection(c.section);
    EXPECT_EQ(window().windowTitle(), c.title) << rawValue(c.section);
  }
  // A title the hidden Videos screen takes on stays with it.
  model.videosScreen().setSelected(std::nullopt);
  EXPECT_EQ(window().windowTitle(), "Scenarios");
}

TEST_F(Shell, HelpAndLibraryCommandsOnlyShowScreens) {
  action("actionLarkspurholdHelp")->trigger();
  EXPECT_EQ(model.section(), Section::readiness);
  action("actionShareOnWiFi")->trigger();
  EXPECT_EQ(model.section(), Section::share);
  // The command leads to the screen where sharing is started; it must not start sharing by itself.
  EXPECT_FALSE(model.isSharing());
  action("actionLicensesCredits")->trigger();
  EXPECT_EQ(model.section(), Section::settings);
  EXPECT_EQ(model.settingsTab(), SettingsTab::about);
}

TEST_F(Shell, OpenLibraryFolderNeedsAnOpenLibrary) {
  // The same command object is looked at before and after the library opens, so its enabled state
  // has to follow the model without the window being rebuilt.
  QAction* open = action("actionOpenLibraryFolderInTheFileManager");
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->isEnabled());
  ASSERT_TRUE(openLibrary());
  EXPECT_TRUE(open->isEnabled());
}

TEST_F(Shell, KeyboardShortcutsShowsTheTwelveRows) {
  action("actionKeyboardShortcuts")->trigger();
  auto* sheet = window().findChild<QDialog*>("shortcutsSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  ASSERT_EQ(shortcutRows().size(), 12u);
  EXPECT_EQ(shortcutRows()[5].first, "Ctrl+1–Ctrl+7");
  // Each row's description must appear as the whole text of some label in the sheet, so a row
  // added to the table but not shown is caught.
  for (const auto& [keys, what] : shortcutRows()) {
    EXPECT_FALSE(keys.contains(QChar(0x2318))) << keys.toStdString();  // no Command glyph
    bool shown = false;
    for (auto* label : sheet->findChildren<QLabel*>()) shown = shown || label->text() == what;
    EXPECT_TRUE(shown) << what.toStdString();
  }
  // The button is looked up by type alone, so this relies on the sheet's first button being the
  // one that closes it.
  auto* done = sheet->findChild<QPushButton*>();
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->isDefault());
  done->click();
  // Closing must delete the sheet and not just hide it, or each use of the command would leave one
  // more behind. The deletion is deferred, hence the wait.
  EXPECT_TRUE(settle([&] { return window().findChild<QDialog*>("shortcutsSheet") == nullptr; }));
}

TEST_F(Shell, ActionNamesComeFromTitles) {
  // Each word starts with a capital, "for" included, and punctuation is dropped, with a new word
  // after it: "Wi-Fi…" becomes WiFi. Tests find commands by these names, so rewording a menu title
  // changes the name to look for.
  EXPECT_EQ(actionObjectName("Check for App Updates…"), "actionCheckForAppUpdates");
  EXPECT_EQ(actionObjectName("Licenses & Credits"), "actionLicensesCredits");
  EXPECT_EQ(actionObjectName("Share on Wi-Fi…"), "actionShareOnWiFi");
}

// --- About -------------------------------------------------------------------------------------

TEST_F(Shell, AboutIsOneWindowShownAgain) {
  action("actionAboutLarkspurhold")->trigger();
  AboutWindow* first = window().aboutWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->objectName(), "aboutWindow");
  EXPECT_TRUE(first->findChild<QLabel*>("aboutVersion")->text().endsWith(" (1)"));
  EXPECT_FALSE(first->findChild<QPushButton*>("aboutCheckForUpdates")->isEnabled());

  action("actionAboutLarkspurhold")->trigger();
  // The same pointer shows that the second command raised the window that was there and did not
  // build another.
  EXPECT_EQ(window().aboutWindow(), first);

  // "Licenses & Credits" goes to the About tab of Settings and closes the window …
  first->findChild<QPushButton*>("aboutLicenses")->click();
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(model.section(), Section::settings);
  EXPECT_EQ(model.settingsTab(), SettingsTab::about);
  // … and the command brings the same window back.
  action("actionAboutLarkspurhold")->trigger();
  EXPECT_EQ(window().aboutWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(window().findChildren<AboutWindow*>().size(), 1);
}

// --- Banners -----------------------------------------------------------------------------------

TEST_F(Shell, AtMostThreeBannersNewestFirstAndDismissKeepsTheOthers) {
  ASSERT_TRUE(openLibrary());
  window();
  for (const char* title : {"First", "Second", "Third", "Fourth"}) {
    model.report(UserFacingError(title, "Something happened."));
  }
  // The titles are read afresh at each call, because a dismissed banner's widget goes away and a
  // kept pointer to it would dangle.
  auto titles = [&] {
    std::vector<std::string> shown;
    for (ErrorBanner* banner : shownBanners()) shown.push_back(banner->error().title());
    return shown;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Fourth", "Third", "Second"}));

  shownBanners()[1]->findChild<QToolButton*>("bannerDismiss")->click();
  EXPECT_TRUE(settle([&] { return titles().size() == 2; }));
  // Four were reported and the oldest dropped out; Third was then dismissed, which leaves two.
  // First does not move up into the free place: past three, a notice is gone and not merely
  // hidden.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Fourth", "Second"}));
  EXPECT_EQ(model.banners().size(), 2u);
}

// An import's summary shows with a tick when the import went through, and takes the place of
// the last summary; warnings keep their sign.
TEST_F(Shell, ASucceededOutcomeShowsATickAndReplacesTheLastOutcome) {
  ASSERT_TRUE(openLibrary());
  window();
  model.reportOutcome(UserFacingError("Import finished", "5 added."), true);
  // A plain notice stands between the two outcomes to show that only the earlier outcome is
  // replaced, while the warning stays and moves below the new summary.
  model.report(UserFacingError("Something went wrong", "A file could not be read."));
  model.reportOutcome(UserFacingError("Import finished", "3 added."), true);
  ASSERT_TRUE(settle([&] { return shownBanners().size() == 2; }));
  const auto banners = shownBanners();
  EXPECT_EQ(banners[0]->error().message(), "3 added.");
  EXPECT_EQ(banners[0]->kind(), ErrorBanner::Kind::success);
  EXPECT_TRUE(banners[0]->findChild<QLabel*>("bannerSuccessMark"));
  EXPECT_FALSE(banners[0]->findChild<QLabel*>("bannerWarningMark"));
  EXPECT_EQ(banners[1]->error().title(), "Something went wrong");
  EXPECT_EQ(banners[1]->kind(), ErrorBanner::Kind::warning);
  EXPECT_TRUE(banners[1]->findChild<QLabel*>("bannerWarningMark"));

  // An import where a file failed warns.
  model.reportOutcome(UserFacingError("Import finished", "1 added, 1 failed."), false);
  // There are two banners both before and after this outcome, so waiting for the count alone could
  // end too early; the wait looks for the new message as well.
  ASSERT_TRUE(settle([&] {
    return shownBanners().size() == 2 &&
           shownBanners()[0]->error().message() == "1 added, 1 failed.";
  }));
  EXPECT_EQ(shownBanners()[0]->kind(), ErrorBanner::Kind::warning);
}

TEST(BannerFix, TheFirstMatchingRuleWinsCaseSensitively) {
  struct Case {
    const char* title;
    std::optional<BannerFix> fix;
  };
  const BannerFix downloads{"Show Downloads", Section::downloads};
  const BannerFix maintenance{"Open Maintenance", Section::maintenance};
  // This fix has no section to show, so code that carries out a fix cannot assume there is one.
  const BannerFix libraryUpdates{"Open Library Updates", std::nullopt};
  // "Download broke the index" speaks of both a download and the index, and the download's fix
  // wins. "download failed" differs from the first title only in its capital and gets no fix.
  const Case cases[] = {
      {"Download failed", downloads},
      {"Downloads paused", downloads},
      {"Download broke the index", downloads},
      {"Search index needs repair", maintenance},
      {"The processor emulator was not installed", maintenance},
      {"No AI model installed", libraryUpdates},
      {"Index damaged", std::nullopt},
      {"download failed", std::nullopt},
      {"Not a library", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& entry : cases) EXPECT_EQ(bannerFix(entry.title), entry.fix) << entry.title;
}

TEST_F(Shell, BannerShowsItsTextsAndButtons) {
  std::vector<std::string> fixed;
  // A banner without recovery text or a fix makes no widgets for them at all, so no empty label or
  // dead button takes up room.
  ErrorBanner plain(UserFacingError("No connection", "The server did not answer."), std::nullopt,
                    [] {});
  EXPECT_EQ(plain.findChild<QLabel*>("bannerRecovery"), nullptr);
  EXPECT_EQ(plain.findChild<QPushButton*>("bannerFix"), nullptr);
  EXPECT_EQ(plain.findChild<QToolButton*>("bannerDismiss")->accessibleName(), "Dismiss notice");

  ErrorBanner withFix(UserFacingError("Download failed", "Disk full.", "Free some space."),
                      ViewAction{"Show Downloads", [&] { fixed.push_back("fix"); }}, [] {});
  // The banner has to be shown before positions are compared: its layout places the buttons only
  // then.
  withFix.show();
  auto* recovery = withFix.findChild<QLabel*>("bannerRecovery");
  ASSERT_NE(recovery, nullptr);
  EXPECT_EQ(recovery->text(), "Free some space.");
  auto* fix = withFix.findChild<QPushButton*>("bannerFix");
  auto* dismiss = withFix.findChild<QToolButton*>("bannerDismiss");
  EXPECT_LT(fix->geometry().right(), dismiss->geometry().left());
  fix->click();
  EXPECT_EQ(fixed.size(), 1u);
}

// --- Waiting screen ------------------------------------------------------------------------------

TEST_F(Shell, LocatingAFolderWithoutTheMarkerSaysNotALibrary) {
  VolumeMissingView waiting(model);
  const auto parent = folder / "drive";
  // The marker goes into the folder inside the chosen one. Choosing the parent is an easy slip,
  // and it must be answered with a notice and not by opening the folder or looking further down.
  LibraryLayout(parent / "Larkspurhold Library").createIfNeeded();
  // The library lies inside the chosen folder, but the folder itself is no library.
  waiting.chooseFolder = [&](QWidget*) { return std::optional(parent); };
  waiting.locateLibrary();
  waiting.locateLibrary();
  ASSERT_EQ(model.banners().size(), 1u);  // the same notice once
  EXPECT_EQ(model.banners().front(),
            UserFacingError("Not a library", "That folder is not an Larkspurhold library.",
                            "Choose the folder named “Larkspurhold Library”."));
  ASSERT_TRUE(settle([&] { return waiting.findChildren<ErrorBanner*>().size() == 1; }));
  const auto banners = waiting.findChildren<ErrorBanner*>();
  // The notice's title matches none of the fix rules, so the banner here has no button either.
  EXPECT_EQ(banners.front()->findChild<QPushButton*>("bannerFix"), nullptr);

  // A cancelled chooser changes nothing; a declined confirmation neither.
  waiting.chooseFolder = [](QWidget*) { return std::optional<std::filesystem::path>(); };
  waiting.locateLibrary();
  bool asked = false;
  // The comma expression notes that the question was asked and then returns false, which declines.
  waiting.confirmStartNew = [&](QWidget*) { return asked = true, false; };
  waiting.confirmNewLibrary();
  EXPECT_TRUE(asked);
  EXPECT_EQ(model.banners().size(), 1u);
}

TEST_F(Shell, WaitingScreenShowsTheLibraryPathWhileItsDriveIsAway) {
  const auto away = folder / "media" / "usb" / "Larkspurhold Library";
  settings.setLibraryPath(away.string());
  settings.setSetupCompleted(true);
  bool started = false;
  // The window is made before the model starts, so it has to change from its first view to the
  // waiting one when the state changes.
  window();
  model.start([&] { started = true; });
  settle([&] { return started; });
  ASSERT_TRUE(started);
  ASSERT_EQ(model.libraryState().kind, LibraryState::Kind::volumeMissing);
  auto* waiting = window().findChild<VolumeMissingView*>("volumeMissingView");
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_TRUE(waiting->findChild<QLabel*>("volumeMissingPath")
                  ->text()
                  .contains(QString::fromStdString(away.string())));
  EXPECT_EQ(window().currentScreen(), nullptr);
}

TEST_F(Shell, WithoutALibraryTheSetupPlaceholderShows) {
  ASSERT_TRUE(model.needsSetup());
  auto* setup = window().findChild<QWidget*>("setupView");
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->isVisible());
  // The working layout is part of the window even now, only hidden, so its visibility is what has
  // to be checked and not whether it exists.
  EXPECT_FALSE(window().findChild<QWidget*>("splitView")->isVisible());
}

// --- Screens -------------------------------------------------------------------------------------

TEST_F(Shell, EverySectionHasANamedScreen) {
  // The screens are children of this widget, which deletes them when the test ends.
  QWidget parent;
  for (const Section section : allCases<Section>) {
    QWidget* screen = screenFor(section, model, &parent);
    ASSERT_NE(screen, nullptr);
    // The name is built from the raw value; the other tests here tell by it which screen the
    // window shows.
    EXPECT_EQ(screen->objectName().toStdString(), "screen-" + std::string(rawValue(section)));
  }
}

// --- Shared small views
// ----------------------------------------------------------------------------

TEST(StatusDot, MarkAndTooltipFollowTheState) {
  using State = ManagedProcess::State;
  struct Case {
    State state;
    bool symbol;
    QColor color;
    const char* tooltip;
  };
  // A crash and a failure are each compared with the other's colour, and with a different exit
  // code and reason. This shows that they share one colour and that the details change only the
  // tooltip.
  const Case cases[] = {
      {State::crashed(1), true, statusMark(State::failed("x")).color, "Crashed (exit 1)"},
      {State::failed("no port"), true, statusMark(State::crashed(2)).color, "Failed: no port"},
      {State::stopped(), false, QColor(0x8E, 0x8E, 0x93), "Stopped"},
      {State::starting(), false, QColor(0xE6, 0xB8, 0x00), "Starting…"},
      {State::running(), false, QColor(0x34, 0xA8, 0x53), "Running"},
  };
  for (const Case& entry : cases) {
    const StatusMark mark = statusMark(entry.state);
    // Only the two kinds of trouble have a symbol; for the other states it is empty and the colour
    // alone tells them apart.
    EXPECT_EQ(!mark.symbol.empty(), entry.symbol) << entry.tooltip;
    EXPECT_EQ(mark.color, entry.color) << entry.tooltip;
    StatusDot dot(entry.state);
    EXPECT_EQ(dot.toolTip(), entry.tooltip);
    EXPECT_EQ(dot.accessibleName(), entry.tooltip);
    EXPECT_EQ(dot.size(), QSize(8, 8));
  }
  EXPECT_EQ(statusMark(State::crashed(1)).symbol, "exclamationmark.circle.fill");
  // The cases only compare the colour of a crash with that of a failure, so a wrong value used for
  // both would pass them. This pins part of it to a fixed number.
  EXPECT_EQ(statusMark(State::crashed(1)).color.red(), 0xE5);
}

TEST(Meta, DropsAbsentAndEmptyParts) {
  struct Case {
    std::vector<std::optional<std::string>> parts;
    QString text;
  };
  // Separators stand only between parts that remain: the first case drops its two leading parts
  // without leaving a dot in front, and a list with nothing left gives an empty text.
  const Case cases[] = {
      {{std::nullopt, "", "12 pages", "PDF"}, QString::fromUtf8("12 pages · PDF")},
      {{"Saved 3 May", std::nullopt, "2 MB"}, QString::fromUtf8("Saved 3 May · 2 MB")},
      {{"only"}, "only"},
      {{std::nullopt, ""}, ""},
      {{}, ""},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(metaText(entry.parts), entry.text);
    EXPECT_EQ(Meta(entry.parts).text(), entry.text);
  }
}

TEST(EmptyState, ShowsAButtonOnlyWithAnAction) {
  EmptyState plain("doc.richtext", "No documents yet", "Import some.");
  EXPECT_EQ(plain.findChild<QPushButton*>(), nullptr);
  int runs = 0;
  EmptyState withAction("doc.richtext", "No documents yet", "Import some.",
                        ViewAction{"Import Files…", [&] { ++runs; }});
  auto* button = withAction.findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Import Files…");
  button->click();
  EXPECT_EQ(runs, 1);
}

TEST(FileImage, ShowsTheImageOrNothingForFilesThatAreNoImages) {
  test::TempDir folder;
  const auto picture = folder / "thumb.png";
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  // The name ends in .png but the content is plain text, so the outcome has to come from reading
  // the file and not from its name.
  test::writeFile(folder / "notes.png", "not an image");

  FileImage view;
  int loads = 0;
  QObject::connect(&view, &FileImage::loaded, [&] { ++loads; });
  // Loading ends on a later turn of the loop. The signal comes after a failed load as well as a
  // good one, which is why the second file raises the count to 2 without giving an image.
  view.setUrl(picture);
  ASSERT_TRUE(settle([&] { return loads == 1; }));
  EXPECT_TRUE(view.hasImage());
  view.setUrl(folder / "notes.png");
  ASSERT_TRUE(settle([&] { return loads == 2; }));
  EXPECT_FALSE(view.hasImage());
  // Clearing needs no load, so the image must be gone at once, without waiting for a signal.
  view.setUrl(std::nullopt);
  EXPECT_FALSE(view.hasImage());
}

TEST(Debouncer, RunsOnlyTheLastActionAndNothingOnceCancelled) {
  Debouncer debounce(nullptr, std::chrono::milliseconds(20));
  std::vector<int> ran;
  debounce.schedule([&] { ran.push_back(1); });
  // No turn of the loop lies between the two calls, so the first action is still waiting when the
  // second takes its place. Only 2 may run.
  debounce.schedule([&] { ran.push_back(2); });
  ASSERT_TRUE(settle([&] { return !debounce.isPending(); }));
  EXPECT_EQ(ran, std::vector<int>{2});

  debounce.schedule([&] { ran.push_back(3); });
  debounce.cancel();
  // The timer is stopped, so the action can never run; give the loop a turn to be sure.
  QCoreApplication::processEvents();
  EXPECT_FALSE(debounce.isPending());
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(ChooseFiles, FilterNamesEveryExtensionInBothCases) {
  // Both spellings are listed because file name filters can be case-sensitive, and a file named
  // REPORT.PDF would then be missing from the chooser. With no extensions given, the filter lets
  // everything through and not nothing.
  EXPECT_EQ(fileFilter({"pdf", "epub"}), "Files (*.pdf *.PDF *.epub *.EPUB)");
  EXPECT_EQ(fileFilter({}), "All files (*)");
}

TEST(ChooseFiles, TheInstructionShowsInTheDialogAboveTheFilesAndTheTitleStaysShort) {
  const QString instruction =
      "Choose a folder on another drive. A folder named “Larkspurhold Library” is created inside "
      "it.";
  QFileDialog dialog(nullptr, "Back Up");
  showInstruction(dialog, instruction);
  dialog.resize(640, 480);
  dialog.show();
  // Activating the layout makes it place the widgets now, so that the positions read below are
  // final.
  dialog.layout()->activate();
  QApplication::processEvents();
  auto* label = dialog.findChild<QLabel*>("fileDialogInstruction");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), instruction);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(dialog.windowTitle(), "Back Up");
  // Above every other part of the dialog, as wide as the dialog allows.
  for (auto* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden children are skipped, since the layout gives them no place and their positions mean
    // nothing.
    if (child == label || !child->isVisible()) continue;
    // QRect's bottom() is the last row inside the rectangle, so a widget that starts right below
    // the label passes.
    EXPECT_GE(child->geometry().top(), label->geometry().bottom())
        << child->objectName().toStdString();
  }
  EXPECT_GT(label->width(), dialog.width() / 2);
}

TEST(QrCode, DrawsModulesAtTheScaleWithAQuietZone) {
  const QImage code = qrCodeImage("http://192.168.1.20:8765/", 5);
  ASSERT_FALSE(code.isNull());
  // Version 2 (25 modules) holds this address at level M; four modules of quiet zone each side.
  EXPECT_EQ(code.width(), (25 + 8) * 5);
  EXPECT_EQ(code.height(), code.width());
  const auto dark = [&](int moduleX, int moduleY) {
    // Reads the middle pixel of a module: four quiet modules come first, each module is 5 pixels
    // wide, and 2 more pixels reach its centre. Module 0 is read at pixel 22 and module 6 at pixel
    // 52.
    return code.pixel((moduleX + 4) * 5 + 2, (moduleY + 4) * 5 + 2) == qRgb(0, 0, 0);
  };
  // This pixel is the centre of the outermost quiet module, which must be white for scanners to
  // find the code.
  EXPECT_EQ(code.pixel(2, 2), qRgb(255, 255, 255));
  // The top-left finder: a dark 7×7 ring, a light ring, a dark 3×3 centre.
  EXPECT_TRUE(dark(0, 0));
  EXPECT_TRUE(dark(6, 6));
  EXPECT_FALSE(dark(1, 1));
  EXPECT_TRUE(dark(3, 3));
  // Module 7 lies in the light strip that parts the finder from the rest of the code.
  EXPECT_FALSE(dark(7, 7));
  // A scale of 0 would give an image without pixels, so the result is a null image, which a caller
  // can test for.
  EXPECT_TRUE(qrCodeImage("x", 0).isNull());
}

TEST(Icons, EverySymbolMapsToABundledGlyph) {
  for (const Section section : allCases<Section>) {
    EXPECT_TRUE(hasSymbol(systemImage(section))) << systemImage(section);
  }
  // These symbols belong to no section, so the loop above does not cover them; views ask for them
  // by name.
  for (const char* symbol : {"externaldrive", "externaldrive.badge.questionmark", "xmark",
                             "exclamationmark.triangle.fill", "exclamationmark.circle.fill", "film",
                             "magnifyingglass", "text.book.closed", "chevron.left", "chevron.right",
                             "doc.text.magnifyingglass", "textformat.size", "printer", "link"}) {
    EXPECT_TRUE(hasSymbol(symbol)) << symbol;
  }
  // A row in the table is not enough: its glyph has to be a valid SVG in the resources and has to
  // give a picture as an icon.
  for (const SymbolIcon& row : symbolTable()) {
    QSvgRenderer glyph(glyphResource(row.glyph));
    EXPECT_TRUE(glyph.isValid()) << row.symbol << " → " << row.glyph;
    EXPECT_FALSE(icon(row.symbol).pixmap(16, 16).isNull()) << row.symbol;
  }
  // An unknown symbol still gives a picture. A misspelt name therefore never shows up as a blank
  // icon, which is why the checks above ask hasSymbol() and do not rely on the pixmap.
  EXPECT_FALSE(icon("no.such.symbol").pixmap(16, 16).isNull());
  EXPECT_FALSE(appIcon().pixmap(96, 96).isNull());
}

}  // namespace
}  // namespace lh
