#include "app/shell/WebEngineModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>
#include <QtDebug>

#include <array>

#include "app/shell/LazyModule.h"

// QtGui's own hook for the context every OpenGL context of the process shares with. It lives
// in a private header that is not installed here (qopenglcontext_p.h), but libQt6Gui exports
// it: QGuiApplication calls it itself when the shared-contexts attribute is set before it is
// built, and the web engine reads the context back through it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace lh {
namespace {

// Where the module may be: where every module of the app is looked for (app/shell/LazyModule.h).
QStringList candidatePaths() {
  return LazyModule::candidatePaths(QStringLiteral("libLarkspurholdWeb.so"));
}

// Setting the shared-contexts attribute after the application object exists is meant here (it
// tells the toolkit's later users the truth), but the toolkit warns about any late setting;
// that one warning is left out while the attribute is set.
QtMessageHandler previousHandler = nullptr;

void withoutLateAttributeWarning(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  if (type == QtWarningMsg && message.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
  if (previousHandler != nullptr) previousHandler(type, context, message);
}

void setSharedContextsAttribute() {
  previousHandler = qInstallMessageHandler(withoutLateAttributeWarning);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(previousHandler);
}

void deleteGlobalShareContext() {
  delete qt_gl_global_share_context();
  qt_gl_set_global_share_context(nullptr);
}

// What QGuiApplication does while it is built when the shared-contexts attribute is set: one
// context, in the default format, that every later context (the web engine's) shares with.
// It is deleted after the web engine has ended (post routines run newest first, and the web
// engine registers its own later, when its first page is made), before the display goes.
void prepareSharedOpenGLContext() {
  setSharedContextsAttribute();
  if (qt_gl_global_share_context() != nullptr) return;
  auto* context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create()) {
    // The engine then draws without the GPU; pages still show.
    qWarning("Larkspurhold: no OpenGL context could be made; web pages draw without the GPU");
    delete context;
    return;
  }
  qt_gl_set_global_share_context(context);
  qAddPostRoutine(deleteGlobalShareContext);
}

}  // namespace

WebEngineModule& WebEngineModule::shared() {
  static WebEngineModule* module = new WebEngineModule;  // lives as long as the process
  return *module;
}

bool WebEngineModule::load() {
  if (isLoaded()) return true;
  if (!enabled_ || hasFailed()) return false;

  prepareSharedOpenGLContext();

  QStringList tried;
  QLibrary library;
  // Every symbol bound now, so a module that does not fit this executable fails here, not in
  // the middle of a screen.
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
  bool found = false;
  for (const QString& path : candidatePaths()) {
    if (!QFileInfo::exists(path)) {
      tried << path + ": not there";
      continue;
    }
    library.setFileName(path);
    if (library.load()) {
      found = true;
      break;
    }
    tried << library.errorString();
  }
  if (!found) {
    fail(QObject::tr("The web engine's part of Larkspurhold could not be loaded (%1).")
             .arg(tried.join(QStringLiteral("; "))));
    return false;
  }

  using VersionFunction = int (*)();
  using InitFunction = int (*)(char*, int);
  using MakeViewFunction = QWidget* (*)(const char*, AppModel*, QWidget*);
  auto version = reinterpret_cast<VersionFunction>(library.resolve("lh_web_interfaceVersion"));
  auto init = reinterpret_cast<InitFunction>(library.resolve("lh_web_init"));
  auto makeView = reinterpret_cast<MakeViewFunction>(library.resolve("lh_web_makeView"));
  if (version == nullptr || init == nullptr || makeView == nullptr) {
    fail(QObject::tr("%1 is not Larkspurhold's web engine module.").arg(library.fileName()));
    return false;
  }
  if (version() != webModuleInterfaceVersion) {
    fail(QObject::tr("%1 belongs to another version of Larkspurhold.").arg(library.fileName()));
    return false;
  }
  std::array<char, 512> reason{};
  if (init(reason.data(), static_cast<int>(reason.size())) != 0) {
    fail(QObject::tr("The web engine could not be prepared: %1.")
             .arg(QString::fromUtf8(reason.data())));
    return false;
  }
  makeView_ = makeView;
  emit loaded();
  return true;
}

QWidget* WebEngineModule::makeView(const char* name, AppModel& model, QWidget* parent) const {
  return makeView_ != nullptr ? makeView_(name, &model, parent) : nullptr;
}

void WebEngineModule::fail(const QString& reason) {
  error_ = reason;
  qWarning().noquote() << "Larkspurhold:" << reason;
  emit failed(reason);
}

}  // namespace lh
