/*
 * Turns the region fields into one command-line run on a worker and brings its output back to the
 * GUI thread. run() first copies the paths, the arguments and a fresh stop source into the job, so
 * the worker does not read fields that the user may still be editing. Output lines come back as
 * queued calls and the end of the run as one Ended value; running_ stays true until that value is
 * handled. cancel() and the destructor merely set the shared stop source, and the worker does the
 * stopping and the cleaning up.
 */
#include "app/maps/RegionExtraction.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <unistd.h>

#include "app/maps/MapsScreen.h"
#include "app/shell/AppModel.h"
#include "app/shell/Background.h"
#include "core/maps/MapsService.h"
#include "core/processes/ProcessRunner.h"

namespace lh {

RegionExtraction::RegionExtraction(AppModel& model, std::filesystem::path resources, QObject* parent)
    : QObject(parent), model_(model), resources_(std::move(resources)) {}

// The job holds its own reference to the stop source, so the request still reaches the tool after
// this object is gone.
RegionExtraction::~RegionExtraction() {
  if (stop_) stop_->request_stop();
}

void RegionExtraction::fill(const RegionPreset& preset) {
  name = preset.name;
  fillBounds({preset.west, preset.south, preset.east, preset.north});
  detail = preset.zoom;
}

void RegionExtraction::fillBounds(const GeoBounds& bounds) {
  west = MapRules::boundText(bounds.west);
  south = MapRules::boundText(bounds.south);
  east = MapRules::boundText(bounds.east);
  north = MapRules::boundText(bounds.north);
  emit changed();
}

void RegionExtraction::appendLine(const std::string& line) {
  MapRules::appendLogLine(log_, line);
  emit changed();
}

void RegionExtraction::run() {
  if (running_) return;
  const auto tool = toolPath();
  // Checked before any state changes: a tool that is absent or not executable leaves the log and
  // running_ as they were.
  if (::access(tool.c_str(), X_OK) != 0) {
    model_.report(UserFacingError("Map tool missing", "This copy of Larkspurhold has no map builder.",
                                  "Reinstall Larkspurhold."));
    return;
  }
  if (!model_.layout() || !model_.mapsService() || model_.refuseWrites()) return;
  const auto layout = *model_.layout();
  running_ = true;
  log_ = "Starting…\n";
  emit changed();

  const std::string source = MapRules::planetBaseURL() +
                             MapRules::planetDateStamp(std::chrono::system_clock::now()) + ".pmtiles";
  const auto output = layout.stagingFolder() / MapRules::regionFileName(name);
  const auto arguments = MapRules::extractArguments(source, output, west, south, east, north, detail);
  // A stop source cannot be reset once a stop was requested, so reusing the one of a cancelled run
  // would end the next run at once.
  stop_ = std::make_shared<std::stop_source>();
  struct Ended {
    ProcessRunner::Result result{0, {}, {}};
    std::optional<std::string> launchError;
    std::optional<OfflineMap> installed;
  };
  // The worker only copies this pointer. It is tested inside the queued call on the GUI thread, so
  // a line that arrives late finds null instead of a destroyed object.
  QPointer<RegionExtraction> self(this);
  runInBackground(
      this,
      [tool, arguments, output, layout, service = model_.mapsService(), stop = stop_,
       self](std::stop_token) -> Ended {
        Ended ended;
        try {
          layout.createIfNeeded();
          ended.result = ProcessRunner::run(
              tool, arguments, std::nullopt, {},
              [self](const std::string& line, bool) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, line] {
                      if (self) self->appendLine(line);
                    },
                    Qt::QueuedConnection);
              },
              stop->get_token());
        } catch (const std::exception& error) {
          ended.launchError = UserFacingError::from(error).message();
          return ended;
        }
        std::error_code ignored;
        // Both tests are needed: the tool may finish with exit code 0 just as the user cancels,
        // and a cancelled run must not install its file.
        if (ended.result.exitCode == 0 && !stop->stop_requested()) {
          try {
            ended.installed = service->install(output, true);
          } catch (const std::exception&) {
          }
        }
        // Nothing of a failed or cancelled run stays in staging: a partial extract is a
        // full-size file that would only take room.
        std::filesystem::remove(output, ignored);
        return ended;
      },
      [this](Outcome<Ended>& outcome) {
        Ended ended = outcome.ok() ? outcome.value() : Ended{};
        if (ended.installed) {
          model_.bumpLibraryGeneration();
          model_.mapsScreen().setSelected(*ended.installed);
          model_.notify("Map region ready", ended.installed->displayName(),
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
          // Cleared before the signals go out, so their receivers already see the run as over.
          running_ = false;
          emit changed();
          emit succeeded();
          return;
        }
        if (ended.launchError) {
          log_ += "\n" + *ended.launchError;
        } else {
          log_ += MapRules::failureLine(ended.result.exitCode, ended.result.stderr, ended.result.stdout);
        }
        running_ = false;
        emit changed();
      });
}

// Only asks for the stop. running_ stays true until the completion handler has run, which keeps a
// second run from starting beside a tool that is still ending.
void RegionExtraction::cancel() {
  if (running_ && stop_) stop_->request_stop();
}

}  // namespace lh
