#pragma once
// Aids for the app model's tests: waiting on a condition while the Qt event loop runs (the
// model's results arrive as queued calls), its settings in a private file, library folders,
// a helper folder holding the real kiwix-serve and llama-server, and the helper programs this
// process still has running.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/AppModel.h"
#include "core/storage/AppSettings.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserDefaults.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/fixtures/llama/LlamaFixtures.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

// Runs the event loop until `condition` holds or `timeout` has passed; returns whether it held.
// Helper starts take long on a busy machine: the default is generous.
inline bool waitForEvents(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Settings over a private file, on a machine with plenty of memory (the model loads at once).
class TestSettings {
 public:
  TestSettings() : defaults_(dir_ / "settings.json"), settings_(defaults_, 64ULL << 30) {}
  AppSettings& operator*() { return settings_; }
  AppSettings* operator->() { return &settings_; }

 private:
  TempDir dir_;
  UserDefaults defaults_;
  AppSettings settings_;
};

inline AppModel::Ports freePorts() {
  return {.kiwix = unusedPort(), .llama = static_cast<int>(unusedPort())};
}

// A library folder made the way the app makes one, with the given files copied into it
// (paths relative to the root, such as "zim/fieldguide.zim").
inline LibraryLayout makeLibrary(
    const std::filesystem::path& root,
    const std::vector<std::pair<std::filesystem::path, std::string>>& files = {}) {
  LibraryLayout layout(root);
  layout.createIfNeeded();
  for (const auto& [source, target] : files) {
    std::filesystem::create_directories((root / target).parent_path());
    std::filesystem::copy_file(source, root / target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return layout;
}

// While it lives, LARKSPURHOLD_BIN_DIR holds the real kiwix-serve and the test build's
// llama-server.
class RealHelpers {
 public:
  RealHelpers() {
    std::filesystem::create_symlink(onSearchPath("kiwix-serve"), dir_ / "kiwix-serve");
    std::filesystem::create_directory_symlink(llama::binDir() / "llama", dir_ / "llama");
    ::setenv("LARKSPURHOLD_BIN_DIR", dir_.path().c_str(), 1);
  }
  ~RealHelpers() { ::unsetenv("LARKSPURHOLD_BIN_DIR"); }
  RealHelpers(const RealHelpers&) = delete;
  RealHelpers& operator=(const RealHelpers&) = delete;

 private:
  TempDir dir_;
};

// The children of this process named kiwix-serve or llama-server that are still alive.
inline std::vector<std::string> runningHelpers() {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const auto command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent != self || state == "Z") continue;
    if (command == "kiwix-serve" || command == "llama-server") found.push_back(command);
  }
  return found;
}

}  // namespace lh::test
