// The entry points of the web engine's module (see app/shell/WebEngineModule.h): the only
// names the executable looks up in it.

#include <QByteArray>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineUrlScheme>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "app/documents/DocumentsView.h"
#include "app/pages/PagesView.h"
#include "app/maps/MapsView.h"
#include "app/reference/LibraryView.h"
#include "app/reference/WebSchemes.h"
#include "app/reference/WebView.h"  // LibraryView.h uses it whole
#include "app/shell/AppModel.h"
#include "app/shell/WebEngineModule.h"

namespace {

// What the web engine asks of a program that links it, before the application object exists:
// the scene graph draws through a graphics API the engine can hand its frames to.
void chooseGraphicsApi() {
  switch (QQuickWindow::graphicsApi()) {
    case QSGRendererInterface::OpenGL:
    case QSGRendererInterface::Vulkan:
    case QSGRendererInterface::Metal:
    case QSGRendererInterface::Direct3D11:
      return;
    default:
      QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  }
}

void copyReason(const char* text, char* error, int capacity) {
  if (error == nullptr || capacity <= 0) return;
  const auto length = std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(capacity - 1));
  std::memcpy(error, text, length);
  error[length] = '\0';
}

}  // namespace

extern "C" {

Q_DECL_EXPORT int lh_web_interfaceVersion() { return lh::webModuleInterfaceVersion; }

Q_DECL_EXPORT int lh_web_init(char* error, int capacity) {
  try {
    chooseGraphicsApi();
    lh::registerWebSchemes();
    for (const char* name : {"lhweb", "lhtiles"}) {
      if (QWebEngineUrlScheme::schemeByName(name).name() != name) {
        copyReason(QByteArray("the URL scheme ").append(name).append(" was refused").constData(),
                   error, capacity);
        return 1;
      }
    }
    return 0;
  } catch (const std::exception& failure) {
    copyReason(failure.what(), error, capacity);
    return 1;
  }
}

// Each screen that uses the web engine adds its name here.
Q_DECL_EXPORT QWidget* lh_web_makeView(const char* name, lh::AppModel* model, QWidget* parent) {
  const std::string_view view = name != nullptr ? name : "";
  if (view == "library") return new lh::LibraryView(*model, parent);
  if (view == "documents") return new lh::DocumentsView(*model, parent);
  if (view == "pages") return new lh::PagesView(*model, parent);
  if (view == "maps") return new lh::MapsView(*model, parent);
  return nullptr;
}

}  // extern "C"
