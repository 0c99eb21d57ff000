#pragma once
// One imported document as the rest of the system sees it: a row of the `documents` table for
// a PDF, EPUB or plain-text file stored in the library's "documents" folder, and the JSON
// sidecar beside the stored file that carries its metadata.
//
// A document's id is derived from its stored file name alone (DocumentService::documentID), so
// there is one row per stored name and a renamed file is a new document.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/Subject.h"
#include "core/storage/ClosedSet.h"
#include "core/storage/Instant.h"
#include "core/storage/SQLiteDatabase.h"

namespace lh {

struct LibraryDocument {
  enum class Kind { pdf, epub, text };

  // First 16 hex characters of the SHA-256 of the stored file name.
  std::string id{};
  // The stored file's name inside "documents".
  std::string fileName{};
  std::string title{};
  std::optional<std::string> publisher{};
  std::optional<std::string> sourceURL{};
  std::optional<std::string> licence{};
  // Pages that gave text (PDF), kept chapters (EPUB), 1 for a text file.
  std::int64_t pageCount = 0;
  // Size of the stored file when it was last indexed.
  std::int64_t sizeBytes = 0;
  // When the document was first indexed.
  Instant addedAt{};
  std::optional<std::string> summary{};
  Kind kind = Kind::pdf;
  std::optional<Subject> subject{};
  // SHA-256 of the stored file; absent in rows older than the column.
  std::optional<std::string> sha256{};

  // Reads a row of "SELECT * FROM documents" leniently: missing or NULL texts read as "" (the
  // required ones) or absent; counts as 0; a missing added_at as now; an unknown kind as a PDF;
  // an unknown subject (also a capitalised raw value) as none.
  static LibraryDocument fromRow(const SQLiteDatabase::Row& row);

  // "chapter" for an EPUB, "page" otherwise.
  std::string_view unitName() const;

  bool operator==(const LibraryDocument&) const = default;
};

template <>
inline constexpr std::array<LibraryDocument::Kind, 3> allCases<LibraryDocument::Kind>{
    LibraryDocument::Kind::pdf, LibraryDocument::Kind::epub, LibraryDocument::Kind::text};

// "pdf", "epub", "text".
std::string_view rawValue(LibraryDocument::Kind kind);
std::optional<LibraryDocument::Kind> parseDocumentKind(std::string_view text);

// The metadata file beside a stored document: the stored name with its extension replaced by
// "json" (field-manual.pdf has field-manual.json). Written pretty-printed with sorted keys, an
// absent field left out, atomically.
struct DocumentSidecar {
  std::string title{};
  std::optional<std::string> publisher{};
  std::optional<std::string> sourceURL{};
  std::optional<std::string> licence{};
  std::optional<std::string> summary{};
  // A role tag kept in the sidecar only.
  std::optional<std::string> role{};
  // A Subject raw value, as the user or the import chose it.
  std::optional<std::string> subject{};

  // The JSON text: keys sorted, one per line, absent fields left out.
  std::string encoded() const;
  // Decodes a sidecar: "title" must be a text, the other keys may be missing or null, unknown
  // keys are ignored. Throws DecodingError otherwise.
  static DocumentSidecar decode(std::string_view json);
  // The sidecar in `file`, or none when it cannot be read or decoded.
  static std::optional<DocumentSidecar> read(const std::filesystem::path& file);

  bool operator==(const DocumentSidecar&) const = default;
};

}  // namespace lh
