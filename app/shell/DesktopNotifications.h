#pragma once
// User notifications on the desktop's notification service (org.freedesktop.Notifications on
// the session bus). Nothing is shown where no such service runs.

#include "app/shell/AppServices.h"

namespace lh {

class DesktopNotifications final : public UserNotifier {
 public:
  void post(const std::string& title, const std::string& body,
            const std::string& identifier) override;
};

}  // namespace lh
