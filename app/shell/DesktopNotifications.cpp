#include "app/shell/DesktopNotifications.h"

namespace lh {

void DesktopNotifications::post(const std::string&, const std::string&, const std::string&) {}

}  // namespace lh
