#pragma once
// One check with PackageKit (app/updates/PackageKitUpdater.h): a transaction that refreshes
// the package lists, then one that lists the updates offered. Each transaction is an object
// on the bus whose signals tell its packages, its error and its end.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "app/updates/Updater.h"

namespace lh {

class PackageKitCheck : public QObject {
  Q_OBJECT

 public:
  PackageKitCheck(QDBusConnection connection, QString package,
                  std::function<void(SystemUpdater::Answer)> done);
  void start();

 private slots:
  void package(uint info, const QString& packageId, const QString& summary);
  void errorCode(uint code, const QString& details);
  void finished(uint exit, uint runtime);

 private:
  enum class Step { refresh, listUpdates };
  // Makes a transaction and, once it is there, calls `method` on it with `arguments`.
  void runTransaction(const QString& method, const QList<QVariant>& arguments);
  void answer(SystemUpdater::Answer result);

  QDBusConnection connection_;
  QString package_;
  std::function<void(SystemUpdater::Answer)> done_;
  Step step_ = Step::refresh;
  QString transaction_;
  QString failure_;
  std::optional<std::string> newerVersion_;
};

}  // namespace lh
