#pragma once
// This computer's position for the map, one request at a time, through QtPositioning (GeoClue
// on Linux; loaded with the location module on the first request, app/maps/LocationModule.h), and
// two remembered positions kept in the user's settings across launches and library drives: the last
// position delivered ("location.last") and a home point the user set
// ("location.home"), each the JSON of one Fix.
//
// There is no switch or permission step here as on other systems: no positioning source at
// all reads as location services being off, a source that reports an access error as the app
// not being allowed, and no position within the time limit as a timeout; a location module that
// cannot be loaded is a failure that says why. Every failure of a
// request reaches the caller as a UserFacingError whose recovery text says whether a last
// known position exists; the service itself shows nothing.
//
// A time limit ends only the request that started it. A position that arrives when no request
// waits still becomes the current one and is stored.
//
// Threads: GUI thread only (QtPositioning delivers on the thread of its source).

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/maps/PositionSource.h"
#include "core/storage/Instant.h"
#include "core/storage/UserDefaults.h"
#include "core/storage/UserFacingError.h"

namespace lh {

class LocationService : public QObject {
  Q_OBJECT

 public:
  struct Fix {
    double lat = 0;
    double lon = 0;
    double accuracy = 0;  // metres; 0 for a home point set by hand
    Instant at{};
    // Equal when all four fields are (a NaN equals nothing).
    bool operator==(const Fix&) const = default;
    // {"lat":…,"lon":…,"accuracy":…,"at":seconds since 1970}
    std::string toJSON() const;
    // None unless the text is an object with all four keys as numbers.
    static std::optional<Fix> fromJSON(std::string_view json);
  };
  using Result = std::variant<Fix, UserFacingError>;
  // Makes the positioning source (the system's default unless a test brings its own); null
  // when there is none.
  using SourceFactory = std::function<std::unique_ptr<PositionSource>()>;

  static constexpr const char* lastKey = "location.last";
  static constexpr const char* homeKey = "location.home";

  explicit LocationService(UserDefaults& defaults, SourceFactory factory = {},
                           std::chrono::milliseconds timeLimit = std::chrono::seconds(20),
                           QObject* parent = nullptr);
  ~LocationService() override;

  const std::optional<Fix>& current() const { return current_; }
  const std::optional<Fix>& home() const { return home_; }
  const std::optional<std::string>& status() const { return status_; }
  bool locating() const { return locating_; }

  // One fresh position, or why not; `done` runs once on the GUI thread (at once for "Already
  // locating" and "Location Services are off").
  void locate(std::function<void(const Result&)> done);
  // Makes (lat, lon) the home point, with accuracy 0 and the current time, and stores it.
  void setHome(double lat, double lon);
  // The last position, else the home point.
  std::optional<Fix> bestFix() const { return current_ ? current_ : home_; }

 signals:
  // current, home, status or locating changed.
  void changed();

 private:
  void positionArrived(const PositionSource::Reading& reading);
  void sourceFailed(PositionSource::Failure failure);
  void finish(const Result& result);
  UserFacingError failure(const std::string& message) const;

  UserDefaults& defaults_;
  SourceFactory factory_;
  std::chrono::milliseconds timeLimit_;
  std::unique_ptr<PositionSource> source_;
  bool sourceMade_ = false;
  std::optional<Fix> current_;
  std::optional<Fix> home_;
  std::optional<std::string> status_;
  bool locating_ = false;
  std::function<void(const Result&)> waiting_;
  // Which request a time limit belongs to.
  std::uint64_t request_ = 0;
};

}  // namespace lh
