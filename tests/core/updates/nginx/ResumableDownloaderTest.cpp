// The resumable downloader against the real nginx on loopback: resuming, servers that ignore
// ranges or send chunked bodies, cuts mid-body, changed and wrong-sized files, refusals, a
// downloader killed mid-transfer, cancellation and a full disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "core/storage/ByteFormat.h"
#include "core/storage/Checksum.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Error.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t MiB = 1024 * 1024;

std::string randomBytes(std::int64_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::vector<std::string> ranges(const test::NginxServer& server) {
  std::vector<std::string> result;
  for (const auto& request : server.requests()) result.push_back(request.range);
  return result;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
    server_.emplace(dir_ / "nginx", test::NginxServer::Options{.slowRate = MiB});
    fs::create_directories(staging());
  }

  fs::path staging() const { return dir_ / "staging"; }

  // Serves `contents` as root/NAME and returns an artefact for LOCATION/NAME of `size` bytes
  // (the served size unless told) with its checksum.
  Artefact serve(const std::string& name, const std::string& contents,
                 const std::string& location = "files",
                 std::optional<std::int64_t> size = std::nullopt) {
    test::writeFile(server_->root() / name, contents);
    return Artefact{.id = "test",
                    .kind = ArtefactKind::model,
                    .path = location + "/" + name,
                    .sizeBytes = size.value_or(static_cast<std::int64_t>(contents.size())),
                    .sha256 = Checksum::sha256(contents),
                    .title = name};
  }

  // Leaves the first `length` bytes as a partial with a state file that continues it.
  void leavePartial(const Artefact& artefact, const std::string& contents, std::int64_t length,
                    std::optional<std::string> etag = std::nullopt) {
    const auto partial = ResumableDownloader::partialURL(artefact, staging());
    test::writeFile(partial, contents.substr(0, static_cast<std::size_t>(length)));
    ResumableDownloadState{.sourceURL = artefact.downloadURL(server_->url()),
                           .expectedSize = artefact.sizeBytes,
                           .expectedSHA256 = artefact.sha256,
                           .bytesReceived = length,
                           .etag = std::move(etag),
                           .updatedAt = std::chrono::system_clock::now()}
        .save(partial);
  }

  fs::path download(const Artefact& artefact, std::stop_token stop = {}) {
    return ResumableDownloader().download(
        artefact, server_->url(), staging(),
        [this](const DownloadProgress& progress) { reports_.push_back(progress); }, {}, stop);
  }

  test::TempDir dir_;
  std::optional<test::NginxServer> server_;
  std::vector<DownloadProgress> reports_;
};

// The size of a remote file, as the full world map is measured before it is queued: from the
// answer to HEAD, else from a one-byte range; an answer with neither is an error.
TEST_F(DownloaderTest, RemoteSizeReadsTheServersAnswerOrSaysItCannot) {
  const std::string contents(3000, 'm');
  test::writeFile(server_->root() / "planet.pmtiles", contents);  // every location serves the root
  EXPECT_EQ(ResumableDownloader::remoteSize(server_->url("files/planet.pmtiles")), 3000);
  EXPECT_EQ(ResumableDownloader::remoteSize(server_->url("whole/planet.pmtiles")), 3000);
  for (const char* path :
       {"chunked/planet.pmtiles", "denied/planet.pmtiles", "files/missing.pmtiles"}) {
    SCOPED_TRACE(path);
    try {
      ResumableDownloader::remoteSize(server_->url(path));
      ADD_FAILURE() << "a size without an answer that gives one";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Could not read file size");
    }
  }
}

TEST_F(DownloaderTest, A206ContinuesThePartialFromItsLength) {
  const auto contents = randomBytes(3 * MiB, 1);
  const auto artefact = serve("a.bin", contents);
  leavePartial(artefact, contents, MiB);
  const auto file = download(artefact);
  EXPECT_EQ(test::readFile(file), contents);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].range, "bytes=1048576-");
  EXPECT_EQ(server_->requests()[0].status, 206);
  EXPECT_EQ(server_->requests()[0].bodyBytes, 2 * MiB);
  EXPECT_EQ(reports_.front(), (DownloadProgress{MiB, 3 * MiB, 0}));
  EXPECT_EQ(reports_.back(), (DownloadProgress{3 * MiB, 3 * MiB, 0}));
  EXPECT_FALSE(fs::exists(ResumableDownloadState::fileURL(file)));
}

TEST_F(DownloaderTest, AWholeAnswerToARangeRefillsThePartialWithoutAnotherRequest) {
  // /whole/ ignores ranges (max_ranges 0); /chunked/ sends the body chunked, with no length.
  for (const std::string location : {"whole", "chunked"}) {
    SCOPED_TRACE(location);
    reports_.clear();
    const auto contents = randomBytes(2 * MiB, 2);
    const auto artefact = serve("b.bin", contents, location);
    leavePartial(artefact, contents, MiB / 2);
    const auto before = server_->requests().size();
    EXPECT_EQ(test::readFile(download(artefact)), contents);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().range, "bytes=524288-");
    EXPECT_EQ(requests.back().status, 200);
    EXPECT_EQ(reports_.front().bytesReceived, 0);
  }
}

TEST_F(DownloaderTest, ACutMidBodyKeepsWhatArrivedAndTheNextCallAsksForTheRest) {
  const auto contents = randomBytes(3 * MiB, 3);
  const auto artefact = serve("c.bin", contents, "slow");
  const auto partial = ResumableDownloader::partialURL(artefact, staging());
  std::exception_ptr failure;
  std::thread downloading([&] {
    try {
      download(artefact);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  ASSERT_TRUE(test::waitUntil([&] {
    std::error_code error;
    return fs::file_size(partial, error) > 512 * 1024 && !error;
  }));
  server_->killWorkers();
  downloading.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), NetworkError);
  const auto kept = static_cast<std::int64_t>(fs::file_size(partial));
  EXPECT_LT(kept, 3 * MiB);
  ASSERT_TRUE(ResumableDownloadState::load(partial));
  EXPECT_EQ(ResumableDownloadState::load(partial)->bytesReceived, kept);

  EXPECT_EQ(test::readFile(download(artefact)), contents);
  EXPECT_EQ(server_->requests().back().range, fmt::format("bytes={}-", kept));
  EXPECT_EQ(server_->requests().back().status, 206);
}

TEST_F(DownloaderTest, AChangedFileStartsAgainFromTheBeginning) {
  const auto old = randomBytes(2 * MiB, 4);
  auto artefact = serve("d.bin", old);
  const auto modified = fs::last_write_time(server_->root() / "d.bin");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  // nginx's ETag: the modification time and the size, in hexadecimal.
  const auto oldETag = fmt::format("\"{:x}-{:x}\"", seconds.count(), 2 * MiB);
  const auto replaced = randomBytes(2 * MiB, 5);
  leavePartial(artefact, old, MiB, oldETag);
  test::writeFile(server_->root() / "d.bin", replaced);
  fs::last_write_time(server_->root() / "d.bin", modified + std::chrono::seconds(100));
  artefact.sha256 = Checksum::sha256(replaced);
  // The state names the old checksum; keep it, as a catalogue that has not moved on would.
  ResumableDownloadState state =
      *ResumableDownloadState::load(ResumableDownloader::partialURL(artefact, staging()));
  state.expectedSHA256 = artefact.sha256;
  state.save(ResumableDownloader::partialURL(artefact, staging()));

  EXPECT_EQ(test::readFile(download(artefact)), replaced);
  EXPECT_EQ(ranges(*server_), (std::vector<std::string>{"bytes=1048576-", "-"}));
}

TEST_F(DownloaderTest, AFileShorterThanTheManifestSaysEndsInInconsistentRanges) {
  const auto artefact = serve("short.bin", randomBytes(MiB, 6), "files", 2 * MiB);
  try {
    download(artefact);
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Download failed");
    EXPECT_EQ(error.message(),
              "The server kept returning inconsistent range responses for short.bin.");
    EXPECT_EQ(error.recovery(), "Try again later.");
  }
  EXPECT_EQ(ranges(*server_),
            (std::vector<std::string>{"-", "bytes=1048576-", "-", "bytes=1048576-"}));
}

TEST_F(DownloaderTest, AFileLongerThanTheManifestSaysFailsAndIsNotResumed) {
  const auto artefact = serve("long.bin", randomBytes(2 * MiB, 7), "files", MiB);
  for (int call = 0; call < 2; ++call) {
    try {
      download(artefact);
      FAIL() << "no error";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.message(),
                "long.bin is larger than the manifest says. The service may be mid-publish.");
    }
  }
  // The partial grew past the size, so the second call starts from 0 again.
  EXPECT_EQ(ranges(*server_), (std::vector<std::string>{"-", "-"}));
}

TEST_F(DownloaderTest, RefusedAndMissingFilesGiveTheirTexts) {
  serve("here.bin", "x");
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"denied/here.bin", "here.bin: The update server refused the download (HTTP 403)."},
      {"files/gone.bin",
       "gone.bin: The file is not on the update server (404). The manifest and the published "
       "files may be out of sync."},
  };
  for (const auto& c : cases) {
    const Artefact artefact{.id = "test", .path = c.path, .sizeBytes = 1};
    try {
      download(artefact);
      FAIL() << c.path;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Download failed");
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.recovery(), "Check for updates again later.");
    }
  }
}

TEST_F(DownloaderTest, AMismatchingChecksumDiscardsThePartialAndItsState) {
  auto artefact = serve("e.bin", randomBytes(MiB, 8));
  artefact.sha256 = std::string(64, 'f');
  try {
    download(artefact);
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Checksum mismatch");
  }
  EXPECT_TRUE(fs::is_empty(staging()));
}

// The checksum of a resumed download covers the bytes kept from before as well as the new
// ones: a kept beginning that was damaged on disk fails the check, however right the rest is.
TEST_F(DownloaderTest, AResumedDownloadsChecksumCoversTheBytesKeptFromBefore) {
  struct Case {
    const char* name;
    std::int64_t kept;
    bool damaged;
  };
  for (const Case& c :
       {Case{"intact half", 3 * MiB / 2, false}, Case{"damaged half", 3 * MiB / 2, true},
        Case{"intact whole file", 3 * MiB, false}, Case{"damaged whole file", 3 * MiB, true}}) {
    SCOPED_TRACE(c.name);
    const auto contents = randomBytes(3 * MiB, 11);
    const auto artefact = serve("r.bin", contents);
    auto kept = contents;
    if (c.damaged) kept[1000] = static_cast<char>(kept[1000] ^ 0x55);
    leavePartial(artefact, kept, c.kept);
    std::vector<double> verified;
    const auto partial = ResumableDownloader::partialURL(artefact, staging());
    try {
      const auto file =
          ResumableDownloader().download(artefact, server_->url(), staging(), {},
                                         [&](double fraction) { verified.push_back(fraction); });
      EXPECT_FALSE(c.damaged) << "a damaged partial passed the check";
      EXPECT_EQ(test::readFile(file), contents);
      ASSERT_FALSE(verified.empty());
      EXPECT_EQ(verified.back(), 1.0);
    } catch (const UserFacingError& error) {
      EXPECT_TRUE(c.damaged) << error.what();
      EXPECT_EQ(error.title(), "Checksum mismatch");
      EXPECT_FALSE(fs::exists(partial));
      EXPECT_FALSE(fs::exists(ResumableDownloadState::fileURL(partial)));
    }
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
}

TEST_F(DownloaderTest, CancellingKeepsThePartialAndSendsNoFurtherRequest) {
  const auto contents = randomBytes(4 * MiB, 9);
  const auto artefact = serve("f.bin", contents, "slow");
  const auto partial = ResumableDownloader::partialURL(artefact, staging());
  std::stop_source stop;
  std::exception_ptr failure;
  std::thread downloading([&] {
    try {
      download(artefact, stop.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  ASSERT_TRUE(test::waitUntil([&] {
    std::error_code error;
    return fs::file_size(partial, error) > 256 * 1024 && !error;
  }));
  stop.request_stop();
  downloading.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), Cancelled);
  ASSERT_TRUE(ResumableDownloadState::load(partial));
  EXPECT_EQ(ResumableDownloadState::load(partial)->bytesReceived,
            static_cast<std::int64_t>(fs::file_size(partial)));
  // nginx logs the abandoned request once it notices; no second request follows it.
  ASSERT_TRUE(test::waitUntil([&] { return !server_->requests().empty(); }));
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(DownloaderTest, ARerunAfterTheDownloaderWasKilledFetchesOnlyWhatIsMissing) {
  const auto contents = randomBytes(4 * MiB, 10);
  const auto artefact = serve("g.bin", contents, "slow");
  const auto program = test::testBinaryDir() / "fixtures" / "lh_download_once";
  const auto partial =
      ResumableDownloader::partialURL(Artefact{.id = "killed", .path = artefact.path}, staging());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), server_->url().c_str(), artefact.path.c_str(),
            std::to_string(artefact.sizeBytes).c_str(), artefact.sha256.c_str(), staging().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool passed = test::waitUntil([&] {
    std::error_code error;
    return fs::file_size(partial, error) > MiB && !error;
  });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(passed);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto kept = fs::file_size(partial);

  Artefact again = artefact;
  again.id = "killed";
  EXPECT_EQ(test::readFile(download(again)), contents);
  EXPECT_EQ(server_->requests().back().range, fmt::format("bytes={}-", kept));
  // Only the rerun's request counts: bytes on their way when the first run was killed were sent
  // but never kept, so nginx may have sent a little more than the partial holds.
  EXPECT_EQ(server_->requests().back().bodyBytes, static_cast<std::int64_t>(4 * MiB - kept))
      << "bytes fetched twice";
}

// A download that fills the drive must not leave it full: the library's index lives there too.
// On a real small drive (a 128 MiB tmpfs, far below the 2 GiB the library keeps free) the
// partial goes and the error says so; the next call starts afresh. Where the volume still has
// the room the library needs (a free-space probe double stands in for such a volume: a write on
// a real one fails for lack of space only once it is nearly full, or over a quota), the
// partial stays and the next call resumes it.
TEST_F(DownloaderTest, AFullDiskKeepsThePartialOnlyWhenTheVolumeKeepsItsReserve) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  if (const auto refused = test::mountTmpfs(staging())) GTEST_SKIP() << *refused;
  const auto contents = randomBytes(8 * MiB, 11);
  const auto artefact = serve("h.bin", contents);
  const auto partial = ResumableDownloader::partialURL(artefact, staging());
  const std::function<std::int64_t(const fs::path&)> roomyVolumeDouble = [](const fs::path&) {
    return LibraryLayout::freeSpaceMargin + 1;
  };
  const struct {
    const char* why;
    std::function<std::int64_t(const fs::path&)> availableBytes;
    bool kept;
  } cases[] = {
      {"the real drive", {}, false},
      {"a volume with more than 2 GiB free", roomyVolumeDouble, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ResumableDownloader::discardPartial(partial);
    // Fill the 128 MiB drive but for about 2 MiB.
    {
      std::ofstream filler(staging() / "filler", std::ios::binary);
      const std::string block(MiB, 'x');
      for (int i = 0; i < 126; ++i) filler << block;
    }
    const ResumableDownloader downloader({.availableBytes = c.availableBytes});
    try {
      downloader.download(artefact, server_->url(), staging(), {});
      ADD_FAILURE() << "no error";
    } catch (const UserFacingError& error) {
      EXPECT_FALSE(c.kept);
      EXPECT_EQ(error.title(), "Not enough space");
      EXPECT_EQ(error.message(),
                "The library drive filled up while downloading h.bin. The partial download was "
                "removed so that the library keeps the free space it needs.");
      EXPECT_EQ(error.recovery(),
                "Free up space or move the library to a larger drive, then download it again.");
    } catch (const FileError& error) {
      EXPECT_TRUE(c.kept);
      EXPECT_EQ(error.errorNumber(), ENOSPC) << error.what();
    }
    std::int64_t kept = 0;
    if (c.kept) {
      kept = static_cast<std::int64_t>(fs::file_size(partial));
      EXPECT_GT(kept, 0);
      ASSERT_TRUE(ResumableDownloadState::load(partial));
    } else {
      EXPECT_FALSE(fs::exists(partial));
      EXPECT_FALSE(fs::exists(ResumableDownloadState::fileURL(partial)));
    }
    fs::remove(staging() / "filler");
    EXPECT_EQ(test::readFile(download(artefact)), contents);
    EXPECT_EQ(server_->requests().back().range, kept > 0 ? fmt::format("bytes={}-", kept) : "-");
  }
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// A file over the drive's largest is refused before a byte of it is asked for, by the size the
// catalogue gives, and the partial an earlier attempt left goes: retrying used to fail again in
// a tenth of a second with the 4 GiB partial kept. A file of exactly the largest size is taken.
// The served files are sparse, so even the one of 4 GiB costs nothing.
TEST_F(DownloaderTest, AFileOverTheDrivesLargestIsRefusedBeforeAByteIsWritten) {
  const struct {
    const char* why;
    std::int64_t largest;
    std::int64_t size;
    bool refused;
  } cases[] = {
      {"FAT32's limit and a file of 4 GiB", fat32LargestFile, fat32LargestFile + 1, true},
      {"one byte over a smaller limit", MiB, MiB + 1, true},
      {"exactly the limit", MiB, MiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = std::to_string(c.size) + ".bin";
    test::writeFile(server_->root() / name, "");
    fs::resize_file(server_->root() / name, static_cast<std::uintmax_t>(c.size));
    const Artefact artefact{.id = "big",
                            .kind = ArtefactKind::zim,
                            .path = "files/" + name,
                            .sizeBytes = c.size,
                            .sha256 = c.refused ? "" : Checksum::sha256(std::string(MiB, '\0')),
                            .title = "Wikipedia"};
    const auto partial = ResumableDownloader::partialURL(artefact, staging());
    test::writeFile(partial, "what an earlier attempt left");
    const auto requestsBefore = server_->requests().size();
    const test::FileSizeLimit limit(c.largest);
    if (!c.refused) {
      EXPECT_EQ(fs::file_size(download(artefact)), static_cast<std::uintmax_t>(c.size));
      ResumableDownloader::discardPartial(partial);
      continue;
    }
    try {
      download(artefact);
      ADD_FAILURE() << "no error";
    } catch (const DriveRefusal& refusal) {
      test::expectToldTooLarge(refusal, c.largest);
    }
    EXPECT_EQ(server_->requests().size(), requestsBefore);
    EXPECT_EQ(namesIn(staging()), std::vector<std::string>{});
  }
}

// A catalogue that gives no size (0) leaves the length the server states, weighed as soon as
// the answer's head arrives and before a byte is written: over the drive's largest file (this
// process's limit stands in for FAT32's) the drive's rule is told, where the whole limit's worth
// used to be written first; without the 2 GB the library keeps free on a small drive (a 128 MiB
// tmpfs) "Not enough space" says so, where the file used to come whole. Nothing is left in
// staging either way, and no body was begun. On a volume with the room (a free-space probe
// double) the file comes.
TEST_F(DownloaderTest, AnArtefactWithoutASizeIsWeighedByTheLengthTheServerStates) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  if (const auto refused = test::mountTmpfs(staging())) GTEST_SKIP() << *refused;
  const auto contents = randomBytes(4 * MiB, 21);
  const std::function<std::int64_t(const fs::path&)> roomyVolumeDouble = [](const fs::path&) {
    return LibraryLayout::freeSpaceMargin + 64 * MiB;
  };
  enum class Outcome { tooLarge, noRoom, downloaded };
  const struct {
    const char* why;
    std::optional<std::int64_t> largest;
    std::function<std::int64_t(const fs::path&)> availableBytes;
    Outcome outcome;
  } cases[] = {
      {"over the drive's largest file", MiB, {}, Outcome::tooLarge},
      {"without the room on a small drive", std::nullopt, {}, Outcome::noRoom},
      {"on a volume with the room", std::nullopt, roomyVolumeDouble, Outcome::downloaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto artefact = serve("nosize.bin", contents, "files", 0);
    std::vector<DownloadProgress> reports;
    std::optional<test::FileSizeLimit> limit;
    if (c.largest) limit.emplace(*c.largest);
    try {
      const auto file =
          ResumableDownloader({.availableBytes = c.availableBytes})
              .download(artefact, server_->url(), staging(),
                        [&](const DownloadProgress& progress) { reports.push_back(progress); });
      EXPECT_EQ(c.outcome, Outcome::downloaded);
      EXPECT_EQ(test::readFile(file), contents);
      fs::remove(file);
    } catch (const DriveRefusal& refusal) {
      EXPECT_EQ(c.outcome, Outcome::tooLarge);
      test::expectToldTooLarge(refusal, *c.largest);
    } catch (const UserFacingError& error) {
      EXPECT_EQ(c.outcome, Outcome::noRoom);
      EXPECT_EQ(error.title(), "Not enough space");
      EXPECT_EQ(error.message(),
                "nosize.bin needs " + ByteFormat::string(4 * MiB) +
                    ". The library keeps 2 GB of its drive free after every download; the drive "
                    "has " +
                    ByteFormat::string(LibraryLayout(staging()).volumeCapacity().available) +
                    " free.");
    }
    limit.reset();
    EXPECT_EQ(namesIn(staging()), std::vector<std::string>{});
    // A body's writing begins with a report of where it starts.
    EXPECT_EQ(reports.empty(), c.outcome != Outcome::downloaded) << "the body was being written";
  }
}

// A file that grows past the drive's largest all the same (the catalogue said less) fails as a
// full drive does: the partial goes and the drive's rule is told, never "File too large".
TEST_F(DownloaderTest, AWriteOverTheDrivesLargestDiscardsThePartialAndTellsTheRule) {
  const auto contents = randomBytes(MiB + 300'000, 5);
  const auto artefact = serve("grows.bin", contents, "files", MiB);
  const test::FileSizeLimit limit(MiB);
  try {
    download(artefact);
    ADD_FAILURE() << "no error";
  } catch (const DriveRefusal& refusal) {
    EXPECT_EQ(UserFacingError::from(refusal).title(), "File too large for this drive");
  }
  EXPECT_EQ(namesIn(staging()), std::vector<std::string>{});
}

// Servers send a redirect with a short page as its body (nginx's `return` does). The download
// follows it, over one hop or two and to another server, and writes only the file's bytes; a
// resumed download's range goes along to the server that answers.
TEST_F(DownloaderTest, RedirectsThatCarryAPageLeadToTheFile) {
  const auto contents = randomBytes(MiB, 4);
  test::NginxServer mirror(dir_ / "mirror");
  test::writeFile(mirror.root() / "a.bin", contents);
  const auto toMirror = fmt::format("to/127.0.0.1:{}/files/a.bin", mirror.port());
  const struct {
    std::string path;
    std::int64_t kept;  // bytes of a partial left from an earlier call
  } cases[] = {
      {"301/files/a.bin", 0}, {"302/files/a.bin", 0},     {"307/files/a.bin", 0},
      {"308/files/a.bin", 0}, {"302/301/files/a.bin", 0}, {"307/" + toMirror, MiB / 4},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto artefact = serve("a.bin", contents);
    artefact.id = std::to_string(++number);
    artefact.path = c.path;
    if (c.kept > 0) leavePartial(artefact, contents, c.kept);
    const auto before = server_->requests().size();
    EXPECT_EQ(test::readFile(download(artefact)), contents);
    ASSERT_TRUE(test::waitUntil([&] { return server_->requests().size() > before; }));
    EXPECT_GT(server_->requests().at(before).bodyBytes, 0) << "the redirect came without a page";
  }
  const auto last = mirror.requests().back();
  EXPECT_EQ(last.range, fmt::format("bytes={}-", MiB / 4));
  EXPECT_EQ(last.status, 206);
}

// A redirect to a place that cannot be reached (a name that resolves to nothing, an address
// no route leads to, a port nothing listens on, an address that never answers) is not the
// network being down, since the server that sent it answered: it is asked again within the
// re-request budget, each wait names the place, and the call then fails naming it, keeping
// what arrived before. Run in a network namespace of its own, without IPv6, with a name server
// that refuses at once and an outside that drops every packet, so that each try fails the same
// way on every machine.
TEST(Downloader, ARedirectToAPlaceThatCannotBeReachedFailsNamingIt) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  test::TempDir dir;
  test::writeFile(dir / "resolv.conf", "nameserver 127.0.0.1\n");
  ASSERT_EQ(::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr),
            0)
      << std::strerror(errno);
  test::NginxServer server(dir / "site");
  const auto contents = randomBytes(1000, 5);
  test::writeFile(server.root() / "d.bin", contents);
  const auto port = test::unusedPort();
  const struct {
    std::string host;
    std::string why;
  } cases[] = {
      {fmt::format("127.0.0.1.:{}", port), "a name that could not be found."},
      {fmt::format("[::127.0.0.1]:{}", port), "which could not be reached."},
      {fmt::format("127.0.0.1:{}", port), "which could not be reached."},
      {"198.51.100.7:8080", "which could not be reached."},  // waited for a second each time
  };
  const ResumableDownloader downloader(
      {.transfer = {.idleSeconds = 1}, .connectivityRetryInterval = std::chrono::milliseconds(1)});
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const Artefact artefact{.id = std::to_string(++number),
                            .path = "to/" + c.host + "/files/d.bin",
                            .sizeBytes = 1000,
                            .sha256 = Checksum::sha256(contents),
                            .title = "d.bin"};
    const auto partial = ResumableDownloader::partialURL(artefact, dir / "staging");
    fs::create_directories(partial.parent_path());
    test::writeFile(partial, contents.substr(0, 100));
    ResumableDownloadState{.sourceURL = artefact.downloadURL(server.url()),
                           .expectedSize = 1000,
                           .expectedSHA256 = artefact.sha256,
                           .bytesReceived = 100,
                           .updatedAt = std::chrono::system_clock::now()}
        .save(partial);
    std::vector<DownloadProgress> reports;
    const auto before = server.requests().size();
    try {
      downloader.download(artefact, server.url(), dir / "staging",
                          [&](const DownloadProgress& progress) { reports.push_back(progress); });
      ADD_FAILURE() << "a download from nowhere";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Download failed");
      EXPECT_EQ(error.message(),
                "d.bin: The server redirected the download to " + c.host + ", " + c.why);
    }
    // nginx logs a request once it has finished with it, which may be a moment after the
    // client has moved on; no request comes after the last one.
    test::waitUntil([&] { return server.requests().size() - before >= 20; });
    EXPECT_EQ(server.requests().size() - before, 20u) << "the first request and nineteen more";
    EXPECT_EQ(reports.size(), 19u);
    for (const auto& report : reports) {
      EXPECT_EQ(report, (DownloadProgress{100, 1000, 0, c.host}));
    }
    EXPECT_EQ(fs::file_size(partial), 100u);
  }
}

TEST(Downloader, AnUnreachableServerIsTriedAgainUntilTheTransferLimit) {
  const Artefact artefact{.id = "test", .path = "a.bin", .sizeBytes = 1};
  test::TempDir dir;
  ResumableDownloader downloader({.transfer = {.idleSeconds = 1, .resourceSeconds = 1},
                                  .connectivityRetryInterval = std::chrono::milliseconds(50)});
  const auto host = fmt::format("127.0.0.1:{}", test::unusedPort());
  const auto base = "http://" + host + "/";
  std::vector<DownloadProgress> reports;
  const auto report = [&](const DownloadProgress& progress) { reports.push_back(progress); };
  EXPECT_THROW(downloader.download(artefact, base, dir.path(), report), NetworkError);
  // Each wait names the server waited for.
  ASSERT_FALSE(reports.empty());
  for (const auto& waiting : reports) EXPECT_EQ(waiting.waitingFor, host);

  // The wait between tries ends with a stop request.
  ResumableDownloader patient({.connectivityRetryInterval = std::chrono::seconds(60)});
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  EXPECT_THROW(patient.download(artefact, base, dir.path(), {}, {}, stop.get_token()), Cancelled);
  stopper.join();
}

}  // namespace
}  // namespace lh
