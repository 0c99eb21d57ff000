#include "app/shell/DesktopNotifications.h"

#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/shell/AppIdentity.h"

namespace lh {

void DesktopNotifications::post(const std::string& title, const std::string& body,
                                const std::string& identifier) {
  auto message = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, "Notify");
  const QVariantMap hints{
      {"desktop-entry", QString::fromLatin1(appId)},
      {"sound-name", QStringLiteral("message-new-instant")},
      // The desktop numbers notifications itself; ours travels along for whoever looks.
      {"x-larkspurhold-identifier", QString::fromStdString(identifier)},
  };
  message << QStringLiteral("Larkspurhold") << 0u << QStringLiteral("larkspurhold")
          << QString::fromStdString(title) << QString::fromStdString(body) << QStringList() << hints
          << -1;
  // The reply (the desktop's id for it) is of no use: sent without waiting.
  connection_.send(message);
}

}  // namespace lh
