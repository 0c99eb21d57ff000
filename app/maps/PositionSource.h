#pragma once
// Where LocationService gets positions from: one request at a time, answered with a reading or
// a failure. The app's source is QtPositioning's default one (GeoClue), reached through the
// location module (app/maps/LocationModule.h) so that Qt Positioning is loaded on the first
// request, not at start-up; QtPositionSource adapts any QGeoPositionInfoSource.
//
// The interface is plain C++ (no Qt types) so that the module needs nothing of the app.
//
// Threads: GUI thread only; the callbacks run on it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace lh {

class PositionSource {
 public:
  struct Reading {
    double lat = 0;
    double lon = 0;
    // Metres, as reported; none when the source does not say.
    std::optional<double> accuracy;
    // Milliseconds since 1970; none when the source gives no time.
    std::optional<std::int64_t> at;
  };
  enum class Failure { notAllowed, timedOut, closed, unknown };

  virtual ~PositionSource() = default;
  // Where readings and failures go; called once, before the first request.
  virtual void setCallbacks(std::function<void(const Reading&)> reading,
                            std::function<void(Failure)> failure) = 0;
  // Asks for one position within `limit`.
  virtual void requestUpdate(std::chrono::milliseconds limit) = 0;
};

}  // namespace lh
