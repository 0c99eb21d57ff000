/*
 * Makes media objects by looking up C functions by name in a shared library and calling them. One
 * module object serves every lookup, and a name that does not resolve gives the caller null rather
 * than a failed call.
 */
#include "app/videos/MediaModule.h"

#include "app/shell/LazyModule.h"
#include "app/videos/MediaPlayer.h"

namespace lh {
namespace {

LazyModule& module() {
  static LazyModule media(QStringLiteral("libLarkspurholdMedia.so"), "lh_media_interfaceVersion",
                          mediaModuleInterfaceVersion);
  return media;
}

template <typename Function>
Function entry(const char* name) {
  // Nothing checks this cast: the pointer type given by each caller must match the header's extern
  // "C" declaration.
  return reinterpret_cast<Function>(module().resolve(name));
}

}  // namespace

std::unique_ptr<MediaPlayer> makeMediaPlayer() {
  auto make = entry<MediaPlayer* (*)()>("lh_media_makePlayer");
  return std::unique_ptr<MediaPlayer>(make != nullptr ? make() : nullptr);
}

QGraphicsObject* makeMediaPicture(MediaPlayer& player) {
  auto make = entry<QGraphicsObject* (*)(MediaPlayer*)>("lh_media_makePicture");
  return make != nullptr ? make(&player) : nullptr;
}

QWidget* makeMediaPreview(QWidget* parent) {
  auto make = entry<QWidget* (*)(QWidget*)>("lh_media_makePreview");
  return make != nullptr ? make(parent) : nullptr;
}

QString mediaModuleError() { return module().error(); }

}  // namespace lh
