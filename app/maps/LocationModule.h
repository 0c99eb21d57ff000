#pragma once
// Qt Positioning is used through a module of its own (libLarkspurholdLocation.so), loaded on
// the first request for this computer's position, so that it is not loaded before the main
// window's first paint. See app/shell/LazyModule.h. The module holds QtPositionSource and uses
// nothing of the app's code; tests link QtPositionSource directly.
//
// Threads: GUI thread only.

#include <QString>

#include <memory>

namespace lh {
class PositionSource;
}

// The module's C interface.
extern "C" {
int lh_location_interfaceVersion();
// The system's default positioning source, owned by the caller; null when there is none.
lh::PositionSource* lh_location_makeDefaultSource();
}

namespace lh {

inline constexpr int locationModuleInterfaceVersion = 1;

// The system's default positioning source; null when there is none or the module cannot be
// loaded (locationModuleError() then says why).
std::unique_ptr<PositionSource> makeDefaultPositionSource();
// Why the module could not be loaded; empty unless it was tried and failed.
QString locationModuleError();

}  // namespace lh
