#pragma once
// The count on the app's launcher icon, through the launcher-entry signal that Linux docks and
// panels read (com.canonical.Unity.LauncherEntry, "Update"). Where nothing listens, nothing
// shows.

#include <QDBusConnection>

#include "app/shell/AppServices.h"

namespace lh {

class UnityLauncherBadge final : public LauncherBadge {
 public:
  static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* objectPath = "/com/canonical/unity/launcherentry/larkspurhold";
  // The desktop entry the count belongs to.
  static constexpr const char* appURI = "application://com.larkspurhold.Larkspurhold.desktop";

  explicit UnityLauncherBadge(QDBusConnection connection = QDBusConnection::sessionBus())
      : connection_(std::move(connection)) {}

  // Emits Update with "count" and "count-visible" (false for 0).
  void setCount(int count) override;

 private:
  QDBusConnection connection_;
};

}  // namespace lh
