/*
 * Asks a positioning source for one position at a time and hands each caller a fix or a readable
 * error. locate() parks the caller's callback and starts a timer; then positionArrived(),
 * sourceFailed() or that timer ends the request through finish(), which clears the request state
 * before calling back. Fixes are written to the defaults as JSON text and read back in the
 * constructor, so the current position may come from an earlier run.
 */
#include "app/maps/LocationService.h"

#include <QTimer>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/maps/LocationModule.h"
#include "core/maps/MapRules.h"

namespace lh {
namespace {

// Said when the time limit passes, whether our timer or the source noticed it first.
constexpr const char* noPositionInTime =
    "No position came back within 20 seconds. On this computer, location needs Wi-Fi and a "
    "positioning service.";

}  // namespace

std::string LocationService::Fix::toJSON() const {
  return nlohmann::json{{"lat", lat}, {"lon", lon}, {"accuracy", accuracy}, {"at", secondsSince1970(at)}}
      .dump();
}

// Parses without exceptions: malformed text comes back as a discarded value and gives none, as
// does a missing key or one that holds text instead of a number. Extra keys are ignored.
std::optional<LocationService::Fix> LocationService::Fix::fromJSON(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  for (const char* key : {"lat", "lon", "accuracy", "at"}) {
    if (!json.contains(key) || !json[key].is_number()) return std::nullopt;
  }
  // A number can still be no usable time; the whole text then counts as no fix.
  const auto at = checkedInstantFromSeconds(json["at"].get<double>());
  if (!at) return std::nullopt;
  return Fix{json["lat"].get<double>(), json["lon"].get<double>(), json["accuracy"].get<double>(), *at};
}

LocationService::LocationService(UserDefaults& defaults, SourceFactory factory,
                                 std::chrono::milliseconds timeLimit, QObject* parent)
    : QObject(parent), defaults_(defaults), factory_(std::move(factory)), timeLimit_(timeLimit) {
  // The default factory is only stored here. It runs on the first locate(), which keeps the
  // location module unloaded until then.
  if (!factory_) {
    factory_ = [] { return makeDefaultPositionSource(); };
  }
  // Stored text that does not parse leaves the position empty, just as if nothing had been stored.
  if (const auto stored = defaults_.string(lastKey)) current_ = Fix::fromJSON(*stored);
  if (const auto stored = defaults_.string(homeKey)) home_ = Fix::fromJSON(*stored);
}

LocationService::~LocationService() = default;

UserFacingError LocationService::failure(const std::string& message) const {
  const std::string recovery =
      current_ ? "Showing the last known position from " +
                     MapRules::relativeDate(current_->at, std::chrono::system_clock::now()) + "."
               : "Type coordinates or set a Home point from the marker instead.";
  return UserFacingError("Could not determine location", message, recovery);
}

void LocationService::locate(std::function<void(const Result&)> done) {
  // waiting_ has room for one callback, so a second call is turned away at once; replacing the
  // first would leave its caller without an answer.
  if (locating_) {
    done(UserFacingError("Already locating", "Hold on a moment."));
    return;
  }
  // The flag is set whatever the factory returns, so a null source is remembered and not asked for
  // again by this service.
  if (!sourceMade_) {
    sourceMade_ = true;
    source_ = factory_();
    if (source_) {
      source_->setCallbacks(
          [this](const PositionSource::Reading& reading) { positionArrived(reading); },
          [this](PositionSource::Failure failed) { sourceFailed(failed); });
    }
  }
  // The answers in this branch come before locating_ is set: no changed() goes out, and the next
  // call is let in again.
  if (!source_) {
    // Qt Positioning could not be loaded at all: say so rather than blame the settings.
    if (const QString reason = locationModuleError(); !reason.isEmpty()) {
      done(failure(reason.toStdString()));
      return;
    }
    const std::string recovery =
        current_ ? "Using the last known position from " +
                       MapRules::relativeDate(current_->at, std::chrono::system_clock::now()) + "."
                 : "Or type coordinates, or set a Home point from the marker.";
    done(UserFacingError("Location Services are off",
                         "Turn on location services in system settings to center the map on this "
                         "computer.",
                         recovery));
    return;
  }
  locating_ = true;
  status_ = "Locating…";
  waiting_ = std::move(done);
  // Numbers the request so that an old timer cannot end a newer one. The first request is 1 and
  // finish() moves the count to 2; the next is 3, so the first timer compares 1 with 3 and does
  // nothing. The state is complete before requestUpdate(), so finish() works even if the source
  // answers from inside that call.
  const auto request = ++request_;
  emit changed();
  source_->requestUpdate(timeLimit_);
  QTimer::singleShot(timeLimit_, this, [this, request] {
    if (request != request_ || !waiting_) return;
    finish(failure(noPositionInTime));
  });
}

void LocationService::sourceFailed(PositionSource::Failure failed) {
  if (!waiting_) return;
  switch (failed) {
    case PositionSource::Failure::notAllowed:
      finish(failure("Larkspurhold is not allowed to use your location. Allow it in "
                     "system settings › Privacy › Location Services."));
      return;
    case PositionSource::Failure::timedOut:
      finish(failure(noPositionInTime));
      return;
    case PositionSource::Failure::closed:
      finish(failure("Location is unavailable right now (the positioning service "
                     "closed the connection)."));
      return;
    case PositionSource::Failure::unknown:
      finish(failure("Location is unavailable right now (the positioning service "
                     "reported an unknown error)."));
      return;
  }
}

void LocationService::positionArrived(const PositionSource::Reading& reading) {
  // A source that does not say how accurate it is (NMEA without an error estimate) reads as 0,
  // never as NaN, which would neither store nor reach the page as a number.
  const double reported = reading.accuracy.value_or(0.0);
  const double accuracy = std::isfinite(reported) && reported >= 0 ? reported : 0.0;
  // The reading's time is in milliseconds: 1500 becomes 1.5 seconds, keeping the fraction.
  const auto stamp = reading.at ? instantFromSeconds(static_cast<double>(*reading.at) / 1000.0)
                                : std::chrono::system_clock::now();
  Fix fix{reading.lat, reading.lon, accuracy, stamp};
  // Stored before finish(), so the callback and the listeners of changed() already see the new
  // position in current().
  current_ = fix;
  status_.reset();
  defaults_.set(lastKey, fix.toJSON());
  if (waiting_) {
    finish(fix);
  } else {
    emit changed();
  }
}

// Moves the callback out and resets the state first, so that the callback, or a listener of
// changed(), may call locate() again without being refused or losing its own callback. The
// explicit null is needed because a moved-from std::function has no specified content.
void LocationService::finish(const Result& result) {
  status_.reset();
  auto done = std::move(waiting_);
  waiting_ = nullptr;
  ++request_;
  locating_ = false;
  emit changed();
  if (done) done(result);
}

// Leaves current_ alone, so bestFix() gives this point only while no position is known.
void LocationService::setHome(double lat, double lon) {
  home_ = Fix{lat, lon, 0, std::chrono::system_clock::now()};
  defaults_.set(homeKey, home_->toJSON());
  emit changed();
}

}  // namespace lh
