#include <gtest/gtest.h>

#include "app/documents/ImportHoardState.h"
#include "tests/app/documents/DocumentsTestModel.h"

namespace lh {
namespace {

const std::string sentence =
    "Store drinking water in clean containers and treat it with chlorine before use.";

TEST(ImportHoardStateTest, RunsAFolderImportAndShowsItsTally) {
  test::DocumentsTestModel model;
  const auto folder = model.folder() / "hoard";
  for (int i = 1; i <= 10; ++i) {
    test::writeFile(folder / ("note" + std::to_string(i) + ".txt"),
                    sentence + " Note " + std::to_string(i) + ".");
  }
  // A folder announced before the sheet exists is taken when it is made.
  model->requestFolderImport(folder);
  ImportHoardState state(*model);
  EXPECT_EQ(state.folder(), folder);
  EXPECT_FALSE(model->pendingImportFolder().has_value());
  EXPECT_FALSE(state.showsProgress());
  EXPECT_TRUE(state.canImport());

  const auto generation = model->libraryGeneration();
  state.start();
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(state.showsProgress());
  EXPECT_FALSE(state.canImport());
  // "Stop" ends the run before its next file; the sheet stays open.
  EXPECT_FALSE(state.closeOrStop());
  ASSERT_TRUE(test::whileEventsRun([&] { return !state.running(); }));
  EXPECT_EQ(state.progress().total, 10);
  EXPECT_LT(state.progress().scanned, 10);
  EXPECT_EQ(state.progress().scanned, state.progress().imported);
  EXPECT_EQ(state.progress().current, "");
  EXPECT_GT(model->libraryGeneration(), generation);
  EXPECT_EQ(state.statusLine(), std::to_string(state.progress().scanned) + " / 10 \u00b7 " +
                                    std::to_string(state.progress().imported) +
                                    " imported \u00b7 0 duplicates \u00b7 0 failed");
  EXPECT_TRUE(state.closeOrStop());

  // Another run picks up the rest; what is there counts as duplicates.
  state.start();
  ASSERT_TRUE(test::whileEventsRun([&] { return !state.running(); }));
  EXPECT_EQ(state.progress().scanned, 10);
  EXPECT_EQ(state.progress().imported + state.progress().duplicates, 10);
  EXPECT_EQ(model.documents().allDocuments().size(), 10u);
}

// The drive of the library goes while the sheet shows a chosen folder: there is nothing to
// import into, so Import is off rather than doing nothing when pressed.
TEST(ImportHoardStateTest, ImportIsOffWhileNoLibraryIsOpen) {
  test::DocumentsTestModel model;
  const auto folder = model.folder() / "hoard";
  test::writeFile(folder / "note.txt", sentence);
  ImportHoardState state(*model);
  state.setFolder(folder);
  EXPECT_TRUE(state.canImport());
  int changes = 0;
  QObject::connect(&state, &ImportHoardState::changed, [&] { ++changes; });
  model->stopLibraryProcesses(model->layout()->root());
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(state.canImport());
  state.start();
  EXPECT_FALSE(state.running());
}

TEST(ImportHoardStateTest, HidesTheProgressOfAnEmptyRunAndOrdersSubjectChips) {
  test::DocumentsTestModel model;
  ImportHoardState state(*model);
  EXPECT_FALSE(state.canImport());
  state.start();  // no folder: nothing
  EXPECT_FALSE(state.running());
  state.setFolder(model.folder() / "empty");
  std::filesystem::create_directories(model.folder() / "empty");
  state.start();
  ASSERT_TRUE(test::whileEventsRun([&] { return !state.running(); }));
  EXPECT_FALSE(state.showsProgress());
  EXPECT_TRUE(state.subjectChips().empty());

  const auto mixed = model.folder() / "mixed";
  test::writeFile(mixed / "a.txt",
                  "Water purification, water treatment, drinking water. " + sentence);
  test::writeFile(mixed / "b.txt", "Boil water: water purification and water treatment. More.");
  test::writeFile(mixed / "c.txt", "First aid: bandage the wound, stop the bleeding, splint it.");
  state.setFolder(mixed);
  state.start();
  ASSERT_TRUE(test::whileEventsRun([&] { return !state.running(); }));
  EXPECT_EQ(state.subjectChips(), (std::vector<std::string>{"Water: 2", "Medical & first aid: 1"}));
}

}  // namespace
}  // namespace lh
