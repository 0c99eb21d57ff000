#pragma once
// A PositionSource on a QGeoPositionInfoSource (the system's default one in the app, a test's
// own in tests), which it owns. Part of the location module (app/maps/LocationModule.h).
//
// Threads: GUI thread only.

#include <functional>
#include <memory>

#include "app/maps/PositionSource.h"

class QGeoPositionInfoSource;

namespace lh {

class QtPositionSource : public PositionSource {
 public:
  explicit QtPositionSource(std::unique_ptr<QGeoPositionInfoSource> source);
  ~QtPositionSource() override;

  void setCallbacks(std::function<void(const Reading&)> reading,
                    std::function<void(Failure)> failure) override;
  void requestUpdate(std::chrono::milliseconds limit) override;

 private:
  std::unique_ptr<QGeoPositionInfoSource> source_;
};

}  // namespace lh
