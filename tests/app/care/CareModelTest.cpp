// The app model's drill, fixes and diagnostics, and the logic of the three care screens, on a
// real library (no display, no helpers: the drill then reports them missing or stopped).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QThreadPool>

#include <cstdlib>

#include "app/care/CareScreens.h"
#include "core/care/RosettaStatus.h"
#include "core/documents/DocumentService.h"
#include "tests/app/care/EmulatorTestSupport.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileSizeLimit.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::waitForEvents;

struct CareApp {
  test::TempDir dir;
  test::TestSettings settings;
  AppModel model{*settings, test::freePorts()};
  CareApp(bool open = true) {
    model.readinessProbeURL = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
    if (open) {
      test::makeLibrary(dir / "Library");
      model.openLibrary(dir / "Library");
      // The opening's passes would otherwise bring the index in line with the folders while a
      // test is changing them.
      EXPECT_TRUE(test::settle());
    }
  }
};

TEST(CareAppModel, TwoQuickPressesRunOneDrillAndItsSummaryIsStored) {
  CareApp app;
  int drillsStarted = 0;
  QObject::connect(&app.model, &AppModel::readinessChanged, [&] {
    if (app.model.readinessReport() && app.model.readinessReport()->items.size() == 1 &&
        app.model.readinessRunning())
      ++drillsStarted;
  });
  app.model.runReadinessDrill();
  app.model.runReadinessDrill();
  EXPECT_TRUE(app.model.readinessRunning());
  ASSERT_TRUE(waitForEvents([&] { return !app.model.readinessRunning(); }));
  EXPECT_EQ(drillsStarted, 1);
  const auto& report = app.model.readinessReport();
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->finishedAt);
  EXPECT_GE(report->items.size(), 12u);  // a backup service is always there with a library
  const auto line = app.model.database()->string("readiness.last");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, summaryLine(*report));
  EXPECT_EQ(std::count(line->begin(), line->end(), '|'), 4);
  EXPECT_TRUE(app.model.lastDrillStatus().has_value());
}

TEST(CareAppModel, TheDrillChecksTheLibrarysDocumentFiles) {
  CareApp app;
  const auto documents = app.model.documentService();
  for (const char* name : {"water.txt", "radio.txt"}) {
    test::writeFile(app.dir / name, std::string("Notes on ") + name +
                                        " kept for the day the network is down, long enough.");
    documents->importDocument(app.dir / name);
  }
  const auto item = [&]() -> std::optional<ReadinessReport::Item> {
    app.model.runReadinessDrill();
    if (!waitForEvents([&] { return !app.model.readinessRunning(); })) return std::nullopt;
    for (const auto& each : app.model.readinessReport()->items)
      if (each.id == "documents") return each;
    return std::nullopt;
  };
  const auto allThere = item();
  ASSERT_TRUE(allThere);
  EXPECT_EQ(allThere->title, "Documents (2)");
  EXPECT_EQ(allThere->status, ReadinessReport::Status::pass);

  std::filesystem::remove(app.model.layout()->documentsFolder() / "radio.txt");
  const auto oneGone = item();
  ASSERT_TRUE(oneGone);
  EXPECT_EQ(oneGone->status, ReadinessReport::Status::fail);
  EXPECT_EQ(oneGone->detail, "1 missing: radio");
  EXPECT_EQ(oneGone->fix, "rebuild-index");
}

TEST(CareAppModel, WithoutALibraryTheDrillDoesNothing) {
  CareApp app(false);
  app.model.runReadinessDrill();
  EXPECT_FALSE(app.model.readinessRunning());
  EXPECT_FALSE(app.model.readinessReport());
}

TEST(CareAppModel, EveryFixDoesWhatItSaysAndAnUnknownOneNothing) {
  struct Case {
    std::string fix;
    std::optional<Section> section;
    std::optional<std::string> banner;
  };
  const Case cases[] = {
      {"backup", Section::backup, std::nullopt},
      {"maps", Section::maps, std::nullopt},
      {"rebuild-index", Section::maintenance, std::nullopt},
      {"verify", Section::maintenance, std::nullopt},
      {"reinstall", std::nullopt, "Components missing"},
      {"", std::nullopt, std::nullopt},
      {"format-drive", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    CareApp app;
    app.model.setSection(Section::readiness);
    app.model.perform(c.fix);
    EXPECT_EQ(app.model.section(), c.section.value_or(Section::readiness)) << c.fix;
    if (c.banner) {
      ASSERT_EQ(app.model.banners().size(), 1u) << c.fix;
      EXPECT_EQ(app.model.banners()[0].title(), *c.banner);
      EXPECT_EQ(app.model.banners()[0].recovery(), "Download Larkspurhold again and reinstall it.");
    } else {
      EXPECT_TRUE(app.model.banners().empty()) << c.fix;
    }
  }
  // "updates" runs a check the user asked for: here no update service answers, so it ends in
  // a banner and the section stays.
  const std::string unanswered =
      "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/updates/";
  ::setenv("LARKSPURHOLD_UPDATES_URL", unanswered.c_str(), 1);
  CareApp updates;
  updates.model.setSection(Section::readiness);
  updates.model.perform("updates");
  EXPECT_TRUE(updates.model.isCheckingUpdates());
  ASSERT_TRUE(waitForEvents([&] { return !updates.model.isCheckingUpdates(); }));
  ::unsetenv("LARKSPURHOLD_UPDATES_URL");
  EXPECT_EQ(updates.model.section(), Section::readiness);
  EXPECT_EQ(updates.model.banners().size(), 1u);
}

TEST(CareAppModel, TheEmulatorIsInstalledThroughPkexecOrItsCommandIsGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> pkexecOutcome;  // none: no pkexec on the PATH
    bool missingAfter;
    std::string message;   // of the banner; empty: no banner
    std::string recovery;
  };
  const std::string retry =
      "Try again while online, or run in a terminal: sudo apt-get install -y qemu-user-binfmt";
  const Case cases[] = {
      {"no pkexec", std::nullopt, true,
       "This computer has no pkexec to ask for the administrator's password, so Larkspurhold "
       "cannot install the emulator itself.",
       "While online, run in a terminal: sudo apt-get install -y qemu-user-binfmt"},
      {"installs", "installs", false, "", ""},
      {"apt-get fails", "fails", true,
       "apt-get stopped with status 100: E: Unable to locate package qemu-user-binfmt", retry},
      {"password dismissed", "dismissed", true,
       "The administrator's password was not given, so nothing was installed.", retry},
      {"nothing registered", "registers-nothing", true,
       "The package is installed, but no emulator for kiwix-serve's processor is registered yet.",
       "Restart the computer, then open Larkspurhold again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CareApp app(false);
    test::TempDir tools;
    const fs::path path = tools / "PkexecDouble";
    test::ForeignHelperComputer computer(app.model, path, c.pkexecOutcome.value_or(""));
    ASSERT_TRUE(app.model.rosettaNeeded());
    ASSERT_TRUE(app.model.rosettaMissing());
    EXPECT_EQ(AppModel::canInstallRosetta(), c.pkexecOutcome.has_value());

    std::vector<std::string> progress;
    QObject::connect(&app.model, &AppModel::rosettaChanged, [&] {
      if (app.model.installingRosetta()) progress.push_back(app.model.rosettaInstallStatus());
    });
    app.model.installRosetta();
    ASSERT_TRUE(waitForEvents([&] { return !app.model.installingRosetta(); }));
    EXPECT_EQ(app.model.rosettaMissing(), c.missingAfter);
    EXPECT_TRUE(app.model.rosettaInstallStatus().empty());
    if (c.message.empty()) {
      EXPECT_TRUE(app.model.banners().empty());
    } else {
      ASSERT_EQ(app.model.banners().size(), 1u);
      EXPECT_EQ(app.model.banners()[0].title(), "The processor emulator was not installed");
      EXPECT_EQ(app.model.banners()[0].message(), c.message);
      EXPECT_EQ(app.model.banners()[0].recovery(), c.recovery);
    }
    if (c.pkexecOutcome) {
      // The package manager runs as an argument list, never through a shell line.
      EXPECT_EQ(test::readFile(tools / "arguments"), "apt-get install -y qemu-user-binfmt\n");
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front(), "Waiting for the administrator's password…");
      EXPECT_GE(progress.size(), 2u);  // then the installer's own lines
    }
  }
}

TEST(RosettaStatus, TheInstallCommandNamesDebiansEmulatorPackage) {
  EXPECT_EQ(RosettaStatus::installArguments(),
            (std::vector<std::string>{"apt-get", "install", "-y", "qemu-user-binfmt"}));
  EXPECT_EQ(RosettaStatus::installCommandLine(), "sudo apt-get install -y qemu-user-binfmt");
}

TEST(CareAppModel, DiagnosticsAreNamedAndLaidOutAsAReport) {
  EXPECT_EQ(AppModel::diagnosticsFileName(*parseISO8601("2026-01-05T14:03:09Z")),
            "Larkspurhold-diagnostics-2026-01-05T14-03-09.txt");
  CareApp none(false);
  const auto text = none.model.diagnosticsText();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("Larkspurhold ")) << lines[0];
  EXPECT_NE(lines[0].find(" · RAM "), std::string::npos);
  EXPECT_EQ(lines[0].find("macOS"), std::string::npos);
  EXPECT_EQ(lines[1], "Library: none · state none");
  EXPECT_TRUE(lines[2].starts_with("Helpers: kiwix-serve="));
  EXPECT_EQ(text.find("READINESS"), std::string::npos);
  EXPECT_NE(text.find("\nDamaged books: \nInstalled artefacts: \n"), std::string::npos);
  EXPECT_NE(text.find("--- kiwix-serve output ---"), std::string::npos);

  CareApp app;
  InstalledArtefact artefact;
  artefact.id = "zim-guide";
  app.model.database()->upsertArtefact(artefact);
  app.model.reloadLibrary();
  ASSERT_TRUE(waitForEvents([&] { return !app.model.installed().empty(); }));
  app.model.runReadinessDrill();
  ASSERT_TRUE(waitForEvents([&] { return !app.model.readinessRunning(); }));
  const auto file = app.model.exportDiagnostics(app.dir.path());
  EXPECT_TRUE(file.filename().string().starts_with("Larkspurhold-diagnostics-"));
  const auto written = test::readFile(file);
  EXPECT_NE(written.find("Installed artefacts: zim-guide@?\n"), std::string::npos);
  EXPECT_NE(written.find("\nREADINESS ("), std::string::npos);
  EXPECT_NE(written.find("  [pass] Network state: No internet detected"), std::string::npos);
  EXPECT_THROW(app.model.exportDiagnostics(app.dir / "missing" / "folder"), std::exception);
}

TEST(ReadinessTexts, ScreenTextsFollowTheReport) {
  EXPECT_EQ(ReadinessTexts::fixTitle("restart-llm"), "Load Model");
  EXPECT_EQ(ReadinessTexts::fixTitle("install-rosetta"), "Install Emulator…");
  EXPECT_EQ(ReadinessTexts::fixTitle("other"), "Fix");
  EXPECT_EQ(ReadinessTexts::subtitle(std::nullopt), "Not run yet");
  EXPECT_EQ(ReadinessTexts::durationText(0.5), std::nullopt);
  EXPECT_EQ(ReadinessTexts::durationText(12.04), "12.0s");

  ReadinessReport report;
  EXPECT_EQ(ReadinessTexts::subtitle(report), "Last drill ");
  EXPECT_EQ(ReadinessTexts::headline(report.overall()), "Ready for an outage");
  report.items = {{"network", "Network state", ReadinessReport::Status::pass, "ok", "backup"},
                  {"ai", "AI assistant", ReadinessReport::Status::warn, "No model", "restart-llm"},
                  {"maps", "Offline maps (0)", ReadinessReport::Status::fail, "none"}};
  report.networkWasReachable = true;
  EXPECT_EQ(ReadinessTexts::countLine(report),
            "1 passed · 1 warnings · 1 failed · internet was ON during this run");
  EXPECT_FALSE(ReadinessTexts::showsFix(report.items[0]));
  EXPECT_TRUE(ReadinessTexts::showsFix(report.items[1]));
  EXPECT_FALSE(ReadinessTexts::showsFix(report.items[2]));
  EXPECT_EQ(ReadinessTexts::headline(report.overall()), "Would fail offline");
  EXPECT_EQ(ReadinessTexts::reportText(report),
            "Larkspurhold readiness report — \nOverall: FAIL\n\n[PASS] Network state\n    ok\n"
            "[WARN] AI assistant\n    No model\n[FAIL] Offline maps (0)\n    none\n");
  const auto name = ReadinessTexts::proposedFileName(std::chrono::system_clock::now());
  EXPECT_TRUE(name.starts_with("Larkspurhold readiness ")) << name;
  EXPECT_EQ(name.find('/'), std::string::npos);

  test::TempDir dir;
  ReadinessTexts::saveReport(report, dir / "report.txt");
  EXPECT_EQ(test::readFile(dir / "report.txt"), ReadinessTexts::reportText(report));
  // A failed save is an error the screen shows, never silence.
  EXPECT_THROW(ReadinessTexts::saveReport(report, dir / "no" / "such" / "report.txt"),
               UserFacingError);
}

TEST(BackupScreenTexts, CountsMismatchesAndVerificationResults) {
  BackupService::Verification seven;
  seven.compared = 40;
  for (int i = 1; i <= 7; ++i) seven.problems.push_back("f" + std::to_string(i));
  EXPECT_EQ(BackupScreen::verificationText(seven),
            "7 of 40 files differ or are missing: f1, f2, f3, f4, f5");
  // Missing copies are among the files looked at.
  EXPECT_EQ(BackupScreen::verificationText({1, {"a (missing)", "b"}, std::nullopt}),
            "2 of 2 files differ or are missing: a (missing), b");
  EXPECT_EQ(BackupScreen::verificationText({12, {}, std::nullopt}),
            "Verified 12 files — all match the library.");
  // A library that could not be read is never "all match".
  const auto unreadable = BackupScreen::verificationText({0, {}, BackupService::libraryUnreadable});
  EXPECT_EQ(unreadable.find("all match"), std::string::npos);
  EXPECT_TRUE(unreadable.starts_with("Could not read the library folder."));
}

TEST(BackupScreenTexts, ABackupRunFromTheScreenEndsVerified) {
  CareApp app;
  test::writeFile(app.model.layout()->zimFolder() / "book.zim", "book");
  BackupScreen screen(app.model);
  EXPECT_EQ(screen.lastBackupText(), "never");
  EXPECT_EQ(screen.backupButtonTitle(), "Back Up Library To…");
  const auto generation = app.model.libraryGeneration();
  screen.backUp(app.dir / "Drive");
  EXPECT_TRUE(screen.running());
  EXPECT_EQ(screen.backupButtonTitle(), "Backing Up…");
  EXPECT_FALSE(screen.canStart());
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  EXPECT_TRUE(screen.report().finished);
  EXPECT_TRUE(screen.showsSuccess()) << screen.report().error.value_or("");
  EXPECT_EQ(screen.countsLine().substr(0, 9), "2 copied ");
  EXPECT_NE(screen.lastBackupText(), "never");
  EXPECT_EQ(screen.locationText(), fs::weakly_canonical(app.dir / "Drive" / "Larkspurhold Library").string());
  EXPECT_EQ(app.model.libraryGeneration(), generation + 1);

  // Verifying the backup keeps the backup's report on show, during the check and after it.
  const BackupService::Report backedUp = screen.report();
  screen.verify(app.dir / "Drive" / "Larkspurhold Library");
  EXPECT_EQ(screen.verifyResult(), "Verifying…");
  EXPECT_EQ(screen.report(), backedUp);
  EXPECT_TRUE(screen.showsProgress());
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  EXPECT_EQ(screen.verifyResult(), "Verified 1 files — all match the library.");
  EXPECT_EQ(screen.report(), backedUp);
  EXPECT_TRUE(screen.showsSuccess());
}

// A file the backup's drive cannot keep was listed by the verification as "(missing)", with the
// advice to back up to the same folder again, which would leave it out again. The verification
// now says it was left out, in the backup's words, and gives no such advice. This process's
// limit on file size stands in for the drive's largest file (FAT32's 4 GiB).
TEST(BackupScreenTexts, AVerificationTellsWhatTheDriveCannotKeepWithoutAdvisingAnotherBackup) {
  CareApp app;
  const fs::path big = app.model.layout()->zimFolder() / "big.zim";
  test::writeFile(big, "");
  fs::resize_file(big, 2 << 20);
  test::writeFile(app.model.layout()->zimFolder() / "book.zim", "book");
  BackupScreen screen(app.model);
  const test::FileSizeLimit limit(1 << 20);
  screen.backUp(app.dir / "Drive");
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  ASSERT_EQ(screen.report().error, std::nullopt);
  ASSERT_EQ(screen.report().problems.size(), 1u);
  const std::string problem = screen.report().problems.front();
  EXPECT_TRUE(problem.starts_with("zim/big.zim: ")) << problem;

  screen.verify(app.dir / "Drive" / BackupScreen::destinationName);
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  EXPECT_EQ(screen.verifyResult(),
            "Verified 1 files — all match the library.\n1 problem left a "
            "file out of this backup:\n" +
                problem);
  EXPECT_FALSE(screen.verifyAllMatches());
  EXPECT_FALSE(screen.verifyAdvisesBackingUpAgain());

  // A copy that went missing since is still one to back up again.
  fs::remove(app.dir / "Drive" / BackupScreen::destinationName / "zim" / "book.zim");
  screen.verify(app.dir / "Drive" / BackupScreen::destinationName);
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  EXPECT_TRUE(screen.verifyResult()->starts_with(
      "1 of 1 files differ or are missing: zim/book.zim (missing)\n1 problem left"))
      << *screen.verifyResult();
  EXPECT_TRUE(screen.verifyAdvisesBackingUpAgain());
}

TEST(BackupScreenTexts, AVerificationStartedAsTheBackupEndsKeepsTheBackupsReport) {
  CareApp app;
  // Enough files that the backup hands its progress over more than once.
  for (int i = 0; i < 200; ++i)
    test::writeFile(app.model.layout()->documentsFolder() / ("d" + std::to_string(i)),
                    std::string(4096, 'd'));
  const fs::path copy = app.dir / "Drive" / BackupScreen::destinationName;
  BackupScreen screen(app.model);
  std::optional<BackupService::Report> backedUp;
  std::vector<BackupService::Report> shownWhileVerifying;
  QObject::connect(&screen, &BackupScreen::changed, [&] {
    if (backedUp) {
      shownWhileVerifying.push_back(screen.report());
    } else if (!screen.running() && screen.report().finished) {
      backedUp = screen.report();
      // The user presses "Verify an Existing Backup…" the moment the backup has ended.
      screen.verify(copy);
    }
  });
  screen.backUp(app.dir / "Drive");
  // The GUI thread is busy elsewhere while the whole backup runs (a loaded machine): the
  // backup's last progress and its end are both waiting when it looks at its events again.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
  ASSERT_TRUE(waitForEvents([&] { return backedUp && !screen.running(); }));
  ASSERT_TRUE(backedUp->finished);
  EXPECT_EQ(screen.verifyResult(), "Verified 200 files — all match the library.");
  ASSERT_FALSE(shownWhileVerifying.empty());
  for (const auto& shown : shownWhileVerifying)
    EXPECT_TRUE(shown == *backedUp) << "a report of the backup's progress, at " << shown.current;
  EXPECT_EQ(screen.report(), *backedUp);
  EXPECT_TRUE(screen.showsSuccess());
}

// A file the drive cannot take is listed with the drive's rule, and the backup is neither shown
// as complete nor recorded. The cap on file size this process is given stands in for FAT32's.
TEST(BackupScreenTexts, FilesTheDriveCouldNotTakeAreListedAndTheBackupIsNotComplete) {
  CareApp app;
  const auto big = app.model.layout()->zimFolder() / "big.zim";
  test::writeFile(big, "");
  fs::resize_file(big, 3'000'000);  // sparse
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 2'000'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  BackupScreen screen(app.model);
  screen.backUp(app.dir / "Drive");
  ASSERT_TRUE(waitForEvents([&] { return !screen.running(); }));
  EXPECT_EQ(screen.report().error, std::nullopt);
  EXPECT_EQ(
      screen.problemText(),
      "1 problem left a file out of this backup:\nzim/big.zim: This drive cannot hold files "
      "over 2 MB. Back up to a drive that holds larger files.");
  EXPECT_FALSE(screen.showsSuccess());
  EXPECT_EQ(screen.lastBackupText(), "never");
}

TEST(MaintenanceScreenTexts, VerifyRebuildAndHealth) {
  EXPECT_EQ(MaintenanceScreen::rebuildSummary({2, 0, 3, 1, {}}),
            "Rebuilt: 2 books, 0 documents, 3 pages, 1 videos.");
  // A rebuild that went on past files it could not read says what it rebuilt; those files have
  // lines of their own. One that an error stopped says so instead of counts it never finished.
  EXPECT_EQ(MaintenanceScreen::rebuildSummary({1, 2, 0, 0, {"broken.pdf: not a PDF"}}),
            "Rebuilt: 1 books, 2 documents, 0 pages, 0 videos.");
  EXPECT_EQ(MaintenanceScreen::rebuildSummary({.books = 1, .stoppedBy = "database is locked"}),
            "Problems: database is locked");
  CareApp app;
  MaintenanceScreen screen(app.model);
  EXPECT_EQ(screen.healthText(), std::nullopt);
  screen.checkIntegrity();
  ASSERT_TRUE(waitForEvents([&] { return screen.healthText().has_value(); }));
  EXPECT_EQ(screen.healthText(), "Healthy");
  screen.verifyAll();
  EXPECT_EQ(screen.verifyButtonTitle(), "Verifying…");
  ASSERT_TRUE(waitForEvents([&] { return !screen.verifying(); }));
  EXPECT_EQ(screen.verifySuccessText(), "All 0 items match.");
  screen.rebuildIndex();
  EXPECT_EQ(screen.rebuildStatus(), "Starting…");
  ASSERT_TRUE(waitForEvents([&] { return !screen.rebuilding(); }));
  EXPECT_EQ(screen.rebuildStatus(), "Rebuilt: 0 books, 0 documents, 0 pages, 0 videos.");

  CareApp none(false);
  MaintenanceScreen idle(none.model);
  EXPECT_FALSE(idle.canVerify());
  EXPECT_FALSE(idle.canRebuild());
}

// Another program holds the index's write lock past the wait: the rebuild cannot begin, and the
// screen says what stopped it rather than counts that read as an empty library.
TEST(MaintenanceScreenTexts, ARebuildAnErrorStoppedShowsTheProblemAndNoCounts) {
  CareApp app;
  SQLiteDatabase other(app.model.layout()->databaseURL().string());
  other.execute("BEGIN IMMEDIATE");
  MaintenanceScreen screen(app.model);
  screen.rebuildIndex();
  ASSERT_TRUE(waitForEvents([&] { return !screen.rebuilding(); }));
  other.execute("ROLLBACK");
  ASSERT_TRUE(screen.rebuildStatus());
  EXPECT_TRUE(screen.rebuildStatus()->starts_with("Problems: ")) << *screen.rebuildStatus();
  EXPECT_NE(screen.rebuildStatus()->find("locked"), std::string::npos) << *screen.rebuildStatus();
  // The one problem is in the status line, not repeated below it.
  EXPECT_TRUE(screen.rebuildProblemLines().empty());
  EXPECT_TRUE(screen.canRebuild());
}

TEST(MaintenanceScreenTexts, ARebuildShowsItsCountsThenAFewOfTheDocumentsItCouldNotRead) {
  const struct {
    int broken;
    std::size_t lines;
    std::optional<std::string> more;
  } cases[] = {{3, 3, std::nullopt}, {5, 3, "and 2 more"}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.broken);
    CareApp app;
    const auto documents = app.model.layout()->documentsFolder();
    test::writeFile(documents / "water.txt",
                    "Boil water for one full minute before drinking it, and longer at altitude.");
    for (int i = 0; i < testCase.broken; ++i)
      test::writeFile(documents / ("broken" + std::to_string(i) + ".pdf"),
                      "<html>not a PDF at all</html>");
    // The passes that opening the library started are over, so the rebuild alone indexes.
    ASSERT_TRUE(test::settle());
    MaintenanceScreen screen(app.model);
    screen.rebuildIndex();
    ASSERT_TRUE(waitForEvents([&] { return !screen.rebuilding(); }));
    EXPECT_EQ(screen.rebuildStatus(), "Rebuilt: 0 books, 1 documents, 0 pages, 0 videos.");
    const auto lines = screen.rebuildProblemLines();
    EXPECT_EQ(lines.size(), testCase.lines);
    for (const auto& line : lines) {
      EXPECT_TRUE(line.starts_with("broken")) << line;
      EXPECT_NE(line.find(".pdf: "), std::string::npos) << line;
      EXPECT_NE(line.find("could not be opened as a PDF"), std::string::npos) << line;
    }
    EXPECT_EQ(screen.moreRebuildProblems(), testCase.more);
    // The readable file is indexed all the same.
    const auto indexed = app.model.documentService()->allDocuments();
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_EQ(indexed[0].fileName, "water.txt");
  }
}

}  // namespace
}  // namespace lh
