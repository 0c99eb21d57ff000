/*
 * Builds a record from a row by looking columns up by name, with a fallback for each field but the
 * manifest version, which stays absent so that an unknown version differs from an empty one.
 */
#include "core/storage/InstalledArtefact.h"

#include <chrono>

namespace lh {

InstalledArtefact InstalledArtefact::fromRow(const SQLiteDatabase::Row& row) {
  return InstalledArtefact{
      .id = row.string("id").value_or(""),
      .kind = parseArtefactKind(row.string("kind").value_or("")).value_or(ArtefactKind::catalogue),
      .path = row.string("path").value_or(""),
      .fileName = row.string("file_name").value_or(""),
      .sizeBytes = row.int64("size_bytes").value_or(0),
      .sha256 = row.string("sha256").value_or(""),
      .installedAt = row.date("installed_at").value_or(std::chrono::system_clock::now()),
      .manifestVersion = row.string("manifest_version"),
  };
}

}  // namespace lh
