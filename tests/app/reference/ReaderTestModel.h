#pragma once
// An app model for the reference screen's tests: its own settings file and free ports, so
// nothing touches the user's settings or the app's fixed ports. openLibraryWithTestBooks gives
// it a library holding the test books, opened and served the way the app does it.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/AppModel.h"
#include "core/storage/AppSettings.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserDefaults.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

class ReaderTestModel {
 public:
  ReaderTestModel()
      : defaults_(folder_ / "settings.json"),
        settings_(defaults_, 16ULL << 30),
        model_(std::make_unique<AppModel>(
            settings_, AppModel::Ports{.kiwix = unusedPort(), .llama = unusedPort()})) {}

  AppModel& operator*() const { return *model_; }
  AppModel* operator->() const { return model_.get(); }

  // Opens a new library holding the field guide and the encyclopedia through the app model and
  // syncs its reference books (LARKSPURHOLD_BIN_DIR must hold kiwix-serve); true once the sync
  // has ended with the reference library running.
  bool openLibraryWithTestBooks() {
    const LibraryLayout layout(folder_ / "library");
    layout.createIfNeeded();
    std::filesystem::copy_file(TestZims::fieldGuide(), layout.zimFolder() / "fieldguide.zim");
    std::filesystem::copy_file(TestZims::encyclopedia(), layout.zimFolder() / "encyclopedia.zim");
    model_->openLibrary(layout.root());
    return syncBooks();
  }
  // Syncs the reference books again; true once the sync has ended.
  bool syncBooks() {
    bool synced = false;
    model_->syncReferenceBooks([&] { synced = true; });
    return whileEventsRun([&] { return synced; });
  }
  std::filesystem::path zimFolder() const { return LibraryLayout(folder_ / "library").zimFolder(); }

 private:
  TempDir folder_;
  UserDefaults defaults_;
  AppSettings settings_;
  std::unique_ptr<AppModel> model_;
};

}  // namespace lh::test
