/*
 * Asks the desktop's file manager over the session bus to show one item, once the bus says that a
 * program owns the service name or can be started for it.
 */
#include "app/shell/FileManager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lh {

bool revealInFileManager(const std::filesystem::path& item, QDBusConnection connection) {
  static const QString name = QStringLiteral("org.freedesktop.FileManager1");
  if (!connection.isConnected()) return false;
  auto* bus = connection.interface();
  if (!bus) return false;
  bool available = bus->isServiceRegistered(name).value();
  if (!available) {
    // A file manager the bus starts on demand counts as well.
    const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
    available = activatable.isValid() && activatable.value().contains(name);
  }
  if (!available) return false;
  auto message =
      QDBusMessage::createMethodCall(name, "/org/freedesktop/FileManager1", name, "ShowItems");
  // ShowItems takes URIs, so the path is made absolute and then percent-encoded: a blank in a file
  // name travels as %20.
  const QString address =
      QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(item).string()))
          .toString(QUrl::FullyEncoded);
  message << QStringList{address} << QString();
  // True means only that the message was queued.
  return connection.send(message);
}

}  // namespace lh
