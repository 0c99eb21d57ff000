#pragma once
// A part of the app kept in a module of its own (lib/larkspurhold/libLarkspurhold<Name>.so) and
// loaded on its first use, so that the libraries it needs (Qt Multimedia for the video player,
// say) are not loaded, relocated and initialised before the main window's first paint.
//
// Like the web engine's module (app/shell/WebEngineModule.h), such a module links Qt only and
// exports a small C interface; whatever it uses of the app binds to the executable. Each module
// exports `lh_<name>_interfaceVersion`; one of another version is refused.
//
// A module that cannot be loaded is not retried: error() says why, for the screen that needed
// it to show.
//
// Threads: GUI thread only.

#include <QLibrary>
#include <QString>
#include <QStringList>

namespace lh {

class LazyModule {
 public:
  // `fileName`: the module's file ("libLarkspurholdMedia.so"); `versionSymbol`: the name of its
  // version function.
  LazyModule(QString fileName, const char* versionSymbol, int interfaceVersion);

  // Loads the module unless it is loaded or failed already. Returns whether it is loaded.
  bool load();
  bool isLoaded() const { return loaded_; }
  // Why loading failed; empty unless it did.
  const QString& error() const { return error_; }

  // The address of `symbol` in the module, loading it first; null when it cannot be loaded or
  // does not export the name.
  void* resolve(const char* symbol);

  // Where the module is looked for, in order: the installed tree's private library folder,
  // beside the executable, then, for a program run from the build folder only, where the build
  // wrote it (core/storage/BuildTree.h).
  static QStringList candidatePaths(const QString& fileName);

 private:
  QString fileName_;
  const char* versionSymbol_;
  int interfaceVersion_;
  QLibrary library_;
  bool loaded_ = false;
  QString error_;
};

}  // namespace lh
