#pragma once
// The app's web views live in a module of their own (libLarkspurholdWeb.so), loaded after the
// main window's first paint, so that the executable does not link the web engine. Linking it
// would make the toolkit create its shared OpenGL context while the application object is
// built, which alone costs several times the window's whole start-up.
//
// The module holds every source that includes the web engine and exports a small C interface
// (below). It links nothing of the app: its references to the app's own code bind to the
// executable when it is loaded, so there is one copy of that code and of its shared state.
//
// Before loading, the loader prepares what the web engine would have asked of the application
// object: the shared-contexts attribute and the global share context, so web pages keep their
// GPU path (WebGL for the offline map) and the engine does not take itself for a plugin.
//
// Only a program that enables the loader (the app's main, once the window has painted) ever
// loads the module; in a program that never enables it (the shell's widget tests) the web
// views simply never appear.
//
// Threads: GUI thread only.

#include <QObject>
#include <QString>

class QWidget;

namespace lh {
class AppModel;
}

// The module's C interface; the loader resolves these names.
extern "C" {
// The version of this interface; a module of another version is refused.
int lh_web_interfaceVersion();
// Prepares the web engine before its first use (registers the app's URL schemes). Returns 0,
// or writes why it failed (NUL-terminated, at most `capacity` bytes) and returns another value.
int lh_web_init(char* error, int capacity);
// A new view that uses the web engine, by name ("library": the Reference screen, the reader
// with its web view), on `model`; null for a name the module does not know.
QWidget* lh_web_makeView(const char* name, lh::AppModel* model, QWidget* parent);
}

namespace lh {

inline constexpr int webModuleInterfaceVersion = 2;

class WebEngineModule : public QObject {
  Q_OBJECT

 public:
  static WebEngineModule& shared();

  // Allows loading from now on (main calls it after the first paint).
  void enable() { enabled_ = true; }
  bool isEnabled() const { return enabled_; }

  // Loads the module unless it is loaded or failed already, when enabled; blocks while the
  // web engine's library is loaded. Returns whether the module is loaded. Emits loaded() or
  // failed() once, on the first attempt.
  bool load();
  bool isLoaded() const { return makeView_ != nullptr; }
  bool hasFailed() const { return !error_.isEmpty(); }
  // Why loading failed; empty unless it did.
  const QString& error() const { return error_; }

  // A new web view by name (see lh_web_makeView); null unless the module is loaded and knows
  // the name.
  QWidget* makeView(const char* name, AppModel& model, QWidget* parent) const;

 signals:
  void loaded();
  void failed(const QString& reason);

 private:
  WebEngineModule() = default;
  void fail(const QString& reason);

  bool enabled_ = false;
  QString error_;
  QWidget* (*makeView_)(const char*, AppModel*, QWidget*) = nullptr;
};

}  // namespace lh
