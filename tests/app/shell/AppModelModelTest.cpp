// Loading the model with the real llama-server on the tiny test models: the chat gets a client
// exactly while a model runs, an overtaken load changes nothing, no model means no server, and
// critical memory pressure unloads it.

#include <gtest/gtest.h>

#include <thread>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "core/assistant/LlamaServerService.h"
#include "core/storage/IndexDatabase.h"
#include "core/updates/Artefact.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

using test::TempDir;
using test::TestSettings;

// Stands in for the system's memory-pressure source, which cannot be made to report critical
// pressure on demand. Reports each level from a thread of its own, as the real one does.
class MemoryPressureSourceDouble final : public MemoryPressureSource {
 public:
  void start(std::function<void(MemoryLevel)> onChange) override {
    onChange_ = std::move(onChange);
  }
  void report(MemoryLevel level) {
    std::thread([this, level] { onChange_(level); }).join();
  }

 private:
  std::function<void(MemoryLevel)> onChange_;
};

class AppModelModel : public testing::Test {
 protected:
  LibraryLayout libraryWith(const std::vector<std::string>& models) {
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    for (const auto& name : models) {
      files.push_back(
          {name == "tiny-think.gguf" ? test::llama::thinkingModel() : test::llama::chatModel(),
           "models/" + name});
    }
    return test::makeLibrary(dir_ / "lib", files);
  }

  void load(AppModel& model) {
    bool loaded = false;
    model.loadModel([&] { loaded = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return loaded; }));
  }

  TempDir dir_;
  TestSettings settings_;
  test::RealHelpers helpers_;
};

TEST_F(AppModelModel, TheTinyModelStartsWithTheLibraryAndCriticalPressureUnloadsItOnce) {
  const auto layout = libraryWith({"tiny-chat.gguf"});
  settings_->setLibraryPath(layout.root().string());
  settings_->setSetupCompleted(true);
  settings_->setLoadModelOnDemand(false);
  auto pressure = std::make_shared<MemoryPressureSourceDouble>();
  auto model = std::make_unique<AppModel>(*settings_, test::freePorts(),
                                          AppServices{.memoryPressure = pressure});
  bool started = false;
  model->start([&] { started = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return started; }));

  ASSERT_TRUE(model->banners().empty()) << model->banners().front().message();
  EXPECT_TRUE(model->llama().isRunning());
  ASSERT_TRUE(test::waitForEvents([&] { return model->llamaState().isRunning(); }));
  EXPECT_TRUE(model->chat().client());
  EXPECT_EQ(model->chat().modelName(), "tiny-chat");
  EXPECT_EQ(model->chat().profile(), ModelProfile::generic);

  pressure->report(MemoryLevel::critical);
  ASSERT_TRUE(test::waitForEvents([&] { return model->memoryLevel() == MemoryLevel::critical; }));
  EXPECT_FALSE(model->chat().client());
  EXPECT_FALSE(model->chat().modelName());
  ASSERT_EQ(model->banners().size(), 1u);
  EXPECT_EQ(model->banners()[0].title(), "AI model unloaded");
  ASSERT_TRUE(test::waitForEvents([&] { return !model->llama().isRunning(); }));

  pressure->report(MemoryLevel::normal);
  ASSERT_TRUE(test::waitForEvents([&] { return model->memoryLevel() == MemoryLevel::normal; }));
  pressure->report(MemoryLevel::critical);
  ASSERT_TRUE(test::waitForEvents([&] { return model->memoryLevel() == MemoryLevel::critical; }));
  EXPECT_EQ(model->banners().size(), 1u);

  // Asked for again, it loads again.
  model->requestModel();
  ASSERT_TRUE(test::waitForEvents([&] { return model->chat().client() != nullptr; }));
  EXPECT_TRUE(model->llama().isRunning());

  model.reset();
  EXPECT_TRUE(test::runningHelpers().empty());
}

TEST_F(AppModelModel, WithoutAModelFileTheServerStopsAndTheChatIsDetachedWithoutABanner) {
  const auto layout = libraryWith({"tiny-chat.gguf"});
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  load(model);
  ASSERT_TRUE(model.llama().isRunning());
  ASSERT_TRUE(model.chat().client());

  std::filesystem::remove(layout.modelsFolder() / "tiny-chat.gguf");
  model.reloadLibrary();
  load(model);

  EXPECT_FALSE(model.llama().isRunning());
  EXPECT_FALSE(model.chat().client());
  EXPECT_FALSE(model.chat().modelName());
  EXPECT_TRUE(model.banners().empty());
  EXPECT_TRUE(test::runningHelpers().empty());
}

TEST_F(AppModelModel, ALoadOvertakenByANewerOneNeitherDetachesTheChatNorShowsABanner) {
  const auto layout = libraryWith({"tiny-chat.gguf", "tiny-think.gguf"});
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());

  int loads = 0;
  settings_->setSelectedModelFile("tiny-chat.gguf");
  model.loadModel([&] { ++loads; });
  settings_->setSelectedModelFile("tiny-think.gguf");
  model.loadModel([&] { ++loads; });
  ASSERT_TRUE(test::waitForEvents([&] { return loads == 2; }));

  EXPECT_TRUE(model.banners().empty());
  EXPECT_TRUE(model.llama().isRunning());
  ASSERT_TRUE(model.llama().loadedModel());
  EXPECT_EQ(model.llama().loadedModel()->fileURL.filename(), "tiny-think.gguf");
  EXPECT_TRUE(model.chat().client());
  EXPECT_EQ(model.chat().modelName(), "tiny-think");

  // A load overtaken by "no model": the last word is no server and no client.
  settings_->setSelectedModelFile("tiny-chat.gguf");
  model.loadModel([&] { ++loads; });
  std::filesystem::remove(layout.modelsFolder() / "tiny-chat.gguf");
  std::filesystem::remove(layout.modelsFolder() / "tiny-think.gguf");
  model.reloadLibrary();
  model.loadModel([&] { ++loads; });
  ASSERT_TRUE(test::waitForEvents([&] { return loads == 4; }));

  EXPECT_TRUE(model.banners().empty());
  EXPECT_FALSE(model.llama().isRunning());
  EXPECT_FALSE(model.chat().client());
  EXPECT_TRUE(test::runningHelpers().empty());
}

TEST_F(AppModelModel, AFailedStartLeavesNoClientAndOneBannerThatGoesOnceAModelRuns) {
  const auto layout = libraryWith({});
  // Not a model at all: the server refuses it and exits.
  test::writeFile(layout.modelsFolder() / "broken.gguf", "not a model");
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  load(model);
  EXPECT_FALSE(model.chat().client());
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners().front().title(), "llama-server failed to start");
  const UserFacingError other("Download failed", "The mirror did not answer.");
  model.report(other);

  std::filesystem::copy_file(test::llama::chatModel(), layout.modelsFolder() / "tiny-chat.gguf");
  settings_->setSelectedModelFile("tiny-chat.gguf");
  model.reloadLibrary();
  load(model);
  ASSERT_TRUE(test::waitForEvents([&] { return model.llamaState().isRunning(); }));
  EXPECT_TRUE(model.chat().client());
  EXPECT_EQ(model.banners(), std::vector<UserFacingError>{other});
}

TEST_F(AppModelModel, AskingForTheModelWithNoneInstalledSaysSoAndOffersLibraryUpdates) {
  const auto layout = libraryWith({});
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  // Loading at start-up with no model is no failure: nobody asked for one yet.
  load(model);
  EXPECT_TRUE(model.banners().empty());
  // Nor is the chat asking for it as it shows.
  model.requestModel();
  EXPECT_TRUE(model.banners().empty());

  model.askForModel();
  ASSERT_EQ(model.banners().size(), 1u);
  const UserFacingError& banner = model.banners().front();
  EXPECT_EQ(banner, AppModel::noModelError());
  EXPECT_EQ(banner.title(), "No AI model installed");
  EXPECT_FALSE(model.chat().client());
  ASSERT_TRUE(test::waitForEvents([&] { return !model.llama().isRunning(); }));
  EXPECT_TRUE(test::runningHelpers().empty());
}

// An installed model artefact: another model leaves the running one alone; a new version of
// the chosen model's file takes over the server at once.
TEST_F(AppModelModel, AnInstalledModelReplacesTheRunningOneOnlyWhenItIsTheChosenOne) {
  const auto layout = libraryWith({"tiny-chat.gguf", "tiny-think.gguf"});
  IndexDatabase index(layout.databaseURL());
  for (const auto& [id, file] :
       {std::pair{"model-chat", "tiny-chat.gguf"}, std::pair{"model-think", "tiny-think.gguf"}}) {
    index.upsertArtefact({.id = id,
                          .kind = ArtefactKind::model,
                          .path = (layout.modelsFolder() / file).string(),
                          .fileName = file});
  }
  settings_->setSelectedModelFile("tiny-chat.gguf");
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  load(model);
  const auto runs = [&] {
    const auto loaded = model.llama().loadedModel();
    return loaded ? std::optional(std::pair(loaded->fileURL.filename().string(), loaded->sizeBytes))
                  : std::nullopt;
  };
  const auto before = runs();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->first, "tiny-chat.gguf");

  int llamaChanges = 0;
  QObject::connect(&model, &AppModel::llamaStateChanged, [&] { ++llamaChanges; });
  model.artefactInstalled(Artefact{.id = "model-think", .kind = ArtefactKind::model});
  // Nothing to wait for but the reload: the server is not touched.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs(), before);
  EXPECT_EQ(llamaChanges, 0);

  // The chosen file comes again in another version (the installer renames it into place).
  const auto staged = layout.modelsFolder() / "tiny-chat.gguf.new";
  std::filesystem::copy_file(test::llama::thinkingModel(), staged);
  const auto newSize = static_cast<std::int64_t>(std::filesystem::file_size(staged));
  ASSERT_NE(newSize, before->second);
  std::filesystem::rename(staged, layout.modelsFolder() / "tiny-chat.gguf");
  model.artefactInstalled(Artefact{.id = "model-chat", .kind = ArtefactKind::model});
  ASSERT_TRUE(test::waitForEvents([&] {
    return runs() == std::pair(std::string("tiny-chat.gguf"), newSize) && model.chat().client();
  }));
  EXPECT_TRUE(model.banners().empty());
}

}  // namespace
}  // namespace lh
