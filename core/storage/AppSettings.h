#pragma once
// The user's settings, one user-defaults key per setting.
//
// Every setting is read once, when the object is made, by its own rule (see the .cpp's table);
// a setting that was never changed is not in the store and its default is worked out again at
// every launch, so reading never writes. Every set, even to the value already held, first
// updates the property, tells the observers, then writes the value to the store at once.
//
// The published settings belong to the main thread. `lastVerifiedPublishedAt` and
// `lastVerifiedDatedAhead` are not cached: they go straight to the store, which is safe from
// any thread. `Config` reads "updatesBaseURL" and "useFixtureServer" from the store itself, so
// changes to those act through the store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/Instant.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserDefaults.h"
#include "core/videos/VideoQuality.h"

namespace lh {

class AppSettings {
 public:
  // Machines with at most this much memory load the model only when the chat is first used.
  static constexpr std::uint64_t loadOnDemandMemoryLimit = 8ULL << 30;
  static constexpr std::int64_t defaultBatchConfirmBytes = 2LL << 30;

  // Reads every setting from `defaults`; `physicalMemory` (bytes) decides the default of
  // `loadModelOnDemand`.
  AppSettings(UserDefaults& defaults, std::uint64_t physicalMemory);
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // The app's one instance, over UserDefaults::standard() and this machine's memory; made on
  // first use.
  static AppSettings& shared();

  UserDefaults& defaults() const { return defaults_; }

  // Called with the user-defaults key of a setting after its property changed and before the
  // store is written. Returns an id for removeObserver.
  using Observer = std::function<void(std::string_view key)>;
  int addObserver(Observer observer);
  void removeObserver(int id);

  const std::optional<std::string>& libraryPath() const { return libraryPath_; }
  void setLibraryPath(std::optional<std::string> path);

  VideoQuality defaultQuality() const { return defaultQuality_; }
  void setDefaultQuality(VideoQuality quality);

  std::int64_t batchConfirmBytes() const { return batchConfirmBytes_; }
  void setBatchConfirmBytes(std::int64_t bytes);

  const std::optional<std::string>& selectedModelFile() const { return selectedModelFile_; }
  void setSelectedModelFile(std::optional<std::string> fileName);

  // Empty means no override; setting it empty removes the key "updatesBaseURL".
  const std::string& updatesBaseURLOverride() const { return updatesBaseURLOverride_; }
  void setUpdatesBaseURLOverride(std::string address);

  bool useFixtureServer() const { return useFixtureServer_; }
  void setUseFixtureServer(bool on);

  bool autoCheckUpdates() const { return autoCheckUpdates_; }
  void setAutoCheckUpdates(bool on);

  bool setupCompleted() const { return setupCompleted_; }
  void setSetupCompleted(bool on);

  double playbackSpeed() const { return playbackSpeed_; }
  void setPlaybackSpeed(double speed);

  bool chatSearchesLibrary() const { return chatSearchesLibrary_; }
  void setChatSearchesLibrary(bool on);

  bool loadModelOnDemand() const { return loadModelOnDemand_; }
  void setLoadModelOnDemand(bool on);

  // The publication date of the last signed catalogue accepted; read from the store every time.
  // Setting nothing removes the key.
  std::optional<Instant> lastVerifiedPublishedAt() const;
  void setLastVerifiedPublishedAt(std::optional<Instant> date);
  // The date that last signed catalogue carried when it lay ahead of this computer's clock (the
  // stored publication date is then the moment it was accepted); none when it did not. Read
  // from the store every time; setting nothing removes the key.
  std::optional<Instant> lastVerifiedDatedAhead() const;
  void setLastVerifiedDatedAhead(std::optional<Instant> date);

  // The library at `libraryPath`, taken as an absolute folder with "." and ".." components and
  // redundant separators resolved (the folder need not exist); nothing when no path is set.
  std::optional<LibraryLayout> libraryLayout() const;

  // The folder first-run setup offers: the home folder plus "Larkspurhold Library".
  static std::filesystem::path defaultLibraryURL();

 private:
  void changed(std::string_view key);

  UserDefaults& defaults_;
  std::map<int, Observer> observers_;
  int nextObserverId_ = 0;

  std::optional<std::string> libraryPath_;
  VideoQuality defaultQuality_;
  std::int64_t batchConfirmBytes_;
  std::optional<std::string> selectedModelFile_;
  std::string updatesBaseURLOverride_;
  bool useFixtureServer_;
  bool autoCheckUpdates_;
  bool setupCompleted_;
  double playbackSpeed_;
  bool chatSearchesLibrary_;
  bool loadModelOnDemand_;
};

}  // namespace lh
