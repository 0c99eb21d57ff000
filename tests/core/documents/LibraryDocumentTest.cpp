/*
 * Checks how a document is rebuilt from a database row and how its sidecar JSON is written and
 * read back. Row reading replaces missing or unusable values with defaults, whereas sidecar
 * decoding throws unless a text title is present. The tests build their input in memory and share
 * no state.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/documents/LibraryDocument.h"
#include "core/storage/JSONCoding.h"

namespace lh {
namespace {

using Value = SQLiteDatabase::Value;
using Row = SQLiteDatabase::Row;

TEST(LibraryDocumentTest, ReadsRowsWithOddValuesLeniently) {
  const Row row({{"id", Value::text("abc")},
                 {"file_name", Value::integer(42)},
                 {"kind", Value::text("docx")},
                 {"subject", Value::text("Water")},
                 {"added_at", Value::text("1000.5")},
                 {"page_count", Value::text("x")},
                 {"publisher", Value::null()}});
  const LibraryDocument document = LibraryDocument::fromRow(row);
  // An integer column is read as its decimal text; the row has no title column, which gives an
  // empty string.
  EXPECT_EQ(document.fileName, "42");
  EXPECT_EQ(document.title, "");
  EXPECT_EQ(document.kind, LibraryDocument::Kind::pdf);
  // Subject matching is case-sensitive: "Water" gives no subject, while "water" below does.
  EXPECT_EQ(document.subject, std::nullopt);
  EXPECT_EQ(document.addedAt, instantFromSeconds(1000.5));
  EXPECT_EQ(document.pageCount, 0);
  EXPECT_EQ(document.publisher, std::nullopt);
  EXPECT_EQ(document.unitName(), "page");

  // Taken before the call because a null added_at falls back to the current time, which can't be
  // earlier.
  const auto before = std::chrono::system_clock::now();
  const LibraryDocument epub = LibraryDocument::fromRow(Row({{"kind", Value::text("epub")},
                                                             {"subject", Value::text("water")},
                                                             {"added_at", Value::null()}}));
  EXPECT_EQ(epub.kind, LibraryDocument::Kind::epub);
  EXPECT_EQ(epub.subject, Subject::water);
  EXPECT_GE(epub.addedAt, before);
  EXPECT_EQ(epub.unitName(), "chapter");
}

TEST(DocumentSidecarTest, WritesSortedKeysWithoutNulls) {
  const DocumentSidecar sidecar{.title = "Water Guide", .subject = "water"};
  // Keys come out alphabetically, not in member order, and the unset publisher is omitted.
  EXPECT_EQ(sidecar.encoded(), "{\n  \"subject\": \"water\",\n  \"title\": \"Water Guide\"\n}\n");
  EXPECT_EQ(DocumentSidecar::decode(sidecar.encoded()), sidecar);
}

TEST(DocumentSidecarTest, DecodesOnlyWithATitle) {
  const DocumentSidecar onlyTitle = DocumentSidecar::decode(R"({"title": "T", "extra": 1,
      "publisher": null})");
  EXPECT_EQ(onlyTitle, DocumentSidecar{.title = "T"});
  EXPECT_THROW(DocumentSidecar::decode(R"({"publisher": "P"})"), DecodingError);
  EXPECT_THROW(DocumentSidecar::decode(R"({"title": 3})"), DecodingError);
  EXPECT_THROW(DocumentSidecar::decode("not json"), DecodingError);
}

}  // namespace
}  // namespace lh
