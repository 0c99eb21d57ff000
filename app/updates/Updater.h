#pragma once
// The app's own updates. On Linux the app is updated the way the system updates every other
// package: a publisher's build names the package's signed apt repository and its public key
// (the CMake cache variables LH_APP_UPDATE_REPOSITORY and LH_APP_UPDATE_KEY_FILE, or
// scripts/package.sh's options), its package installs that apt source and the settings file
// the app reads (packaging/app-updates.cmake), and "Check for App Updates…" hands the check to
// the system's software updater. Nothing here ever downloads or runs code. Without both settings
// the app offers the check disabled and says that automatic updates are not configured. Library
// updates have nothing to do with it.
//
// GUI thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lh {

// What came of a check handed to the system.
struct AppUpdateResult {
  enum class Kind {
    newerOffered,              // the system's updater offers a newer package: `version`
    upToDate,                  // it offers none
    openSoftwareCentre,        // no updater to ask; the software centre shows the app: `address`
    updateWithPackageManager,  // neither: the user updates with the package manager; `reason`
                               // says why the updater could not be used (may be empty)
  };
  Kind kind = Kind::updateWithPackageManager;
  std::string version{};
  std::string address{};
  std::string reason{};
  bool operator==(const AppUpdateResult&) const = default;
};

// The system's software updater (PackageKit over D-Bus, app/updates/PackageKitUpdater.h).
class SystemUpdater {
 public:
  // What the updater answered; `available` is false when there is no updater to ask.
  struct Answer {
    bool available = false;
    std::optional<std::string> newerVersion{};
    std::string failure{};  // the updater's own error text when it could not check
  };
  virtual ~SystemUpdater() = default;
  // Refreshes the package lists and asks whether a newer `package` is offered; `done` is
  // called once, on the GUI thread.
  virtual void checkForNewerPackage(const std::string& package,
                                    std::function<void(Answer)> done) = 0;
};

class Updater {
 public:
  static constexpr std::string_view notConfiguredText =
      "Automatic app updates are not configured in this build.";
  static constexpr std::string_view packageName = "larkspurhold";
  static constexpr std::string_view packageManagerCommand =
      "sudo apt update && sudo apt install --only-upgrade larkspurhold";

  // The settings file an app package made with both settings carries in the resources folder:
  // "repository=ADDRESS" and "keyring=PATH" lines ('#' starts a comment).
  static constexpr std::string_view settingsFileName = "app-updates.conf";

  // From the settings file in the resources folder (core/storage/Resources.h).
  Updater();
  // From the settings file at `settingsFile`: no file means not configured; an unreadable or
  // malformed one too, and the log says why.
  explicit Updater(const std::filesystem::path& settingsFile);
  Updater(std::string repositoryAddress, std::string keyring);

  // Both the repository's address and its key are present.
  bool canCheck() const { return canCheck_; }

  // The system's updater to hand checks to; without one, checks go to the software centre or
  // the package manager.
  void useSystemUpdater(std::shared_ptr<SystemUpdater> system) { system_ = std::move(system); }

  // The user asked for a check: only when canCheck(). `done` is called once, on the GUI thread.
  void checkForUpdates(std::function<void(AppUpdateResult)> done) const;

  // The software centre's address of the app ("appstream://" and the desktop entry's id).
  static std::string softwareCentreAddress();
  // Whether an application that opens "appstream://" addresses is installed: a desktop entry
  // naming x-scheme-handler/appstream in the data folders' applications (their mimeinfo.cache
  // or the entry itself).
  static bool softwareCentreInstalled();

 private:
  bool canCheck_;
  std::shared_ptr<SystemUpdater> system_;
};

}  // namespace lh
