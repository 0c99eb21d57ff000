/*
 * Registers the app's schemes with the engine as secure, host-based schemes with local access and
 * CORS.
 */
#include "app/reference/WebSchemes.h"

#include <QWebEngineUrlScheme>

namespace lh {

void registerWebSchemes() {
  for (const char* name : {"lhweb", "lhtiles"}) {
    // schemeByName() returns a scheme with an empty name when none is registered, so equal names
    // mean this one exists.
    if (QWebEngineUrlScheme::schemeByName(name).name() == name) continue;
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

}  // namespace lh
