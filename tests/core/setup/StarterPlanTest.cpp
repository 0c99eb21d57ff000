/*
 * Covers two sets of rules that work on plain values, without files or network. The StarterPlan
 * tests build a ManifestDiff with change(), narrow it by tier and then check totals, headlines,
 * free space and whether a download may start. The ImportRoute test covers where a dropped file
 * goes and the messages shown afterwards. Installed artefacts are matched to changes by id alone
 * in these tests, so installed() fills in nothing else.
 */
#include <gtest/gtest.h>

#include "core/setup/ImportRoute.h"
#include "core/setup/StarterPlan.h"
#include "core/storage/ByteFormat.h"

namespace lh {
namespace {

using Change = ManifestDiff::Change;

Change change(std::string id, std::optional<std::string> tier, std::int64_t size,
              std::optional<std::string> title = std::nullopt) {
  Change c;
  c.artefact.id = std::move(id);
  c.artefact.tier = std::move(tier);
  c.artefact.sizeBytes = size;
  // Built from the stored id, because the parameter `id` has been moved from by now. The id "map"
  // gives "files/map.bin", whose last part serves as the title when there is none.
  c.artefact.path = "files/" + c.artefact.id + ".bin";
  c.artefact.title = std::move(title);
  return c;
}

InstalledArtefact installed(std::string id) { return InstalledArtefact{.id = std::move(id)}; }

constexpr std::int64_t GiB = 1LL << 30;

TEST(StarterPlanTest, TiersChosenChangesAndTotals) {
  ManifestDiff diff;
  diff.changes = {change("guide", "free", 10, "Field Guide"), change("wiki", std::nullopt, 20),
                  change("odd", "gold", 30, "Odd"), change("full", "full", 40),
                  change("map", "free", 5)};
  // No tier and an unknown tier both count as core.
  EXPECT_EQ(StarterPlan::tierOf(diff.changes[1]), ContentTier::core);
  EXPECT_EQ(StarterPlan::tierOf(diff.changes[2]), ContentTier::core);

  const auto chosen = StarterPlan::chosenChanges({ContentTier::free, ContentTier::core}, diff);
  // The untiered "wiki" and the unknown tier "gold" are both included as core, so the sum below is
  // 10 + 20 + 30 + 5 = 65.
  ASSERT_EQ(chosen.size(), 4u);  // diff order, full left out
  EXPECT_EQ(chosen[0].id(), "guide");
  EXPECT_EQ(chosen[3].id(), "map");
  EXPECT_EQ(StarterPlan::totalBytes(chosen), 65);
  // A tier's own changes never include lower tiers.
  EXPECT_EQ(StarterPlan::changesOf(ContentTier::full, diff).size(), 1u);
  EXPECT_TRUE(StarterPlan::changesOf(ContentTier::complete, diff).empty());
  EXPECT_EQ(StarterPlan::tierHeadline(StarterPlan::changesOf(ContentTier::full, diff)),
            "· 1 items · " + ByteFormat::string(40));
  // "map" has no title, so the file name from its path stands in.
  EXPECT_EQ(StarterPlan::tierTitles(StarterPlan::changesOf(ContentTier::free, diff)),
            "Field Guide · map.bin");
  // The sum stops at the largest value; a plain signed addition would overflow, which is undefined
  // behaviour.
  EXPECT_EQ(StarterPlan::totalBytes({change("a", "free", INT64_MAX), change("b", "free", 1)}),
            INT64_MAX);
}

// The base pack is made of the free and core tiers, and every change in them must be installed.
TEST(StarterPlanTest, BasePackInstalled) {
  ManifestDiff base;
  base.changes = {change("guide", "free", 1), change("wiki", "core", 1), change("big", "full", 1)};
  ManifestDiff onlyBig;
  // Everything in this diff is installed in its row, yet the answer is false, because it holds no
  // free or core change.
  onlyBig.changes = {change("big", "full", 1), change("huge", "complete", 1)};
  struct Case {
    std::optional<ManifestDiff> diff;
    std::vector<InstalledArtefact> installed;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, {installed("guide")}, false},
      {ManifestDiff{}, {installed("guide")}, false},  // no base change: nothing to finish
      {onlyBig, {installed("big"), installed("huge")}, false},
      {base, {}, false},
      {base, {installed("guide")}, false},
      {base, {installed("guide"), installed("wiki")}, true},  // full not needed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StarterPlan::basePackInstalled(c.diff, c.installed), c.expected);
  }
}

TEST(StarterPlanTest, DownloadRunsOnlyWhenSomethingChosenIsLeftToFetch) {
  const std::vector<Change> chosen = {change("guide", "free", 1), change("wiki", "core", 1)};
  // `room` and `active` are passed in ready-made, so each row can switch off one condition while
  // the others still allow the download.
  struct Case {
    const char* what;
    std::vector<Change> chosen;
    std::vector<InstalledArtefact> installed;
    bool room;
    int active;
    bool expected;
  };
  // Something chosen must still be missing, there must be room, and no transfer may be active. A
  // partly installed choice can still be downloaded.
  const Case cases[] = {
      {"nothing installed yet", chosen, {}, true, 0, true},
      {"one change left", chosen, {installed("guide")}, true, 0, true},
      {"everything chosen installed",
       chosen,
       {installed("guide"), installed("wiki")},
       true,
       0,
       false},
      {"nothing chosen", {}, {}, true, 0, false},
      {"no room", chosen, {}, false, 0, false},
      {"the queue still busy", chosen, {}, true, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StarterPlan::canDownload(c.chosen, c.installed, c.room, c.active), c.expected)
        << c.what;
  }
}

TEST(StarterPlanTest, RoomKeepsTwoGibibytesFreeAndProgressIsBounded) {
  // When the free space is unknown there is no room, even for zero bytes.
  EXPECT_FALSE(StarterPlan::hasRoom(std::nullopt, 0));
  // The limit is strict: 3 GiB free less 1 GiB leaves exactly 2 GiB, which is refused, and one
  // byte less to download is accepted.
  EXPECT_FALSE(StarterPlan::hasRoom(3 * GiB, GiB));  // exactly 2 GiB left
  EXPECT_TRUE(StarterPlan::hasRoom(3 * GiB, GiB - 1));
  EXPECT_FALSE(StarterPlan::hasRoom(2 * GiB, 0));
  // A total of zero gives 0.0 instead of a division by zero, and 50 of 10 bytes is held at 1.0.
  EXPECT_EQ(StarterPlan::progressFraction(5, 0), 0.0);
  EXPECT_EQ(StarterPlan::progressFraction(50, 10), 1.0);
  EXPECT_EQ(StarterPlan::progressFraction(5, 10), 0.5);
}

// A folder is a folder even when its name ends in .pmtiles. Otherwise the last extension decides
// in any letter case, so archive.tar.gz is judged by "gz" and README, without one, is unsupported.
TEST(ImportRouteTest, RoutesByFolderThenLowerCasedExtension) {
  using D = ImportRoute::Destination;
  struct Case {
    const char* path;
    bool isDirectory;
    D expected;
  };
  const Case cases[] = {
      {"/x/maps.pmtiles", true, D::folder},       {"/x/Denver.PMTILES", false, D::map},
      {"/x/wiki.zim", false, D::referenceBook},   {"/x/Manual.PDF", false, D::documents},
      {"/x/book.epub", false, D::documents},      {"/x/notes.markdown", false, D::documents},
      {"/x/clip.webm", false, D::documents},      {"/x/page.HTM", false, D::documents},
      {"/x/README", false, D::unsupported},       {"/x/photo.jpg", false, D::unsupported},
      {"/x/archive.tar.gz", false, D::unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportRoute::route(c.path, c.isDirectory), c.expected) << c.path;
  EXPECT_EQ(ImportRoute::unsupportedMessage("/x/photo.jpg"),
            "photo.jpg is not a PDF, EPUB, text, video, web page or map file.");
  // The "added" part is shown even at zero, while the other two parts appear only when their count
  // is not zero.
  EXPECT_EQ(ImportRoute::summaryMessage(0, 1, 0), "0 added, 1 already in the library.");
  EXPECT_EQ(ImportRoute::summaryMessage(1, 0, 1), "1 added, 1 failed.");
  EXPECT_EQ(ImportRoute::summaryMessage(2, 0, 0), "2 added.");
}

}  // namespace
}  // namespace lh
