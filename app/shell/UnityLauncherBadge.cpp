/*
 * Packs the count into one D-Bus signal and sends it without waiting for an answer; zero or less
 * sends count-visible as false.
 */
#include "app/shell/UnityLauncherBadge.h"

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

namespace lh {

void UnityLauncherBadge::setCount(int count) {
  auto signal = QDBusMessage::createSignal(objectPath, interfaceName, "Update");
  const QVariantMap properties{
      {"count", static_cast<qint64>(count)},
      {"count-visible", count > 0},
  };
  signal << QString(appURI) << properties;
  connection_.send(signal);
}

}  // namespace lh
