#pragma once
// What a verified catalogue means for this library: every artefact of the manifest sorted into
// exactly one list (a change to download, unchanged, or needing a newer app), and the installed
// artefacts the manifest no longer mentions. The changes are what the updates sheet offers and
// the download queue carries; a replacing change names the installed artefact the installer
// removes once the new one is in place. A plain value, safe to copy between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/ClosedSet.h"
#include "core/storage/InstalledArtefact.h"
#include "core/updates/Artefact.h"
#include "core/updates/Manifest.h"

namespace lh {

struct ManifestDiff {
  struct Change {
    // "new" is a C++ keyword, so that case takes its type word.
    enum class Reason { newArtefact, changed, replaces };

    Artefact artefact{};
    Reason reason = Reason::newArtefact;
    // For a replacement, the installed artefact it supersedes.
    std::optional<std::string> removesInstalledId{};

    const std::string& id() const { return artefact.id; }
    bool operator==(const Change&) const = default;
  };

  std::vector<Change> changes{};         // manifest order
  std::vector<Artefact> unchanged{};     // installed with the same checksum; manifest order
  std::vector<Artefact> incompatible{};  // need a newer app; manifest order
  std::vector<std::string> orphanedInstalledIds{};  // neither listed nor replaced; ascending

  // For each manifest artefact, in order:
  // 1. an app version lower than its minAppVersion makes it incompatible, whatever is
  //    installed; its replaces are not looked at;
  // 2. an installed artefact with its id makes it unchanged when the checksums agree ignoring
  //    letter case, else a `changed` change; its replaces are not looked at;
  // 3. else the first id of its replaces that is installed makes a `replaces` change naming
  //    that id (which then counts as mentioned); later ids are not looked at;
  // 4. else it is a `new` change.
  // Installed ids that no manifest artefact has and no replacement named are orphans, sorted
  // by byte order. Only `id` and `sha256` of the installed artefacts are read; their ids are
  // unique. Never fails, changes nothing.
  static ManifestDiff compute(const Manifest& manifest,
                              const std::vector<InstalledArtefact>& installed,
                              std::string_view appVersion);

  // No changes: orphans and incompatible artefacts alone leave a library up to date.
  bool isEmpty() const { return changes.empty(); }

  // The bytes of all changes; a sum beyond the 64-bit range stays at the largest value.
  std::int64_t totalBytes() const;

  bool operator==(const ManifestDiff&) const = default;
};

template <>
inline constexpr std::array<ManifestDiff::Change::Reason, 3> allCases<ManifestDiff::Change::Reason>{
    ManifestDiff::Change::Reason::newArtefact,
    ManifestDiff::Change::Reason::changed,
    ManifestDiff::Change::Reason::replaces,
};

// "new", "changed", "replaces".
constexpr std::string_view rawValue(ManifestDiff::Change::Reason reason) {
  switch (reason) {
    case ManifestDiff::Change::Reason::newArtefact:
      return "new";
    case ManifestDiff::Change::Reason::changed:
      return "changed";
    case ManifestDiff::Change::Reason::replaces:
      return "replaces";
  }
  return "";
}

constexpr std::optional<ManifestDiff::Change::Reason> parseChangeReason(std::string_view text) {
  return caseWithRawValue<ManifestDiff::Change::Reason>(text);
}

}  // namespace lh
