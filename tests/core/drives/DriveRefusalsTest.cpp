// The library's operations on a drive that refuses what exFAT, FAT32 and NTFS refuse, one row
// per operation and refusal, on the simulated drive (a test double: tests/support/
// SimulatedDrive.h) below the library's folder. The files the user brings lie outside it, on a
// drive that refuses nothing, as they do on a Linux computer with a library on a stick.
//
// Each row runs one operation and checks what must hold: that it works, under a name the drive
// keeps, or that it is refused in words naming the drive's rule, leaving nothing behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/care/BackupService.h"
#include "core/documents/LibraryDocument.h"
#include "core/documents/LinkDownload.h"
#include "core/maps/MapsService.h"
#include "core/pages/PageService.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "core/updates/UpdateService.h"
#include "tests/core/drives/DriveLibrary.h"
#include "tests/core/maps/CraftedMaps.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/fixtures/documents/LinkServer.h"
#include "tests/support/SimulatedDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A library whose folder the simulated drive holds, and a folder of the user's own files
// beside it.
struct Folders {
  test::TempDir drive;
  test::TempDir user;
  // A second drive, for backups.
  test::TempDir stick;
};
struct Library : Folders, test::DriveLibrary {
  Library() : test::DriveLibrary(drive / "library") {}
};

// What the user reads for the error `work` throws; empty when it throws none.
UserFacingError toldFor(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    return UserFacingError::from(failure);
  }
  return UserFacingError("", "");
}

// The files a document row and its sidecar are: the stored name and the sidecar beside it.
void expectStoredDocument(Library& library, const std::string& storedName,
                          const std::string& contents) {
  ASSERT_TRUE(fs::is_regular_file(library.layout.documentsFolder() / storedName)) << storedName;
  EXPECT_EQ(library.stored(storedName), contents);
  bool listed = false;
  for (const auto& document : library.documents->allDocuments()) {
    listed = listed || document.fileName == storedName;
  }
  EXPECT_TRUE(listed) << storedName << " has no row";
  for (const auto& name : library.storedDocuments()) {
    EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
  }
}

const std::string manualText = "Boil water for one minute before drinking it.";

struct Row {
  std::string name;
  test::SimulatedRefusals refusals;
  // The operation and its checks, on the simulated drive.
  std::function<void(Library&)> run;
  // What the library and the user hold before the drive refuses anything (a file over the
  // largest can only be written before).
  std::function<void(Library&)> prepare{};
  // The folder the simulated drive holds: the library's unless told.
  std::function<fs::path(const Library&)> simulated{};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DriveRefusals : public ::testing::TestWithParam<Row> {};

TEST_P(DriveRefusals, TheOperationWorksOrSaysWhatTheDriveRefuses) {
  Library library;
  if (GetParam().prepare) GetParam().prepare(library);
  const fs::path simulated =
      GetParam().simulated ? GetParam().simulated(library) : library.layout.root();
  const test::SimulatedDrive drive(simulated, GetParam().refusals);
  GetParam().run(library);
}

// Every FUSE driver tried (exfat-fuse, fusefat, ntfs-3g) refuses both; the kernel's drivers
// refuse only the first.
const test::SimulatedRefusals noLinksNorExclusiveRename{.hardLinks = true, .exclusiveRename = true};

void importText(Library& library) {
  const fs::path source = library.user / "water-treatment-manual.txt";
  test::writeFile(source, manualText);
  library.documents->importDocument(source, std::nullopt, std::nullopt);
  expectStoredDocument(library, "water-treatment-manual.txt", manualText);
}

void importPDF(Library& library) {
  const fs::path source = library.user / "water-treatment-manual.pdf";
  test::writePDF(source, {{"Boil water for one minute."}});
  const auto document = library.documents->importDocument(source, std::nullopt, std::nullopt);
  EXPECT_EQ(document.pageCount, 1);
  expectStoredDocument(library, "water-treatment-manual.pdf", test::readFile(source));
}

void importEPUB(Library& library) {
  const fs::path source = library.user / "field-guide.epub";
  test::writeZip(source,
                 test::epubEntries("Field guide", {{"Water", manualText + " " + manualText}}));
  const auto document = library.documents->importDocument(source, std::nullopt, std::nullopt);
  EXPECT_EQ(document.title, "Field guide");
  EXPECT_EQ(document.pageCount, 1);
  expectStoredDocument(library, "field-guide.epub", test::readFile(source));
}

void importFolder(Library& library) {
  const fs::path folder = library.user / "hoard";
  test::writeFile(folder / "What now?.txt", manualText);
  test::writePDF(folder / "manual.pdf", {{"Boil water for one minute."}});
  test::writeFile(folder / "What is this?.html",
                  "<html><head><title>Filters</title></head><body><p>Sand and charcoal.</p>"
                  "</body></html>");
  const auto tally = library.importer().importFolder(folder, true, {}, {});
  EXPECT_EQ(tally.imported, 3);
  EXPECT_EQ(tally.failed, 0) << (tally.errors.empty() ? "" : tally.errors.front());
  EXPECT_EQ(library.pages->allPages().size(), 1u);
  expectStoredDocument(library, "What now_.txt", manualText);
}

// A backup to the second drive, simulated there, with its problems as a set.
BackupService::Report backUp(Library& library, std::set<std::string>& problems) {
  const auto report = BackupService(library.layout, library.database)
                          .backup(library.stick / "Larkspurhold Library");
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_TRUE(report.mismatches.empty());
  problems = std::set<std::string>(report.problems.begin(), report.problems.end());
  return report;
}

// What a verification of that backup says: nothing missing, and the files the backup left out
// told in the backup's own words.
void expectVerifiedWithLeftOut(Library& library, const std::set<std::string>& problems) {
  const auto verified = BackupService(library.layout, library.database)
                            .verify(library.stick / "Larkspurhold Library", 500);
  EXPECT_EQ(verified.error, std::nullopt);
  EXPECT_EQ(verified.problems, std::vector<std::string>{});
  EXPECT_EQ(std::set<std::string>(verified.leftOut.begin(), verified.leftOut.end()), problems);
  EXPECT_EQ(verified.compared, 1);
}

fs::path onTheStick(const Library& library) { return library.stick.path(); }

// Files written long ago, with a fraction of a second no coarse clock keeps.
void putOldFiles(Library& library, const std::vector<std::string>& names) {
  const timespec old{1'700'000'000, 123'456'789};
  const timespec times[2] = {old, old};
  for (const auto& name : names) {
    const fs::path file = library.layout.root() / name;
    test::writeFile(file, "the contents of " + name);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << name;
  }
}

// A sparse file of one byte over 1 MiB among the user's files, for the limit of 1 MiB.
constexpr std::int64_t largest = 1 << 20;
void putFileOverTheLargest(const fs::path& file) {
  test::writeFile(file, "");
  fs::resize_file(file, largest + 1);
}

// A document pack holding one file over the largest.
const Artefact censusPack{.id = "docs-census",
                          .kind = ArtefactKind::documentPack,
                          .path = "census.zip",
                          .sizeBytes = 1 << 20,
                          .title = "Census"};

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

const std::vector<Row> rows = {
    {"TextImportWhereHardLinksAreRefused", {.hardLinks = true}, importText},
    {"TextImportWhereHardLinksAndExclusiveRenameAreRefused", noLinksNorExclusiveRename, importText},
    {"PDFImportWhereHardLinksAndExclusiveRenameAreRefused", noLinksNorExclusiveRename, importPDF},
    {"EPUBImportWhereHardLinksAndExclusiveRenameAreRefused", noLinksNorExclusiveRename, importEPUB},
    {"FolderImportWhereHardLinksAndExclusiveRenameAreRefused", noLinksNorExclusiveRename,
     importFolder},
    {"FolderImportWhereNamesAreRefused", {.names = true}, importFolder},
    {"TextImportWhereNamesAreRefused",
     {.names = true},
     [](Library& library) {
       const fs::path source = library.user / "What now?.txt";
       test::writeFile(source, manualText);
       const auto document = library.documents->importDocument(source, std::nullopt, std::nullopt);
       EXPECT_EQ(document.title, "What now?");
       expectStoredDocument(library, "What now_.txt", manualText);
     }},
    {"LinkDownloadWhereNamesAreRefused",
     {.names = true},
     [](Library& library) {
       test::LinkServer server;
       const auto response =
           LinkDownload::fetch(server.url("/question"), library.layout.stagingFolder(), 60s, {});
       ASSERT_TRUE(response.file);
       EXPECT_EQ(response.file->filename(), "What now_.pdf");
       EXPECT_TRUE(fs::is_regular_file(*response.file));
     }},
    {"MapInstallWhereNamesAreRefused",
     {.names = true},
     [](Library& library) {
       const fs::path source = library.user / "Alps?.pmtiles";
       test::writeMap(source, test::namedMap("Alps"));
       const auto installed = MapsService(library.layout).install(source);
       EXPECT_EQ(installed.fileURL, library.layout.mapsFolder() / "Alps_.pmtiles");
       EXPECT_TRUE(fs::is_regular_file(installed.fileURL));
     }},
    // The second map's copy used to take the first's place: a map may be gigabytes that cannot
    // be fetched again off-grid.
    {"MapInstallOfANameInOtherCaseWhereCaseIsFolded",
     {.caseFolded = true},
     [](Library& library) {
       const MapsService maps(library.layout);
       for (const char* name : {"region", "Region"}) {
         const fs::path source = library.user / name / (std::string(name) + ".pmtiles");
         test::writeMap(source, test::namedMap(name));
         EXPECT_EQ(maps.install(source).displayName(), name);
       }
       ASSERT_EQ(maps.maps().size(), 2u);
       EXPECT_EQ(maps.maps()[0].name, "Region-2.pmtiles");
       EXPECT_EQ(maps.maps()[1].name, "region.pmtiles");
       // Installed again under its name, the second replaces itself, not the first.
       const fs::path again = library.user / "again" / "Region.pmtiles";
       test::writeMap(again, test::namedMap("Region again"));
       EXPECT_EQ(maps.install(again).name, "Region-2.pmtiles");
       ASSERT_EQ(maps.maps().size(), 2u);
       EXPECT_EQ(maps.maps()[0].displayName(), "Region again");
       EXPECT_EQ(maps.maps()[1].displayName(), "region");
     }},
    // Two documents whose stems differ only in case would share one sidecar on this drive.
    {"SecondDocumentOfAStemInOtherCaseWhereCaseIsFolded",
     {.caseFolded = true},
     [](Library& library) {
       const fs::path first = library.user / "Manual.pdf";
       test::writePDF(first, {{"Boil water for one minute."}});
       library.documents->importDocument(first, "Water manual", std::nullopt);
       const fs::path second = library.user / "manual.txt";
       test::writeFile(second, manualText);
       const auto other = library.documents->importDocument(second, "Other notes", std::nullopt);
       EXPECT_NE(fs::path(other.fileName).stem(), "manual");
       const auto sidecar = DocumentSidecar::read(library.layout.documentsFolder() / "Manual.json");
       ASSERT_TRUE(sidecar);
       EXPECT_EQ(sidecar->title, "Water manual");
     }},
    {"LocalVideoImportWithoutCopyingWhereSymbolicLinksAreRefused",
     {.symbolicLinks = true},
     [](Library& library) {
       const fs::path source = library.user / "water filter.mp4";
       test::writeFile(source, "not really a video");
       const auto told = toldFor(
           [&] { LocalVideoImport::importVideo(*library.videos, library.layout, source, false); });
       EXPECT_EQ(told.title(), "Not possible on this drive");
       EXPECT_NE(told.message().find("cannot refer to files elsewhere"), std::string::npos)
           << told.message();
       EXPECT_NE(told.message().find("Turn on \u201cCopy videos into the library\u201d"),
                 std::string::npos);
       EXPECT_TRUE(fs::is_empty(library.layout.videosFolder()));
     }},
    {"TextImportOverTheLargestFile",
     {.largestFile = 8'000'000},
     [](Library& library) {
       const fs::path source = library.user / "census.txt";
       const auto told =
           toldFor([&] { library.documents->importDocument(source, std::nullopt, std::nullopt); });
       EXPECT_EQ(told.title(), "File too large for this drive");
       EXPECT_TRUE(told.message().starts_with("This drive cannot hold files over 8 MB."))
           << told.message();
       EXPECT_TRUE(library.storedDocuments().empty());
       EXPECT_TRUE(library.documents->allDocuments().empty());
     },
     [](Library& library) {
       test::writeFile(library.user / "census.txt", std::string(9 << 20, 'x'));
     }},
    // The second file's copy used to take the first's place, and its rename failed the backup.
    {"BackupWhereCaseIsFolded",
     {.caseFolded = true},
     [](Library& library) {
       std::set<std::string> problems;
       backUp(library, problems);
       EXPECT_EQ(problems, std::set<std::string>{
                               "In documents: Manual.txt and manual.txt differ only in case, which "
                               "this drive cannot keep apart. Rename one of them."});
       const fs::path copy = library.stick / "Larkspurhold Library" / "documents";
       EXPECT_EQ(entriesOf(copy), std::vector<std::string>{"other.txt"});
       expectVerifiedWithLeftOut(library, problems);
     },
     [](Library& library) {
       putOldFiles(library,
                   {"documents/Manual.txt", "documents/manual.txt", "documents/other.txt"});
     },
     onTheStick},
    // One refused name used to fail the whole backup.
    {"BackupWhereNamesAreRefused",
     {.names = true},
     [](Library& library) {
       std::set<std::string> problems;
       backUp(library, problems);
       ASSERT_EQ(problems.size(), 1u);
       EXPECT_TRUE(problems.begin()->starts_with(
           "In documents: This drive (ext4) cannot keep the name \u201cWhat now?.txt\u201d"))
           << *problems.begin();
       const fs::path copy = library.stick / "Larkspurhold Library" / "documents";
       EXPECT_EQ(entriesOf(copy), std::vector<std::string>{"other.txt"});
       expectVerifiedWithLeftOut(library, problems);
     },
     [](Library& library) {
       putOldFiles(library, {"documents/What now?.txt", "documents/other.txt"});
     },
     onTheStick},
    // fusefat keeps no file modes: the marker's write failed every run, so none was recorded
    // and every next run copied everything again.
    {"BackupWhereModesAreNotKept",
     {.modes = true},
     [](Library& library) {
       std::set<std::string> problems;
       EXPECT_EQ(backUp(library, problems).filesCopied, 3);  // two files and the index
       EXPECT_TRUE(problems.empty());
       EXPECT_TRUE(
           fs::is_regular_file(library.stick / "Larkspurhold Library" / BackupService::markerName));
       EXPECT_TRUE(BackupService(library.layout, library.database).lastBackupDate());
       const auto second = backUp(library, problems);
       EXPECT_EQ(second.filesSkipped, 2);
       EXPECT_EQ(second.filesCopied, 1);
     },
     [](Library& library) {
       putOldFiles(library, {"zim/book.zim", "documents/other.txt"});
     },
     onTheStick},
    // Modification times compared exactly copied every file again on every backup.
    {"SecondBackupWhereTimesAreKeptToTwoSeconds",
     {.timeStepNanoseconds = 2'000'000'000},
     [](Library& library) {
       std::set<std::string> problems;
       EXPECT_EQ(backUp(library, problems).filesCopied, 3);  // two files and the index
       const auto second = backUp(library, problems);
       EXPECT_EQ(second.filesSkipped, 2);
       EXPECT_EQ(second.filesCopied, 1);  // the index, always a fresh snapshot
     },
     [](Library& library) {
       putOldFiles(library, {"zim/book.zim", "documents/other.txt"});
     },
     onTheStick},
    {"DownloadOverTheLargestFile",
     {.largestFile = largest},
     [](Library& library) {
       if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
       const test::NginxServer server(library.user / "served");
       const Artefact artefact{.id = "big",
                               .kind = ArtefactKind::zim,
                               .path = "files/big.zim",
                               .sizeBytes = largest + 1,
                               .title = "Wikipedia"};
       const auto told = toldFor([&] {
         ResumableDownloader().download(artefact, server.url(), library.layout.stagingFolder(), {});
       });
       EXPECT_EQ(told.title(), "File too large for this drive");
       EXPECT_EQ(told.message(),
                 "This drive cannot hold files over 1 MB. Move the library to a drive that holds "
                 "larger files.");
       EXPECT_TRUE(server.requests().empty());
       EXPECT_EQ(entriesOf(library.layout.stagingFolder()), std::vector<std::string>{});
     },
     [](Library& library) { putFileOverTheLargest(library.user / "served" / "big.zim"); }},
    {"MapCopyOverTheLargestFile",
     {.largestFile = largest},
     [](Library& library) {
       const auto told =
           toldFor([&] { MapsService(library.layout).install(library.user / "world.pmtiles"); });
       EXPECT_EQ(told.title(), "File too large for this drive");
       EXPECT_EQ(told.message(),
                 "This drive cannot hold files over 1 MB. Move the library to a drive that holds "
                 "larger files.");
       EXPECT_EQ(entriesOf(library.layout.mapsFolder()), std::vector<std::string>{});
     },
     [](Library& library) {
       test::writeMap(library.user / "world.pmtiles", test::namedMap("World"));
       fs::resize_file(library.user / "world.pmtiles", largest + 1);
     }},
    {"PackInstallOverTheLargestFile",
     {.largestFile = largest},
     [](Library& library) {
       UserDefaults defaults(library.user / "settings.json");
       AppSettings settings(defaults, 16ULL << 30);
       UpdateService service(library.layout, library.database, "http://127.0.0.1:9/", "1.0.0",
                             nullptr, UpdateService::contentKeyring(), settings);
       const auto told = toldFor([&] {
         service.install(library.layout.stagingFolder() / "census.part", censusPack, std::nullopt,
                         "v1");
       });
       EXPECT_EQ(told.title(), "File too large for this drive");
       EXPECT_EQ(told.message(),
                 "This drive cannot hold files over 1 MB. Move the library to a drive that holds "
                 "larger files.");
       EXPECT_EQ(entriesOf(library.layout.stagingFolder()), std::vector<std::string>{});
       EXPECT_EQ(entriesOf(library.layout.documentsFolder()), std::vector<std::string>{});
       EXPECT_FALSE(library.database->artefact(censusPack.id));
     },
     [](Library& library) {
       test::ZipEntry census{.name = "census.csv", .contents = "x", .linkTarget = std::nullopt};
       census.repeats = largest + 1;
       test::writeZip(library.layout.stagingFolder() / "census.part",
                      {{"census-guide.pdf", "the guide", std::nullopt}, census});
     }},
};

INSTANTIATE_TEST_SUITE_P(OperationTimesRefusal, DriveRefusals, ::testing::ValuesIn(rows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lh
