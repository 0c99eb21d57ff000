/*
 * Drives LocationService with position sources built by a factory the test supplies, so that each
 * answer, error or silence happens on demand. A request goes from locate through QtPositionSource
 * to the scripted or NMEA source, and comes back as a Result holding either a Fix or a
 * UserFacingError. The settings in the fixture's temporary folder are the state shared between
 * service objects: values put there before construction are what a service starts from, and a
 * second service over them plays the part of a restart. Answers of the scripted source arrive
 * through the event loop, so tests that wait for one must pump events.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

#include "app/maps/LocationService.h"
#include "app/maps/QtPositionSource.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using Result = LocationService::Result;

// A positioning source that answers each request as the test scripts it: a double, because no
// real source can be made to refuse access or to answer only the first of two requests.
class ScriptedPositionSource : public QGeoPositionInfoSource {
 public:
  enum class Answer { position, silence, accessError, closedError };
  ScriptedPositionSource() : QGeoPositionInfoSource(nullptr) {}
  std::vector<Answer> answers;
  int requests = 0;

  // The request's number picks its answer, and a request beyond the end of the list gets silence.
  // With answers {position, silence}, requests 0 and 1 take these two and request 2 is silent; an
  // empty list makes the source silent throughout. The timeout argument is ignored, so a silent
  // request can end only by the service's own limit or by a position the test emits.
  void requestUpdate(int) override {
    const Answer answer = requests < static_cast<int>(answers.size()) ? answers[requests] : Answer::silence;
    ++requests;
    // Queued delivery lets requestUpdate return before the answer comes, as with a real device.
    // Since this object is the call's context, Qt drops a pending answer when the source is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this, answer] {
      switch (answer) {
        case Answer::position: {
          QGeoPositionInfo info(QGeoCoordinate(48.8566, 2.3522), QDateTime::currentDateTimeUtc());
          info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 65);
          emit positionUpdated(info);
          break;
        }
        case Answer::accessError:
          // The error is stored before the signal goes out, so a slot that asks error() reads the
          // same value it was sent.
          error_ = AccessError;
          emit errorOccurred(AccessError);
          break;
        case Answer::closedError:
          error_ = ClosedError;
          emit errorOccurred(ClosedError);
          break;
        case Answer::silence:
          break;
      }
    }, Qt::QueuedConnection);
  }
  void setUpdateInterval(int) override {}
  QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
  PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
  int minimumUpdateInterval() const override { return 0; }
  Error error() const override { return error_; }
  void startUpdates() override {}
  void stopUpdates() override {}

 private:
  Error error_ = NoError;
};

// Holds what must outlive the services under test. The settings file lies inside the temporary
// folder, so dir is declared first and destroyed last.
struct Fixture {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json"};
  // Borrowed: the source belongs to the QtPositionSource built in the factory below. It stays null
  // until the service calls that factory, so a test may emit through it only after a call to
  // locate.
  ScriptedPositionSource* scripted = nullptr;

  std::unique_ptr<LocationService> service(std::vector<ScriptedPositionSource::Answer> answers,
                                           std::chrono::milliseconds limit = 20s) {
    // The factory captures the fixture by pointer and writes to scripted, so the fixture must stay
    // in place for as long as the service may ask for a source. The answers are captured by value
    // and survive the call.
    return std::make_unique<LocationService>(
        defaults,
        [this, answers] {
          auto source = std::make_unique<ScriptedPositionSource>();
          scripted = source.get();
          scripted->answers = answers;
          return std::make_unique<QtPositionSource>(std::move(source));
        },
        limit);
  }
};

// Returns an empty optional if no answer came within 60 seconds. The check is an EXPECT because a
// function that returns a value cannot use ASSERT; callers test the optional themselves where they
// need to stop.
std::optional<Result> locateAndWait(LocationService& service) {
  std::optional<Result> result;
  service.locate([&](const Result& r) { result = r; });
  EXPECT_TRUE(test::waitForEvents([&] { return result.has_value(); }, 60s));
  return result;
}

TEST(LocationServiceTest, APositionFromRealNmeaIsKeptAndStored) {
  Fixture f;
  // NMEA packs degrees and minutes together: 3944.400,N is 39 + 44.4/60 = 39.74, and 10459.400,W
  // is -(104 + 59.4/60) = -104.99, the values expected below.
  QByteArray nmea =
      "$GPRMC,123519,A,3944.400,N,10459.400,W,000.0,000.0,160326,,,A*6C\r\n"
      "$GPGGA,123519,3944.400,N,10459.400,W,1,08,0.9,1600.0,M,,M,,*76\r\n";
  auto* buffer = new QBuffer;
  buffer->setData(nmea.repeated(20));
  LocationService service(f.defaults, [buffer] {
    auto source =
        std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
    // Parenting the buffer to the source ties their lives together: the device stays readable
    // while the source uses it and is deleted with it.
    buffer->setParent(source.get());
    source->setDevice(buffer);
    return std::make_unique<QtPositionSource>(std::move(source));
  });
  const auto result = locateAndWait(service);
  ASSERT_TRUE(result);
  const auto* fix = std::get_if<LocationService::Fix>(&*result);
  // The streamed text is evaluated only when the assertion fails, which is when the result holds
  // the error alternative that std::get asks for.
  ASSERT_NE(fix, nullptr) << std::get<UserFacingError>(*result).what();
  EXPECT_NEAR(fix->lat, 39.74, 1e-6);
  EXPECT_NEAR(fix->lon, -104.99, 1e-6);
  EXPECT_EQ(service.current(), *fix);
  EXPECT_FALSE(service.locating());
  EXPECT_FALSE(service.status());
  EXPECT_EQ(LocationService::Fix::fromJSON(*f.defaults.string(LocationService::lastKey)), *fix);
}

TEST(LocationServiceTest, FailuresGiveTheirTextsAndRecovery) {
  struct Case {
    std::vector<ScriptedPositionSource::Answer> answers;
    const char* title;
    const char* messageStart;
  };
  using A = ScriptedPositionSource::Answer;
  // The limit used below is 300 ms, yet the expected text speaks of 20 seconds: the wording does
  // not follow the limit passed in.
  const Case cases[] = {
      {{A::silence}, "Could not determine location", "No position came back within 20 seconds."},
      {{A::accessError}, "Could not determine location", "Larkspurhold is not allowed to use your location."},
      {{A::closedError}, "Could not determine location",
       "Location is unavailable right now (the positioning service closed the connection)."},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto service = f.service(c.answers, 300ms);
    const auto result = locateAndWait(*service);
    ASSERT_TRUE(result && std::holds_alternative<UserFacingError>(*result));
    const auto& error = std::get<UserFacingError>(*result);
    EXPECT_EQ(error.title(), c.title);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.message().rfind(c.messageStart, 0), 0u) << error.message();
    EXPECT_EQ(error.recovery(), "Type coordinates or set a Home point from the marker instead.");
    EXPECT_FALSE(service->locating());
    EXPECT_FALSE(service->status());
    EXPECT_FALSE(f.defaults.contains(LocationService::lastKey));
  }
}

TEST(LocationServiceTest, NoSourceMeansServicesOffAndNamesTheLastPosition) {
  Fixture f;
  // Stored before the service is built, because the service is expected to have a current position
  // without any request.
  f.defaults.set(LocationService::lastKey,
                 LocationService::Fix{1, 2, 30, std::chrono::system_clock::now() - 5min}.toJSON());
  LocationService service(f.defaults, []() -> std::unique_ptr<PositionSource> { return nullptr; });
  ASSERT_TRUE(service.current());
  int changes = 0;
  QObject::connect(&service, &LocationService::changed, [&] { ++changes; });
  std::optional<Result> result;
  service.locate([&](const Result& r) { result = r; });
  // No events are processed after locate, so without a source the callback must have run before
  // locate returned.
  ASSERT_TRUE(result) << "answered at once";
  const auto& error = std::get<UserFacingError>(*result);
  EXPECT_EQ(error.title(), "Location Services are off");
  EXPECT_EQ(error.recovery(), "Using the last known position from 5 minutes ago.");
  EXPECT_EQ(changes, 0) << "locating never became true";
}

TEST(LocationServiceTest, ASecondRequestWaitsForNothingAndLeavesTheFirstAlone) {
  Fixture f;
  using A = ScriptedPositionSource::Answer;
  // Silence together with a 60 second limit keeps the first request open for the whole test, so
  // nothing but the position emitted at the end can finish it.
  auto service = f.service({A::silence}, 60s);
  std::optional<Result> first;
  service->locate([&](const Result& r) { first = r; });
  ASSERT_TRUE(service->locating());
  std::optional<Result> second;
  service->locate([&](const Result& r) { second = r; });
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<UserFacingError>(*second).title(), "Already locating");
  EXPECT_TRUE(service->locating());
  EXPECT_EQ(service->status(), "Locating…");
  EXPECT_FALSE(first);
  // A position arriving later ends the first request.
  QGeoPositionInfo info(QGeoCoordinate(10, 20), QDateTime::currentDateTimeUtc());
  // Emitted straight from the test rather than queued, so the first request must be answered by
  // the time this statement ends.
  emit f.scripted->positionUpdated(info);
  ASSERT_TRUE(first && std::holds_alternative<LocationService::Fix>(*first));
}

TEST(LocationServiceTest, ATimeLimitEndsOnlyTheRequestThatStartedIt) {
  Fixture f;
  using A = ScriptedPositionSource::Answer;
  // The first request is answered almost at once, leaving most of its 2 seconds to run; the second
  // gets silence and can end only by its own limit.
  auto service = f.service({A::position, A::silence}, 2s);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(std::holds_alternative<LocationService::Fix>(*locateAndWait(*service)));
  // Waiting in the event loop, rather than sleeping, keeps the service's timers running while the
  // clock moves past 1 second.
  test::waitForEvents([&] { return std::chrono::steady_clock::now() - started > 1s; }, 5s);
  std::optional<Result> second;
  service->locate([&](const Result& r) { second = r; });
  // The first request's limit passes (at 2 s) while the second's (at 3 s) has not.
  test::waitForEvents([&] { return std::chrono::steady_clock::now() - started > 2500ms; }, 5s);
  EXPECT_FALSE(second) << "ended by the earlier request's time limit";
  EXPECT_TRUE(test::waitForEvents([&] { return second.has_value(); }, 30s));
}

TEST(LocationServiceTest, LatePositionsAreStoredAndHomeSurvivesARestart) {
  Fixture f;
  // The stored home lacks the time of the fix. It has to be in the settings before the service is
  // built to show how such a value is read.
  f.defaults.set(LocationService::homeKey, std::string(R"({"lat":1,"lon":2,"accuracy":0})"));
  {
    // The inner scope destroys this service before the next one is built over the same settings,
    // which makes the second a restart.
    auto service = f.service({});
    EXPECT_FALSE(service->home()) << "a stored fix missing a key is ignored";
    EXPECT_FALSE(service->bestFix());
    service->setHome(39.74, -104.99);
    ASSERT_TRUE(service->home());
    EXPECT_EQ(service->home()->accuracy, 0);
    // With no current position yet, the best fix falls back to home; the last check of the test
    // shows that a current position goes before it.
    EXPECT_EQ(service->bestFix(), service->home());
    // A position that arrives when no request waits still becomes current.
    service->locate([](const Result&) {});
    QGeoPositionInfo info(QGeoCoordinate(5, 6), QDateTime::currentDateTimeUtc());
    f.scripted->answers.clear();
    emit f.scripted->positionUpdated(info);
    // The emission before this one answers the waiting request, so this second position finds none
    // waiting and must still replace latitude 5 with 7.
    emit f.scripted->positionUpdated(QGeoPositionInfo(QGeoCoordinate(7, 8), QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(service->current()->lat, 7);
  }
  auto again = f.service({});
  ASSERT_TRUE(again->home());
  EXPECT_EQ(again->home()->lat, 39.74);
  EXPECT_EQ(again->current()->lat, 7);
  EXPECT_EQ(again->bestFix(), again->current());
}

}  // namespace
}  // namespace lh
