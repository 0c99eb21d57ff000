// The app's own update check, handed to the system: PackageKit on a private bus (a double that
// records what it is asked), the software centre when PackageKit is not there, and the
// package manager's command when neither is.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include "app/updates/PackageKitUpdater.h"
#include "app/updates/Updater.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// A bus of the test's own (dbus-daemon) for the double and the updater.
class PrivateBus {
 public:
  PrivateBus() {
    // Its socket goes in the test's private temporary folder, not the /tmp the session
    // configuration names, where nothing would remove it.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                  "--address=unix:dir=" + QDir::tempPath()});
    test::waitForEvents(
        [&] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; });
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus("packagekit-double");
    QDBusConnection::disconnectFromBus("app");
    daemon_.kill();
    daemon_.waitForFinished();
  }
  QDBusConnection connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

class FakePackageKitDouble;

// One transaction of the double: answers RefreshCache and GetUpdates with the signals
// PackageKit sends, after the call has returned.
class FakePackageKitTransactionDouble : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

 public:
  FakePackageKitTransactionDouble(FakePackageKitDouble& service, QString path)
      : service_(service), path_(std::move(path)) {}

 public slots:
  void RefreshCache(bool force);
  void GetUpdates(qulonglong filter);

 private:
  void send(const QString& name, const QList<QVariant>& arguments);

  FakePackageKitDouble& service_;
  QString path_;
};

// Stands in for PackageKit on the bus: owns org.freedesktop.PackageKit, makes transactions and
// records every call; offers the packages in `offered` ("name;version;arch;repo") as updates,
// and fails the refresh with `refreshFailure` when it is set.
class FakePackageKitDouble : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")

 public:
  explicit FakePackageKitDouble(QDBusConnection connection) : connection_(std::move(connection)) {
    connection_.registerService(PackageKitUpdater::serviceName);
    connection_.registerObject(PackageKitUpdater::objectPath, this,
                               QDBusConnection::ExportAllSlots);
  }
  QDBusConnection& connection() { return connection_; }

  QStringList calls;
  QStringList offered;
  std::optional<QString> refreshFailure;

 public slots:
  QDBusObjectPath CreateTransaction() {
    calls << "CreateTransaction";
    const QString path = QString("/%1_transaction").arg(transactions_.size() + 1);
    transactions_.push_back(std::make_unique<FakePackageKitTransactionDouble>(*this, path));
    connection_.registerObject(path, transactions_.back().get(), QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection connection_;
  std::vector<std::unique_ptr<FakePackageKitTransactionDouble>> transactions_;
};

void FakePackageKitTransactionDouble::RefreshCache(bool force) {
  service_.calls << QString("RefreshCache(%1)").arg(force ? "true" : "false");
  if (service_.refreshFailure) {
    send("ErrorCode", {18u, *service_.refreshFailure});  // PK_ERROR_ENUM_NOT_AUTHORIZED
    send("Finished", {2u, 0u});                          // PK_EXIT_ENUM_FAILED
    return;
  }
  send("Finished", {1u, 0u});
}

void FakePackageKitTransactionDouble::GetUpdates(qulonglong filter) {
  service_.calls << QString("GetUpdates(%1)").arg(filter);
  for (const QString& package : service_.offered)
    send("Package", {1u, package, QString("summary")});
  send("Finished", {1u, 0u});
}

void FakePackageKitTransactionDouble::send(const QString& name, const QList<QVariant>& arguments) {
  QTimer::singleShot(0, this, [this, name, arguments] {
    auto message = QDBusMessage::createSignal(path_, PackageKitUpdater::transactionInterface, name);
    message.setArguments(arguments);
    service_.connection().send(message);
  });
}

std::optional<AppUpdateResult> check(const Updater& updater) {
  std::optional<AppUpdateResult> result;
  updater.checkForUpdates([&result](AppUpdateResult answer) { result = std::move(answer); });
  test::waitForEvents([&] { return result.has_value(); }, std::chrono::seconds(30));
  return result;
}

class AppUpdater : public testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().isEmpty()) GTEST_FAIL() << "dbus-daemon did not start";
    // No software centre unless a test installs one.
    ::setenv("XDG_DATA_DIRS", (dataDirs_ / "none").c_str(), 1);
  }
  // A desktop entry that opens appstream:// addresses, as a software centre installs.
  void installSoftwareCentre() {
    test::writeFile(fs::path(getenv("XDG_DATA_HOME")) / "applications/software-centre.desktop",
                    "[Desktop Entry]\nType=Application\nName=Software\nExec=software %U\n"
                    "MimeType=x-scheme-handler/appstream;\n");
  }

  PrivateBus bus_;
  test::TempDir dataDirs_;
  Updater configured_{"http://127.0.0.1:8790/larkspurhold", "/usr/share/keyrings/test.gpg"};
};

TEST_F(AppUpdater, PackageKitRefreshesThenTellsWhetherANewerPackageIsOffered) {
  FakePackageKitDouble packageKit(bus_.connect("packagekit-double"));
  configured_.useSystemUpdater(std::make_shared<PackageKitUpdater>(bus_.connect("app")));

  packageKit.offered = {"kiwix-tools;3.4.0-2;amd64;debian",
                        "larkspurhold;0.2.0;amd64;larkspurhold"};
  EXPECT_EQ(check(configured_),
            (AppUpdateResult{.kind = AppUpdateResult::Kind::newerOffered, .version = "0.2.0"}));
  EXPECT_EQ(packageKit.calls, QStringList({"CreateTransaction", "RefreshCache(false)",
                                           "CreateTransaction", "GetUpdates(2)"}));

  packageKit.offered = {"kiwix-tools;3.4.0-2;amd64;debian"};
  EXPECT_EQ(check(configured_), AppUpdateResult{.kind = AppUpdateResult::Kind::upToDate});

  // Refused authorization: the package manager's way, with the updater's reason.
  packageKit.refreshFailure = "Not authorized";
  packageKit.calls.clear();
  EXPECT_EQ(check(configured_),
            (AppUpdateResult{.kind = AppUpdateResult::Kind::updateWithPackageManager,
                             .reason = "Not authorized"}));
  EXPECT_EQ(packageKit.calls, QStringList({"CreateTransaction", "RefreshCache(false)"}));
}

TEST_F(AppUpdater, WithoutPackageKitTheSoftwareCentreElseThePackageManagersCommand) {
  // Nothing owns PackageKit's name on this bus, and the bus cannot start it.
  configured_.useSystemUpdater(std::make_shared<PackageKitUpdater>(bus_.connect("app")));
  EXPECT_EQ(check(configured_),
            AppUpdateResult{.kind = AppUpdateResult::Kind::updateWithPackageManager});

  installSoftwareCentre();
  EXPECT_EQ(check(configured_),
            (AppUpdateResult{.kind = AppUpdateResult::Kind::openSoftwareCentre,
                             .address = "appstream://com.larkspurhold.Larkspurhold"}));
}

TEST_F(AppUpdater, AnUnconfiguredBuildNeverAsksTheSystem) {
  FakePackageKitDouble packageKit(bus_.connect("packagekit-double"));
  Updater unconfigured("http://127.0.0.1:8790/larkspurhold", "");
  unconfigured.useSystemUpdater(std::make_shared<PackageKitUpdater>(bus_.connect("app")));
  bool answered = false;
  unconfigured.checkForUpdates([&answered](AppUpdateResult) { answered = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(packageKit.calls.isEmpty());
}

}  // namespace
}  // namespace lh

#include "AppUpdaterTest.moc"
