/*
 * Passes commands to the map page as scripts and turns what the page sends back into typed values.
 * The outgoing commands get their text from MapRules and go through run(); bounds() calls the
 * runner itself because it needs the result. Messages enter at receive(), which stores the pin or
 * emits a signal.
 */
#include "app/maps/MapBridge.h"

#include <QVariantMap>

namespace lh {

void MapBridge::attach(QObject* owner, ScriptRunner runner) {
  owner_ = owner;
  runner_ = std::move(runner);
}

void MapBridge::run(const std::string& script) {
  // Without a page the command is dropped, not queued: a goTo() before attach() has no later
  // effect.
  if (!hasPage()) return;
  runner_(QString::fromStdString(script), [](const QVariant&) {});
}

void MapBridge::goTo(double lat, double lon, std::optional<double> zoom) {
  run(MapRules::goToScript(lat, lon, zoom));
}

void MapBridge::fit(const PMTilesHeader& header) { run(MapRules::fitScript(header)); }

void MapBridge::setLocation(double lat, double lon, double accuracy) {
  run(MapRules::setLocationScript(lat, lon, accuracy));
}

void MapBridge::bounds(std::function<void(std::optional<GeoBounds>)> done) {
  if (!hasPage()) {
    done(std::nullopt);
    return;
  }
  runner_(QString::fromUtf8(MapRules::boundsScript.data(),
                            static_cast<qsizetype>(MapRules::boundsScript.size())),
          [done = std::move(done)](const QVariant& result) {
            // Also catches the invalid QVariant of a failed script or a vanished page, so the
            // caller still gets its one answer.
            if (result.typeId() != QMetaType::QString) {
              done(std::nullopt);
              return;
            }
            done(MapRules::parseBounds(result.toString().toStdString()));
          });
}

void MapBridge::receive(const QVariant& message) {
  if (message.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap body = message.toMap();
  const QVariant type = body.value(QStringLiteral("type"));
  if (type.typeId() != QMetaType::QString) return;
  auto number = [&](const char* key) -> std::optional<double> {
    const QVariant value = body.value(QString::fromLatin1(key));
    switch (value.typeId()) {
      case QMetaType::Double:
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        return value.toDouble();
      default:
        return std::nullopt;
    }
  };
  if (type.toString() == QLatin1String("pin")) {
    const auto lat = number("lat");
    const auto lon = number("lon");
    if (!lat || !lon) return;
    pin_ = std::pair{*lat, *lon};
    emit pinChanged();
  } else if (type.toString() == QLatin1String("copy")) {
    const QVariant text = body.value(QStringLiteral("text"));
    if (text.typeId() != QMetaType::QString) return;
    emit copyRequested(text.toString());
  }
}

}  // namespace lh
