#pragma once
// User notifications on the desktop's notification service (org.freedesktop.Notifications on
// the session bus). Posting never waits for the service: where none runs, nothing is shown
// and nothing is reported.

#include <QDBusConnection>

#include "app/shell/AppServices.h"

namespace lh {

class DesktopNotifications final : public UserNotifier {
 public:
  // The service's well-known name, object and interface.
  static constexpr const char* serviceName = "org.freedesktop.Notifications";
  static constexpr const char* objectPath = "/org/freedesktop/Notifications";

  explicit DesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus())
      : connection_(std::move(connection)) {}

  // Sends Notify with the app's name, the title as summary, the body, the desktop's default
  // message sound and the desktop's default time-out. Callable from any thread.
  void post(const std::string& title, const std::string& body,
            const std::string& identifier) override;

 private:
  QDBusConnection connection_;
};

}  // namespace lh
