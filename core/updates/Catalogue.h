#pragma once
// The reference catalogue file, "catalogue.json" in the library's index folder
// (LibraryLayout::catalogueURL): what the publisher says about each artefact beyond the
// manifest (title, description, language, licence, article count, book role, tier, …). The
// installer puts each new copy in place; the installer, the index rebuild and the settings read
// it back and fall back on their own data when it is missing or broken.
//
// JSON form:
//   {"catalogueVersion": "c-7",
//    "entries": [{"artefactId": "zim-fieldguide", "title": "Field Guide", "description": "…",
//                 "language": "en", "licence": "…", "attribution": "…", "articleCount": 120,
//                 "fileName": "fieldguide.zim", "role": "procedural", "tier": "free",
//                 "publisher": "…", "sourceURL": "https://…"}]}
// "catalogueVersion", "entries", and each entry's "artefactId" and "title" are required; every
// other key may be missing or null; unknown keys are ignored. One value of the wrong type makes
// the whole file unreadable: a catalogue is read whole or not at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/BookRole.h"

namespace lh {

struct Catalogue {
  struct Entry {
    std::string artefactId{};
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> language{};
    std::optional<std::string> licence{};
    std::optional<std::string> attribution{};
    std::optional<std::int64_t> articleCount{};
    std::optional<std::string> fileName{};
    std::optional<std::string> role{};  // a BookRole raw value, kept as text
    std::optional<std::string> tier{};  // a ContentTier raw value, kept as text
    std::optional<std::string> publisher{};
    std::optional<std::string> sourceURL{};

    // The role named by `role`, exactly; a missing or unknown role (also "Procedural") counts
    // as encyclopaedic.
    BookRole bookRole() const;

    bool operator==(const Entry&) const = default;
  };

  std::string catalogueVersion{};
  std::vector<Entry> entries{};  // in the publisher's order

  // The catalogue in `file`, or nothing when it cannot be read or decoded. Never reports an
  // error and never changes the file.
  static std::optional<Catalogue> load(const std::filesystem::path& file);

  // The catalogue in `text`, or nothing when it does not decode by the rules above.
  static std::optional<Catalogue> decode(std::string_view text);

  // The first entry whose artefact id equals `artefactId` exactly, or nothing.
  std::optional<Entry> entry(std::string_view artefactId) const;

  bool operator==(const Catalogue&) const = default;
};

}  // namespace lh
