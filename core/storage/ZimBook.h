#pragma once
// One reference book (ZIM file) of the library, as the index's `zim_books` table keeps it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/storage/SQLiteDatabase.h"
#include "core/updates/BookRole.h"
#include "core/updates/ContentTier.h"

namespace lh {

// Every field has a default, so a record may be written with only the fields it needs.
struct ZimBook {
  std::string name{};                       // unique
  std::optional<std::string> artefactId{};  // the catalogue artefact that installed it
  std::string fileName{};                   // in the "zim" folder
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> language{};
  std::optional<std::int64_t> articleCount{};
  std::optional<std::int64_t> mediaCount{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<std::string> licence{};
  std::optional<BookRole> role{};
  std::optional<ContentTier> tier{};
  std::optional<std::string> updatedAt{};  // snapshot date of the contents, "YYYY-MM-DD"
  bool isExternal = false;                 // served by another publisher

  // Reads a row of `zim_books` and never fails: a missing name or file name reads as empty,
  // other missing or unreadable columns as absent, an unknown role or tier as absent.
  static ZimBook fromRow(const SQLiteDatabase::Row& row);

  // Installed by a field-guide artefact (its id begins with "zim-fieldguide").
  bool isFieldGuide() const;
  // The snapshot predates 2022-11-30 (compared as text; the day itself is not before).
  bool isPreLLM() const;
  // "Snapshot 2021-06 · pre-LLM" or "Snapshot 2024-01"; absent for a snapshot date of six
  // characters or fewer.
  std::optional<std::string> snapshotLabel() const;
  // The title, or the file name when there is none.
  const std::string& displayTitle() const;

  friend bool operator==(const ZimBook&, const ZimBook&) = default;
};

}  // namespace lh

template <>
struct std::hash<lh::ZimBook> {
  std::size_t operator()(const lh::ZimBook& book) const noexcept;
};
