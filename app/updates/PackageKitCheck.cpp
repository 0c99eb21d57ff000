/*
 * Asks PackageKit in two transactions, without blocking. start() refreshes the package lists; when
 * finished() reports success it moves step_ on and runs the second transaction, whose package()
 * signals fill newerVersion_. Errors from any stage and the final result leave through answer(),
 * which calls the callback once and schedules the object's deletion.
 */
#include "app/updates/PackageKitCheck.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

#include "app/updates/PackageKitUpdater.h"

namespace lh {

namespace {

constexpr uint exitSuccess = 1;             // PackageKit's PK_EXIT_ENUM_SUCCESS
constexpr qulonglong noFilter = 1ULL << 1;  // the bit of PK_FILTER_ENUM_NONE

// The transaction's signals and the slots that take them.
const std::pair<const char*, const char*> transactionSignals[] = {
    {"Package", SLOT(package(uint, QString, QString))},
    {"ErrorCode", SLOT(errorCode(uint, QString))},
    {"Finished", SLOT(finished(uint, uint))},
};

}  // namespace

// Create it with new: answer() ends with deleteLater(). Nothing is sent on the bus before start().
PackageKitCheck::PackageKitCheck(QDBusConnection connection, QString package,
                                 std::function<void(SystemUpdater::Answer)> done)
    : connection_(std::move(connection)), package_(std::move(package)), done_(std::move(done)) {}

void PackageKitCheck::start() {
  // Not forced: PackageKit refreshes only lists older than its own limit.
  runTransaction(QStringLiteral("RefreshCache"), {false});
}

// Both watchers are children of this object, so a reply that arrives after its deletion reaches
// nobody.
void PackageKitCheck::runTransaction(const QString& method, const QList<QVariant>& arguments) {
  auto create = QDBusMessage::createMethodCall(
      PackageKitUpdater::serviceName, PackageKitUpdater::objectPath,
      PackageKitUpdater::interfaceName, QStringLiteral("CreateTransaction"));
  auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(create), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, arguments] {
    watcher->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      // The service counts as available here: it was found, and only the call failed.
      return answer({.available = true, .failure = reply.error().message().toStdString()});
    }
    transaction_ = reply.value().path();
    const QString service = QString::fromLatin1(PackageKitUpdater::serviceName);
    const QString interface = QString::fromLatin1(PackageKitUpdater::transactionInterface);
    // The signals are connected before the method is called, so that a fast transaction cannot
    // finish unheard.
    for (const auto& [name, slot] : transactionSignals) {
      connection_.connect(service, transaction_, interface, name, this, slot);
    }
    auto call = QDBusMessage::createMethodCall(service, transaction_, interface, method);
    call.setArguments(arguments);
    // Refreshing is a privileged action: the system may ask the user first.
    call.setInteractiveAuthorizationAllowed(true);
    auto* started = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(started, &QDBusPendingCallWatcher::finished, this, [this, started] {
      started->deleteLater();
      // A method that was refused may never send Finished, so the check answers here. Should
      // Finished come as well, answer() ignores it.
      if (started->isError()) {
        answer({.available = true, .failure = started->error().message().toStdString()});
      }
    });
  });
}

// Package signals of the refresh are skipped. For package "demo", the id
// "demo;1.4.2;x86_64;updates" stores 1.4.2; with several matches the last one stays.
void PackageKitCheck::package(uint, const QString& packageId, const QString&) {
  // "name;version;architecture;repository"
  const QStringList parts = packageId.split(';');
  if (step_ == Step::listUpdates && parts.size() >= 2 && parts[0] == package_) {
    newerVersion_ = parts[1].toStdString();
  }
}

// Only kept here; finished() reports it if the transaction ends without success.
void PackageKitCheck::errorCode(uint, const QString& details) { failure_ = details; }

void PackageKitCheck::finished(uint exit, uint) {
  const QString service = QString::fromLatin1(PackageKitUpdater::serviceName);
  const QString interface = QString::fromLatin1(PackageKitUpdater::transactionInterface);
  // Must come before the next transaction, whose path replaces transaction_.
  for (const auto& [name, slot] : transactionSignals) {
    connection_.disconnect(service, transaction_, interface, name, this, slot);
  }
  if (exit != exitSuccess) {
    const QString failure =
        failure_.isEmpty() ? tr("The system's updater could not check.") : failure_;
    return answer({.available = true, .failure = failure.toStdString()});
  }
  if (step_ == Step::refresh) {
    // Set before the second run, since package() accepts entries only in this step.
    step_ = Step::listUpdates;
    return runTransaction(QStringLiteral("GetUpdates"), {QVariant::fromValue(noFilter)});
  }
  // With no matching package newerVersion_ is empty, which is still a successful answer.
  answer({.available = true, .newerVersion = newerVersion_});
}

void PackageKitCheck::answer(SystemUpdater::Answer result) {
  if (!done_) return;
  // Moving the callback out first makes a second call return early, even one made from within the
  // callback.
  auto done = std::move(done_);
  done_ = nullptr;
  deleteLater();
  done(std::move(result));
}

}  // namespace lh
