/*
 * Chooses the wording and state of settings rows from plain values passed in. Most functions are a
 * series of early returns, so the order of their tests is the rule itself: moving one changes
 * which answer wins. The rows of largerModels are the input largerModelStatus judges one at a
 * time, and its download sizes are summed by StarterPlan and worded by ByteFormat.
 */
#include "core/setup/SettingsRules.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/assistant/ModelProfile.h"
#include "core/maps/MapRules.h"
#include "core/setup/StarterPlan.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"

namespace lh::SettingsRules {

std::string worldMapStatus(bool hasDetailedWorldMap, bool libraryOpen,
                           const std::vector<OfflineMap>& maps) {
  if (hasDetailedWorldMap) return "Full street-level detail for the whole world";
  if (libraryOpen && MapRules::hasWorldOverview(maps)) {
    return "World overview (countries, cities, main roads)";
  }
  return "None";
}

std::string displayName(const InstalledArtefact& artefact, const std::vector<ZimBook>& books,
                        const std::optional<Catalogue>& catalogue) {
  for (const auto& book : books) {
    // The first matching book ends the search even when it has no title; its file name is then
    // used and the catalogue is not asked.
    if (book.artefactId == artefact.id) return book.title ? *book.title : book.fileName;
  }
  if (catalogue) {
    if (auto entry = catalogue->entry(artefact.id)) return entry->title;
  }
  std::string_view rest = artefact.fileName;
  while (!rest.empty()) {
    // On the last line find gives npos, and substr then takes all that remains. For
    // "\nwiki.zim\nextra" the first piece is empty and is dropped with its line feed, and the
    // second pass returns "wiki.zim".
    const auto end = rest.find('\n');
    const auto piece = rest.substr(0, end);
    if (!piece.empty()) return std::string(piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return artefact.id;
}

std::string batchConfirmText(std::int64_t bytes) {
  constexpr std::int64_t mebibyte = 1LL << 20;
  constexpr std::int64_t gibibyte = 1LL << 30;
  // Whole gigabytes are tested first, as they are whole megabytes too: 2147483648 reads "2 GB" and
  // 524288000 reads "500 MB". One and a half binary gigabytes is 1536 whole megabytes but fails
  // the upper bound below, so ByteFormat words it. Zero divides evenly by both, hence the test for
  // more than 0.
  if (bytes > 0 && bytes % gibibyte == 0) return fmt::format("{} GB", bytes / gibibyte);
  if (bytes > 0 && bytes % mebibyte == 0 && bytes < gibibyte) {
    return fmt::format("{} MB", bytes / mebibyte);
  }
  return ByteFormat::string(bytes);
}

std::string profileLine(const std::filesystem::path& modelFile, std::uint64_t physicalMemory) {
  const auto profile = modelProfileFromFileName(modelFile.filename().string());
  // The qualifier picks the profile's own displayName instead of the artefact one defined above.
  std::string line = fmt::format("{} profile · temperature {:.1f} · context {} tokens",
                                 lh::displayName(profile), temperature(profile),
                                 contextSize(profile, physicalMemory));
  if (drafterURL(profile, modelFile.parent_path())) line += " · speculative decoding on";
  return line;
}

const std::vector<LargerModel>& largerModels() {
  // Built once, on the first call, and kept until the program ends, so callers may hold references
  // to rows. The rows store views, so each text put here must live as long as the table.
  static const std::vector<LargerModel> rows = {
      {"Qwen3 8B", Config::model8BArtefactID, Config::model8BMinimumMemory,
       "About 5 GB. Roughly twice the knowledge of the 4B model.", std::nullopt},
      {"Muse Glimmer 30B (Meta)", Config::model30BArtefactID, Config::model30BMinimumMemory,
       "About 17 GB, Apache-2.0. Strong reasoning on hard questions; expect 3–5× slower replies "
       "than the 4B model. Its speculative-decoding drafter (1.6 GB) is downloaded with it to "
       "speed generation.",
       Config::drafterArtefactID},
  };
  return rows;
}

LargerModelStatus largerModelStatus(const LargerModel& row, std::uint64_t physicalMemory,
                                    const std::vector<InstalledArtefact>& installed,
                                    const std::optional<ManifestDiff>& diff) {
  using Kind = LargerModelStatus::Kind;
  // Exactly the needed amount is enough; only less is refused.
  if (physicalMemory < row.memoryNeeded) {
    return {Kind::needsMemory,
            "Needs " + ByteFormat::string(static_cast<std::int64_t>(row.memoryNeeded)), {}};
  }
  if (std::ranges::any_of(installed, [&](const auto& a) { return a.id == row.artefactId; })) {
    return {Kind::installed, "Installed", {}};
  }
  if (diff) {
    const auto find = [&](std::string_view id) {
      return std::ranges::find_if(diff->changes, [&](const auto& c) { return c.id() == id; });
    };
    // The change is copied into the status, which therefore stays valid after `diff` is gone.
    if (auto model = find(row.artefactId); model != diff->changes.end()) {
      std::vector<ManifestDiff::Change> changes{*model};
      if (row.drafterId) {
        // A drafter absent from the check does not hold the model back: the model is offered
        // alone. The size shown is summed from the same list that is returned, so both leave the
        // drafter out together.
        if (auto drafter = find(*row.drafterId); drafter != diff->changes.end()) {
          changes.push_back(*drafter);
        }
      }
      return {Kind::download, "Download " + ByteFormat::string(StarterPlan::totalBytes(changes)),
              changes};
    }
  }
  // Reached both when no check has been made and when the check lists no change for this model.
  return {Kind::notPublished, "Appears in Library updates when published", {}};
}

}  // namespace lh::SettingsRules
