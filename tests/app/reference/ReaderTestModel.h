#pragma once
// An app model for the reference screen's tests: its own settings file and free ports, so
// nothing touches the user's settings or the app's fixed ports.

#include <memory>

#include "app/shell/AppModel.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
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

 private:
  TempDir folder_;
  UserDefaults defaults_;
  AppSettings settings_;
  std::unique_ptr<AppModel> model_;
};

}  // namespace lh::test
