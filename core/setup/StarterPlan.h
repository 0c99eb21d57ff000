#pragma once
// What first-run setup offers from a library update check: the check's changes grouped by
// content tier, the changes of the tiers the user ticked, their total, whether the base pack
// (the free and core tiers) is installed, and whether a download fits on the library's drive.
// Pure functions over plain values, safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/storage/InstalledArtefact.h"
#include "core/updates/ContentTier.h"
#include "core/updates/ManifestDiff.h"

namespace lh::StarterPlan {

// The tier of a change; a missing or unknown tier counts as core.
ContentTier tierOf(const ManifestDiff::Change& change);

// The changes of exactly `tier`, in diff order (choosing full never brings in core).
std::vector<ManifestDiff::Change> changesOf(ContentTier tier, const ManifestDiff& diff);

// The changes whose tier is among `chosen`, in diff order.
std::vector<ManifestDiff::Change> chosenChanges(const std::set<ContentTier>& chosen,
                                                const ManifestDiff& diff);

// The artefacts' sizes summed; a sum beyond the 64-bit range stays at the largest value.
std::int64_t totalBytes(const std::vector<ManifestDiff::Change>& changes);

bool isInstalled(const ManifestDiff::Change& change,
                 const std::vector<InstalledArtefact>& installed);

// True when the check has free or core changes and every one of them is installed. A check
// with no base change at all does not count as installed: there is nothing to finish with.
bool basePackInstalled(const std::optional<ManifestDiff>& diff,
                       const std::vector<InstalledArtefact>& installed);

// Whether the Download button can start a download of the `chosen` changes: one of them is
// not installed yet (once all are, the button would fetch nothing, though its label still
// counts them until the next check), `room` says they fit, and the queue has nothing queued or
// running (`activeCount`).
bool canDownload(const std::vector<ManifestDiff::Change>& chosen,
                 const std::vector<InstalledArtefact>& installed, bool room, int activeCount);

// Room for `needed` bytes: none without a library (`available` none); else `available` −
// `needed` must be strictly more than the 2 GiB margin the library keeps free.
bool hasRoom(std::optional<std::int64_t> available, std::int64_t needed);

// The warning under the tier rows when the chosen tiers do not fit: "Not enough free space for
// this selection (<free> free). The library keeps 2 GB of its drive free after every download.
// Choose fewer tiers or a library folder on a larger drive." The rule is said, since without it
// a download of a few megabytes refused on a stick with a gigabyte free makes no sense.
std::string roomWarning(std::int64_t freeBytes);

// "· <n> items · <size>" for one tier row; the word is "items" for every count.
std::string tierHeadline(const std::vector<ManifestDiff::Change>& changes);
// The display titles of the changes, joined with " · ".
std::string tierTitles(const std::vector<ManifestDiff::Change>& changes);

// A progress bar's fraction: received ÷ total, at most 1, and 0 when the total is below 1.
double progressFraction(std::int64_t received, std::int64_t total);

}  // namespace lh::StarterPlan
