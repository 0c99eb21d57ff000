#pragma once
// What the "Check for App Updates…" buttons and the menu command do: hand the check to the
// system (app/updates/Updater.h) and tell the user what came of it, in a message box that does
// not block (object name "appUpdateMessage"). A software centre is opened at the app's page;
// when none opens, the message shows the package manager's command instead.

class QWidget;

namespace lh {

class AppModel;

// Does nothing unless the build is configured for app updates.
void checkForAppUpdates(AppModel& model, QWidget* parent);

}  // namespace lh
