// The installed tree and the Debian package, checked as a user's machine would meet them: the
// tree is installed into a fresh prefix (with DESTDIR), copied elsewhere and run from there on
// the demo library with nothing from the source tree; the package is built with
// scripts/package.sh, unpacked and checked with Debian's own tools.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/Updater.h"
#include "core/documents/DocumentService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string appId = "com.larkspurhold.Larkspurhold";

fs::path buildFolder() { return test::testBinaryDir().parent_path(); }
fs::path sourceFolder() { return test::fixturesDir().parent_path().parent_path(); }

struct CommandRun {
  int exitCode = -1;
  std::string output{};  // standard output and error together
};

// Runs `arguments` to its end (the limit only ends a run that hangs).
CommandRun run(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               std::chrono::milliseconds limit = 900s) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(arguments.first(), arguments.mid(1));
  if (!process.waitForFinished(static_cast<int>(limit.count()))) {
    process.kill();
    process.waitForFinished();
    return {-1, "did not finish: " + process.readAll().toStdString()};
  }
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return {code, process.readAll().toStdString()};
}

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// `cmake --install` of this build into DESTDIR `stage` under `prefix`.
CommandRun install(const fs::path& stage, const std::string& prefix,
                   QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
  environment.insert("DESTDIR", q(stage));
  return run({"cmake", "--install", q(buildFolder()), "--prefix", QString::fromStdString(prefix)},
             environment);
}

// What every installed tree holds, below its prefix (a package's is "usr").
void expectCompleteTree(const fs::path& prefix) {
  const char* files[] = {
      "bin/larkspurhold",
      "lib/larkspurhold/libLarkspurholdWeb.so",
      "lib/larkspurhold/libLarkspurholdMedia.so",
      "lib/larkspurhold/libLarkspurholdPrint.so",
      "lib/larkspurhold/libLarkspurholdLocation.so",
      "libexec/larkspurhold/lh-launch",
      "libexec/larkspurhold/lh-pdf-text",
      "libexec/larkspurhold/llama-server",
      "share/larkspurhold/web/map.html",
      "share/larkspurhold/web/maplibre-gl.js",
      "share/larkspurhold/scenarios.json",
      "share/larkspurhold/icons/larkspurhold.svg",
      "share/larkspurhold/bin/VERSIONS.txt",
      "share/man/man1/larkspurhold.1.gz",
  };
  for (const char* file : files) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  for (const auto& file : {"share/applications/" + appId + ".desktop",
                           "share/icons/hicolor/scalable/apps/" + appId + ".svg",
                           "share/metainfo/" + appId + ".metainfo.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string versions = test::readFile(prefix / "share/larkspurhold/bin/VERSIONS.txt");
  for (const char* helper : {"kiwix-serve ", "yt-dlp ", "ffmpeg ", "llama-server "}) {
    EXPECT_NE(versions.find(helper), std::string::npos) << helper << " in\n" << versions;
  }
  const CommandRun dynamic = run({"readelf", "-d", q(prefix / "bin/larkspurhold")});
  EXPECT_NE(dynamic.output.find("[$ORIGIN/../lib/larkspurhold]"), std::string::npos)
      << dynamic.output;
}

// Every ELF file installed under `prefix`: the program, its modules, its own small programs and
// the carried llama-server.
std::vector<fs::path> installedPrograms(const fs::path& prefix) {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    char magic[4] = {};
    if (file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "\x7f" "ELF") {
      programs.push_back(entry.path());
    }
  }
  return programs;
}

// Every program installed under `prefix` holds no path of the build tree, of the source tree's
// resources or of the folder llama-server was built in, in the data it loads: nothing installed
// runs or loads anything from a build folder, wherever that folder lies, and the package does
// not depend on where it was built. (Debug information, which an unstripped install carries,
// names the build folder but is never loaded; the package strips it.)
void expectNoBuildTreePath(const fs::path& prefix) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The sanitizers keep the names of the files they instrument in the data, for their reports;
  // such a build is never installed for use.
  return;
#endif
#endif
  const std::vector<fs::path> files = installedPrograms(prefix);
  for (const char* program : {"bin/larkspurhold", "libexec/larkspurhold/llama-server"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), prefix / program), files.end()) << program;
  }
  // scripts/fetch_binaries.sh builds llama-server in ~/.cache/larkspurhold/llama-server/ (or
  // under XDG_CACHE_HOME, which this test's own environment replaces).
  const std::string paths[] = {buildFolder().string(), (sourceFolder() / "resources").string(),
                               "/larkspurhold/llama-server/"};
  for (const fs::path& file : files) {
    const CommandRun found = run({"strings", "-d", q(file)});
    ASSERT_EQ(found.exitCode, 0) << file << ": " << found.output;
    for (const std::string& path : paths) {
      const auto at = found.output.find(path);
      EXPECT_EQ(at, std::string::npos)
          << file << " holds " << found.output.substr(at, found.output.find('\n', at) - at);
    }
  }
}

TEST(InstalledTree, HoldsNoPathOfTheBuildTree) {
  test::TempDir dir;
  const CommandRun installed = install(dir / "stage", "/usr");
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  expectNoBuildTreePath(dir / "stage/usr");
  // The program run from the build folder still knows it: that is what it runs from.
  const CommandRun built = run({"strings", "-d", q(buildFolder() / "app/larkspurhold")});
  EXPECT_NE(built.output.find(buildFolder().string()), std::string::npos);
}

TEST(InstalledTree, ACopiedPrefixRunsTheDemoLibraryWithNothingFromTheSourceTree) {
  // The app listens on its own fixed ports: in a network of the test's own, no other run of
  // it holds them, and nothing reaches outside.
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) FAIL() << *why;
  test::TempDir dir;
  // A prefix with spaces, installed, then moved: nothing may depend on where it was made.
  const std::string prefix = "/opt/Lark Spur";
  const CommandRun installed = install(dir / "stage", prefix);
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  const fs::path moved = dir / "moved copy" / "Lark Spur";
  fs::create_directories(moved.parent_path());
  ASSERT_EQ(run({"cp", "-a", q(dir / "stage/opt/Lark Spur"), q(moved)}).exitCode, 0);
  expectCompleteTree(moved);

  // The carried model server runs from libexec, with what lies beside it.
  const CommandRun llama = run({q(moved / "libexec/larkspurhold/llama-server"), "--version"});
  EXPECT_EQ(llama.exitCode, 0) << llama.output;

  const fs::path demo = dir / "demo";
  const CommandRun made =
      run({q(buildFolder() / "scripts/demo/lh_make_demo_library"), "--root", q(demo)});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  auto environment = QProcessEnvironment::systemEnvironment();
  environment.remove("LARKSPURHOLD_BIN_DIR");
  environment.insert("XDG_CONFIG_HOME", q(demo / "config"));
  environment.insert("XDG_DATA_HOME", q(demo / "data"));
  environment.insert("XDG_CACHE_HOME", q(demo / "cache"));
  // The web engine draws only with an OpenGL context, which the offscreen platform cannot
  // give it: the app runs on a virtual display, as scripts/screenshots.sh runs it.
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) {
    GTEST_SKIP() << "xvfb-run is missing (the Debian packages xvfb and xauth)";
  }
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-gpu-blocklist");
  environment.insert("LARKSPURHOLD_SCREENSHOT_TOUR", q(dir / "shots"));
  // The books served by kiwix-serve, the field guide's article on bleeding in the reader, the
  // shipped scenario cards, the map page from the installed web folder, and what the installed
  // modules bring when first used: a PDF page (once the documents are indexed and found), a
  // playing video, the share screen's QR code.
  environment.insert("LARKSPURHOLD_SCREENSHOT_TOUR_STATES",
                     "library-open,books-served,reader-article,scenarios-card,maps-screen,"
                     "documents-subject-filter,documents-hits,documents-pdf-page-47,"
                     "videos-player-playing,share-on");
  const CommandRun app =
      run({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", q(moved / "bin/larkspurhold")},
          environment, 600s);
  EXPECT_EQ(app.exitCode, 0) << app.output;
  for (const char* state : {"reader-article", "scenarios-card", "maps-screen",
                            "documents-pdf-page-47", "videos-player-playing", "share-on"}) {
    EXPECT_NE(app.output.find(std::string("wrote ") + state + ".png"), std::string::npos)
        << state << " in\n"
        << app.output;
  }
  EXPECT_EQ(app.output.find("tour: skipped"), std::string::npos) << app.output;
}

// The README tells a newcomer what the demo library's Documents hold: three documents, each
// filed under the subject it treats; nothing else may turn up there.
TEST(DemoLibrary, HoldsTheThreeDocumentsTheReadmeNamesUnderTheirSubjects) {
  test::TempDir dir;
  const CommandRun made =
      run({q(buildFolder() / "scripts/demo/lh_make_demo_library"), "--root", q(dir / "demo")});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const LibraryLayout layout(dir / "demo/library");
  const DocumentService documents(layout, std::make_shared<IndexDatabase>(layout.databaseURL()));
  const std::map<std::string, Subject> treats = {
      {"water-treatment-manual.pdf", Subject::water},
      {"radio-handbook.epub", Subject::communications},
      {"first_aid_notes.txt", Subject::medical},
  };
  std::map<std::string, std::optional<Subject>> filed;
  for (const auto& document : documents.allDocuments()) filed[document.fileName] = document.subject;
  std::map<std::string, std::optional<Subject>> expected(treats.begin(), treats.end());
  EXPECT_EQ(filed, expected);
}

// What only later screens need is loaded by the modules on first use: the program itself links
// none of it, so none of it is loaded, relocated and initialised before the first paint.
TEST(InstalledTree, TheProgramLinksNoneOfWhatItsModulesLoadOnFirstUse) {
  const CommandRun linked = run({"ldd", q(buildFolder() / "app/larkspurhold")});
  ASSERT_EQ(linked.exitCode, 0) << linked.output;
  for (const char* library :
       {"libQt6WebEngineCore.", "libQt6Multimedia.", "libQt6MultimediaWidgets.", "libQt6Pdf.",
        "libQt6PdfWidgets.", "libQt6PrintSupport.", "libQt6Positioning.", "libqrencode.",
        "libcurl.", "libarchive.", "libxml2.", "libpoppler"}) {
    EXPECT_EQ(linked.output.find(library), std::string::npos) << library << " in\n"
                                                              << linked.output;
  }
  // An empty entry in its library search path would make the loader look in the current folder.
  const CommandRun dynamic = run({"readelf", "-d", q(buildFolder() / "app/larkspurhold")});
  ASSERT_EQ(dynamic.exitCode, 0) << dynamic.output;
  std::size_t at = 0;
  while ((at = dynamic.output.find("path: [", at)) != std::string::npos) {
    const std::size_t start = at + 7;
    const std::string entries =
        dynamic.output.substr(start, dynamic.output.find(']', start) - start);
    EXPECT_FALSE(entries.empty() || entries.front() == ':' || entries.back() == ':' ||
                 entries.find("::") != std::string::npos)
        << "empty search path entry in [" << entries << "]";
    at = start;
  }
}

TEST(InstalledTree, AMissingHelperStopsTheInstallBeforeAnythingIsWritten) {
  test::TempDir dir;
  // A helper folder whose versions list has no llama-server, and no llama-server in it.
  test::writeFile(dir / "helpers/VERSIONS.txt",
                  "kiwix-serve 3.4.0 (Debian kiwix-tools)\nyt-dlp 2023 (Debian yt-dlp)\n"
                  "ffmpeg 5.1 (Debian ffmpeg)\n");
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LARKSPURHOLD_BIN_DIR", q(dir / "helpers"));
  const CommandRun installed = install(dir / "stage", "/usr", environment);
  EXPECT_NE(installed.exitCode, 0);
  EXPECT_NE(installed.output.find("the helper program llama-server is missing"), std::string::npos)
      << installed.output;
  EXPECT_FALSE(fs::exists(dir / "stage"));
}

TEST(InstalledTree, AReadOnlyDestinationIsNamedAndLeftEmpty) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  test::TempDir dir;
  const fs::path destination = dir / "read-only";
  if (const auto why = test::mountTmpfs(destination)) GTEST_SKIP() << *why;
  if (::mount(nullptr, destination.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "the tmpfs could not be made read-only here";
  }
  const CommandRun installed = install(destination, "/usr");
  EXPECT_NE(installed.exitCode, 0);
  // CMake wraps a message's lines wherever the path, long or short, leaves the words.
  std::string words;
  for (const char c : installed.output) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  EXPECT_NE(words.find("larkspurhold: cannot install into"), std::string::npos) << installed.output;
  EXPECT_NE(words.find("the folder cannot be written"), std::string::npos) << installed.output;
  EXPECT_TRUE(fs::is_empty(destination));
}

// Whether this build's programs carry Debian's hardening flags (a sanitized one's do not).
#ifdef LH_TEST_HARDENED_BUILD
constexpr bool hardenedBuild = true;
#else
constexpr bool hardenedBuild = false;
#endif

// Lintian finds neither an error nor a warning in `deb`, nor a program built without Debian's
// hardening flags, but for what the package overrides with its reason (lintian shows an
// override's comment as the "N:" lines before it). Lintian tells a fortified program by the
// checking variants of glibc's functions it calls, among the calls glibc can check at all.
// Lintian's hardening notes count only for a hardened build.
void expectLintianClean(const fs::path& deb) {
  const CommandRun lintian =
      run({"lintian", "--display-info", "--show-overrides", "--fail-on", "none", q(deb)});
  EXPECT_EQ(lintian.exitCode, 0) << lintian.output;
  std::string found;
  QString previous;
  for (const QString& line : QString::fromStdString(lintian.output).split('\n')) {
    if (line.startsWith("E: ") || line.startsWith("W: ") ||
        (hardenedBuild && line.startsWith("I: ") && line.contains(": hardening-"))) {
      found += line.toStdString() + "\n";
    }
    if (line.startsWith("O: ") && !previous.startsWith("N: ")) {
      found += "no reason given: " + line.toStdString() + "\n";
    }
    previous = line;
  }
  EXPECT_EQ(found, "") << lintian.output;
}

// Every program under `prefix` is built with Debian's hardening flags: position-independent,
// with its relocations read-only before it runs (full RELRO with immediate binding) and a stack
// protector (the fortified calls are lintian's to check); nothing to check in a build without
// the flags.
void expectHardened(const fs::path& prefix) {
  if (!hardenedBuild) return;
  for (const fs::path& file : installedPrograms(prefix)) {
    const CommandRun elf = run({"readelf", "-W", "--file-header", "--program-headers", "--dynamic",
                                "--dyn-syms", q(file)});
    ASSERT_EQ(elf.exitCode, 0) << file << ": " << elf.output;
    const std::string& out = elf.output;
    const auto type = out.find("Type:");
    EXPECT_NE(out.substr(type, out.find('\n', type) - type).find("DYN"), std::string::npos)
        << file << " is not position-independent";
    EXPECT_NE(out.find("GNU_RELRO"), std::string::npos) << file << " has no RELRO segment";
    EXPECT_NE(out.find("BIND_NOW"), std::string::npos) << file << " is not bound at load time";
    EXPECT_NE(out.find("__stack_chk_fail@"), std::string::npos) << file << " has no stack protector";
  }
}

// Unpacks `deb` into `into` and checks the tree, the desktop entry and the AppStream file
// with Debian's tools and lintian, and that every program in it is hardened. Returns the
// control fields.
std::string checkPackage(const fs::path& deb, const fs::path& into) {
  const CommandRun unpacked = run({"dpkg-deb", "-x", q(deb), q(into)});
  EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
  expectCompleteTree(into / "usr");
  const CommandRun desktop =
      run({"desktop-file-validate", q(into / ("usr/share/applications/" + appId + ".desktop"))});
  EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
  EXPECT_EQ(desktop.output.find("error:"), std::string::npos) << desktop.output;
  const CommandRun metainfo = run({"appstreamcli", "validate", "--no-net",
                                   q(into / ("usr/share/metainfo/" + appId + ".metainfo.xml"))});
  EXPECT_EQ(metainfo.exitCode, 0) << metainfo.output;
  expectLintianClean(deb);
  expectHardened(into / "usr");
  // The modules in /usr/lib/larkspurhold are found through the program's own search path, never
  // through the loader's cache: nothing the package runs calls ldconfig.
  const CommandRun control = run({"dpkg-deb", "--control", q(deb), q(into / "DEBIAN")});
  EXPECT_EQ(control.exitCode, 0) << control.output;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    if (!fs::exists(into / "DEBIAN" / script)) continue;
    EXPECT_EQ(test::readFile(into / "DEBIAN" / script).find("ldconfig"), std::string::npos)
        << script;
  }
  return run({"dpkg-deb", "-f", q(deb)}).output;
}

// scripts/package.sh with `options` on this build; the package it wrote, or an empty path.
// Packages made with a test's settings go to a folder of the test's, never in place of the
// build's own package.
fs::path package(std::string& output, const QStringList& options = {}) {
  const CommandRun packaged = run(QStringList{q(sourceFolder() / "scripts/package.sh")} + options +
                                  QStringList{q(buildFolder())});
  output = packaged.output;
  if (packaged.exitCode != 0) return {};
  // Its last line names the package.
  std::string lines = packaged.output;
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines.substr(lines.rfind('\n') + 1);
}

const std::string settingsFile = "usr/share/larkspurhold/" + std::string(Updater::settingsFileName);

TEST(DebianPackage, CarriesTheTreeAndDependsOnTheDebianHelpers) {
  std::string output;
  const fs::path deb = package(output);
  ASSERT_TRUE(fs::is_regular_file(deb)) << output;
  EXPECT_EQ(deb.parent_path(), buildFolder());
  test::TempDir dir;
  const std::string control = checkPackage(deb, dir / "root");
  expectNoBuildTreePath(dir / "root/usr");
  // The modules' libraries (Qt Multimedia, Qt Pdf) and libqrencode, which the app opens itself,
  // are dependencies although the program does not link them.
  for (const char* dependency :
       {"kiwix-tools", "yt-dlp", "ffmpeg", "fonts-noto-color-emoji", "libqt6webenginecore6",
        "libqt6multimedia6", "libqt6pdf6", "libqrencode4", "libc6"}) {
    EXPECT_NE(control.find(dependency), std::string::npos) << dependency << " in\n" << control;
  }
  // Without the update settings the package leaves apt's sources alone, and the app offers no
  // update check.
  EXPECT_FALSE(fs::exists(dir / "root/etc"));
  EXPECT_FALSE(fs::exists(dir / "root/usr/share/keyrings"));
  EXPECT_FALSE(fs::exists(dir / ("root/" + settingsFile)));
  EXPECT_FALSE(Updater(dir / ("root/" + settingsFile)).canCheck());
}

// A signing key of the test's own, exported into `keyFile` (binary, or armoured with `armour`).
void makeKey(const fs::path& keyFile, bool armour) {
  test::TempDir gnupg;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("GNUPGHOME", q(gnupg.path()));
  const CommandRun key =
      run({"gpg", "--batch", "--passphrase", "", "--quick-gen-key",
           "Larkspurhold test archive <test@larkspurhold.invalid>", "ed25519", "sign", "never"},
          environment);
  ASSERT_EQ(key.exitCode, 0) << key.output;
  QStringList exporting{"gpg", "--batch", "--output", q(keyFile), "--yes"};
  if (armour) exporting << "--armor";
  const CommandRun exported =
      run(exporting + QStringList{"--export", "test@larkspurhold.invalid"}, environment);
  run({"gpgconf", "--kill", "gpg-agent"}, environment);
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
}

TEST(DebianPackage, WithTheUpdateSettingsCarriesTheSignedAptSource) {
  // A loopback repository and a key this test makes, given to the same build's package step.
  test::TempDir dir;
  const fs::path keyFile = dir / "test-archive-key.gpg";
  ASSERT_NO_FATAL_FAILURE(makeKey(keyFile, false));
  const std::string repository = "http://127.0.0.1:8790/larkspurhold";
  std::string output;
  const fs::path deb =
      package(output, {"--update-repository", QString::fromStdString(repository),
                       "--update-key-file", q(keyFile), "--output", q(dir / "out")});
  ASSERT_TRUE(fs::is_regular_file(deb)) << output;
  EXPECT_EQ(deb.parent_path(), dir / "out");

  checkPackage(deb, dir / "root");
  const std::string keyring = "/usr/share/keyrings/larkspurhold-archive-keyring.gpg";
  EXPECT_EQ(test::readFile(dir / "root/etc/apt/sources.list.d/larkspurhold.list"),
            "# Larkspurhold's own repository: the system's updates bring new versions of the app.\n"
            "deb [signed-by=" +
                keyring + "] " + repository + " stable main\n");
  EXPECT_EQ(test::readFile(dir / ("root" + keyring)), test::readFile(keyFile));
  // dpkg keeps an administrator's edits of the apt source.
  const CommandRun conffiles = run({"dpkg-deb", "--info", q(deb), "conffiles"});
  EXPECT_EQ(conffiles.output, "/etc/apt/sources.list.d/larkspurhold.list\n");
  // The installed app reads its settings file and offers the check.
  const std::string settings = test::readFile(dir / ("root/" + settingsFile));
  EXPECT_NE(settings.find("\nrepository=" + repository + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nkeyring=" + keyring + "\n"), std::string::npos) << settings;
  EXPECT_TRUE(Updater(dir / ("root/" + settingsFile)).canCheck());
}

TEST(DebianPackage, ABadUpdateSettingStopsThePackageBuildNamingIt) {
  test::TempDir dir;
  const fs::path key = dir / "archive-key.asc";
  ASSERT_NO_FATAL_FAILURE(makeKey(key, true));
  test::writeFile(dir / "not-a-key.txt", "hello\n");
  const struct {
    QString repository;
    fs::path keyFile;
    const char* message;
  } cases[] = {
      {"ftp://127.0.0.1/larkspurhold", key, "is not an http:// or https:// address"},
      {"http://127.0.0.1/lark spur", key, "is not an http:// or https:// address"},
      {"http://127.0.0.1/larkspurhold] stable main\ndeb [trusted=yes", key,
       "is not an http:// or https:// address"},
      {"http://127.0.0.1/larkspurhold", dir / "missing.gpg", "is not an existing file"},
      {"http://127.0.0.1/larkspurhold", dir / "not-a-key.txt", "is not an OpenPGP public key"},
      {"", key, "only one is given"},
  };
  for (const auto& c : cases) {
    std::string output;
    const fs::path deb = package(output, {"--update-repository", c.repository, "--update-key-file",
                                          q(c.keyFile), "--output", q(dir / "out")});
    EXPECT_TRUE(deb.empty()) << c.message;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace lh
