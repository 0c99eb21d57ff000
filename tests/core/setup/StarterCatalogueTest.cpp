// The starter catalogue that scripts/starter_catalogue.py publishes for a local update service:
// a manifest the app accepts, whose artefacts are the files it names, sorted into the tiers the
// first-run wizard shows.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/setup/StarterPlan.h"
#include "core/storage/Checksum.h"
#include "core/updates/Catalogue.h"
#include "core/updates/Manifest.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Runs the real script and then reads its output with the app's own classes, so a change to the
// manifest format on either side shows up here. It needs a working Python and the built test tree.
TEST(StarterCatalogue, PublishesEveryTierWithCheckedFilesAndTitles) {
  test::TempDir dir;
  const auto script = std::filesystem::path(LH_TEST_FIXTURES_DIR) / ".." / ".." / "scripts" /
                      "starter_catalogue.py";
  const auto build = test::testBinaryDir().parent_path();
  // The single quotes keep the script, output and build paths whole when they contain spaces.
  const std::string command = test::python().string() + " '" + script.string() + "' '" +
                              dir.path().string() + "' '" + build.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const auto text = test::readFile(dir / "manifest.json");
  const Manifest manifest = Manifest::decode(bytesOf(text));
  // With nothing installed, every artefact must turn up as a change; one that is dropped makes the
  // sizes differ.
  const auto diff = ManifestDiff::compute(manifest, {}, "1.0.0");
  ASSERT_EQ(diff.changes.size(), manifest.artefacts.size());
  const std::pair<ContentTier, std::size_t> counts[] = {
      {ContentTier::free, 4}, {ContentTier::core, 3}, {ContentTier::full, 1},
      {ContentTier::complete, 1}};
  // The four counts add up to nine, so an artefact added to the script needs its tier's count
  // raised here.
  for (const auto& [tier, count] : counts) {
    EXPECT_EQ(StarterPlan::changesOf(tier, diff).size(), count) << rawValue(tier);
  }
  for (const auto& artefact : manifest.artefacts) {
    const auto file = dir / artefact.path;
    ASSERT_TRUE(std::filesystem::exists(file)) << artefact.path;
    // Size and digest are taken from the file on disk, not from anything the script reports.
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file)), artefact.sizeBytes);
    EXPECT_EQ(Checksum::sha256File(file), artefact.sha256) << artefact.path;
    ASSERT_TRUE(artefact.title) << artefact.id;
  }
  const auto catalogue = Catalogue::load(dir / "catalogue.json");
  ASSERT_TRUE(catalogue);
  ASSERT_TRUE(catalogue->entry("model-tiny-demo"));
  // The demo model's title has to tell the user that its weights are random.
  EXPECT_NE(catalogue->entry("model-tiny-demo")->title.find("random weights"), std::string::npos);
}

}  // namespace
}  // namespace lh
