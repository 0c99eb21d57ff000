/*
 * Creates the position source through a function looked up by name in a separately loaded library;
 * if the lookup gives null, so does makeDefaultPositionSource.
 */
#include "app/maps/LocationModule.h"

#include "app/maps/PositionSource.h"
#include "app/shell/LazyModule.h"

namespace lh {
namespace {

LazyModule& module() {
  static LazyModule location(QStringLiteral("libLarkspurholdLocation.so"),
                             "lh_location_interfaceVersion", locationModuleInterfaceVersion);
  return location;
}

}  // namespace

std::unique_ptr<PositionSource> makeDefaultPositionSource() {
  // The compiler cannot check this cast, so the signature must match the module's function.
  auto make =
      reinterpret_cast<PositionSource* (*)()>(module().resolve("lh_location_makeDefaultSource"));
  return std::unique_ptr<PositionSource>(make != nullptr ? make() : nullptr);
}

QString locationModuleError() { return module().error(); }

}  // namespace lh
