#pragma once
// One piece of content installed from the update catalogue, as the index's
// `installed_artefacts` table keeps it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/storage/Instant.h"
#include "core/storage/SQLiteDatabase.h"
#include "core/updates/ArtefactKind.h"

namespace lh {

// Every field has a default, so a record may be written with only the fields it needs.
struct InstalledArtefact {
  std::string id{};  // the artefact's catalogue identifier
  ArtefactKind kind = ArtefactKind::catalogue;
  std::string path{};  // where the installed file or folder lies
  std::string fileName{};
  std::int64_t sizeBytes = 0;
  std::string sha256{};  // lower-case hex
  Instant installedAt{};
  std::optional<std::string> manifestVersion{};  // the catalogue version that installed it

  // Reads a row of `installed_artefacts` and never fails: missing or unreadable texts read as
  // empty, the size as 0, an unknown kind as `catalogue`, an unreadable install time as now.
  static InstalledArtefact fromRow(const SQLiteDatabase::Row& row);

  friend bool operator==(const InstalledArtefact&, const InstalledArtefact&) = default;
};

}  // namespace lh
