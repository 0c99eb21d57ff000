#pragma once
// The app's Qt Multimedia code lives in a module of its own (libLarkspurholdMedia.so), loaded
// when a video or a sound is first played, so that the multimedia libraries (and the sound
// server's client they pull in) are not loaded before the main window's first paint. See
// app/shell/LazyModule.h. The module holds QtMediaPlayer, the picture the player draws into and
// the Quick Look window's small player; it uses nothing of the app beyond the MediaPlayer
// interface, so test programs load the same module from the build folder.
//
// Threads: GUI thread only.

#include <QString>

#include <memory>

class QGraphicsObject;
class QWidget;

namespace lh {
class MediaPlayer;
}

// The module's C interface; the functions below resolve these names.
extern "C" {
int lh_media_interfaceVersion();
// A new player on Qt Multimedia, owned by the caller.
lh::MediaPlayer* lh_media_makePlayer();
// A new picture item that `player` (one made by lh_media_makePlayer) draws into from now on;
// owned by the caller (the scene it is added to). It has the properties "size" (written) and
// "nativeSize" with the signal nativeSizeChanged(QSizeF).
QGraphicsObject* lh_media_makePicture(lh::MediaPlayer* player);
// A widget that plays a file with its picture, with the slots play(QString path) and stop()
// and the signal failed(QString reason).
QWidget* lh_media_makePreview(QWidget* parent);
}

namespace lh {

inline constexpr int mediaModuleInterfaceVersion = 1;

// A player on Qt Multimedia, or null when the module cannot be loaded (mediaModuleError()
// says why).
std::unique_ptr<MediaPlayer> makeMediaPlayer();
// See lh_media_makePicture; null when the module cannot be loaded.
QGraphicsObject* makeMediaPicture(MediaPlayer& player);
// See lh_media_makePreview; null when the module cannot be loaded.
QWidget* makeMediaPreview(QWidget* parent);
// Why the module could not be loaded; empty unless it was tried and failed.
QString mediaModuleError();

}  // namespace lh
