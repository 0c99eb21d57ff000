/*
 * Turns the signals of a QGeoPositionInfoSource into the plain readings and failures of
 * PositionSource. setCallbacks has to come before requestUpdate, since an answer that arrives with
 * nothing connected is lost.
 */
#include "app/maps/QtPositionSource.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <utility>

namespace lh {

QtPositionSource::QtPositionSource(std::unique_ptr<QGeoPositionInfoSource> source)
    : source_(std::move(source)) {
  source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
}

QtPositionSource::~QtPositionSource() = default;

// Each call adds connections and replaces none, so a second call would deliver every answer twice.
// The source is also the context object, so the callbacks go away with it.
void QtPositionSource::setCallbacks(std::function<void(const Reading&)> reading,
                                    std::function<void(Failure)> failure) {
  QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, source_.get(),
                   [reading = std::move(reading)](const QGeoPositionInfo& info) {
                     if (!info.isValid()) return;
                     Reading read{info.coordinate().latitude(), info.coordinate().longitude(),
                                  std::nullopt, std::nullopt};
                     if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)) {
                       read.accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                     }
                     // Accuracy and time are filled in only when the source gives them; a missing
                     // accuracy stays nullopt and is not mistaken for 0 metres.
                     if (info.timestamp().isValid()) read.at = info.timestamp().toMSecsSinceEpoch();
                     reading(read);
                   });
  QObject::connect(source_.get(), &QGeoPositionInfoSource::errorOccurred, source_.get(),
                   [failure = std::move(failure)](QGeoPositionInfoSource::Error error) {
                     switch (error) {
                       case QGeoPositionInfoSource::NoError:
                         return;
                       case QGeoPositionInfoSource::AccessError:
                         failure(Failure::notAllowed);
                         return;
                       case QGeoPositionInfoSource::UpdateTimeoutError:
                         failure(Failure::timedOut);
                         return;
                       case QGeoPositionInfoSource::ClosedError:
                         failure(Failure::closed);
                         return;
                       // Errors without a case of their own still end in a failure, so the caller
                       // is not left waiting.
                       default:
                         failure(Failure::unknown);
                     }
                   });
}

void QtPositionSource::requestUpdate(std::chrono::milliseconds limit) {
  // Qt takes an int of milliseconds, so a limit of 30 seconds is passed as 30000.
  source_->requestUpdate(static_cast<int>(limit.count()));
}

}  // namespace lh
