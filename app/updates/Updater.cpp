/*
 * Works out whether this build can check for app updates and turns a requested check into one
 * AppUpdateResult. The settings file is read once, at construction, and of its two values only the
 * fact that both are present is kept, in canCheck_. A check goes to the SystemUpdater if one was
 * given; when there is none, or it answers that it is not available, the result names the software
 * centre if a handler for its addresses is installed, and the package manager otherwise. Nothing
 * is remembered between checks, so the handler search reads the disk again each time it is needed.
 */
#include "app/updates/Updater.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <fstream>
#include <system_error>

#include "app/shell/AppIdentity.h"
#include "core/storage/Log.h"
#include "core/storage/Resources.h"

namespace lh {

namespace {

constexpr const char* appstreamHandler = "x-scheme-handler/appstream";

// Serves two file formats through `linePrefix`. In a desktop entry the handler is one item of the
// value, as in "MimeType=text/html;x-scheme-handler/appstream;". In mimeinfo.cache it is the key
// and the value lists desktop files, as in "x-scheme-handler/appstream=a.desktop;". A file that
// cannot be opened counts as naming no handler.
bool fileNamesHandler(const QString& path, const QString& linePrefix) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream lines(&file);
  while (!lines.atEnd()) {
    const QString line = lines.readLine();
    if (!line.startsWith(linePrefix)) continue;
    const QStringList kinds = line.mid(line.indexOf('=') + 1).split(';', Qt::SkipEmptyParts);
    if (kinds.contains(QLatin1String(appstreamHandler))) return true;
    // In the cache the key already matched, so one listed desktop file is enough and an empty list
    // means no handler. For a MimeType= line the search goes on to the next line instead.
    if (linePrefix.startsWith(QLatin1String(appstreamHandler))) return !kinds.isEmpty();
  }
  return false;
}

struct Settings {
  std::string repository;
  std::string keyring;
};

// The settings file's two values; nothing when it is absent, unreadable or malformed (logged).
std::optional<Settings> readSettings(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overload does not throw. An absent file is the normal state of a build without
  // app updates, so it returns without a log line.
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  const auto off = [&file](std::string_view why) {
    Log::updates().warning("The app update settings {} {}; automatic app updates are off",
                           file.string(), why);
    return std::nullopt;
  };
  std::ifstream stream(file);
  if (!stream) return off("cannot be read");
  Settings settings;
  std::string line;
  for (int number = 1; std::getline(stream, line); ++number) {
    if (line.empty() || line.front() == '#') continue;
    // Without '=' the key is the whole line, so a bare "repository" would match below; the npos
    // test rejects it. The first '=' splits, so an address may itself contain '='. Spaces are not
    // trimmed: "keyring = x" has the key "keyring " and is malformed.
    const auto equals = line.find('=');
    const std::string key = line.substr(0, equals);
    std::string* value = key == "repository" ? &settings.repository
                         : key == "keyring"  ? &settings.keyring
                                             : nullptr;
    // A value that is already filled means a second line with the same key, which turns updates
    // off rather than letting one of the two win.
    if (equals == std::string::npos || !value || !value->empty()) {
      return off(fmt::format("are malformed: line {} is not a single repository= or keyring= line",
                             number));
    }
    *value = line.substr(equals + 1);
  }
  // getline ends the loop on a read error just as at the end of the file; bad() tells them apart,
  // so a half-read file is not taken for a complete one.
  if (stream.bad()) return off("cannot be read");
  if (settings.repository.empty() || settings.keyring.empty()) {
    return off("are malformed: they need both a repository= and a keyring= line");
  }
  return settings;
}

}  // namespace

Updater::Updater() : Updater(Resources::folder() / settingsFileName) {}

Updater::Updater(const std::filesystem::path& settingsFile) : canCheck_(false) {
  if (auto settings = readSettings(settingsFile)) {
    canCheck_ = true;
    Log::updates().info("App updates come from {}, signed with {}", settings->repository,
                        settings->keyring);
  }
}

Updater::Updater(std::string repositoryAddress, std::string keyring)
    : canCheck_(!repositoryAddress.empty() && !keyring.empty()) {}

std::string Updater::softwareCentreAddress() { return std::string("appstream://") + appId; }

bool Updater::softwareCentreInstalled() {
  const QString handlerLine = QString::fromLatin1(appstreamHandler) + '=';
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
    const QDir applications(folder);
    if (fileNamesHandler(applications.filePath("mimeinfo.cache"), handlerLine)) return true;
    // The entries themselves are searched too, because a folder's cache may be absent or not list
    // the handler.
    for (const QString& entry : applications.entryList({"*.desktop"}, QDir::Files)) {
      if (fileNamesHandler(applications.filePath(entry), QStringLiteral("MimeType="))) return true;
    }
  }
  return false;
}

// `done` is not called when canCheck() is false, so a caller waiting for an answer has to test
// that first.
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
  // The callback owns `done` and a copy of the captureless helper and does not use `this`, so the
  // answer may arrive after this Updater is gone.
  system_->checkForNewerPackage(std::string(packageName), [done = std::move(done), withoutUpdater](
                                                              SystemUpdater::Answer answer) {
    // `available` is tested first, since the other fields mean something only when an updater
    // answered; a failure comes before the version, so a failed check is not reported as up to
    // date.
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
