// The diff decides what the library downloads and what the installer removes; a wrong list
// costs gigabytes or deletes a book the user still has.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/updates/ManifestDiff.h"

namespace lh {
namespace {

using Reason = ManifestDiff::Change::Reason;

// With the defaults, two calls with the same id build equal artefacts, so a row can rebuild its
// expected entry in place. The fixed size of 100 is what the byte totals further down add up.
Artefact artefact(std::string id, std::string sha = std::string(64, 'a'),
                  std::string minAppVersion = "1.0", std::vector<std::string> replaces = {}) {
  return Artefact{.id = std::move(id),
                  .path = "zim/x.zim",
                  .sizeBytes = 100,
                  .sha256 = std::move(sha),
                  .minAppVersion = std::move(minAppVersion),
                  .replaces = std::move(replaces)};
}

// The default checksum matches the one artefact() uses, so a default pair with equal ids counts as
// unchanged. A row that wants a change gives the manifest side another letter.
InstalledArtefact installed(std::string id, std::string sha = std::string(64, 'a')) {
  return InstalledArtefact{.id = std::move(id), .sha256 = std::move(sha)};
}

// An empty removes is expected unless the reason is a replacement; those rows name the one
// installed id the change takes away.
ManifestDiff::Change change(const Artefact& a, Reason reason,
                            std::optional<std::string> removes = std::nullopt) {
  return {.artefact = a, .reason = reason, .removesInstalledId = std::move(removes)};
}

TEST(ManifestDiff, SortsEveryArtefactIntoOneList) {
  // The checksum also differs from the installed one, so the row with this id installed would come
  // out as changed if the app version did not decide first.
  const Artefact needsNewer = artefact("model-big", std::string(64, 'b'), "2.0");
  const Artefact upperCase = artefact("zim-same", std::string(64, 'A'));
  // Its row has zim-x1 installed too, so a wrong use of replaces would show up as a removal
  // instead of an orphan.
  const Artefact changed = artefact("zim-changed", std::string(64, 'c'), "1.0", {"zim-x1"});
  // The ids are tried in this order: not-installed is skipped, zim-x1 matches, zim-x2 is left
  // over. The row lists the installed pair the other way round, so the manifest's order must be
  // what decides.
  const Artefact replacing =
      artefact("zim-new", std::string(64, 'd'), "1.0", {"not-installed", "zim-x1", "zim-x2"});
  const Artefact replacingNothing = artefact("zim-fresh", std::string(64, 'e'), "", {"gone"});
  // zim-self ends up in two places: as the id this change removes and, being listed itself, under
  // unchanged.
  const Artefact alsoListed = artefact("zim-listed", std::string(64, 'f'), "1.0", {"zim-self"});

  struct Case {
    std::string name;
    std::vector<Artefact> manifest;
    std::vector<InstalledArtefact> installed;
    std::string appVersion;
    // Lists a row leaves out stay empty, and the whole diff is compared, so an artefact landing in
    // an extra list fails the row as well.
    ManifestDiff expected;
  };
  const std::vector<Case> cases = {
      {"empty against empty", {}, {}, "1.0", {}},
      {"empty against three",
       {},
       {installed("c"), installed("a"), installed("b")},
       "1.0",
       {.orphanedInstalledIds = {"a", "b", "c"}}},
      {"checksum differing only in case is unchanged",
       {upperCase},
       {installed("zim-same")},
       "1.0",
       {.unchanged = {upperCase}}},
      {"another checksum is changed; replaces not consulted",
       {changed},
       {installed("zim-changed"), installed("zim-x1")},
       "1.0",
       {.changes = {change(changed, Reason::changed)}, .orphanedInstalledIds = {"zim-x1"}}},
      {"needs a newer app, also when installed",
       {needsNewer},
       {installed("model-big")},
       "1.9.3",
       {.incompatible = {needsNewer}}},
      {"app 2 is new enough",
       {needsNewer},
       {},
       "2",
       {.changes = {change(needsNewer, Reason::newArtefact)}}},
      {"app 2.0.0 is new enough",
       {needsNewer},
       {},
       "2.0.0",
       {.changes = {change(needsNewer, Reason::newArtefact)}}},
      {"first installed replaced id wins, the next is an orphan",
       {replacing},
       {installed("zim-x2"), installed("zim-x1")},
       "1.0",
       {.changes = {change(replacing, Reason::replaces, "zim-x1")},
        .orphanedInstalledIds = {"zim-x2"}}},
      {"replacing nothing installed is new; empty minAppVersion is compatible",
       {replacingNothing},
       {},
       "0.1",
       {.changes = {change(replacingNothing, Reason::newArtefact)}}},
      {"a replaced id that is also listed keeps its own list",
       {alsoListed, artefact("zim-self")},
       {installed("zim-self")},
       "1.0",
       {.changes = {change(alsoListed, Reason::replaces, "zim-self")},
        .unchanged = {artefact("zim-self")}}},
      {"listed only as incompatible is no orphan",
       {needsNewer},
       {installed("model-big")},
       "1.0",
       {.incompatible = {needsNewer}}},
  };
  for (const auto& c : cases) {
    const Manifest manifest{.artefacts = c.manifest};
    EXPECT_EQ(ManifestDiff::compute(manifest, c.installed, c.appVersion), c.expected) << c.name;
  }
}

TEST(ManifestDiff, CountsOnlyChangesAsWork) {
  EXPECT_TRUE(ManifestDiff{}.isEmpty());
  EXPECT_EQ(ManifestDiff{}.totalBytes(), 0);
  // Fills the three lists that cause no download, to show that none of them counts as work or adds
  // bytes.
  const ManifestDiff quiet{
      .unchanged = {artefact("a")}, .incompatible = {artefact("b")}, .orphanedInstalledIds = {"c"}};
  EXPECT_TRUE(quiet.isEmpty());
  EXPECT_EQ(quiet.totalBytes(), 0);

  Artefact huge = artefact("huge");
  // Adding the other artefact's 100 bytes would pass the 64-bit maximum by 90, so the total has to
  // stop at the maximum instead of wrapping to a negative number.
  huge.sizeBytes = std::numeric_limits<std::int64_t>::max() - 10;
  const ManifestDiff work{
      .changes = {change(artefact("a"), Reason::newArtefact), change(huge, Reason::newArtefact)}};
  EXPECT_FALSE(work.isEmpty());
  EXPECT_EQ(work.totalBytes(), std::numeric_limits<std::int64_t>::max());
  const ManifestDiff two{.changes = {change(artefact("a"), Reason::newArtefact),
                                     change(artefact("b"), Reason::changed)}};
  // A changed artefact counts with its full size, just like a new one: 100 + 100.
  EXPECT_EQ(two.totalBytes(), 200);
}

}  // namespace
}  // namespace lh
