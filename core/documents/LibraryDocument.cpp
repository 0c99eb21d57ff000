/*
 * Converts a document's metadata between its stored forms and the structs in memory: a database
 * row becomes a LibraryDocument, and JSON text becomes a DocumentSidecar and back. The two readers
 * treat gaps differently: a row always yields a document, with defaults filled in, while sidecar
 * decoding throws on bad input. Reading from a file wraps that decoding and turns its errors into
 * an empty result.
 */
#include "core/documents/LibraryDocument.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/storage/JSONCoding.h"

namespace lh {

LibraryDocument LibraryDocument::fromRow(const SQLiteDatabase::Row& row) {
  LibraryDocument document;
  document.id = row.string("id").value_or("");
  document.fileName = row.string("file_name").value_or("");
  document.title = row.string("title").value_or("");
  document.publisher = row.string("publisher");
  document.sourceURL = row.string("source_url");
  document.licence = row.string("licence");
  document.pageCount = row.int64("page_count").value_or(0);
  document.sizeBytes = row.int64("size_bytes").value_or(0);
  // The fallback is the time of this call, so reading one such row twice can give documents that
  // compare unequal.
  document.addedAt = row.date("added_at").value_or(std::chrono::system_clock::now());
  document.summary = row.string("summary");
  const std::string kind = row.string("kind").value_or("pdf");
  // A NULL kind has already become "pdf" here; a text such as "docx" parses to no case and takes
  // this second fallback.
  document.kind = parseDocumentKind(kind).value_or(Kind::pdf);
  if (const auto subject = row.string("subject")) document.subject = parseSubject(*subject);
  document.sha256 = row.string("sha256");
  return document;
}

std::string_view LibraryDocument::unitName() const {
  return kind == Kind::epub ? "chapter" : "page";
}

std::string_view rawValue(LibraryDocument::Kind kind) {
  switch (kind) {
    case LibraryDocument::Kind::pdf:
      return "pdf";
    case LibraryDocument::Kind::epub:
      return "epub";
    case LibraryDocument::Kind::text:
      return "text";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "pdf";
}

std::optional<LibraryDocument::Kind> parseDocumentKind(std::string_view text) {
  return caseWithRawValue<LibraryDocument::Kind>(text);
}

std::string DocumentSidecar::encoded() const {
  // nlohmann's object keeps its keys sorted.
  nlohmann::json object = nlohmann::json::object();
  // Only absence drops a key: a publisher holding "" is still written, as "publisher": "".
  const auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
  };
  object["title"] = title;
  put("publisher", publisher);
  put("sourceURL", sourceURL);
  put("licence", licence);
  put("summary", summary);
  put("role", role);
  put("subject", subject);
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

DocumentSidecar DocumentSidecar::decode(std::string_view json) {
  const nlohmann::json object = JSONCoding::parse(json);
  JSONCoding::requireObject(object, "");
  DocumentSidecar sidecar;
  sidecar.title = JSONCoding::string(object, "title", "");
  sidecar.publisher = JSONCoding::optionalString(object, "publisher", "");
  sidecar.sourceURL = JSONCoding::optionalString(object, "sourceURL", "");
  sidecar.licence = JSONCoding::optionalString(object, "licence", "");
  sidecar.summary = JSONCoding::optionalString(object, "summary", "");
  sidecar.role = JSONCoding::optionalString(object, "role", "");
  sidecar.subject = JSONCoding::optionalString(object, "subject", "");
  return sidecar;
}

std::optional<DocumentSidecar> DocumentSidecar::read(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream contents;
  // An empty file gives empty text, which is not valid JSON and so ends as none.
  contents << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  try {
    return decode(contents.str());
  } catch (const Error&) {
    return std::nullopt;  // an unreadable sidecar counts as none: the caller builds one
  }
}

}  // namespace lh
