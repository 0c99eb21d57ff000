#pragma once
// Showing a file or folder in the desktop's file manager (org.freedesktop.FileManager1,
// ShowItems, on the session bus). The caller falls back to opening the containing folder
// (QDesktopServices, which needs a GUI) when this answers false.

#include <QDBusConnection>

#include <filesystem>

namespace lh {

// Asks the file manager to show `item` selected in its folder, without waiting for it. False
// when there is no session bus or no file manager owns or can be started under the name; the
// request is then not sent.
bool revealInFileManager(const std::filesystem::path& item,
                         QDBusConnection connection = QDBusConnection::sessionBus());

}  // namespace lh
