// The readiness, maintenance and backup screens on the offscreen platform, driving the real
// app model and state objects on a real temporary library: what each screen shows in its main
// states, and what its buttons start. Folder choices go through the real file dialog, answered
// the way a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/care/CareScreens.h"
#include "app/care/CareViews.h"
#include "app/shell/AppModel.h"
#include "core/storage/Checksum.h"
#include "tests/app/care/EmulatorTestSupport.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& condition) {
  return test::waitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      std::chrono::seconds(120));
}

// Answers the next file dialog that opens with `path`, as typed into it and accepted; then runs
// `afterwards` before the dialog's caller goes on.
void answerNextDialog(const fs::path& path, std::function<void()> afterwards = {}) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, path, afterwards] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    // A folder is chosen by opening it; a file by typing its name.
    if (fs::is_directory(path)) {
      dialog->setDirectory(QString::fromStdString(path.string()));
      // Nothing picked inside it: the open folder is the choice.
      for (auto* view : dialog->findChildren<QAbstractItemView*>())
        if (view->selectionModel()) view->selectionModel()->clear();
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->clear();
    } else
      dialog->selectFile(QString::fromStdString(path.string()));
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own check of the choice
    if (afterwards) afterwards();
  });
  timer->start();
}

// Every visible label's text below `root`, in one string.
QString shownText(QWidget* root) {
  QString all;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) all += label->text() + "\n";
  return all;
}

class CareViewsTest : public ::testing::Test {
 protected:
  CareViewsTest() : model(*settings, test::freePorts()) {
    model.readinessProbeURL = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
    test::makeLibrary(dir / "Library");
    model.openLibrary(dir / "Library");
  }
  const LibraryLayout& layout() { return *model.layout(); }
  template <class T>
  T* find(QWidget* view, const char* name) {
    return view->findChild<T*>(QLatin1String(name));
  }
  // A book the index records as installed, with its file as downloaded or damaged.
  void installBook(const std::string& name, const std::string& contents, const std::string& recorded) {
    test::writeFile(layout().zimFolder() / name, contents);
    InstalledArtefact artefact;
    artefact.id = "zim-" + name;
    artefact.kind = ArtefactKind::zim;
    artefact.fileName = name;
    artefact.sizeBytes = static_cast<std::int64_t>(recorded.size());
    artefact.sha256 = Checksum::sha256(recorded);
    model.database()->upsertArtefact(artefact);
  }

  test::TempDir dir;
  test::TestSettings settings;
  AppModel model;
};

TEST_F(CareViewsTest, ReadinessRunsTheDrillShowsItsResultAndActsOnItsButtons) {
  ReadinessView view(model);
  view.resize(1000, 800);
  view.show();
  auto* run = find<QPushButton>(&view, "readiness-run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->text(), "Run Drill");
  EXPECT_TRUE(run->isEnabled());
  EXPECT_FALSE(find<QPushButton>(&view, "readiness-save")->isEnabled());
  EXPECT_EQ(find<QLabel>(&view, "readiness-subtitle")->text(), "Not run yet");
  EXPECT_TRUE(shownText(&view).contains("Turn the network off first for a real test."));

  run->click();
  // While it runs: the run button waits, the progress line shows, items arrive one by one.
  EXPECT_FALSE(find<QPushButton>(&view, "readiness-run")->isEnabled());
  EXPECT_TRUE(view.findChild<QProgressBar*>());
  EXPECT_TRUE(shownText(&view).contains("Running checks…"));
  ASSERT_TRUE(eventually([&] { return !model.readinessRunning(); }));

  EXPECT_FALSE(shownText(&view).contains("Running checks…"));
  EXPECT_FALSE(shownText(&view).contains("Turn the network off first"));
  EXPECT_EQ(find<QPushButton>(&view, "readiness-run")->text(), "Run Again");
  EXPECT_TRUE(find<QPushButton>(&view, "readiness-save")->isEnabled());
  const auto& report = *model.readinessReport();
  EXPECT_EQ(find<QLabel>(&view, "readiness-headline")->text(),
            QString::fromStdString(ReadinessTexts::headline(report.overall())));
  EXPECT_EQ(find<QLabel>(&view, "readiness-counts")->text(),
            QString::fromStdString(ReadinessTexts::countLine(report)));
  for (const auto& item : report.items) {
    auto* row = view.findChild<QWidget*>(QString::fromStdString("readiness-item-" + item.id));
    ASSERT_TRUE(row) << item.id;
    EXPECT_TRUE(shownText(row).contains(QString::fromStdString(item.detail))) << item.id;
    auto* fix = view.findChild<QPushButton*>(QString::fromStdString("readiness-fix-" + item.id));
    EXPECT_EQ(fix != nullptr, ReadinessTexts::showsFix(item)) << item.id;
    if (fix) {
      EXPECT_EQ(fix->text().toStdString(), ReadinessTexts::fixTitle(*item.fix));
    }
  }

  // No backup yet: its fix takes the user to the backup screen.
  auto* backup = find<QPushButton>(&view, "readiness-fix-backup");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->text(), "Back Up Now");
  backup->click();
  EXPECT_EQ(model.section(), Section::backup);

  // The report is saved where the user chooses; a save that fails is a banner, never silence.
  answerNextDialog(dir / "drill.txt");
  find<QPushButton>(&view, "readiness-save")->click();
  EXPECT_EQ(test::readFile(dir / "drill.txt"), ReadinessTexts::reportText(report));
  EXPECT_TRUE(model.banners().empty());
  // The folder goes away (a drive pulled) between the choice and the save.
  fs::create_directories(dir / "Stick");
  answerNextDialog(dir / "Stick" / "drill.txt", [&] { fs::remove_all(dir / "Stick"); });
  find<QPushButton>(&view, "readiness-save")->click();
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners()[0].title(), "The report was not saved");
}

TEST_F(CareViewsTest, MaintenanceVerifiesFilesRebuildsTheIndexAndShowsItsHealth) {
  installBook("good.zim", "a whole book", "a whole book");
  installBook("short.zim", "a book cut", "a book cut short by a full drive");
  test::writeFile(layout().zimFolder() / "extra.zim", "a book copied in by hand");
  MaintenanceView view(model);
  view.resize(1000, 900);
  view.show();
  ASSERT_TRUE(eventually([&] {
    auto* health = find<QLabel>(&view, "maintenance-health");
    return health && health->text() == "Healthy";
  }));

  auto* verify = find<QPushButton>(&view, "maintenance-verify");
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->text(), "Verify All Files");
  verify->click();
  EXPECT_EQ(find<QPushButton>(&view, "maintenance-verify")->text(), "Verifying…");
  EXPECT_FALSE(find<QPushButton>(&view, "maintenance-verify")->isEnabled());
  EXPECT_TRUE(find<QProgressBar>(&view, "maintenance-verify-progress"));
  ASSERT_TRUE(eventually([&] { return !view.screen().verifying(); }));
  EXPECT_EQ(find<QPushButton>(&view, "maintenance-verify")->text(), "Verify All Files");
  EXPECT_FALSE(find<QProgressBar>(&view, "maintenance-verify-progress"));
  const QString shown = shownText(&view);
  EXPECT_TRUE(shown.contains(
      "short.zim: checksum differs — file is damaged, re-download or restore from backup"))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains("good.zim:"));
  EXPECT_TRUE(shown.contains("Download damaged items again"));
  EXPECT_FALSE(shown.contains("items match."));

  // Once the damaged book is whole again, everything matches.
  test::writeFile(layout().zimFolder() / "short.zim", "a book cut short by a full drive");
  find<QPushButton>(&view, "maintenance-verify")->click();
  ASSERT_TRUE(eventually([&] { return !view.screen().verifying(); }));
  EXPECT_TRUE(shownText(&view).contains("All 2 items match."));
  EXPECT_FALSE(shownText(&view).contains("Download damaged items again"));

  auto* rebuild = find<QPushButton>(&view, "maintenance-rebuild");
  ASSERT_TRUE(rebuild);
  EXPECT_EQ(rebuild->text(), "Rebuild Index");
  rebuild->click();
  EXPECT_EQ(find<QPushButton>(&view, "maintenance-rebuild")->text(), "Rebuilding…");
  EXPECT_FALSE(find<QPushButton>(&view, "maintenance-rebuild")->isEnabled());
  ASSERT_TRUE(eventually([&] { return !view.screen().rebuilding(); }));
  EXPECT_EQ(find<QLabel>(&view, "maintenance-rebuild-status")->text(),
            "Rebuilt: 3 books, 0 documents, 0 pages, 0 videos.");
  EXPECT_EQ(find<QLabel>(&view, "maintenance-health")->text(), "Healthy");
  EXPECT_TRUE(find<QPushButton>(&view, "maintenance-rebuild")->isEnabled());
  EXPECT_EQ(model.database()->zimBooks().size(), 3u);
}

TEST_F(CareViewsTest, MaintenanceSaysWhatALibraryLacksInsteadOfShowingAFailedHelper) {
  const auto restarts = [](QWidget* view) {
    int count = 0;
    for (auto* button : view->findChildren<QPushButton*>())
      if (button->text() == "Restart") ++count;
    return count;
  };
  MaintenanceView view(model);
  view.resize(1000, 900);
  view.show();
  // A library with neither a book nor a model: neither helper has anything to run, and a restart
  // could help neither.
  ASSERT_TRUE(test::waitForEvents(
      [&] { return shownText(&view).contains("No reference books installed"); }));
  EXPECT_TRUE(shownText(&view).contains("Open Library Updates and download the reference books"));
  EXPECT_TRUE(shownText(&view).contains("No model installed"));
  EXPECT_TRUE(shownText(&view).contains("Open Library Updates and download one of the models"));
  EXPECT_EQ(restarts(&view), 0);

  // With a model in the library, its helper is one that a restart can start again.
  test::writeFile(layout().modelsFolder() / "tiny.gguf", "GGUF");
  model.reloadLibrary();
  EXPECT_FALSE(shownText(&view).contains("No model installed"));
  EXPECT_EQ(find<QLabel>(&view, "maintenance-model-state")->text().toStdString(),
            model.llamaState().description());
  EXPECT_EQ(restarts(&view), 1);
  EXPECT_TRUE(find<QPushButton>(&view, "maintenance-model-restart"));

  // And so is the books' helper once a book is in the library.
  fs::copy_file(test::TestZims::fieldGuide(), layout().zimFolder() / "fieldguide.zim");
  bool synced = false;
  model.syncReferenceBooks([&] { synced = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return synced; }));
  EXPECT_FALSE(shownText(&view).contains("No reference books installed"));
  EXPECT_EQ(restarts(&view), 2);
  EXPECT_TRUE(find<QPushButton>(&view, "maintenance-books-restart"));
}

TEST_F(CareViewsTest, MaintenanceShowsTheEmulatorOnlyWhereTheHelpersNeedOneWithItsFix) {
  {
    // This computer runs its own kiwix-serve (or has none): nothing to say about an emulator.
    model.computeRosettaMissing();
    ASSERT_FALSE(model.rosettaNeeded());
    MaintenanceView view(model);
    EXPECT_FALSE(shownText(&view).contains("emulator"));
    EXPECT_FALSE(find<QWidget>(&view, "emulatorFix"));
  }
  for (const bool withPkexec : {true, false}) {
    SCOPED_TRACE(withPkexec ? "pkexec" : "no pkexec");
    test::TempDir tools;
    test::ForeignHelperComputer computer(model, tools / "PkexecDouble",
                                         withPkexec ? "installs" : "");
    MaintenanceView view(model);
    view.resize(1000, 900);
    view.show();
    EXPECT_EQ(find<QLabel>(&view, "maintenance-emulator-status")->text(),
              "Not installed — reference books cannot open");
    ASSERT_TRUE(find<QWidget>(&view, "emulatorFix"));
    if (!withPkexec) {
      // The command to run in a terminal, ready to paste.
      EXPECT_FALSE(find<QPushButton>(&view, "emulatorInstall"));
      EXPECT_EQ(find<QLabel>(&view, "emulatorCommand")->text(),
                "sudo apt-get install -y qemu-user-binfmt");
      find<QPushButton>(&view, "emulatorCopy")->click();
      EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt-get install -y qemu-user-binfmt");
      continue;
    }
    EXPECT_FALSE(find<QPushButton>(&view, "emulatorCopy"));
    auto* install = find<QPushButton>(&view, "emulatorInstall");
    EXPECT_EQ(install->text(), "Install Emulator…");
    install->click();
    EXPECT_FALSE(find<QPushButton>(&view, "emulatorInstall")->isEnabled());
    EXPECT_EQ(find<QPushButton>(&view, "emulatorInstall")->text(), "Installing…");
    ASSERT_TRUE(eventually([&] { return !model.installingRosetta(); }));
    // Installed: the section stays, says so, and offers nothing more to do.
    EXPECT_EQ(find<QLabel>(&view, "maintenance-emulator-status")->text(), "Installed");
    EXPECT_FALSE(find<QWidget>(&view, "emulatorFix"));
    EXPECT_TRUE(model.banners().empty());
  }
}

TEST_F(CareViewsTest, BackupMakesAVerifiedCopyWhereTheUserChoosesAndVerifiesItLater) {
  test::writeFile(layout().zimFolder() / "book.zim", "book");
  // No document extension: the documents service leaves it alone, so the library holds just
  // these files (and the index) while it is backed up.
  test::writeFile(layout().root() / "documents" / "plan", "plan");
  BackupView view(model);
  view.resize(1000, 800);
  view.show();
  EXPECT_EQ(find<QLabel>(&view, "backup-last")->text(), "never");
  EXPECT_FALSE(find<QLabel>(&view, "backup-location"));
  EXPECT_FALSE(find<QLabel>(&view, "backup-counts"));
  EXPECT_FALSE(find<QPushButton>(&view, "backup-cancel"));
  auto* start = find<QPushButton>(&view, "backup-start");
  EXPECT_EQ(start->text(), "Back Up Library To…");

  const fs::path drive = dir / "Drive";
  fs::create_directories(drive);
  answerNextDialog(drive);
  start->click();
  EXPECT_TRUE(view.screen().running());
  ASSERT_TRUE(eventually([&] { return !view.screen().running(); }));
  const fs::path copy = drive / BackupScreen::destinationName;
  EXPECT_EQ(test::readFile(copy / "zim" / "book.zim"), "book");
  EXPECT_EQ(find<QPushButton>(&view, "backup-start")->text(), "Back Up Library To…");
  EXPECT_FALSE(find<QPushButton>(&view, "backup-cancel"));
  EXPECT_TRUE(find<QLabel>(&view, "backup-counts")->text().startsWith("3 copied"))
      << find<QLabel>(&view, "backup-counts")->text().toStdString();
  EXPECT_TRUE(shownText(&view).contains("Backup complete and verified."));
  EXPECT_NE(find<QLabel>(&view, "backup-last")->text(), "never");
  EXPECT_EQ(find<QLabel>(&view, "backup-location")->text().toStdString(),
            fs::weakly_canonical(copy).string());

  // Verifying the copy later finds what changed on the backup drive since.
  test::writeFile(copy / "zim" / "book.zim", "boo!");
  fs::remove(copy / "documents" / "plan");
  answerNextDialog(copy);
  find<QPushButton>(&view, "backup-verify")->click();
  ASSERT_TRUE(eventually([&] { return !view.screen().running(); }));
  const QString result = find<QLabel>(&view, "backup-verify-result")->text();
  EXPECT_TRUE(result.startsWith("2 of 2 files differ or are missing: ")) << result.toStdString();
  EXPECT_TRUE(result.contains("documents/plan (missing)"));
  EXPECT_TRUE(result.contains("zim/book.zim"));
  // The backup's own report stays beside this result, which says what to do.
  EXPECT_TRUE(shownText(&view).contains("Backup complete and verified."));
  EXPECT_TRUE(shownText(&view).contains("Back up to the same folder again"));
}

TEST_F(CareViewsTest, ACancelledBackupSaysSoAndIsNotRecorded) {
  for (int i = 0; i < 300; ++i)
    test::writeFile(layout().root() / "documents" / ("d" + std::to_string(i)), std::string(4096, 'd'));
  BackupView view(model);
  view.show();
  const fs::path drive = dir / "Drive";
  fs::create_directories(drive);
  answerNextDialog(drive);
  find<QPushButton>(&view, "backup-start")->click();
  auto* cancel = find<QPushButton>(&view, "backup-cancel");
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(find<QPushButton>(&view, "backup-start")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(&view, "backup-verify")->isEnabled());
  cancel->click();
  ASSERT_TRUE(eventually([&] { return !view.screen().running(); }));
  EXPECT_TRUE(shownText(&view).contains("Cancelled"));
  EXPECT_FALSE(shownText(&view).contains("Backup complete and verified."));
  EXPECT_EQ(find<QLabel>(&view, "backup-last")->text(), "never");
  EXPECT_TRUE(find<QPushButton>(&view, "backup-start")->isEnabled());
}

}  // namespace
}  // namespace lh
