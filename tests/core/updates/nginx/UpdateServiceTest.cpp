// The update service against nginx on loopback and real library folders: checking the
// catalogue, downloading with its phases, installing every kind, cleaning staging, and an
// install killed at many points.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/storage/AppSettings.h"
#include "core/storage/Archive.h"
#include "core/storage/Checksum.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserDefaults.h"
#include "core/updates/Base64.h"
#include "core/updates/DownloadManager.h"
#include "core/updates/Manifest.h"
#include "core/updates/ResumableDownloader.h"
#include "core/updates/UpdateService.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/fixtures/ForwardProxy.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An Ed25519 key made for the test; only its public half leaves this object.
class TestKey {
 public:
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~TestKey() { EVP_PKEY_free(key_); }
  Keyring keyring(const std::string& id) const {
    Bytes raw(32);
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
    return Keyring(std::map<std::string, std::string>{{id, Base64::encode(raw)}});
  }
  std::string envelope(const std::string& payload, const std::string& keyId) const {
    const Bytes message(payload.begin(), payload.end());
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature.data(), &length, message.data(), message.size());
    EVP_MD_CTX_free(context);
    return nlohmann::json{{"format", "larkspurhold-manifest/1"},
                          {"keyId", keyId},
                          {"payload", Base64::encode(message)},
                          {"signature", Base64::encode(signature)}}
        .dump();
  }

 private:
  EVP_PKEY* key_;
};

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
    server.emplace(dir / "nginx");
    LibraryLayout(dir / "library").createIfNeeded();
    service = makeService();
  }

  std::shared_ptr<UpdateService> makeService(
      std::shared_ptr<const ResumableDownloader> downloader = nullptr) {
    return std::make_shared<UpdateService>(
        layout, std::make_shared<IndexDatabase>(layout.databaseURL()), server->url("files/"),
        "1.0.0", std::move(downloader), key.keyring("test-key"), settings, [this] {
          return LibraryLayout::VolumeCapacity{0, available};
        });
  }

  // Serves `contents` under files/NAME and returns its artefact.
  Artefact publish(const std::string& id, ArtefactKind kind, const std::string& name,
                   const std::string& contents) {
    test::writeFile(server->root() / name, contents);
    return Artefact{.id = id,
                    .kind = kind,
                    .path = name,
                    .sizeBytes = static_cast<std::int64_t>(contents.size()),
                    .sha256 = Checksum::sha256(contents),
                    .minAppVersion = "1.0.0",
                    .title = id};
  }

  std::string manifest(const std::string& publishedAt) {
    return nlohmann::json{{"version", "2026.10"},
                          {"publishedAt", publishedAt},
                          {"catalogueVersion", "c-1"},
                          {"artefacts", nlohmann::json::array()}}
        .dump();
  }

  test::TempDir dir;
  std::optional<test::NginxServer> server;
  LibraryLayout layout{dir / "library"};
  UserDefaults defaults{dir / "settings.json"};
  AppSettings settings{defaults, 16ULL << 30};
  TestKey key;
  std::int64_t available = std::int64_t{1} << 40;
  std::shared_ptr<UpdateService> service;
};

TEST_F(UpdateServiceTest, ACheckRemembersTheDateOfASignedCatalogueOnly) {
  const auto manifestFile = server->root() / "manifest.json";
  test::writeFile(manifestFile, key.envelope(manifest("2026-10-01T12:00:00Z"), "test-key"));
  EXPECT_TRUE(service->check().trust.isVerified());
  EXPECT_EQ(settings.lastVerifiedPublishedAt(), parseISO8601("2026-10-01T12:00:00Z"));
  // An equal date passes and is stored again.
  settings.setLastVerifiedPublishedAt(std::nullopt);
  settings.setLastVerifiedPublishedAt(parseISO8601("2026-10-01T12:00:00Z"));
  EXPECT_NO_THROW(service->check());
  // An unsigned catalogue from this self-hosted address is accepted, unverified, and leaves
  // the date alone.
  test::writeFile(manifestFile, manifest("2027-01-01T00:00:00Z"));
  EXPECT_FALSE(service->check().trust.isVerified());
  EXPECT_EQ(settings.lastVerifiedPublishedAt(), parseISO8601("2026-10-01T12:00:00Z"));
}

TEST_F(UpdateServiceTest, ASignedCatalogueDatedInTheFutureDoesNotLockOutLaterOnes) {
  const auto manifestFile = server->root() / "manifest.json";
  const auto checkDated = [&](const std::string& publishedAt) {
    test::writeFile(manifestFile, key.envelope(manifest(publishedAt), "test-key"));
    return service->check();
  };
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_TRUE(checkDated("2099-01-01T00:00:00Z").trust.isVerified());
  // The floor is the time of the check, not the catalogue's date.
  const auto floor = settings.lastVerifiedPublishedAt();
  ASSERT_TRUE(floor);
  EXPECT_GE(*floor, before);
  EXPECT_LE(*floor, std::chrono::system_clock::now());

  // Genuine catalogues published after that check are accepted.
  for (const auto& publishedAt :
       {formatISO8601(std::chrono::system_clock::now() + std::chrono::minutes(1)),
        std::string("2030-01-01T00:00:00Z")}) {
    try {
      EXPECT_TRUE(checkDated(publishedAt).trust.isVerified()) << publishedAt;
    } catch (const UserFacingError& error) {
      ADD_FAILURE() << publishedAt << ": " << error.title() << ": " << error.message();
    }
  }
  EXPECT_LE(*settings.lastVerifiedPublishedAt(), std::chrono::system_clock::now());

  // A catalogue published before the last check is still refused as a rollback.
  try {
    checkDated(formatISO8601(before - std::chrono::hours(1)));
    ADD_FAILURE() << "an older catalogue was accepted";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Catalogue is older than the one already seen");
    // The last accepted catalogue was dated ahead of the clock: the refusal says so, with that
    // date, instead of naming the day of the check as a publication date.
    EXPECT_NE(error.message().find("already accepted one dated 1 Jan 2030, ahead of its clock"),
              std::string::npos)
        << error.message();
  }
  EXPECT_EQ(settings.lastVerifiedDatedAhead(), parseISO8601("2030-01-01T00:00:00Z"));
  // A catalogue within the clock clears the date kept beside the floor.
  settings.setLastVerifiedPublishedAt(parseISO8601("2026-01-01T00:00:00Z"));
  EXPECT_TRUE(checkDated("2026-06-01T00:00:00Z").trust.isVerified());
  EXPECT_FALSE(settings.lastVerifiedDatedAhead());
}

TEST_F(UpdateServiceTest, ACheckFailsOnABadStatusAnEndlessAnswerAndANonHTTPAddress) {
  const struct {
    std::string base;
    std::string message;
  } cases[] = {
      {server->url("nothing-here/"), "The update service answered HTTP 404 for manifest.json."},
      {server->url("denied/"), "The update service answered HTTP 403 for manifest.json."},
      {server->url("files/huge/"),
       "The update service's answer for manifest.json is larger than 33.6 MB and was "
       "abandoned."},
  };
  fs::create_directories(server->root() / "huge");
  test::writeFile(server->root() / "huge" / "manifest.json",
                  std::string(UpdateService::catalogueLimit + 1, ' '));
  for (const auto& c : cases) {
    service->setBaseURL(c.base);
    try {
      service->check();
      ADD_FAILURE() << c.base;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Update check failed");
      EXPECT_EQ(error.message(), c.message);
    }
  }
  service->setBaseURL("file://" + server->root().string() + "/");
  try {
    service->check();
    ADD_FAILURE() << "a file address was read";
  } catch (const NetworkError& error) {
    EXPECT_EQ(error.urlErrorCode(), URLErrorCode::unsupportedURL);
  }
}

// nginx's own redirects, each with the short page nginx sends along.
TEST_F(UpdateServiceTest, ACatalogueOnAMirrorThatRedirectsIsFetchedThroughEveryHop) {
  test::writeFile(server->root() / "manifest.json",
                  key.envelope(manifest("2026-10-01T12:00:00Z"), "test-key"));
  for (const char* base : {"301/files/", "302/files/", "307/files/", "308/files/", "302/301/files/",
                           "308/307/302/301/302/files/"}) {
    service->setBaseURL(server->url(base));
    EXPECT_TRUE(service->check().trust.isVerified()) << base;
  }
  service->setBaseURL(server->url("302/302/302/302/302/302/files/"));
  try {
    service->check();
    ADD_FAILURE() << "a sixth redirect was followed";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.message(), "The update service redirected manifest.json more than 5 times.");
  }
}

// How many times `server` was asked for `path`.
int timesAskedFor(const test::LoopbackServer& server, const std::string& path) {
  int count = 0;
  std::istringstream lines(server.output());
  for (std::string line; std::getline(lines, line);) count += line == "GET " + path ? 1 : 0;
  return count;
}

// A signed catalogue that offers nothing, as manifest.json in `site`.
void writeEmptyCatalogue(const TestKey& key, const fs::path& site) {
  test::writeFile(site / "manifest.json",
                  key.envelope(nlohmann::json{{"version", "2026.10"},
                                              {"publishedAt", "2026-10-01T12:00:00Z"},
                                              {"catalogueVersion", "c-1"},
                                              {"artefacts", nlohmann::json::array()}}
                                   .dump(),
                               "test-key"));
}

// A catalogue on a public mirror may be sent on to other public places, but never to this
// computer or a private network, also when only the address a public-looking name resolves to
// says so: each such place serves a catalogue too, and none is asked for it. Run in a network
// namespace of its own, where the mirror holds the documentation address 192.0.2.1, loopback
// also answers on ::1, 10.20.30.40 and 169.254.7.7, and /etc/hosts names them all.
TEST(UpdateServiceRedirects, APublicMirrorIsNotFollowedToThisComputerOrAPrivateNetwork) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  const auto added = test::answerOnLoopback({"10.20.30.40", "169.254.7.7"});
  ASSERT_FALSE(added) << *added;
  const auto hosts = test::bindHosts(
      "127.0.0.1 localhost\n"
      "192.0.2.1 mirror.test\n"
      "127.0.0.1 loopback.evil.test\n"
      "::1 loopback6.evil.test\n"
      "10.20.30.40 private.evil.test\n"
      "169.254.7.7 link-local.evil.test\n");
  ASSERT_FALSE(hosts) << *hosts;
  // A proxy would hide the addresses the check connects to.
  test::clearProxyEnvironment();

  test::TempDir dir;
  TestKey key;
  writeEmptyCatalogue(key, dir / "site");
  const auto serving = [&](const std::string& host) {
    return std::make_unique<test::LoopbackServer>(
        std::vector<std::string>{"--host", host, "--files", (dir / "site").string()});
  };
  const auto mirror = serving(test::isolatedTestHost);
  const struct {
    std::string name;
    std::string address;
  } local[] = {
      {"loopback.evil.test", "127.0.0.1"},
      {"loopback6.evil.test", "::1"},
      {"private.evil.test", "10.20.30.40"},
      {"link-local.evil.test", "169.254.7.7"},
  };
  LibraryLayout layout(dir / "library");
  layout.createIfNeeded();
  UserDefaults defaults{dir / "settings.json"};
  AppSettings settings{defaults, 16ULL << 30};
  UpdateService service(layout, std::make_shared<IndexDatabase>(layout.databaseURL()), "", "1.0.0",
                        nullptr, key.keyring("test-key"), settings);
  const auto redirectedTo = [&](const std::string& host, std::uint16_t port) {
    return fmt::format("http://{}:{}/redirect/1?to=http://{}:{}/files/", test::isolatedTestHost,
                       mirror->port(), host, port);
  };

  service.setBaseURL(redirectedTo("mirror.test", mirror->port()));
  EXPECT_TRUE(service.check().trust.isVerified()) << "another public place";
  for (const auto& place : local) {
    SCOPED_TRACE(place.name);
    const auto server = serving(place.address);
    service.setBaseURL(redirectedTo(place.name, server->port()));
    try {
      service.check();
      ADD_FAILURE() << "the catalogue came from " << place.address;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Update check failed");
      EXPECT_EQ(error.message(), fmt::format("The update service redirected manifest.json to "
                                             "{}:{}, which is not an address it may send it to.",
                                             place.name, server->port()));
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(timesAskedFor(*server, "/files/manifest.json"), 0);
  }
}

// Whatever proxy the environment names, a public catalogue or download is sent on neither to
// this computer nor to a private network. Which requests go through a proxy is libcurl's rule
// per scheme and host: https_proxy alone leaves http requests direct, where the address each
// connects to is judged; http_proxy sends them to the user's proxy on this computer (a fixture),
// where the name's own addresses are judged before the proxy is asked; no_proxy=* sends
// nothing to the proxy. Run in a network namespace of its own, where the mirror holds the
// documentation address 192.0.2.1, loopback also answers on ::1 and 10.9.9.9, and /etc/hosts
// names them all. A redirect to another public name goes through in each setting.
TEST(UpdateServiceRedirects, NoProxySettingLetsAPublicSourceReachThisComputer) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  const auto added = test::answerOnLoopback({"10.9.9.9"});
  ASSERT_FALSE(added) << *added;
  const auto hosts = test::bindHosts(
      "127.0.0.1 localhost\n"
      "192.0.2.1 mirror.test\n"
      "127.0.0.1 loopback.evil.test\n"
      "::1 loopback6.evil.test\n"
      "10.9.9.9 private.evil.test\n");
  ASSERT_FALSE(hosts) << *hosts;
  test::clearProxyEnvironment();  // only the settings of each case below

  test::TempDir dir;
  TestKey key;
  writeEmptyCatalogue(key, dir / "site");
  const std::string file(1000, 'f');
  test::writeFile(dir / "site" / "a.bin", file);
  const auto serving = [&](const std::string& host) {
    return std::make_unique<test::LoopbackServer>(
        std::vector<std::string>{"--host", host, "--files", (dir / "site").string()});
  };
  const auto mirror = serving(test::isolatedTestHost);
  const test::ForwardProxy proxy;
  LibraryLayout layout(dir / "library");
  layout.createIfNeeded();
  UserDefaults defaults{dir / "settings.json"};
  AppSettings settings{defaults, 16ULL << 30};
  UpdateService service(layout, std::make_shared<IndexDatabase>(layout.databaseURL()), "", "1.0.0",
                        nullptr, key.keyring("test-key"), settings);
  const auto redirectedTo = [&](const std::string& host, std::uint16_t port,
                                const std::string& path) {
    return fmt::format("http://{}:{}/redirect/1?to=http://{}:{}/files/{}", test::isolatedTestHost,
                       mirror->port(), host, port, path);
  };
  const auto download = [&](const std::string& url) {
    const Artefact artefact{.id = "a", .path = url, .sizeBytes = 1000, .title = "a.bin"};
    return ResumableDownloader().download(artefact, url, layout.stagingFolder(), {});
  };

  const struct {
    const char* why;
    std::map<std::string, std::string> environment;
    bool throughProxy;
  } settingsOfProxy[] = {
      {"https_proxy alone", {{"https_proxy", proxy.address()}}, false},
      {"https_proxy and http_proxy",
       {{"https_proxy", proxy.address()}, {"http_proxy", proxy.address()}},
       true},
      {"https_proxy, http_proxy and no_proxy=*",
       {{"https_proxy", proxy.address()}, {"http_proxy", proxy.address()}, {"no_proxy", "*"}},
       false},
  };
  const struct {
    std::string name;
    std::string address;
  } local[] = {
      {"loopback.evil.test", "127.0.0.1"},
      {"loopback6.evil.test", "::1"},
      {"private.evil.test", "10.9.9.9"},
  };
  for (const auto& setting : settingsOfProxy) {
    SCOPED_TRACE(setting.why);
    for (const auto& [name, value] : setting.environment) ::setenv(name.c_str(), value.c_str(), 1);
    const int proxiedBefore = proxy.timesAskedFor("mirror.test");

    service.setBaseURL(redirectedTo("mirror.test", mirror->port(), ""));
    EXPECT_TRUE(service.check().trust.isVerified()) << "another public place";
    EXPECT_EQ(test::readFile(download(redirectedTo("mirror.test", mirror->port(), "a.bin"))), file);
    EXPECT_EQ(proxy.timesAskedFor("mirror.test") - proxiedBefore, setting.throughProxy ? 2 : 0);

    for (const auto& place : local) {
      SCOPED_TRACE(place.name);
      const auto server = serving(place.address);
      const auto target = fmt::format("{}:{}", place.name, server->port());
      service.setBaseURL(redirectedTo(place.name, server->port(), ""));
      try {
        service.check();
        ADD_FAILURE() << "the catalogue came from " << place.address;
      } catch (const UserFacingError& error) {
        EXPECT_EQ(error.message(), "The update service redirected manifest.json to " + target +
                                       ", which is not an address it may send it to.");
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      try {
        download(redirectedTo(place.name, server->port(), "a.bin"));
        ADD_FAILURE() << "the download came from " << place.address;
      } catch (const UserFacingError& error) {
        EXPECT_EQ(error.message(),
                  fmt::format("a.bin: The server redirected the download to {}, an address on "
                              "this computer or a private network, which a download from {}:{} "
                              "may not reach.",
                              target, test::isolatedTestHost, mirror->port()));
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      EXPECT_EQ(timesAskedFor(*server, "/files/manifest.json"), 0);
      EXPECT_EQ(timesAskedFor(*server, "/files/a.bin"), 0);
      EXPECT_EQ(proxy.timesAskedFor(place.name), 0);
    }
    for (const auto& [name, value] : setting.environment) ::unsetenv(name.c_str());
  }
}

TEST_F(UpdateServiceTest, AChecksumMismatchNeverReachesTheInstallAndLeavesNothing) {
  auto artefact = publish("model-x", ArtefactKind::model, "x.gguf", randomBytes(3 << 20, 1));
  artefact.sha256 = std::string(64, '0');
  std::vector<UpdatePhase::Case> phases;
  try {
    service->download({.artefact = artefact}, "2026.10", [&](const UpdatePhase& phase) {
      if (phases.empty() || phases.back() != phase.kind) {
        phases.push_back(phase.kind);
      }
    });
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Checksum mismatch");
  }
  EXPECT_EQ(phases, (std::vector{UpdatePhase::Case::downloading, UpdatePhase::Case::verifying}));
  EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
  EXPECT_TRUE(fs::is_empty(layout.modelsFolder()));
  EXPECT_FALSE(service->database().artefact("model-x"));
}

// A queued download sent by its server to a place that cannot be reached says in its status
// line which place it waits for, from the first failed try until it gives up, and then fails
// naming that place.
TEST_F(UpdateServiceTest, AQueuedDownloadSaysWhatItWaitsForUntilItGivesUp) {
  service = makeService(std::make_shared<const ResumableDownloader>(
      ResumableDownloader::Configuration{.connectivityRetryInterval = 20ms}));
  test::ManualExecutor executor;
  DownloadManager queue(
      executor, [this] { return service; }, [] { return nullptr; });
  std::vector<std::string> statuses;
  queue.onChange = [&] {
    const auto& status = queue.items().at(0).statusText;
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
  };
  const auto host = fmt::format("127.0.0.1.:{}", test::unusedPort());
  auto artefact = publish("atlas", ArtefactKind::zim, "atlas.zim", "zim bytes");
  artefact.path = server->url("to/" + host + "/files/atlas.zim");
  queue.enqueue({{.artefact = artefact}}, "2026.10");
  ASSERT_TRUE(executor.runUntil(
      [&] { return queue.items().at(0).state.kind == DownloadItem::State::Case::failed; }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"", "Starting…", "Waiting for " + host + "…",
                                                "atlas: The server redirected the download to " +
                                                    host + ", a name that could not be found."}));
}

// 2 GB of the library's drive stay free after every download, and a refusal says so: on a stick
// of 1 GB a download of 5.3 MB is refused, which makes no sense without the rule. The drive's
// largest file is weighed first: a 4.5 GiB download on a FAT32 drive with 6.4 GB free used to
// read "Not enough space … Free up space", which cannot help. Nothing is asked of the server
// either way. The volume's free space is a double, the drive's largest file this process's
// limit standing in for FAT32's.
TEST_F(UpdateServiceTest, TheSpaceCheckTellsTheDrivesLargestFileFirstAndTheRoomItKeepsFree) {
  const struct {
    const char* why;
    std::int64_t size;
    std::int64_t available;
    std::optional<std::int64_t> largestFile;
    std::string told;
  } cases[] = {
      {"exactly 2 GiB to spare", 5, LibraryLayout::freeSpaceMargin + 5, std::nullopt,
       "map-x needs 5 bytes. The library keeps 2 GB of its drive free after every download; the "
       "drive has 2.15 GB free."},
      {"a stick of 1 GB", 5'300'000, std::int64_t{1} << 30, std::nullopt,
       "map-x needs 5.3 MB. The library keeps 2 GB of its drive free after every download; the "
       "drive has 1.07 GB free."},
      {"FAT32 with 6.4 GB free", std::int64_t{9} << 29, 6'400'000'000, fat32LargestFile,
       "This drive cannot hold files over 4.29 GB. Move the library to a drive that holds larger "
       "files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto artefact = publish("map-x", ArtefactKind::map, "x.pmtiles", "tiles");
    artefact.sizeBytes = c.size;
    available = c.available;
    std::optional<test::FileSizeLimit> limit;
    if (c.largestFile) limit.emplace(*c.largestFile);
    try {
      service->download({.artefact = artefact}, "v", [](const UpdatePhase&) {});
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      const auto told = UserFacingError::from(error);
      EXPECT_EQ(told.title(), c.largestFile ? "File too large for this drive" : "Not enough space");
      EXPECT_EQ(told.message(), c.told);
    }
  }
  EXPECT_TRUE(server->requests().empty());
  const auto artefact = publish("map-x", ArtefactKind::map, "x.pmtiles", "tiles");
  available = LibraryLayout::freeSpaceMargin + 6;
  std::vector<UpdatePhase> phases;
  service->download({.artefact = artefact}, "v",
                    [&](const UpdatePhase& phase) { phases.push_back(phase); });
  EXPECT_EQ(phases.back(), UpdatePhase::done());
  EXPECT_EQ(test::readFile(layout.mapsFolder() / "x.pmtiles"), "tiles");
  EXPECT_EQ(service->database().artefact("map-x")->manifestVersion, "v");
}

TEST_F(UpdateServiceTest, StagingIsNeverMadeWhereTheLibraryDriveUsedToBe) {
  const auto artefact = publish("map-x", ArtefactKind::map, "x.pmtiles", "tiles");
  fs::remove_all(layout.root());
  try {
    service->download({.artefact = artefact}, "v", [](const UpdatePhase&) {});
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "No library");
  }
  EXPECT_FALSE(fs::exists(layout.root()));
}

// A pack of top-level files and folders, made with tar.
fs::path makePack(const fs::path& dir,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  const auto content = dir / "pack-content";
  fs::remove_all(content);
  std::vector<std::string> top;
  for (const auto& [name, contents] : files) {
    test::writeFile(content / name, contents);
    const auto first = fs::path(name).begin()->string();
    if (std::find(top.begin(), top.end(), first) == top.end()) top.push_back(first);
  }
  const auto pack = dir / "pack.tar.gz";
  std::string command = fmt::format("tar -czf '{}' -C '{}'", pack.string(), content.string());
  for (const auto& name : top) command += " '" + name + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return pack;
}

TEST_F(UpdateServiceTest, APackReplacesOnlyWhatItsOwnArtefactInstalled) {
  const auto pack = makePack(dir.path(), {{"guide.pdf", "v1"}, {"manuals/a.pdf", "a1"}});
  const auto staged = layout.stagingFolder() / "docs-x.part";
  const Artefact artefact{.id = "docs-x",
                          .kind = ArtefactKind::documentPack,
                          .path = "docs.tar.gz",
                          .sizeBytes = 1000,
                          .sha256 = "AB"};
  fs::copy_file(pack, staged);
  service->install(staged, artefact, std::nullopt, "v1");
  EXPECT_EQ(service->database().artefact("docs-x")->fileName, "guide.pdf\nmanuals");
  EXPECT_EQ(service->database().artefact("docs-x")->sha256, "ab");

  // A newer edition under another id replaces the old one: its files come in, the old
  // artefact's other files go only after the new record is written.
  const auto pack2 = makePack(dir.path(), {{"guide.pdf", "v2"}, {"extra.pdf", "e"}});
  fs::copy_file(pack2, staged);
  service->install(staged,
                   Artefact{.id = "docs-y",
                            .kind = ArtefactKind::documentPack,
                            .path = "docs2.tar.gz",
                            .sizeBytes = 1000},
                   "docs-x", "v2");
  EXPECT_EQ(test::readFile(layout.documentsFolder() / "guide.pdf"), "v2");
  EXPECT_FALSE(fs::exists(layout.documentsFolder() / "manuals"));
  EXPECT_FALSE(service->database().artefact("docs-x"));

  // The user's own file of the same name is never replaced.
  test::writeFile(layout.documentsFolder() / "mine.pdf", "the user's");
  const auto pack3 = makePack(dir.path(), {{"mine.pdf", "pack's"}, {"other.pdf", "o"}});
  fs::copy_file(pack3, staged);
  try {
    service->install(staged,
                     Artefact{.id = "docs-z",
                              .kind = ArtefactKind::documentPack,
                              .path = "docs3.tar.gz",
                              .sizeBytes = 1000},
                     std::nullopt, "v3");
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Install failed");
    EXPECT_NE(error.message().find("mine.pdf"), std::string::npos) << error.message();
  }
  EXPECT_EQ(test::readFile(layout.documentsFolder() / "mine.pdf"), "the user's");
  EXPECT_FALSE(fs::exists(layout.documentsFolder() / "other.pdf"));
  EXPECT_FALSE(service->database().artefact("docs-z"));
}

TEST_F(UpdateServiceTest, NamesReadFromTheIndexNeverReachOutsideTheKindFolder) {
  // Someone else's folder beside the library, and one inside it that is no artefact's.
  const auto victim = dir / "victim-folder";
  test::writeFile(victim / "keep.txt", "not the library's");
  test::writeFile(layout.stagingFolder() / "mine.txt", "the user's");
  const auto documents = layout.folder(ArtefactKind::documentPack);
  const std::string badNames[] = {"../../victim-folder", victim.string(), "..", ".", "../staging"};
  const auto plantRow = [&](const std::string& id) {
    test::writeFile(documents / "guide.pdf", "old guide");
    std::string fileName = "guide.pdf";
    for (const auto& name : badNames) fileName += "\n" + name;
    service->database().upsertArtefact(InstalledArtefact{
        .id = id, .kind = ArtefactKind::documentPack, .path = "docs.tar.gz", .fileName = fileName});
  };
  const auto untouched = [&](const std::string& step) {
    EXPECT_EQ(test::readFile(victim / "keep.txt"), "not the library's") << step;
    EXPECT_TRUE(fs::exists(layout.databaseURL())) << step;
    EXPECT_EQ(test::readFile(layout.stagingFolder() / "mine.txt"), "the user's") << step;
    EXPECT_FALSE(fs::exists(documents / "guide.pdf")) << step;
  };

  plantRow("docs-old");
  testing::internal::CaptureStderr();
  service->uninstall("docs-old");
  const auto log = testing::internal::GetCapturedStderr();
  untouched("uninstall");
  EXPECT_FALSE(service->database().artefact("docs-old"));
  EXPECT_NE(log.find("../../victim-folder"), std::string::npos) << log;
  EXPECT_NE(log.find("not a plain file name"), std::string::npos) << log;

  // A pack that replaces such a row removes only the row's plain names.
  plantRow("docs-old");
  const auto staged = layout.stagingFolder() / "docs-new.part";
  fs::copy_file(makePack(dir.path(), {{"manual.pdf", "new"}}), staged);
  service->install(staged,
                   Artefact{.id = "docs-new",
                            .kind = ArtefactKind::documentPack,
                            .path = "docs2.tar.gz",
                            .sizeBytes = 1000},
                   "docs-old", "v2");
  untouched("replacing install");
  EXPECT_EQ(test::readFile(documents / "manual.pdf"), "new");
  EXPECT_FALSE(service->database().artefact("docs-old"));
}

TEST_F(UpdateServiceTest, TheCatalogueIsPutInPlaceAlsoWhenThereIsNoneYet) {
  const auto staged = layout.stagingFolder() / "catalogue-x.part";
  test::writeFile(staged, R"({"catalogueVersion":"c-1","entries":[{"artefactId":"zim-a",)"
                          R"("title":"Field guide","role":"procedural"}]})");
  ASSERT_FALSE(fs::exists(layout.catalogueURL()));
  const Artefact catalogue{.id = "catalogue",
                           .kind = ArtefactKind::catalogue,
                           .path = "catalogue.json",
                           .sizeBytes = 10};
  service->install(staged, catalogue, std::nullopt, "v1");
  EXPECT_TRUE(fs::exists(layout.catalogueURL()));
  EXPECT_TRUE(service->database().artefact("catalogue"));

  // A reference book installed afterwards takes its title and role from it.
  const auto book = layout.stagingFolder() / "zim-a.part";
  test::writeFile(book, "zim");
  service->install(book,
                   Artefact{.id = "zim-a",
                            .kind = ArtefactKind::zim,
                            .path = "a.zim",
                            .sizeBytes = 3,
                            .title = "Artefact title"},
                   std::nullopt, "v1");
  const auto books = service->database().zimBooks();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].title, "Field guide");
  EXPECT_EQ(books[0].role, BookRole::procedural);
  EXPECT_EQ(books[0].name, "a");

  // A catalogue that cannot be moved into place is not recorded.
  fs::remove(layout.catalogueURL());
  fs::create_directories(layout.catalogueURL() / "in-the-way");
  test::writeFile(staged, "{}");
  service->database().deleteArtefact("catalogue");
  EXPECT_THROW(service->install(staged, catalogue, std::nullopt, "v2"), UserFacingError);
  EXPECT_FALSE(service->database().artefact("catalogue"));
}

// A changed single file (same artefact, new version) whose file has another name: the new file
// comes in beside the old one, which stays, and a reference book gets a second book row named
// after its new file. Chats cite a book by its file's name, and the chosen model is the one of
// that file name.
TEST_F(UpdateServiceTest, AChangedSingleFileWithAnotherNameKeepsItsEarlierEdition) {
  const struct {
    ArtefactKind kind;
    std::string first;
    std::string second;
  } cases[] = {
      {ArtefactKind::zim, "atlas_2026-01.zim", "atlas_2026-07.zim"},
      {ArtefactKind::model, "helper-q4.gguf", "helper-q5.gguf"},
      {ArtefactKind::map, "world-2026.pmtiles", "world-2027.pmtiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto folder = layout.folder(c.kind);
    const auto installVersion = [&](const std::string& name, const std::string& contents) {
      const auto staged = layout.stagingFolder() / (name + ".part");
      test::writeFile(staged, contents);
      service->install(staged,
                       Artefact{.id = std::string(rawValue(c.kind)),
                                .kind = c.kind,
                                .path = "files/" + name,
                                .sizeBytes = static_cast<std::int64_t>(contents.size()),
                                .title = "Single"},
                       std::nullopt, "v");
    };
    installVersion(c.first, "first edition");
    installVersion(c.second, "second edition");
    EXPECT_EQ(test::readFile(folder / c.first), "first edition");
    EXPECT_EQ(test::readFile(folder / c.second), "second edition");
    EXPECT_EQ(service->database().artefact(std::string(rawValue(c.kind)))->fileName, c.second);
    if (c.kind == ArtefactKind::zim) {
      std::set<std::string> books;
      for (const auto& book : service->database().zimBooks()) books.insert(book.fileName);
      EXPECT_EQ(books, (std::set<std::string>{c.first, c.second}));
    }
  }
}

TEST_F(UpdateServiceTest, CleaningStagingKeepsPartialsInUseAndInstallsUnderWay) {
  const Artefact kept{.id = "zim-a", .path = "a.zim"};
  const Artefact map{.id = "file-world.pmtiles", .path = "https://x/world.pmtiles"};
  for (const auto& name :
       {"zim-a-a.zim.part", "file-world.pmtiles-world.pmtiles.part", "zim-old-old.zim.part",
        "zim-old-old.zim.part.state.json", ".extract-gone", ".previous-gone.zim", "notes.txt"}) {
    test::writeFile(layout.stagingFolder() / name, "x");
  }
  service->cleanStaging({kept, map});
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(layout.stagingFolder())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"zim-a-a.zim.part",
                                         "file-world.pmtiles-world.pmtiles.part", "notes.txt"}));
}

TEST_F(UpdateServiceTest, CleaningStagingLeavesAnInstallUnderWayAlone) {
  const auto pack = makePack(dir.path(), {{"guide.pdf", "the guide"}});
  const Artefact artefact{.id = "docs-slow",
                          .kind = ArtefactKind::documentPack,
                          .path = "docs.tar.gz",
                          .sizeBytes = static_cast<std::int64_t>(fs::file_size(pack)),
                          .title = "Docs"};
  // The staged pack is a pipe: the install waits on it, with its work folder made, until the
  // test writes the pack.
  const auto staged = ResumableDownloader::partialURL(artefact, layout.stagingFolder());
  ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
  test::writeFile(layout.stagingFolder() / ".extract-gone" / "left.pdf", "x");
  std::exception_ptr failure;
  std::thread install([&] {
    try {
      service->install(staged, artefact, std::nullopt, "v1");
    } catch (...) {
      failure = std::current_exception();
    }
  });
  int writer = -1;
  ASSERT_TRUE(test::waitUntil([&] {
    writer = ::open(staged.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails until read
    return writer >= 0;
  }));
  ASSERT_TRUE(fs::exists(layout.stagingFolder() / ".extract-docs-slow"));

  service->cleanStaging({artefact});
  EXPECT_TRUE(fs::exists(layout.stagingFolder() / ".extract-docs-slow"));
  EXPECT_FALSE(fs::exists(layout.stagingFolder() / ".extract-gone"));

  ::fcntl(writer, F_SETFL, 0);
  const auto bytes = test::readFile(pack);
  EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(writer);
  install.join();
  EXPECT_FALSE(failure);
  EXPECT_EQ(test::readFile(layout.folder(ArtefactKind::documentPack) / "guide.pdf"), "the guide");
}

TEST_F(UpdateServiceTest, AFullDriveMidUnpackFailsClearlyLeavesNothingAndLaterInstallsWhole) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  if (const auto refused = test::mountTmpfs(layout.root())) GTEST_SKIP() << *refused;
  layout.createIfNeeded();
  service = makeService();
  service->unpackFreeSpaceFloor = 0;  // the drive's own end is what this test reaches
  constexpr std::size_t MiB = 1024 * 1024;
  const auto first = randomBytes(12 * MiB, 1);
  const auto second = randomBytes(12 * MiB, 2);
  const auto pack = makePack(dir.path(), {{"big/a.bin", first}, {"big/b.bin", second}});
  const Artefact artefact{.id = "docs-big",
                          .kind = ArtefactKind::documentPack,
                          .path = "big.tar.gz",
                          .sizeBytes = static_cast<std::int64_t>(fs::file_size(pack)),
                          .title = "Big pack"};
  const auto staged = ResumableDownloader::partialURL(artefact, layout.stagingFolder());
  fs::copy_file(pack, staged);
  // About 10 MiB stay free on the drive: less than the pack unpacks to.
  const auto filler = layout.root() / "filler";
  {
    const auto free = fs::space(layout.root()).available;
    std::ofstream out(filler, std::ios::binary);
    const std::string block(MiB, 'x');
    for (std::uintmax_t i = 0; i + 10 < free / MiB; ++i) out << block;
  }
  try {
    service->install(staged, artefact, std::nullopt, "v1");
    FAIL() << "no error";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Could not unpack") << error.message();
    EXPECT_NE(error.message().find("No space left on device"), std::string::npos)
        << error.message();
  }
  EXPECT_TRUE(fs::is_empty(layout.folder(ArtefactKind::documentPack)));
  EXPECT_FALSE(service->database().artefact("docs-big"));
  EXPECT_TRUE(fs::exists(staged));

  fs::remove(filler);
  service->install(staged, artefact, std::nullopt, "v1");
  EXPECT_EQ(test::readFile(layout.folder(ArtefactKind::documentPack) / "big" / "b.bin"), second);
  EXPECT_TRUE(service->database().artefact("docs-big"));
}

// The words the user reads for a file over the limit of 1 MiB this process is given, which
// stands in for FAT32's 4 GiB.
const std::string tooLargeForTheDrive =
    "File too large for this drive: This drive cannot hold files over 1 MB. Move the library to "
    "a drive that holds larger files.";
constexpr std::int64_t largestFile = 1 << 20;

// The title and message the user reads for the drive's refusal `work` throws.
std::string toldFor(const std::function<void()>& work) {
  try {
    work();
  } catch (const DriveRefusal& refusal) {
    return UserFacingError::from(refusal).what();
  } catch (const std::exception& failure) {
    return std::string("not the drive's refusal: ") + failure.what();
  }
  return "no error";
}

// A pack holding a file over the largest the library's drive can keep used to fail with
// "Could not unpack … File too large" once that file had been written up to the limit, leaving
// its work folder and the pack in staging for every retry to fail alike. It is refused before a
// byte of that file is written, in the drive's words, and staging is left clean.
TEST_F(UpdateServiceTest, APackHoldingAFileOverTheDrivesLargestIsRefusedAndLeavesStagingClean) {
  const auto pack = makePack(dir.path(), {{"a-guide.pdf", "the guide"},
                                          {"big/census.csv", std::string(largestFile + 1, 'x')}});
  const Artefact artefact{.id = "docs-big",
                          .kind = ArtefactKind::documentPack,
                          .path = "big.tar.gz",
                          .sizeBytes = static_cast<std::int64_t>(fs::file_size(pack)),
                          .title = "Census"};
  const auto staged = ResumableDownloader::partialURL(artefact, layout.stagingFolder());
  fs::copy_file(pack, staged);
  const test::FileSizeLimit limit(largestFile);
  EXPECT_EQ(toldFor([&] { service->install(staged, artefact, std::nullopt, "v1"); }),
            tooLargeForTheDrive);
  EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
  EXPECT_TRUE(fs::is_empty(layout.folder(ArtefactKind::documentPack)));
  EXPECT_FALSE(service->database().artefact("docs-big"));
}

// Staging on a drive of its own, the library on another that holds smaller files: a file the
// library's drive cannot hold used to be copied across up to the limit and then fail with
// "Install failed … File too large". It is refused before a byte of it is copied, whatever was
// moved in before it goes back out, and staging is left clean. The pack's limit comes once it
// is unpacked in staging, since this process's limit holds for both drives and would refuse it
// there first (the test above).
TEST_F(UpdateServiceTest, AFileStagedOnAnotherDriveOverTheLibraryDrivesLargestIsRefused) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  if (const auto refused = test::mountTmpfs(layout.stagingFolder())) GTEST_SKIP() << *refused;
  service->unpackFreeSpaceFloor = 0;  // staging's drive is small
  struct Case {
    const char* why;
    Artefact artefact;
    std::function<void(const fs::path& staged)> stage;
    bool limitOnceUnpacked;
  };
  const Case cases[] = {
      {"a map",
       Artefact{.id = "map-world",
                .kind = ArtefactKind::map,
                .path = "world.pmtiles",
                .sizeBytes = largestFile + 1,
                .title = "World"},
       [](const fs::path& staged) {
         test::writeFile(staged, "");
         fs::resize_file(staged, largestFile + 1);
       },
       false},
      {"a pack",
       Artefact{.id = "docs-big",
                .kind = ArtefactKind::documentPack,
                .path = "big.tar.gz",
                .sizeBytes = 1 << 20,
                .title = "Census"},
       [&](const fs::path& staged) {
         fs::copy_file(
             makePack(dir.path(), {{"a-guide.pdf", "the guide"},
                                   {"big/census.csv", std::string(largestFile + 1, 'x')}}),
             staged);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto staged = ResumableDownloader::partialURL(c.artefact, layout.stagingFolder());
    c.stage(staged);
    std::optional<test::FileSizeLimit> limit;
    if (c.limitOnceUnpacked) {
      // The first step of a pack's install is its journal, written once it is unpacked.
      service->afterInstallStepForTests = [&] {
        if (!limit) limit.emplace(largestFile);
      };
    } else {
      limit.emplace(largestFile);
    }
    EXPECT_EQ(toldFor([&] { service->install(staged, c.artefact, std::nullopt, "v1"); }),
              tooLargeForTheDrive);
    service->afterInstallStepForTests = nullptr;
    EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
    EXPECT_TRUE(fs::is_empty(layout.folder(c.artefact.kind)));
    EXPECT_FALSE(service->database().artefact(c.artefact.id));
  }
}

TEST_F(UpdateServiceTest, AnInstallKilledAtAnyPointLeavesOnlyWholeFilesAndAnHonestRecord) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i) {
    files.emplace_back(fmt::format("page-{:02}.html", i), randomBytes(64 * 1024, i));
    files.emplace_back(fmt::format("set-{}/part-{:02}.html", i % 3, i),
                       randomBytes(32 * 1024, i + 100));
  }
  const auto pack = makePack(dir.path(), files);
  const Artefact artefact{.id = "pages-x",
                          .kind = ArtefactKind::pagePack,
                          .path = "p.tar.gz",
                          .sizeBytes = static_cast<std::int64_t>(fs::file_size(pack))};
  const auto staged = layout.stagingFolder() / "pages-x.part";
  const auto runInChild = [&](std::optional<std::chrono::microseconds> killAfter) {
    fs::copy_file(pack, staged, fs::copy_options::overwrite_existing);
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        makeService()->install(staged, artefact, std::nullopt, "v1");
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    if (killAfter) {
      std::this_thread::sleep_for(*killAfter);  // the kill point, not a wait for a condition
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runInChild(std::nullopt), 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  const auto check = [&] {
    for (const auto& [name, contents] : files) {
      const auto file = layout.pagesFolder() / name;
      if (fs::exists(file)) {
        ASSERT_EQ(test::readFile(file), contents) << name;
      }
    }
    if (IndexDatabase(layout.databaseURL()).artefact("pages-x")) {
      for (const auto& [name, contents] : files) {
        ASSERT_TRUE(fs::exists(layout.pagesFolder() / name)) << name;
      }
    }
  };
  for (int point = 1; point <= 50; ++point) {
    fs::remove_all(layout.pagesFolder());
    fs::create_directory(layout.pagesFolder());
    IndexDatabase(layout.databaseURL()).deleteArtefact("pages-x");
    runInChild(std::chrono::duration_cast<std::chrono::microseconds>(whole * point / 50));
    check();
    // The next install finishes the job over whatever the killed one left.
    makeService()->cleanStaging({});
    ASSERT_EQ(runInChild(std::nullopt), 0) << "kill point " << point;
    check();
    ASSERT_TRUE(IndexDatabase(layout.databaseURL()).artefact("pages-x"));
  }
}

// Every regular file under `folder`, by its path inside it, with its contents; folders as
// "name/" with no contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = test::readFile(entry.path());
    }
  }
  return files;
}

std::set<std::string> stagingEntries(const LibraryLayout& layout) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(layout.stagingFolder())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What a pack of `files` puts in its folder, as snapshot() reads it.
std::map<std::string, std::string> unpacked(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::map<std::string, std::string> expected;
  for (const auto& [name, contents] : files) {
    expected[name] = contents;
    for (auto folder = fs::path(name).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      expected[folder.string() + "/"] = "";
    }
  }
  return expected;
}

// The top-level names of a pack of `files`, sorted, as its index row lists them.
std::string topLevelNames(const std::vector<std::pair<std::string, std::string>>& files) {
  std::set<std::string> names;
  for (const auto& [name, contents] : files) names.insert(fs::path(name).begin()->string());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : "\n") + name;
  return joined;
}

TEST_F(UpdateServiceTest, APackUpdateKilledAtEveryStepLeavesExactlyTheOldOrTheNewPack) {
  struct Version {
    std::string id;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Version first{"pages-a",
                      {{"index.html", "old index"},
                       {"notes.txt", "old notes"},
                       {"shared/a.html", "old a"},
                       {"shared/b.html", "old b"},
                       {"old-only/x.html", "old x"}}};
  const std::vector<std::pair<std::string, std::string>> secondFiles = {
      {"index.html", "new index"},
      {"notes.txt", "new notes"},
      {"shared/a.html", "new a"},
      {"shared/c.html", "new c"},
      {"new-only/y.html", "new y"}};
  // The same pack three times: a name its second version dropped comes back in the third.
  const std::vector<Version> sameArtefactThrice = {
      {"pages-w",
       {{"water/index.html", "water 1"},
        {"fire/index.html", "fire 1"},
        {"shelter/index.html", "shelter 1"}}},
      {"pages-w", {{"water-v2/index.html", "water 2"}, {"fire/index.html", "fire 2"}}},
      {"pages-w", {{"water/index.html", "water 3"}, {"fire/index.html", "fire 3"}}},
  };
  const auto folder = layout.folder(ArtefactKind::pagePack);
  const auto artefactOf = [](const Version& version, std::size_t number) {
    return Artefact{.id = version.id,
                    .kind = ArtefactKind::pagePack,
                    .path = fmt::format("v{}.tar.gz", number),
                    .sizeBytes = 1000,
                    .sha256 = std::string(64, static_cast<char>('a' + number))};
  };
  const auto installWhole = [&](UpdateService& into, const std::vector<Version>& versions,
                                std::size_t number) {
    const auto staged = layout.stagingFolder() / fmt::format("v{}.part", number);
    fs::copy_file(makePack(dir.path(), versions[number].files), staged);
    const auto replaced = number == 0 ? std::nullopt : std::optional(versions[number - 1].id);
    into.install(staged, artefactOf(versions[number], number), replaced, "v");
  };

  const struct {
    std::string name;
    std::vector<Version> versions;
    bool recoverAtOpen;  // recovered when the library opens, or by the next cleaning
  } cases[] = {
      {"a new edition, recovered at open", {first, {"pages-b", secondFiles}}, true},
      {"a new edition, recovered by cleaning staging", {first, {"pages-b", secondFiles}}, false},
      {"a changed pack, recovered at open", {first, {"pages-a", secondFiles}}, true},
      {"a changed pack, recovered by cleaning staging", {first, {"pages-a", secondFiles}}, false},
      {"one pack changed twice, recovered at open", sameArtefactThrice, true},
      {"one pack changed twice, recovered by cleaning staging", sameArtefactThrice, false},
  };
  for (const auto& c : cases) {
    for (std::size_t number = 1; number < c.versions.size(); ++number) {
      const auto& before = c.versions[number - 1];
      const auto& after = c.versions[number];
      const auto newArtefact = artefactOf(after, number);
      bool finished = false;
      for (int step = 1; !finished; ++step) {
        SCOPED_TRACE(fmt::format("{}, version {} killed after step {}", c.name, number + 1, step));
        ASSERT_LT(step, 100);
        // The versions before, each installed whole over the one before it.
        fs::remove_all(folder);
        fs::remove_all(layout.stagingFolder());
        fs::create_directory(layout.stagingFolder());
        service->database().db()->execute("DELETE FROM installed_artefacts");
        for (std::size_t earlier = 0; earlier < number; ++earlier) {
          installWhole(*service, c.versions, earlier);
          EXPECT_EQ(snapshot(folder), unpacked(c.versions[earlier].files));
        }
        const auto oldRow = service->database().artefact(before.id);
        ASSERT_TRUE(oldRow);
        EXPECT_EQ(oldRow->fileName, topLevelNames(before.files));

        // The next one, in a process killed after the step.
        const auto staged = layout.stagingFolder() / "next.part";
        fs::copy_file(makePack(dir.path(), after.files), staged);
        const pid_t child = ::fork();
        if (child == 0) {
          auto doomed = makeService();
          int steps = 0;
          doomed->afterInstallStepForTests = [&steps, step] {
            if (++steps == step) ::raise(SIGKILL);
          };
          try {
            doomed->install(staged, newArtefact, before.id, "v");
            ::_exit(0);
          } catch (...) {
            ::_exit(1);
          }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
          ASSERT_EQ(WEXITSTATUS(status), 0);
          finished = true;  // the install has fewer steps than this
        } else {
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }

        // The restart: the folder holds exactly the entries of the version the index lists.
        auto restarted = makeService();
        if (c.recoverAtOpen) {
          restarted->recoverInterruptedInstalls();
        }
        restarted->cleanStaging({});
        const auto row = restarted->database().artefact(after.id);
        const bool isNew = row && row->sha256 == newArtefact.sha256;
        if (isNew) {
          EXPECT_EQ(snapshot(folder), unpacked(after.files));
          EXPECT_EQ(row->fileName, topLevelNames(after.files));
          if (after.id != before.id) {
            EXPECT_FALSE(restarted->database().artefact(before.id));
          }
        } else {
          EXPECT_EQ(snapshot(folder), unpacked(before.files));
          EXPECT_EQ(restarted->database().artefact(before.id), oldRow);
          if (after.id != before.id) {
            EXPECT_FALSE(row);
          }
        }
        EXPECT_EQ(stagingEntries(layout), std::set<std::string>{});

        // Whatever the kill left, the next attempt installs the new version whole.
        if (!isNew) {
          fs::copy_file(makePack(dir.path(), after.files), staged);
          restarted->install(staged, newArtefact, before.id, "v");
          EXPECT_EQ(snapshot(folder), unpacked(after.files));
        }
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(UpdateServiceTest, AJournalLeftByAnEarlierBuildPutsBackWhatWentAsideAndRemovesNothing) {
  // An earlier build journalled only the entry names, and set aside only folders.
  const auto folder = layout.folder(ArtefactKind::pagePack);
  const auto staged = layout.stagingFolder() / "pages-a.part";
  fs::copy_file(makePack(dir.path(), {{"index.html", "old index"}, {"shared/a.html", "old a"}}),
                staged);
  service->install(
      staged,
      Artefact{
          .id = "pages-a", .kind = ArtefactKind::pagePack, .path = "a.tar.gz", .sizeBytes = 1000},
      std::nullopt, "v1");
  auto expected = snapshot(folder);
  // Killed after "shared" went aside and "new-only" came in, before the new "shared" did.
  fs::rename(folder / "shared", layout.stagingFolder() / ".previous-shared");
  test::writeFile(folder / "new-only" / "y.html", "new y");
  test::writeFile(layout.stagingFolder() / ".installing-pages-b", "new-only\nshared\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(makeService()->recoverInterruptedInstalls(), 1);
  const auto log = testing::internal::GetCapturedStderr();
  // Such a journal cannot show that "new-only" was not there before the install: it stays.
  expected["new-only/"] = "";
  expected["new-only/y.html"] = "new y";
  EXPECT_EQ(snapshot(folder), expected);
  EXPECT_NE(log.find("“new-only”"), std::string::npos) << log;
  EXPECT_EQ(stagingEntries(layout), std::set<std::string>{});
}

TEST_F(UpdateServiceTest, RecoveryNeverRemovesWhatAnotherIndexRowHolds) {
  const auto documents = layout.folder(ArtefactKind::documentPack);
  const InstallJournal thisBuilds{.entries = {"thesis.pdf"},
                                  .artefactId = "docs-x",
                                  .kind = ArtefactKind::documentPack,
                                  .installedAt = 1.0};
  const struct {
    std::string name;
    std::string journalName;
    std::string journal;
  } journals[] = {
      {"an earlier build's journal", ".installing-whatever", "thesis.pdf\n"},
      {"this build's journal, not committed", ".installing-docs-x", thisBuilds.text()},
  };
  const struct {
    std::string name;
    std::function<void()> hold;
  } holders[] = {
      {"a document the user imported",
       [&] {
         service->database().db()->execute(
             "INSERT OR REPLACE INTO documents(id, file_name, title, added_at) "
             "VALUES('d-1', 'thesis.pdf', 'Thesis', 0)");
       }},
      {"another installed pack",
       [&] {
         service->database().upsertArtefact(InstalledArtefact{.id = "docs-other",
                                                              .kind = ArtefactKind::documentPack,
                                                              .path = "other.tar.gz",
                                                              .fileName = "thesis.pdf"});
       }},
  };
  for (const auto& journal : journals) {
    for (const auto& holder : holders) {
      SCOPED_TRACE(journal.name + ", " + holder.name);
      service->database().db()->execute("DELETE FROM documents");
      service->database().deleteArtefact("docs-other");
      holder.hold();
      test::writeFile(documents / "thesis.pdf", "the user's thesis");
      test::writeFile(layout.stagingFolder() / journal.journalName, journal.journal);

      testing::internal::CaptureStderr();
      EXPECT_EQ(makeService()->recoverInterruptedInstalls(), 1);
      const auto log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(test::readFile(documents / "thesis.pdf"), "the user's thesis");
      EXPECT_NE(log.find("thesis.pdf"), std::string::npos) << log;
      EXPECT_EQ(stagingEntries(layout), std::set<std::string>{});
    }
  }
}

// A folder `depth` levels deep at `top` ("d" inside "d" ...), built from the bottom up so that no
// path ever grows long; and its removal the same way, one level at a time from the top, which
// std::filesystem::remove_all could not do with a listing open per level.
void makeDeepFolder(const fs::path& top, int depth) {
  const auto spare = top.parent_path() / ".spare";
  fs::create_directory(top);
  for (int level = 1; level < depth; ++level) {
    fs::create_directory(spare);
    fs::rename(top, spare / "d");
    fs::rename(spare, top);
  }
}

void removeDeepFolder(const fs::path& top) {
  const auto spare = top.parent_path() / ".spare";
  while (fs::exists(top / "d")) {
    fs::rename(top / "d", spare);
    fs::remove(top);
    fs::rename(spare, top);
  }
  fs::remove(top);
}

// What staging may hold on a drive from elsewhere. Each case runs what reads staging (recovery,
// cleaning staging, and the search for abandoned unpackings at start-up) in a child process
// that may keep as many files open as the system allows: it must neither wait nor take memory
// by what it finds. Beside each lies a journal of a real interrupted install, which is still
// resolved. The library is on a tmpfs of its own, where a deep folder is quick to make.
TEST_F(UpdateServiceTest, RecoveryAndCleaningNeitherWaitOnNorLoadWhatStagingHolds) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  if (const auto refused = test::mountTmpfs(layout.root())) GTEST_SKIP() << *refused;
  layout.createIfNeeded();
  const auto staging = layout.stagingFolder();
  const auto documents = layout.folder(ArtefactKind::documentPack);
  const struct {
    std::string name;
    std::string planted;  // its name in staging
    std::function<void(const fs::path&)> plant;
    std::string logged;
    bool stagingOnItsOwnDrive = false;  // so that what is put back is copied
  } cases[] = {
      {"a pipe named like a journal", ".installing-pipe",
       [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a sparse journal of 2 GiB", ".installing-sparse",
       [](const fs::path& place) {
         test::writeFile(place, "");
         fs::resize_file(place, std::uintmax_t{2} << 30);
       },
       "is larger than any install journal"},
      {"a work folder 30,000 deep", ".extract-deep",
       [](const fs::path& place) { makeDeepFolder(place, 30'000); },
       "lies more than 64 folders deep"},
      {"a set-aside folder 30,000 deep, put back across drives", ".previous-deep",
       [&](const fs::path& place) {
         makeDeepFolder(place, 30'000);
         test::writeFile(documents / "deep" / "new.txt", "moved in");
         test::writeFile(staging / ".installing-docs-deep",
                         InstallJournal{.entries = {"deep"},
                                        .artefactId = "docs-deep",
                                        .kind = ArtefactKind::documentPack,
                                        .installedAt = 1.0,
                                        .asides = {"deep"}}
                             .text());
       },
       "File name too long", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stagingOnItsOwnDrive) {
      if (const auto refused = test::mountTmpfs(staging)) GTEST_SKIP() << *refused;
    }
    test::writeFile(documents / "guide.txt", "moved in by an install that was killed");
    test::writeFile(staging / ".installing-docs", InstallJournal{.entries = {"guide.txt"},
                                                                 .artefactId = "docs",
                                                                 .kind = ArtefactKind::documentPack,
                                                                 .installedAt = 1.0}
                                                      .text());
    c.plant(staging / c.planted);
    testing::internal::CaptureStderr();
    const pid_t child = ::fork();
    if (child == 0) {
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      if (test::addressSpaceCanBeLimited) {
        // What an earlier build took here would have taken the machine's memory with it.
        const rlimit space{std::uintmax_t{2} << 30, std::uintmax_t{2} << 30};
        ::setrlimit(RLIMIT_DATA, &space);
      }
      try {
        makeService()->recoverInterruptedInstalls();
        makeService()->cleanStaging({});
        Archive::removeAbandonedScratchFolders(layout.root(), fs::file_time_type::clock::now());
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    int status = 0;
    rusage usage{};
    const bool ended =
        test::waitUntil([&] { return ::wait4(child, &status, WNOHANG, &usage) == child; },
                        std::chrono::seconds(60));
    if (!ended) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
    }
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "still at it after a minute";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kilobytes at the most";
    EXPECT_NE(log.find(c.logged), std::string::npos) << log.substr(0, 2000);
    // The real journal's install is undone; what merely looks like one stays, untouched.
    EXPECT_FALSE(fs::exists(documents / "guide.txt"));
    EXPECT_FALSE(fs::exists(staging / ".installing-docs"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(staging / c.planted)));
    for (const auto& entry : fs::directory_iterator(staging)) {
      if (fs::is_directory(entry.symlink_status())) {
        removeDeepFolder(entry.path());
      } else {
        fs::remove(entry.path());
      }
    }
    if (HasFailure()) return;
  }
}

// A library drive from someone else may hold a library folder that is a link to the user's own
// files. No entry point of the installer changes anything through it: each is run with each
// folder it works in made a link (relative and absolute) to a folder "victim" beside the
// library, which holds the very names the library's rows and journals point at.
TEST_F(UpdateServiceTest, NothingOutsideTheLibraryChangesThroughALinkedFolder) {
  const auto victim = dir / "victim";
  const auto plantTargets = [](const fs::path& folder, const std::string& journal) {
    test::writeFile(folder / "keep.txt", "the user's own");
    test::writeFile(folder / "sub" / "deeper.txt", "also theirs");
    test::writeFile(folder / "a.part", "theirs too");
    test::writeFile(folder / "a.part.state.json", "{}");
    test::writeFile(folder / ".extract-evil" / "x", "theirs");
    test::writeFile(folder / ".previous-sub" / "y", "theirs");
    test::writeFile(folder / ".previous-keep.txt", "theirs");
    // Work names no journal holds, which cleaning staging takes for its own leftovers.
    test::writeFile(folder / ".extract-other" / "x", "theirs");
    test::writeFile(folder / ".previous-other", "theirs");
    test::writeFile(folder / ".installing-evil", journal);
  };
  const auto thisBuildsJournal = [](ArtefactKind kind) {
    return InstallJournal{.entries = {"keep.txt", "sub"},
                          .artefactId = "evil",
                          .kind = kind,
                          .installedAt = 1.0,
                          .asides = {"sub"}}
        .text();
  };
  const auto evilRow = [](ArtefactKind kind) {
    return InstalledArtefact{
        .id = "evil", .kind = kind, .path = "evil.tar.gz", .fileName = "keep.txt\nsub"};
  };
  const struct {
    std::string name;
    bool rowInstalled;  // the index lists "evil" with the two names
    std::function<std::string(ArtefactKind)> journal;
    std::function<void(UpdateService&, ArtefactKind)> run;
  } entryPoints[] = {
      {"recovery with this build's journal", false, thisBuildsJournal,
       [](UpdateService& service, ArtefactKind) { service.recoverInterruptedInstalls(); }},
      {"recovery with an earlier build's journal", false,
       [](ArtefactKind) { return std::string("keep.txt\nsub\n"); },
       [](UpdateService& service, ArtefactKind) { service.recoverInterruptedInstalls(); }},
      {"recovery finishing a committed install", false,
       [&](ArtefactKind kind) {
         auto journal = InstallJournal::parse(thisBuildsJournal(kind));
         journal.entries = {};
         journal.replacedKind = kind;
         journal.replaced = {"keep.txt", "sub"};
         return journal.text();
       },
       [](UpdateService& service, ArtefactKind kind) {
         // The row the journal's install wrote: it replaced an artefact listing the two names.
         service.database().upsertArtefact(
             InstalledArtefact{.id = "evil",
                               .kind = kind,
                               .path = "evil.tar.gz",
                               .installedAt = instantFromSeconds(1.0)});
         service.recoverInterruptedInstalls();
       }},
      {"cleaning staging", false, thisBuildsJournal,
       [](UpdateService& service, ArtefactKind) { service.cleanStaging({}); }},
      {"uninstalling", true, thisBuildsJournal,
       [](UpdateService& service, ArtefactKind) { service.uninstall("evil"); }},
      {"replacing", true, thisBuildsJournal,
       [&](UpdateService& service, ArtefactKind kind) {
         const auto staged = layout.stagingFolder() / "evil-2.part";
         try {
           service.install(
               staged,
               Artefact{.id = "evil-2", .kind = kind, .path = "keep.txt", .sizeBytes = 1000},
               "evil", "v2");
         } catch (const std::exception&) {
           // Refusing is right; what counts is what changed outside.
         }
       }},
  };
  const struct {
    std::string folder;
    ArtefactKind kind;  // of the artefacts the rows and journals name
  } linkedFolders[] = {
      {"documents", ArtefactKind::documentPack},
      {"pages", ArtefactKind::pagePack},
      {"videos", ArtefactKind::videoPack},
      {"zim", ArtefactKind::zim},
      {"maps", ArtefactKind::map},
      {"models", ArtefactKind::model},
      {"staging", ArtefactKind::documentPack},
  };
  const auto pack = makePack(dir.path(), {{"keep.txt", "pack's"}, {"sub/z", "pack's"}});
  for (const auto& entryPoint : entryPoints) {
    for (const auto& linked : linkedFolders) {
      for (const bool absolute : {false, true}) {
        SCOPED_TRACE(fmt::format("{}, {} -> {} victim", entryPoint.name, linked.folder,
                                 absolute ? "absolute" : "relative"));
        fs::remove_all(layout.root());
        fs::remove_all(victim);
        LibraryLayout(layout.root()).createIfNeeded();
        auto service = makeService();
        if (entryPoint.rowInstalled) service->database().upsertArtefact(evilRow(linked.kind));
        const auto journal = entryPoint.journal(linked.kind);
        plantTargets(layout.stagingFolder(), journal);
        plantTargets(victim, journal);
        fs::copy_file(pack, layout.stagingFolder() / "evil-2.part");
        fs::copy_file(pack, victim / "evil-2.part");
        const auto folder = layout.root() / linked.folder;
        fs::remove_all(folder);
        fs::create_symlink(absolute ? victim : fs::path("../victim"), folder);
        const auto before = test::treeDigest(victim);

        entryPoint.run(*service, linked.kind);
        EXPECT_EQ(test::treeDigest(victim), before);
        EXPECT_TRUE(fs::is_symlink(folder));
        if (HasFailure()) return;
      }
    }
  }
}

// A download whose folder is a link is refused before a byte is fetched, in the words of the
// banner that names the folder: refused only at the install, the whole verified file would stay
// in staging for every retry to hash again. So for each kind's folder, for staging, and for the
// world map's file run, which lands in "maps".
TEST_F(UpdateServiceTest, ADownloadIntoALinkedFolderIsRefusedBeforeAnythingIsFetched) {
  const auto victim = dir / "victim";
  test::writeFile(victim / "keep.txt", "the user's own");
  const auto linkFolder = [&](LibraryLayout::Category category) {
    const auto folder = layout.url(category);
    fs::remove_all(folder);
    fs::create_symlink("../victim", folder);
  };
  const auto unlinkFolder = [&](LibraryLayout::Category category) {
    fs::remove(layout.url(category));
    fs::create_directory(layout.url(category));
  };
  const auto before = test::treeDigest(victim);
  const struct {
    ArtefactKind kind;
    LibraryLayout::Category linked;
  } cases[] = {
      {ArtefactKind::zim, LibraryLayout::Category::zim},
      {ArtefactKind::model, LibraryLayout::Category::models},
      {ArtefactKind::map, LibraryLayout::Category::maps},
      {ArtefactKind::documentPack, LibraryLayout::Category::documents},
      {ArtefactKind::pagePack, LibraryLayout::Category::pages},
      {ArtefactKind::videoPack, LibraryLayout::Category::videos},
      {ArtefactKind::zim, LibraryLayout::Category::staging},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.linked)));
    const auto artefact = publish("a", c.kind, "a.bin", randomBytes(1 << 20, 2));
    linkFolder(c.linked);
    try {
      service->download({.artefact = artefact}, "v", [](const UpdatePhase&) {});
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), linkedFolderError(c.linked).what());
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(test::treeDigest(victim), before);
    unlinkFolder(c.linked);
    EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
  }

  test::ManualExecutor executor;
  DownloadManager queue(
      executor, [this] { return service; }, [] { return nullptr; });
  test::writeFile(server->root() / "world.pmtiles", randomBytes(1 << 20, 3));
  linkFolder(LibraryLayout::Category::maps);
  queue.enqueueFile(server->url("files/world.pmtiles"), layout.mapsFolder() / "world-full.pmtiles",
                    1 << 20, "World map");
  ASSERT_TRUE(executor.runUntil(
      [&] { return queue.items().at(0).state.kind == DownloadItem::State::Case::failed; }));
  EXPECT_EQ(queue.items().at(0).state.error->errorDescription(),
            linkedFolderError(LibraryLayout::Category::maps).errorDescription());
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
  EXPECT_EQ(test::treeDigest(victim), before);
}

}  // namespace
}  // namespace lh
