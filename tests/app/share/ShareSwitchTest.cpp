// The app model's share switch with the real share server and the real kiwix-serve.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>

#include "app/share/ShareState.h"
#include "app/shell/AppModel.h"
#include "core/care/LocalShareServer.h"
#include "core/care/TcpListener.h"
#include "core/documents/DocumentService.h"
#include "core/reference/KiwixServeService.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/core/care/share/ShareClient.h"

namespace lh {
namespace {

using test::TempDir;
namespace zims = test::TestZims;

// The --address= argument of this process's running kiwix-serve, empty when none runs.
std::string kiwixAddress() {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // /proc also lists entries that are no processes; those of processes are all digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; the failed read then skips it.
    if (!std::getline(stat, line) || line.find("(kiwix-serve)") == std::string::npos) continue;
    // The name in parentheses may itself hold spaces or a parenthesis, so the fields are read from
    // after the last one: "412 (kiwix-serve) S 400 ..." leaves "S 400 ...", which gives state S
    // and parent 400.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state, parent;
    rest >> state >> parent;
    // A helper started by another test process has another parent. One that has exited but is not
    // yet reaped still has its entry, in state Z, and doesn't count as running.
    if (parent != self || state == "Z") continue;
    std::ifstream command(entry.path() / "cmdline");
    std::string argument;
    // The kernel separates the arguments in cmdline with NUL bytes, not spaces. The prefix looked
    // for is 10 characters long.
    while (std::getline(command, argument, '\0')) {
      if (argument.starts_with("--address=")) return argument.substr(10);
    }
  }
  return {};
}

// This process's listening socket on `port` (on 127.0.0.1 only, unless told), or -1.
int listenerOn(std::uint16_t port, bool loopbackOnly = true) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t size = sizeof listening;
    // The call fails for a descriptor that is no socket, and the flag stays 0 for a socket that is
    // connected or merely bound, so both are passed over.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    // The socket's port and address are in network byte order: the port is converted to compare
    // it, and the loopback constant is converted the other way.
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
        (!loopbackOnly || address.sin_addr.s_addr == htonl(INADDR_LOOPBACK))) {
      // This is the owner's own descriptor, not a duplicate, so a caller must not close it.
      return fd;
    }
  }
  return -1;
}

// While it lives, LARKSPURHOLD_BIN_DIR holds the real kiwix-serve (and no model server).
class KiwixOnly {
 public:
  KiwixOnly() {
    std::filesystem::create_symlink(test::onSearchPath("kiwix-serve"), dir_ / "kiwix-serve");
    ::setenv("LARKSPURHOLD_BIN_DIR", dir_.path().c_str(), 1);
  }
  // The variable goes before dir_ is destroyed, since members are destroyed after this body, so it
  // never names a folder that is gone.
  ~KiwixOnly() { ::unsetenv("LARKSPURHOLD_BIN_DIR"); }

 private:
  TempDir dir_;
};

// Gives each test a library with one reference book and one document, settings that already point
// to it, and ports of its own. The tests create the model themselves, after any change to the
// settings or any port they hold, and it is destroyed before these members.
class ShareSwitch : public testing::Test {
 protected:
  ShareSwitch() {
    layout_ = test::makeLibrary(dir_ / "lib", {{zims::fieldGuide(), "zim/fieldguide.zim"}});
    test::writeFile(layout_.documentsFolder() / "kept.pdf", "kept");
    settings_->setLibraryPath(layout_.root().string());
    settings_->setSetupCompleted(true);
    ports_ = test::freePorts();
    ports_.share = test::unusedPort();
  }

  // The share's port in use: another test may have taken the one preferred.
  static std::uint16_t sharePort(const AppModel& model) { return model.shareServer()->port(); }

  void startModel(AppModel& model) {
    bool started = false;
    model.start([&] { started = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return started; }));
    ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "127.0.0.1"; }));
  }

  // Must stay above layout_, whose initializer uses it; as the first member it also outlives the
  // others.
  TempDir dir_;
  test::TestSettings settings_;
  KiwixOnly helpers_;
  LibraryLayout layout_{dir_ / "lib"};
  AppModel::Ports ports_;
};

TEST_F(ShareSwitch, DoesNothingWithoutALibrary) {
  settings_->setLibraryPath(std::nullopt);
  AppModel model(*settings_, ports_);
  // With no library the switch is ignored quietly: no banner appears and no server is created, so
  // shareServer() stays null.
  model.setSharing(true);
  EXPECT_FALSE(model.isSharing());
  EXPECT_TRUE(model.banners().empty());
  EXPECT_FALSE(model.shareServer());
}

// Another user of this computer sharing their own library holds the usual port: the share takes
// a free one, and the screen's addresses and code name it.
TEST_F(ShareSwitch, WithTheSharePortHeldItSharesOnAFreePortThatTheScreenNames) {
  AppModel model(*settings_, ports_);
  startModel(model);
  // Has to be listening before setSharing(true), when the share picks its port, and holds the port
  // until the test ends.
  const TcpListener other("127.0.0.1", ports_.share);
  ShareState state(
      model, nullptr, [] { return std::vector<std::string>{"192.168.1.20"}; },
      [] { return std::string("Base Camp"); });
  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());
  EXPECT_TRUE(model.banners().empty());

  const std::uint16_t port = model.shareServer()->port();
  EXPECT_NE(port, ports_.share);
  EXPECT_EQ(state.port(), port);
  // The port in use goes into every expected address: with 40001 the ending is ":40001/".
  const QString end = QStringLiteral(":%1/").arg(port);
  const ShareState::Card card = state.card();
  EXPECT_EQ(card.namedAddress, "http://base-camp.local" + end);
  EXPECT_EQ(card.numberedAddresses, QStringList({"http://192.168.1.20" + end}));
  EXPECT_EQ(card.qrText, "http://192.168.1.20" + end);
  EXPECT_EQ(test::bodyOf(test::get(port, "/documents/kept.pdf")), "kept");
  // The helper's move to the network finishes some time after setSharing returns, so it is awaited
  // rather than checked at once.
  ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "0.0.0.0"; }));
}

TEST_F(ShareSwitch, SharesTheLibraryAndPutsKiwixServeBackOnLoopbackWhenOff) {
  AppModel model(*settings_, ports_);
  startModel(model);
  ShareState state(model);
  // Before sharing starts, the state gives the preferred port.
  EXPECT_EQ(state.port(), ports_.share);
  model.setSharing(true);
  EXPECT_TRUE(model.isSharing());
  EXPECT_TRUE(state.isSharing());
  EXPECT_EQ(test::bodyOf(test::get(sharePort(model), "/documents/kept.pdf")), "kept");
  ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "0.0.0.0"; }));
  const std::string index = test::bodyOf(test::get(sharePort(model), "/"));
  // Books are linked on the helper's port, not the share's, and by the file's name without .zim:
  // with port 41000 the index holds ":41000/fieldguide/".
  EXPECT_NE(index.find(":" + std::to_string(ports_.kiwix) + "/fieldguide/\">"), std::string::npos)
      << index;

  model.setSharing(false);
  EXPECT_FALSE(model.isSharing());
  // Switching off stops the server but leaves the object in place, so it can still be asked here.
  EXPECT_FALSE(model.shareServer()->isRunning());
  ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "127.0.0.1"; }));
}

TEST_F(ShareSwitch, WithTheBooksPortHeldTheSharedLinksGiveThePortInUse) {
  // Taken before the model exists, so that the helper has to start on another port.
  const test::PortHolder other(ports_.kiwix);
  AppModel model(*settings_, ports_);
  startModel(model);
  ShareState state(model);
  ASSERT_TRUE(model.kiwixState().isRunning());
  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());
  // The helper still listens on this computer alone until it restarts for the network: no
  // device could open the books on its port yet.
  EXPECT_EQ(state.referencePort(), std::nullopt);
  // Both are awaited because the process can show its new address before the state gives out the
  // port.
  ASSERT_TRUE(test::waitForEvents(
      [&] { return kiwixAddress() == "0.0.0.0" && state.referencePort().has_value(); }));

  const int port = model.kiwix().port();
  EXPECT_NE(port, ports_.kiwix);
  EXPECT_EQ(state.referencePort(), port);
  const std::string index = test::bodyOf(test::get(sharePort(model), "/"));
  EXPECT_NE(index.find(":" + std::to_string(port) + "/fieldguide/\">"), std::string::npos) << index;
  // The space after the number keeps a port from matching the start of a longer one, such as 4100
  // in 41000.
  EXPECT_NE(index.find("open the Kiwix engine on port " + std::to_string(port) + " "),
            std::string::npos)
      << index;
  const std::string search = test::bodyOf(test::get(sharePort(model), "/search?q=zzzz"));
  EXPECT_NE(search.find(":" + std::to_string(port) + "/search?pattern=zzzz"), std::string::npos)
      << search;
}

TEST_F(ShareSwitch, TheSearchPageFindsTheLibrarysDocuments) {
  AppModel model(*settings_, ports_);
  startModel(model);
  test::writeFile(dir_ / "Boiling water.txt", "Boil water for one minute before drinking it.");
  // The title's "&" and the space in the file name test the two encodings expected below: &amp; in
  // the page's text and %20 in the link.
  model.documentService()->importDocument(dir_ / "Boiling water.txt", "Boiling & drinking");
  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());

  // The "+" stands for a space, so this asks for two terms, "boil" and "drinking".
  const std::string found = test::bodyOf(test::get(sharePort(model), "/search?q=boil+drinking"));
  EXPECT_NE(found.find("<h2>Documents</h2>"), std::string::npos) << found;
  EXPECT_NE(found.find("<a href=\"/documents/Boiling%20water.txt#page=1\"><b>Boiling &amp; "
                       "drinking</b> \u00B7 page 1</a>"),
            std::string::npos)
      << found;
  EXPECT_EQ(test::bodyOf(test::get(sharePort(model), "/documents/Boiling%20water.txt")),
            "Boil water for one minute before drinking it.");
  // Every term must match.
  const std::string missed = test::bodyOf(test::get(sharePort(model), "/search?q=boil+zebra"));
  EXPECT_EQ(missed.find("<h2>Documents</h2>"), std::string::npos) << missed;
}

TEST_F(ShareSwitch, AListenerThatFailsWhileSharingEndsSharingWithABanner) {
  AppModel model(*settings_, ports_);
  startModel(model);
  ShareState state(model);
  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());
  ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "0.0.0.0"; }));
  // Shutting a listening socket down leaves it hung up under the server, as a vanished
  // network device does.
  const int listener = listenerOn(sharePort(model));
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);

  // The model learns of the failure through its event loop, so sharing is still on when shutdown
  // returns.
  ASSERT_TRUE(test::waitForEvents([&] { return !model.isSharing(); }));
  EXPECT_FALSE(state.isSharing());
  EXPECT_FALSE(model.shareServer()->isRunning());
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners().front().title(), "Sharing stopped");
  EXPECT_EQ(model.banners().front().recovery(), "Turn sharing on again in Share on Wi-Fi.");
  ASSERT_TRUE(test::waitForEvents([] { return kiwixAddress() == "127.0.0.1"; }));

  // The switch works again afterwards.
  model.setSharing(true);
  EXPECT_TRUE(model.isSharing());
  EXPECT_EQ(test::bodyOf(test::get(sharePort(model), "/documents/kept.pdf")), "kept");
}

TEST_F(ShareSwitch, ANewLibraryOrAnotherOneStopsSharing) {
  AppModel model(*settings_, ports_);
  startModel(model);
  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());
  // Fetched before the library is opened, so that the check below asks the server that was
  // sharing, whichever one the model gives afterwards.
  const auto server = model.shareServer();
  // Opening the very library that is being shared ends sharing too.
  model.openLibrary(layout_.root());
  EXPECT_FALSE(model.isSharing());
  EXPECT_FALSE(server->isRunning());
  EXPECT_FALSE(model.kiwix().listenOnAllInterfaces());

  model.setSharing(true);
  ASSERT_TRUE(model.isSharing());
  const auto second = model.shareServer();
  model.startNewLibrary();
  EXPECT_FALSE(model.isSharing());
  EXPECT_FALSE(model.kiwix().listenOnAllInterfaces());
  // Starting a new library leaves the files of the old one in place.
  EXPECT_EQ(test::readFile(layout_.documentsFolder() / "kept.pdf"), "kept");
  // Looked for among this process's sockets: under a parallel run another test may take the
  // freed port number, so a connection to it proves nothing.
  EXPECT_LT(listenerOn(second->port(), false), 0);
}

}  // namespace
}  // namespace lh
