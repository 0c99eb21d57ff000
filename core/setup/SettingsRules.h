#pragma once
// The decisions behind the settings window that need no screen: what the world-map row says,
// how an installed artefact is named, the choices of the download threshold, the assistant
// model's profile line, and the state of each larger model the catalogue may offer. Pure
// functions, safe from any thread; only profileLine looks at the disk (for a drafter file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/maps/PMTilesHeader.h"
#include "core/storage/InstalledArtefact.h"
#include "core/storage/ZimBook.h"
#include "core/updates/Catalogue.h"
#include "core/updates/ManifestDiff.h"

namespace lh::SettingsRules {

// "Full street-level detail for the whole world" with a detailed world map; else "World
// overview (countries, cities, main roads)" when a library is open and one of its maps is a
// world overview (zoom 0 and more than 300 degrees of longitude: an extracted region also
// starts at zoom 0 and must not count); else "None".
std::string worldMapStatus(bool hasDetailedWorldMap, bool libraryOpen,
                           const std::vector<OfflineMap>& maps);

// The name of an installed artefact: the title (else file name) of the first book it
// installed; else its title in the library's catalogue; else the first non-empty line of its
// file name; else its id.
std::string displayName(const InstalledArtefact& artefact, const std::vector<ZimBook>& books,
                        const std::optional<Catalogue>& catalogue);

// The thresholds offered for "Ask before downloading more than": 500 MiB, 1, 2, 5 and 20 GiB.
inline constexpr std::int64_t batchConfirmChoices[] = {
    524'288'000LL, 1'073'741'824LL, 2'147'483'648LL, 5'368'709'120LL, 21'474'836'480LL};

// The threshold as the person chose it: a whole number of binary megabytes or gigabytes reads
// as that number ("500 MB", "2 GB"), as the picker offers it, not as its decimal size
// ("524.3 MB", "2.15 GB"); any other count as ByteFormat gives it.
std::string batchConfirmText(std::int64_t bytes);

// "<profile> profile · temperature <t> · context <n> tokens", with " · speculative decoding on"
// when a drafter lies beside the model file.
std::string profileLine(const std::filesystem::path& modelFile, std::uint64_t physicalMemory);

// The larger models the AI Model tab offers when the catalogue lists them.
struct LargerModel {
  std::string_view title;
  std::string_view artefactId;
  std::uint64_t memoryNeeded;
  std::string_view note;
  std::optional<std::string_view> drafterId;
};
const std::vector<LargerModel>& largerModels();

struct LargerModelStatus {
  enum class Kind { needsMemory, installed, download, notPublished };
  Kind kind = Kind::notPublished;
  std::string text{};  // "Needs 16 GB", "Installed", "Download 5 GB", or the not-published note
  // For `download`: the changes to queue, the model first, then its drafter when listed.
  std::vector<ManifestDiff::Change> changes{};
};
// Too little memory wins over installed; then installed; then a change for the model in the
// last check (its size plus its drafter's when that is listed too); else not yet published.
LargerModelStatus largerModelStatus(const LargerModel& row, std::uint64_t physicalMemory,
                                    const std::vector<InstalledArtefact>& installed,
                                    const std::optional<ManifestDiff>& diff);

}  // namespace lh::SettingsRules
