#pragma once
// The system's software updater, PackageKit, on the system bus: a check refreshes the package
// lists (the system asks the user for authorization when its policy wants it) and then asks
// which updates are offered, looking for the app's package among them. It installs nothing;
// the system's updater does that with its own interface.

#include <QDBusConnection>

#include "app/updates/Updater.h"

namespace lh {

class PackageKitUpdater final : public SystemUpdater {
 public:
  static constexpr const char* serviceName = "org.freedesktop.PackageKit";
  static constexpr const char* objectPath = "/org/freedesktop/PackageKit";
  static constexpr const char* interfaceName = "org.freedesktop.PackageKit";
  static constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";

  explicit PackageKitUpdater(QDBusConnection connection = QDBusConnection::systemBus());

  // Not available when nothing owns PackageKit's name and the bus cannot start it.
  void checkForNewerPackage(const std::string& package, std::function<void(Answer)> done) override;

 private:
  QDBusConnection connection_;
};

}  // namespace lh
