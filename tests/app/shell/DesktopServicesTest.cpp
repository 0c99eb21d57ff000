// Notifications, the launcher badge and the file manager over a private D-Bus session bus:
// what a finished download posts, and what the desktop's services receive.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <QUrl>

#include <atomic>
#include <set>
#include <thread>

#include "app/shell/AppModel.h"
#include "app/shell/DesktopNotifications.h"
#include "app/shell/FileManager.h"
#include "app/shell/UnityLauncherBadge.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

// A session bus of the test's own (dbus-daemon), which the process's session connection uses.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    // Its socket goes in the test's private temporary folder, not the /tmp the session
    // configuration names, where nothing would remove it.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                  "--address=unix:dir=" + QDir::tempPath()});
    test::waitForEvents(
        [&] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; });
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (!address_.isEmpty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
  }
  ~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus("recorder");
    daemon_.kill();
    daemon_.waitForFinished();
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// Stands in for the desktop's notification service and its dock: owns
// org.freedesktop.Notifications on the private bus and records every notification and every
// launcher-entry update it receives.
class NotificationServerDouble : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Posted {
    QString summary;
    QString body;
    QVariantMap hints;
  };
  std::vector<Posted> posted;
  std::vector<std::pair<qint64, bool>> badges;  // count, count-visible

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    posted.push_back({summary, body, hints});
    return static_cast<uint>(posted.size());
  }
  void launcherEntryUpdate(const QString&, const QVariantMap& properties) {
    badges.emplace_back(properties.value("count").toLongLong(),
                        properties.value("count-visible").toBool());
  }
};

// Stands in for a file manager: owns org.freedesktop.FileManager1 and records what it is asked
// to show.
class FileManagerDouble : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Stands in for the download queue, which arrives with the downloads subsystem: finishes items
// on a thread of its own, as the real queue does.
class DownloadQueueDouble final : public DownloadQueue {
 public:
  int activeItems() const override { return active; }
  void cancelAll() override {}
  void setOnItemFinished(std::function<void(const FinishedDownload&)> callback) override {
    onFinished_ = std::move(callback);
  }
  void finish(const FinishedDownload& item) {
    std::thread([this, item] { onFinished_(item); }).join();
  }
  std::atomic<int> active{0};

 private:
  std::function<void(const FinishedDownload&)> onFinished_;
};

class DesktopServices : public testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().isEmpty()) GTEST_FAIL() << "dbus-daemon did not start";
    recorder_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_.address(), "recorder"));
    ASSERT_TRUE(recorder_->isConnected());
  }

  PrivateSessionBus bus_;
  std::unique_ptr<QDBusConnection> recorder_;
};

TEST_F(DesktopServices, FinishedDownloadsNotifyByTheRulesAndSetTheBadge) {
  NotificationServerDouble server;
  ASSERT_TRUE(recorder_->registerService(DesktopNotifications::serviceName));
  ASSERT_TRUE(recorder_->registerObject(DesktopNotifications::objectPath, &server,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(recorder_->connect(QString(), QString(), UnityLauncherBadge::interfaceName, "Update",
                                 &server, SLOT(launcherEntryUpdate(QString, QVariantMap))));

  auto downloads = std::make_shared<DownloadQueueDouble>();
  bool active = false;
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts(),
                 AppServices{.downloads = downloads,
                             .notifier = std::make_shared<DesktopNotifications>(),
                             .badge = std::make_shared<UnityLauncherBadge>(),
                             .isAppActive = [&] { return active; }});
  model.start();

  const UserFacingError failure("Download failed", "The server went away.");
  struct Case {
    const char* name;
    FinishedDownload item;
    bool appActive;
    std::optional<std::pair<QString, QString>> expected;  // summary, body
  };
  const std::vector<Case> cases = {
      {"library content while in the background",
       {.title = "Field Guide"},
       false,
       std::pair{QString("Library content installed"), QString("Field Guide")}},
      {"a video while in the background",
       {.title = "Knots", .isLibraryDownload = false},
       false,
       std::pair{QString("Video ready"), QString("Knots")}},
      {"a success while in front", {.title = "Field Guide"}, true, std::nullopt},
      {"a video while in front",
       {.title = "Knots", .isLibraryDownload = false},
       true,
       std::nullopt},
      {"a failure while in front",
       {.title = "Maps", .failure = failure},
       true,
       std::pair{QString("Download failed"), QString("Maps: The server went away.")}},
      {"a failure while in the background",
       {.title = "Maps", .failure = failure},
       false,
       std::pair{QString("Download failed"), QString("Maps: The server went away.")}},
  };
  int remaining = static_cast<int>(cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = server.posted.size();
    active = c.appActive;
    downloads->active = --remaining;
    downloads->finish(c.item);
    // The badge follows the notification on the same connection: once it is here, so is the
    // notification, if there was one.
    ASSERT_TRUE(test::waitForEvents([&] {
      return !server.badges.empty() && server.badges.back().first == remaining &&
             server.badges.size() == cases.size() - static_cast<std::size_t>(remaining);
    }));
    EXPECT_EQ(server.badges.back().second, remaining > 0);
    if (c.expected) {
      ASSERT_EQ(server.posted.size(), before + 1);
      EXPECT_EQ(server.posted.back().summary, c.expected->first);
      EXPECT_EQ(server.posted.back().body, c.expected->second);
    } else {
      EXPECT_EQ(server.posted.size(), before);
    }
  }
  // Every notification carries its own identifier.
  std::set<QString> identifiers;
  for (const auto& posted : server.posted) {
    identifiers.insert(posted.hints.value("x-larkspurhold-identifier").toString());
  }
  EXPECT_EQ(identifiers.size(), server.posted.size());
}

TEST_F(DesktopServices, RevealingAsksTheFileManagerWhenThereIsOne) {
  test::TempDir dir;
  const auto file = dir / "a file.txt";
  test::writeFile(file, "x");
  EXPECT_FALSE(revealInFileManager(file));

  FileManagerDouble fileManager;
  ASSERT_TRUE(recorder_->registerService("org.freedesktop.FileManager1"));
  ASSERT_TRUE(recorder_->registerObject("/org/freedesktop/FileManager1", &fileManager,
                                        QDBusConnection::ExportAllSlots));
  EXPECT_TRUE(revealInFileManager(file));
  ASSERT_TRUE(test::waitForEvents([&] { return !fileManager.shown.isEmpty(); }));
  EXPECT_EQ(
      fileManager.shown,
      QStringList{
          QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)});
}

TEST(DesktopServicesWithoutABus, NothingIsPostedAndRevealingAnswersFalse) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  DesktopNotifications notifications;
  notifications.post("Title", "Body", "id");
  UnityLauncherBadge badge;
  badge.setCount(3);
  EXPECT_FALSE(revealInFileManager("/tmp"));
}

}  // namespace
}  // namespace lh

#include "DesktopServicesTest.moc"
