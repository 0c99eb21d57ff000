#pragma once
// An app model with its own settings and free ports, with a fresh library opened: what the
// documents screen's state tests run on (a real DocumentService over a real index).

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/AppModel.h"
#include "core/documents/DocumentService.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

class DocumentsTestModel {
 public:
  DocumentsTestModel()
      : defaults_(folder_ / "settings.json"),
        settings_(defaults_, 16ULL << 30),
        model_(std::make_unique<AppModel>(
            settings_, AppModel::Ports{.kiwix = unusedPort(), .llama = unusedPort()})) {
    model_->openLibrary(folder_ / "library");
  }

  AppModel& operator*() const { return *model_; }
  AppModel* operator->() const { return model_.get(); }
  DocumentService& documents() const { return *model_->documentService(); }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempDir folder_;
  UserDefaults defaults_;
  AppSettings settings_;
  std::unique_ptr<AppModel> model_;
};

}  // namespace lh::test
