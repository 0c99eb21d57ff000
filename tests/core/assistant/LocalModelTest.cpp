/*
 * Checks how model files in a folder become a list of models and how much memory each one needs.
 * Discovery is given the folder and the installed artefacts, and takes an id from the latter where
 * kind and file name both match. The memory rule works on the stated size alone, so its tests need
 * no files.
 */
#include "core/assistant/LocalModel.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Sets only the three fields that these tests use; the others keep their defaults.
InstalledArtefact artefact(std::string id, ArtefactKind kind, std::string fileName) {
  InstalledArtefact installed;
  installed.id = std::move(id);
  installed.kind = kind;
  installed.fileName = std::move(fileName);
  return installed;
}

// A file of `size` bytes that takes no room on disk.
void writeSparseFile(const std::filesystem::path& file, std::uintmax_t size) {
  // resize_file works only on an existing file, so an empty one is made first.
  test::writeFile(file, "");
  std::filesystem::resize_file(file, size);
}

TEST(LocalModel, DiscoversTheModelsOfAFolderSortedByCodePoint) {
  const test::TempDir folder;
  writeSparseFile(folder / "Qwen3-4B-Instruct-Q4_K_M.GGUF", 4'000'000'000);
  test::writeFile(folder / "b.gguf", "bb");
  test::writeFile(folder / "alpha.gguf", "a");
  test::writeFile(folder / "Zeta.gguf", "zzz");
  test::writeFile(folder / ".hidden.gguf", "h");
  // Not models: companions in any letter case, partial downloads, other files.
  for (const char* name : {"dflash-muse.gguf", "MMPROJ-vision.GGUF", "DFlash-x.gguf",
                           "download.gguf.part", "notes.txt", "gguf"}) {
    test::writeFile(folder / name, "x");
  }
  const std::vector<InstalledArtefact> installed = {
      artefact("zim-alpha", ArtefactKind::zim, "alpha.gguf"),    // another kind: no id
      artefact("model-zeta", ArtefactKind::model, "zeta.gguf"),  // the case differs: no id
      artefact("model-b", ArtefactKind::model, "b.gguf"),
      artefact("model-b-again", ArtefactKind::model, "b.gguf"),
  };

  const auto models = LocalModel::discover(folder.path(), installed);

  // Code-point order puts the dot first, then capitals, then small letters, so "Zeta" comes before
  // "alpha". Of the two artefacts naming b.gguf, the first one gives the id.
  const std::vector<LocalModel> expected = {
      {folder / ".hidden.gguf", ".hidden", 1, std::nullopt},
      {folder / "Qwen3-4B-Instruct-Q4_K_M.GGUF", "Qwen3-4B-Instruct-Q4_K_M", 4'000'000'000,
       std::nullopt},
      {folder / "Zeta.gguf", "Zeta", 3, std::nullopt},
      {folder / "alpha.gguf", "alpha", 1, std::nullopt},
      {folder / "b.gguf", "b", 2, "model-b"},
  };
  EXPECT_EQ(models, expected);
  // The comparison above lets the test go on after a failure, so the size is asserted before
  // models[1] is read.
  ASSERT_EQ(models.size(), expected.size());
  EXPECT_EQ(models[1].profile(), ModelProfile::qwen3);
  // The model's id is its file name with the extension, in the original letter case; it is
  // separate from the artefact id, which this model lacks.
  EXPECT_EQ(models[1].id(), "Qwen3-4B-Instruct-Q4_K_M.GGUF");
}

TEST(LocalModel, AnUnreadableFolderHasNoModels) {
  const test::TempDir folder;
  test::writeFile(folder / "file.gguf", "x");
  // A missing folder and a path that is a plain file both give an empty list instead of an
  // exception.
  EXPECT_TRUE(LocalModel::discover(folder / "missing", {}).empty());
  EXPECT_TRUE(LocalModel::discover(folder / "file.gguf", {}).empty());
}

TEST(LocalModel, NeedsItsSizePlusSixGiBOfMemory) {
  struct Case {
    std::int64_t sizeBytes;
    std::uint64_t physicalMemory;
    bool fits;
  };
  // Memory equal to the need is enough: 2 GiB plus 6 GiB fits on exactly 8 GiB. A negative size
  // counts as 0; converted straight to unsigned it would become enormous and never fit.
  const Case cases[] = {
      {0, 6 * gibibyte, true},  // a size that could not be read fits any 6 GiB machine
      {0, 6 * gibibyte - 1, false},
      {-1, 6 * gibibyte, true},
      {4'000'000'000, 8 * gibibyte, false},
      {4'000'000'000, 16 * gibibyte, true},
      {2 * static_cast<std::int64_t>(gibibyte), 8 * gibibyte, true},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), true},
  };
  for (const auto& c : cases) {
    LocalModel model;
    model.sizeBytes = c.sizeBytes;
    EXPECT_EQ(model.fitsComfortably(c.physicalMemory), c.fits)
        << c.sizeBytes << " bytes on " << c.physicalMemory;
  }
  // The largest signed size plus 6 GiB still fits in 64 unsigned bits, so the sum is exact and
  // must not wrap.
  LocalModel huge;
  huge.sizeBytes = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(huge.requiredMemory(),
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 6 * gibibyte);
}

}  // namespace
}  // namespace lh
