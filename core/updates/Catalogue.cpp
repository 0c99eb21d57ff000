/*
 * Reads a catalogue from a file or a text into plain values and answers lookups on them. Loading
 * hands the file's whole text to decoding, which checks the outer object first and then each entry
 * in turn. Failures inside travel as exceptions and leave both functions as an empty result, so
 * callers have one case to handle.
 */
#include "core/updates/Catalogue.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/storage/JSONCoding.h"

namespace lh {

// The text is parsed on each call and `role` itself stays as it was read, so an unknown role is
// still there to see or compare.
BookRole Catalogue::Entry::bookRole() const {
  if (!role) return BookRole::encyclopaedic;
  return parseBookRole(*role).value_or(BookRole::encyclopaedic);
}

namespace {

Catalogue::Entry entryFromJSON(const nlohmann::json& value, std::string_view path) {
  using namespace JSONCoding;
  return Catalogue::Entry{
      .artefactId = string(value, "artefactId", path),
      .title = string(value, "title", path),
      .description = optionalString(value, "description", path),
      .language = optionalString(value, "language", path),
      .licence = optionalString(value, "licence", path),
      .attribution = optionalString(value, "attribution", path),
      .articleCount = optionalInt64(value, "articleCount", path),
      .fileName = optionalString(value, "fileName", path),
      .role = optionalString(value, "role", path),
      .tier = optionalString(value, "tier", path),
      .publisher = optionalString(value, "publisher", path),
      .sourceURL = optionalString(value, "sourceURL", path),
  };
}

}  // namespace

std::optional<Catalogue> Catalogue::decode(std::string_view text) {
  using namespace JSONCoding;
  try {
    const nlohmann::json json = parse(text);
    Catalogue catalogue{.catalogueVersion = string(json, "catalogueVersion", "")};
    const nlohmann::json& entries = member(json, "entries", "");
    // This must come before the loop: size() also works on a JSON object, and indexing one by
    // number throws the JSON library's own error, which the catch below does not cover.
    requireArray(entries, "entries");
    catalogue.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      catalogue.entries.push_back(entryFromJSON(entries[i], elementPath("entries", i)));
    }
    return catalogue;
  } catch (const DecodingError&) {
    return std::nullopt;  // a broken catalogue is no catalogue; readers use their own data
  }
}

std::optional<Catalogue> Catalogue::load(const std::filesystem::path& file) {
  // With an error code the check returns false instead of throwing, which matters because it
  // stands outside the try block.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  try {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    // decode() turns only a DecodingError into an empty result; the wider catch here also takes in
    // failures such as running out of memory.
    return decode(text);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable file is no catalogue either
  }
}

// Searches from the front, so of two entries with the same id the earlier wins. The result is a
// copy and outlives the catalogue.
std::optional<Catalogue::Entry> Catalogue::entry(std::string_view artefactId) const {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.artefactId == artefactId;
  });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

}  // namespace lh
