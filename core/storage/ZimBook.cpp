/*
 * Builds a book record from a database row and derives its labels, flags and hash. Dates stay text
 * throughout, so the snapshot label and the pre-LLM flag both work on the characters of updatedAt,
 * not on a parsed date. The hash takes in every field the defaulted equality compares, so equal
 * books hash alike.
 */
#include "core/storage/ZimBook.h"

#include <functional>

namespace lh {

namespace {

// The first `count` characters (code points) of UTF-8 text, and how many it has in all.
std::string_view leadingCharacters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character. With
    // a count of 7, "2021-06-15" is cut at its eighth start, which leaves "2021-06".
    if (startsCharacter && seen++ == count) return text.substr(0, i);
  }
  return text;
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

ZimBook ZimBook::fromRow(const SQLiteDatabase::Row& row) {
  const auto role = row.string("role");
  const auto tier = row.string("tier");
  return ZimBook{
      .name = row.string("name").value_or(""),
      .artefactId = row.string("artefact_id"),
      .fileName = row.string("file_name").value_or(""),
      .title = row.string("title"),
      .description = row.string("description"),
      .language = row.string("language"),
      .articleCount = row.int64("article_count"),
      .mediaCount = row.int64("media_count"),
      .sizeBytes = row.int64("size_bytes"),
      .licence = row.string("licence"),
      .role = role ? parseBookRole(*role) : std::nullopt,
      .tier = tier ? parseContentTier(*tier) : std::nullopt,
      .updatedAt = row.string("updated_at"),
      .isExternal = row.boolValue("external"),
  };
}

bool ZimBook::isFieldGuide() const {
  return artefactId && artefactId->starts_with("zim-fieldguide");
}

bool ZimBook::isPreLLM() const {
  // Text order equals date order only while dates are zero-padded and run from year to day.
  return updatedAt && !updatedAt->empty() && *updatedAt < "2022-11-30";
}

std::optional<std::string> ZimBook::snapshotLabel() const {
  if (!updatedAt || characterCount(*updatedAt) <= 6) return std::nullopt;
  std::string label = "Snapshot " + std::string(leadingCharacters(*updatedAt, 7));
  if (isPreLLM()) label += " \u00b7 pre-LLM";
  return label;
}

// The reference points into this book and must not outlive it. A title that is present but empty
// still wins over the file name.
const std::string& ZimBook::displayTitle() const { return title ? *title : fileName; }

}  // namespace lh

std::size_t std::hash<lh::ZimBook>::operator()(const lh::ZimBook& book) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  auto mixOptional = [&mix](const auto& value) {
    using T = typename std::decay_t<decltype(value)>::value_type;
    // An absent value mixes in a fixed number instead of being skipped, so each later field keeps
    // its place in the sequence.
    mix(value ? std::hash<T>{}(*value) : 0x5bd1e995);
  };
  mix(std::hash<std::string>{}(book.name));
  mixOptional(book.artefactId);
  mix(std::hash<std::string>{}(book.fileName));
  mixOptional(book.title);
  mixOptional(book.description);
  mixOptional(book.language);
  mixOptional(book.articleCount);
  mixOptional(book.mediaCount);
  mixOptional(book.sizeBytes);
  mixOptional(book.licence);
  mixOptional(book.role);
  mixOptional(book.tier);
  mixOptional(book.updatedAt);
  mix(book.isExternal ? 1 : 0);
  return seed;
}
