/*
 * Checks how a model's file name selects a profile and what follows from that profile: the context
 * size for a given memory, and the drafter file with its arguments. The drafter is looked up in
 * the folder at call time, so the test adds files step by step and asks again after each change.
 */
#include "core/assistant/ModelProfile.h"

#include <gtest/gtest.h>

#include "core/storage/PhysicalMemory.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

TEST(ModelProfile, IsDetectedFromTheFileNameInAnyLetterCase) {
  struct Case {
    const char* fileName;
    ModelProfile expected;
  };
  // The two parts of a name may be joined directly, by a hyphen or by an underscore, but not by a
  // blank. When both names occur, Muse Glimmer wins over Qwen 3, and "qwen2.5" is not taken for
  // Qwen 3.
  const Case cases[] = {
      {"Qwen3-4B-Instruct-Q4_K_M.GGUF", ModelProfile::qwen3},
      {"my-QWEN-3-model.gguf", ModelProfile::qwen3},
      {"Muse_Glimmer-12B.gguf", ModelProfile::museGlimmer},
      {"muse-glimmer.gguf", ModelProfile::museGlimmer},
      {"MUSEGLIMMER-qwen3-distill.gguf", ModelProfile::museGlimmer},
      {"qwen2.5-7b-instruct.gguf", ModelProfile::generic},
      {"llama-3-8b.gguf", ModelProfile::generic},
      {"muse glimmer.gguf", ModelProfile::generic},
      {"", ModelProfile::generic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modelProfileFromFileName(c.fileName), c.expected) << c.fileName;
  }
}

TEST(ModelProfile, ContextSizeSwitchesAtEightAndSixtyFourGiB) {
  struct Case {
    ModelProfile profile;
    std::uint64_t memory;
    int expected;
  };
  // The limits fall on different sides: exactly 8 GiB still gets the small context, while exactly
  // 64 GiB already gets the large one. Only Muse Glimmer reaches 32768, and it does not drop to
  // 8192 at 8 GiB; Qwen 3 stays at 16384 even with 128 GiB.
  const Case cases[] = {
      {ModelProfile::qwen3, 8 * gibibyte, 8192},
      {ModelProfile::qwen3, 8 * gibibyte + 1, 16384},
      {ModelProfile::generic, 4 * gibibyte, 8192},
      {ModelProfile::generic, 16 * gibibyte, 16384},
      {ModelProfile::museGlimmer, 64 * gibibyte, 32768},
      {ModelProfile::museGlimmer, 64 * gibibyte - 1, 16384},
      {ModelProfile::museGlimmer, 8 * gibibyte, 16384},
      {ModelProfile::qwen3, 128 * gibibyte, 16384},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contextSize(c.profile, c.memory), c.expected)
        << rawValue(c.profile) << " on " << c.memory << " bytes";
  }
}

TEST(ModelProfile, OnlyMuseGlimmerFindsADrafterBesideTheModel) {
  const test::TempDir folder;
  test::writeFile(folder / "Muse-Glimmer-12B.gguf", "model");
  test::writeFile(folder / "dflash-muse.gguf.part", "partial download");
  test::writeFile(folder / "mmproj-muse.gguf", "projector");
  // The folder already holds a partial download and a projector file, and neither may be taken for
  // a drafter.
  EXPECT_EQ(drafterURL(ModelProfile::museGlimmer, folder.path()), std::nullopt);

  // The prefix and the extension match in capitals too, and the path comes back with the file's
  // own spelling.
  test::writeFile(folder / "DFLASH-b.GGUF", "drafter");
  test::writeFile(folder / "dflash-c.gguf", "drafter");
  EXPECT_EQ(drafterURL(ModelProfile::museGlimmer, folder.path()), folder / "DFLASH-b.GGUF");
  EXPECT_EQ(drafterURL(ModelProfile::qwen3, folder.path()), std::nullopt);
  EXPECT_EQ(drafterURL(ModelProfile::generic, folder.path()), std::nullopt);

  // The first by name (code-point order), not whichever the directory happens to list first.
  test::writeFile(folder / "DFLASH-a.gguf", "drafter");
  EXPECT_EQ(drafterURL(ModelProfile::museGlimmer, folder.path()), folder / "DFLASH-a.gguf");
}

TEST(ModelProfile, AnUnreadableFolderHasNoDrafter) {
  const test::TempDir folder;
  // A folder that cannot be listed means no drafter, not an exception. In the second check the
  // path is itself a file with a drafter's name, and it must not be returned as its own result.
  EXPECT_EQ(drafterURL(ModelProfile::museGlimmer, folder / "missing"), std::nullopt);
  test::writeFile(folder / "dflash-x.gguf", "a file, not a folder");
  EXPECT_EQ(drafterURL(ModelProfile::museGlimmer, folder / "dflash-x.gguf"), std::nullopt);
}

TEST(ModelProfile, DrafterArgumentsNameTheDrafterByItsPath) {
  // The path is passed through as a single argument, blank included, and the file need not exist,
  // since only the list is built here.
  EXPECT_EQ(drafterArguments("/library/models/dflash muse.gguf"),
            (std::vector<std::string>{"-md", "/library/models/dflash muse.gguf", "--spec-type",
                                      "draft-dflash", "-ngld", "99", "--spec-draft-n-max", "4"}));
}

}  // namespace
}  // namespace lh
