// The entry points of the location module (see app/maps/LocationModule.h).

#include <QGeoPositionInfoSource>

#include <memory>

#include "app/maps/LocationModule.h"
#include "app/maps/QtPositionSource.h"

extern "C" {

Q_DECL_EXPORT int lh_location_interfaceVersion() { return lh::locationModuleInterfaceVersion; }

Q_DECL_EXPORT lh::PositionSource* lh_location_makeDefaultSource() {
  std::unique_ptr<QGeoPositionInfoSource> source(
      QGeoPositionInfoSource::createDefaultSource(nullptr));
  if (!source) return nullptr;
  return new lh::QtPositionSource(std::move(source));
}

}  // extern "C"
