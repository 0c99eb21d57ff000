/*
 * Sorts a manifest's artefacts against what is installed, and lists the installed ids that nothing
 * in the manifest accounts for. compute() walks the manifest once, in its order, and the first
 * test that applies settles an artefact: app version, then same id, then a replaced id, and
 * otherwise it is new. The set of ids seen on the way decides at the end which installed ones are
 * orphans.
 */
#include "core/updates/ManifestDiff.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/updates/SemanticVersion.h"

namespace lh {

namespace {

// Hex digests may come in either case. Passing both ends makes texts of different length unequal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

ManifestDiff ManifestDiff::compute(const Manifest& manifest,
                                   const std::vector<InstalledArtefact>& installed,
                                   std::string_view appVersion) {
  const SemanticVersion app(appVersion);
  std::unordered_map<std::string_view, const InstalledArtefact*> installedById;
  installedById.reserve(installed.size());
  for (const auto& artefact : installed) installedById.emplace(artefact.id, &artefact);
  std::unordered_set<std::string_view> seen;
  std::unordered_map<std::string_view, bool> needsNewerApp;

  ManifestDiff diff;
  for (const Artefact& artefact : manifest.artefacts) {
    seen.insert(artefact.id);
    // Catalogues repeat a handful of version texts; each is read once.
    auto known = needsNewerApp.find(artefact.minAppVersion);
    if (known == needsNewerApp.end()) {
      known = needsNewerApp
                  .emplace(artefact.minAppVersion, app < SemanticVersion(artefact.minAppVersion))
                  .first;
    }
    // Comes before the installed lookup, so an installed id whose manifest entry needs a newer app
    // is reported here alone and, already seen, is no orphan.
    if (known->second) {
      diff.incompatible.push_back(artefact);
      continue;
    }
    if (const auto same = installedById.find(artefact.id); same != installedById.end()) {
      if (equalIgnoringCase(same->second->sha256, artefact.sha256)) {
        diff.unchanged.push_back(artefact);
      } else {
        diff.changes.push_back({.artefact = artefact, .reason = Change::Reason::changed});
      }
      continue;
    }
    const auto replaced =
        std::find_if(artefact.replaces.begin(), artefact.replaces.end(),
                     [&](const std::string& id) { return installedById.contains(id); });
    if (replaced != artefact.replaces.end()) {
      // The replaced id counts as seen, so it is removed through this change and not listed as an
      // orphan as well.
      seen.insert(*replaced);
      diff.changes.push_back({.artefact = artefact,
                              .reason = Change::Reason::replaces,
                              .removesInstalledId = *replaced});
    } else {
      diff.changes.push_back({.artefact = artefact, .reason = Change::Reason::newArtefact});
    }
  }
  for (const auto& artefact : installed) {
    if (!seen.contains(artefact.id)) diff.orphanedInstalledIds.push_back(artefact.id);
  }
  std::sort(diff.orphanedInstalledIds.begin(), diff.orphanedInstalledIds.end());
  return diff;
}

std::int64_t ManifestDiff::totalBytes() const {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const Change& change : changes) {
    const std::int64_t size = std::max<std::int64_t>(change.artefact.sizeBytes, 0);
    // Comparing with the room left avoids signed overflow: with 5 left, a size of 10 sets the
    // total to the largest value, where it then stays.
    total = size > largest - total ? largest : total + size;
  }
  return total;
}

}  // namespace lh
