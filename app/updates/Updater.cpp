#include "app/updates/Updater.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include "app/shell/AppIdentity.h"

#ifndef LH_APP_UPDATE_REPOSITORY
#define LH_APP_UPDATE_REPOSITORY ""
#endif
#ifndef LH_APP_UPDATE_KEYRING
#define LH_APP_UPDATE_KEYRING ""
#endif

namespace lh {

namespace {

constexpr const char* appstreamHandler = "x-scheme-handler/appstream";

bool fileNamesHandler(const QString& path, const QString& linePrefix) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream lines(&file);
  while (!lines.atEnd()) {
    const QString line = lines.readLine();
    if (!line.startsWith(linePrefix)) continue;
    const QStringList kinds = line.mid(line.indexOf('=') + 1).split(';', Qt::SkipEmptyParts);
    if (kinds.contains(QLatin1String(appstreamHandler))) return true;
    if (linePrefix.startsWith(QLatin1String(appstreamHandler))) return !kinds.isEmpty();
  }
  return false;
}

}  // namespace

Updater::Updater() : Updater(LH_APP_UPDATE_REPOSITORY, LH_APP_UPDATE_KEYRING) {}

Updater::Updater(std::string repositoryAddress, std::string keyring)
    : canCheck_(!repositoryAddress.empty() && !keyring.empty()) {}

std::string Updater::softwareCentreAddress() { return std::string("appstream://") + appId; }

bool Updater::softwareCentreInstalled() {
  const QString handlerLine = QString::fromLatin1(appstreamHandler) + '=';
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
    const QDir applications(folder);
    if (fileNamesHandler(applications.filePath("mimeinfo.cache"), handlerLine)) return true;
    for (const QString& entry : applications.entryList({"*.desktop"}, QDir::Files)) {
      if (fileNamesHandler(applications.filePath(entry), QStringLiteral("MimeType="))) return true;
    }
  }
  return false;
}

void Updater::checkForUpdates(std::function<void(AppUpdateResult)> done) const {
  if (!canCheck_) return;
  const auto withoutUpdater = [](std::string reason) {
    if (softwareCentreInstalled()) {
      return AppUpdateResult{.kind = AppUpdateResult::Kind::openSoftwareCentre,
                             .address = softwareCentreAddress()};
    }
    return AppUpdateResult{.kind = AppUpdateResult::Kind::updateWithPackageManager,
                           .reason = std::move(reason)};
  };
  if (!system_) return done(withoutUpdater({}));
  system_->checkForNewerPackage(std::string(packageName), [done = std::move(done), withoutUpdater](
                                                              SystemUpdater::Answer answer) {
    if (!answer.available) return done(withoutUpdater({}));
    if (!answer.failure.empty()) {
      // The updater is there but refused or failed (authorization denied, no network):
      // the package manager still works, and the user is told why.
      return done(AppUpdateResult{.kind = AppUpdateResult::Kind::updateWithPackageManager,
                                  .reason = answer.failure});
    }
    if (answer.newerVersion) {
      return done(AppUpdateResult{.kind = AppUpdateResult::Kind::newerOffered,
                                  .version = *answer.newerVersion});
    }
    done(AppUpdateResult{.kind = AppUpdateResult::Kind::upToDate});
  });
}

}  // namespace lh
