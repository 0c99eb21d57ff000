/*
 * Keeps the user's settings in memory over a key-value store. The constructor fills the cached
 * properties, and their getters then answer from memory, so a change made directly in the store
 * goes unseen until the object is next built. Their setters share one order: property, changed(),
 * store. An observer that asks this object therefore gets the new value while the store still
 * holds the old one. The two catalogue dates have neither cache nor observers.
 */
#include "core/storage/AppSettings.h"

#include <unistd.h>

#include <cstdlib>

#include "core/storage/AppFolders.h"
#include "core/storage/PhysicalMemory.h"

namespace lh {

namespace Key {
// These strings are the names under which values are stored, so changing one orphans what users
// have saved. They are literals, so an observer may keep the view it is handed.
constexpr std::string_view libraryPath = "libraryPath";
constexpr std::string_view defaultQuality = "defaultQuality";
constexpr std::string_view batchConfirmBytes = "batchConfirmBytes";
constexpr std::string_view selectedModelFile = "selectedModelFile";
constexpr std::string_view updatesBaseURL = "updatesBaseURL";
constexpr std::string_view useFixtureServer = "useFixtureServer";
constexpr std::string_view autoCheckUpdates = "autoCheckUpdates";
constexpr std::string_view setupCompleted = "setupCompleted";
constexpr std::string_view playbackSpeed = "playbackSpeed";
constexpr std::string_view chatSearchesLibrary = "chatSearchesLibrary";
constexpr std::string_view loadModelOnDemand = "loadModelOnDemand";
constexpr std::string_view lastVerifiedPublishedAt = "lastVerifiedPublishedAt";
constexpr std::string_view lastVerifiedDatedAhead = "lastVerifiedDatedAhead";
}  // namespace Key

// How each setting is read at start:
//   text reading:         libraryPath, selectedModelFile, updatesBaseURL, defaultQuality (then
//                         matched against the raw values)
//   boolean reading:      useFixtureServer, setupCompleted
//   typed object:         batchConfirmBytes (integer), autoCheckUpdates, chatSearchesLibrary,
//                         loadModelOnDemand (truth values), playbackSpeed (double)
AppSettings::AppSettings(UserDefaults& defaults, std::uint64_t physicalMemory)
    : defaults_(defaults),
      libraryPath_(defaults.string(Key::libraryPath)),
      defaultQuality_(parseVideoQuality(defaults.string(Key::defaultQuality).value_or(""))
                          .value_or(VideoQuality::p480)),
      batchConfirmBytes_(
          defaults.int64Object(Key::batchConfirmBytes).value_or(defaultBatchConfirmBytes)),
      selectedModelFile_(defaults.string(Key::selectedModelFile)),
      updatesBaseURLOverride_(defaults.string(Key::updatesBaseURL).value_or("")),
      useFixtureServer_(defaults.boolean(Key::useFixtureServer)),
      autoCheckUpdates_(defaults.boolObject(Key::autoCheckUpdates).value_or(true)),
      setupCompleted_(defaults.boolean(Key::setupCompleted)),
      playbackSpeed_(defaults.doubleObject(Key::playbackSpeed).value_or(1.0)),
      chatSearchesLibrary_(defaults.boolObject(Key::chatSearchesLibrary).value_or(true)),
      loadModelOnDemand_(defaults.boolObject(Key::loadModelOnDemand)
                             .value_or(physicalMemory <= loadOnDemandMemoryLimit)) {}

// Built once, even when threads race to the first call. The memory size matters only while
// loadModelOnDemand has no stored value: exactly 8 GiB gives true, 16 GiB gives false.
AppSettings& AppSettings::shared() {
  static AppSettings settings(UserDefaults::standard(), physicalMemory());
  return settings;
}

// Ids count up from 0 and are not reused, so removing a stale id cannot drop another observer. The
// map is sorted by id, so observers are called in the order they were added.
int AppSettings::addObserver(Observer observer) {
  const int id = nextObserverId_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void AppSettings::removeObserver(int id) { observers_.erase(id); }

void AppSettings::changed(std::string_view key) {
  // Because the loop runs over the copy, an observer removed during the round is still called in
  // it, and one added meanwhile waits for the next change.
  const auto observers = observers_;  // an observer may remove itself
  for (const auto& [id, observer] : observers) observer(key);
}

namespace {

void storeOptionalText(UserDefaults& defaults, std::string_view key,
                       const std::optional<std::string>& text) {
  if (text) {
    defaults.set(key, *text);
  } else {
    // With the key gone, the next start can tell "not set" from a stored text.
    defaults.remove(key);
  }
}

}  // namespace

void AppSettings::setLibraryPath(std::optional<std::string> path) {
  libraryPath_ = std::move(path);
  changed(Key::libraryPath);
  storeOptionalText(defaults_, Key::libraryPath, libraryPath_);
}

void AppSettings::setDefaultQuality(VideoQuality quality) {
  defaultQuality_ = quality;
  changed(Key::defaultQuality);
  // Stored as the raw text that parseVideoQuality matches at the next start; text it does not know
  // falls back to p480.
  defaults_.set(Key::defaultQuality, std::string(rawValue(quality)));
}

void AppSettings::setBatchConfirmBytes(std::int64_t bytes) {
  batchConfirmBytes_ = bytes;
  changed(Key::batchConfirmBytes);
  defaults_.set(Key::batchConfirmBytes, bytes);
}

void AppSettings::setSelectedModelFile(std::optional<std::string> fileName) {
  selectedModelFile_ = std::move(fileName);
  changed(Key::selectedModelFile);
  storeOptionalText(defaults_, Key::selectedModelFile, selectedModelFile_);
}

void AppSettings::setUpdatesBaseURLOverride(std::string address) {
  updatesBaseURLOverride_ = std::move(address);
  changed(Key::updatesBaseURL);
  if (updatesBaseURLOverride_.empty()) {
    defaults_.remove(Key::updatesBaseURL);
  } else {
    defaults_.set(Key::updatesBaseURL, updatesBaseURLOverride_);
  }
}

void AppSettings::setUseFixtureServer(bool on) {
  useFixtureServer_ = on;
  changed(Key::useFixtureServer);
  defaults_.set(Key::useFixtureServer, on);
}

void AppSettings::setAutoCheckUpdates(bool on) {
  autoCheckUpdates_ = on;
  changed(Key::autoCheckUpdates);
  // False has to be written out: with the key absent, the next start would take true.
  defaults_.set(Key::autoCheckUpdates, on);
}

void AppSettings::setSetupCompleted(bool on) {
  setupCompleted_ = on;
  changed(Key::setupCompleted);
  defaults_.set(Key::setupCompleted, on);
}

void AppSettings::setPlaybackSpeed(double speed) {
  playbackSpeed_ = speed;
  changed(Key::playbackSpeed);
  defaults_.set(Key::playbackSpeed, speed);
}

void AppSettings::setChatSearchesLibrary(bool on) {
  chatSearchesLibrary_ = on;
  changed(Key::chatSearchesLibrary);
  defaults_.set(Key::chatSearchesLibrary, on);
}

void AppSettings::setLoadModelOnDemand(bool on) {
  loadModelOnDemand_ = on;
  changed(Key::loadModelOnDemand);
  // Once written, this choice outranks the default worked out from the memory size, even if the
  // machine later gets more.
  defaults_.set(Key::loadModelOnDemand, on);
}

std::optional<Instant> AppSettings::lastVerifiedPublishedAt() const {
  return defaults_.dateObject(Key::lastVerifiedPublishedAt);
}

namespace {

void setOrRemove(UserDefaults& defaults, std::string_view key, std::optional<Instant> date) {
  if (date) {
    defaults.set(key, *date);
  } else {
    defaults.remove(key);
  }
}

}  // namespace

void AppSettings::setLastVerifiedPublishedAt(std::optional<Instant> date) {
  setOrRemove(defaults_, Key::lastVerifiedPublishedAt, date);
}

std::optional<Instant> AppSettings::lastVerifiedDatedAhead() const {
  return defaults_.dateObject(Key::lastVerifiedDatedAhead);
}

void AppSettings::setLastVerifiedDatedAhead(std::optional<Instant> date) {
  setOrRemove(defaults_, Key::lastVerifiedDatedAhead, date);
}

std::optional<LibraryLayout> AppSettings::libraryLayout() const {
  if (!libraryPath_) return std::nullopt;
  // A relative path is taken from the current working folder at the time of the call. Normalising
  // works on the text alone, so symbolic links are not followed.
  auto root = std::filesystem::absolute(*libraryPath_).lexically_normal();
  // A trailing separator survives normalising: "/data/lib/" has an empty last component, and
  // parent_path() makes it "/data/lib". The root "/" has no file name either, but stays as it is.
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  return LibraryLayout(root);
}

std::filesystem::path AppSettings::defaultLibraryURL() {
  // Only a suggestion: nothing is created or stored here, and libraryPath keeps its value until
  // setLibraryPath is called.
  return AppFolders::homeFolder() / "Larkspurhold Library";
}

}  // namespace lh
