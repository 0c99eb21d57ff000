/*
 * Finds out from the bus whether PackageKit is running or can be started, and if so passes the
 * package name and the callback to a PackageKitCheck, which answers later.
 */
#include "app/updates/PackageKitUpdater.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

#include "app/updates/PackageKitCheck.h"

namespace lh {

PackageKitUpdater::PackageKitUpdater(QDBusConnection connection)
    : connection_(std::move(connection)) {}

void PackageKitUpdater::checkForNewerPackage(const std::string& package,
                                             std::function<void(Answer)> done) {
  const QString service = QString::fromLatin1(serviceName);
  // Without a connection both flags below stay false, so done is called with "not available"
  // before this method returns.
  auto* bus = connection_.isConnected() ? connection_.interface() : nullptr;
  const bool running = bus != nullptr && bus->isServiceRegistered(service).value();
  const bool startable = bus != nullptr && bus->activatableServiceNames().value().contains(service);
  if (!running && !startable) return done(Answer{.available = false});
  // The check deletes itself once it has answered.
  auto* check = new PackageKitCheck(connection_, QString::fromStdString(package), std::move(done));
  check->start();
}

}  // namespace lh
