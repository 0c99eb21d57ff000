/*
 * Filters an update check by content tier and turns the resulting list of changes into sizes,
 * labels and yes-or-no answers. Everything that selects by tier goes through chosenChanges, so
 * order and tier rules are the same throughout. canDownload does not work out the free space: its
 * caller passes that answer in, in the sense hasRoom gives it.
 */
#include "core/setup/StarterPlan.h"

#include <algorithm>
#include <limits>

#include "core/storage/ByteFormat.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/LibraryLayout.h"

namespace lh::StarterPlan {

ContentTier tierOf(const ManifestDiff::Change& change) { return change.artefact.contentTier(); }

std::vector<ManifestDiff::Change> changesOf(ContentTier tier, const ManifestDiff& diff) {
  return chosenChanges({tier}, diff);
}

std::vector<ManifestDiff::Change> chosenChanges(const std::set<ContentTier>& chosen,
                                                const ManifestDiff& diff) {
  std::vector<ManifestDiff::Change> changes;
  for (const auto& change : diff.changes) {
    if (chosen.contains(tierOf(change))) changes.push_back(change);
  }
  return changes;
}

std::int64_t totalBytes(const std::vector<ManifestDiff::Change>& changes) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const auto& change : changes) {
    const std::int64_t size = std::max<std::int64_t>(change.artefact.sizeBytes, 0);
    // The comparison subtracts because adding first could overflow, which is undefined for signed
    // numbers. With `total` 10 below the largest value and a size of 20, 20 > 10 holds and the sum
    // stays at the largest. Counting negative sizes as 0 keeps `total` from falling, so the
    // subtraction cannot overflow either.
    total = size > largest - total ? largest : total + size;
  }
  return total;
}

bool isInstalled(const ManifestDiff::Change& change,
                 const std::vector<InstalledArtefact>& installed) {
  // Only the id is compared, so no other difference between the change and the installed artefact
  // matters.
  return std::ranges::any_of(installed,
                             [&](const InstalledArtefact& a) { return a.id == change.id(); });
}

bool basePackInstalled(const std::optional<ManifestDiff>& diff,
                       const std::vector<InstalledArtefact>& installed) {
  if (!diff) return false;
  const auto base = chosenChanges({ContentTier::free, ContentTier::core}, *diff);
  // all_of is true for an empty list, so without this test a check with no base changes would
  // count as installed.
  if (base.empty() || installed.empty()) return false;
  return std::ranges::all_of(base, [&](const auto& change) { return isInstalled(change, installed); });
}

bool canDownload(const std::vector<ManifestDiff::Change>& chosen,
                 const std::vector<InstalledArtefact>& installed, bool room, int activeCount) {
  // An empty selection has nothing left to fetch, so it gives false here.
  const bool somethingLeft = std::ranges::any_of(
      chosen, [&](const auto& change) { return !isInstalled(change, installed); });
  return somethingLeft && room && activeCount == 0;
}

bool hasRoom(std::optional<std::int64_t> available, std::int64_t needed) {
  if (!available) return false;
  // The margin is applied inside fits, so `needed` must be the plain download size without it.
  return LibraryLayout::fits(needed, *available);
}

std::string roomWarning(std::int64_t freeBytes) {
  return "Not enough free space for this selection (" +
         ByteFormat::string(std::max<std::int64_t>(freeBytes, 0)) + " free). " +
         DownloadRoom::marginRule() + ". Choose fewer tiers or a library folder on a larger drive.";
}

std::string tierHeadline(const std::vector<ManifestDiff::Change>& changes) {
  return "· " + std::to_string(changes.size()) + " items · " +
         ByteFormat::string(totalBytes(changes));
}

std::string tierTitles(const std::vector<ManifestDiff::Change>& changes) {
  std::string text;
  for (const auto& change : changes) {
    if (!text.empty()) text += " · ";
    text += change.artefact.displayTitle();
  }
  return text;
}

double progressFraction(std::int64_t received, std::int64_t total) {
  if (total < 1) return 0;
  // Both values become doubles first, since whole-number division would give 0 until the end. 150
  // of 100 gives 1.0, and a negative `received` gives 0.
  return std::min(1.0, static_cast<double>(std::max<std::int64_t>(received, 0)) /
                           static_cast<double>(total));
}

}  // namespace lh::StarterPlan
