#pragma once
// The app's own updates. Linux has no self-update framework of the kind this wrapper fronts:
// a build can only be configured for one by two build settings, a feed address and a public
// key (LH_APP_UPDATE_FEED_URL, LH_APP_UPDATE_PUBLIC_KEY), which no distribution build sets. The
// app then offers "Check for App Updates…" disabled and says that automatic updates are not
// configured; updates come from the system's package manager. Nothing here ever downloads or
// runs code. Library updates have nothing to do with it.
//
// An immutable value; any thread.

#include <string>
#include <string_view>

namespace lh {

class Updater {
 public:
  static constexpr std::string_view notConfiguredText =
      "Automatic app updates are not configured in this build.";

  // From the build settings.
  Updater();
  Updater(std::string feedURL, std::string publicKey);

  // Both the feed address and the key are present.
  bool canCheck() const { return canCheck_; }
  // The user asked for a check. Without a framework to hand it to, it does nothing: the menu
  // item and buttons that ask are disabled unless canCheck().
  void checkForUpdates() const {}

 private:
  bool canCheck_;
};

}  // namespace lh
