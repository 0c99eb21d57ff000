#pragma once
// One downloadable piece of library content as the update catalogue lists it, and the outside
// publisher it may come from instead of the update service. Plain values, safe to copy between
// threads. They reach the program only through Manifest::decode, which validates them; the
// derived values below rely on that validation only where they say so.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/UserFacingError.h"
#include "core/updates/ArtefactKind.h"
#include "core/updates/ContentTier.h"

namespace lh {

// A reference book fetched from Kiwix's own servers: the checksum it is checked against is the
// artefact's `sha256`, which Kiwix publishes; `shaSource` only says where.
struct ExternalSource {
  std::string url{};
  std::string shaSource{};
  std::optional<std::string> licence{};
  std::optional<std::string> attribution{};

  static constexpr std::string_view badgeTitle = "From Kiwix";
  static constexpr std::string_view explanation =
      "Downloaded from Kiwix's own servers, not from the Larkspurhold catalogue. Checked against "
      "the sha256 Kiwix publishes; not verified by Larkspurhold.";

  // "Downloaded from <host label of url> and checked against the sha256 Kiwix publishes. Not
  // verified by Larkspurhold: <licence, or "its licence"> does not let Larkspurhold redistribute
  // it."
  std::string provenanceNote() const;

  // "Kiwix download did not match": `name` did not match the published sha256, naming the host;
  // the recovery says the partial file has been discarded.
  UserFacingError checksumMismatchError(std::string_view name) const;

  bool operator==(const ExternalSource&) const = default;
};

struct Artefact {
  std::string id{};  // unique in its manifest; the key against installed artefacts
  ArtefactKind kind = ArtefactKind::zim;
  // Relative to the update service's base address, or an absolute http(s) address containing
  // "://".
  std::string path{};
  std::int64_t sizeBytes = 0;
  std::string sha256{};  // 64 hex digits in either case
  std::string minAppVersion{};
  std::vector<std::string> replaces{};  // ids of installed artefacts this one supersedes
  std::optional<std::string> title{};
  std::optional<std::string> summary{};
  std::optional<std::string> tier{};  // a ContentTier raw value, kept as text
  std::optional<ExternalSource> external{};

  // The title when present (even empty), else the file name.
  std::string displayTitle() const;

  // The tier named by `tier`; a missing or unknown tier counts as core.
  ContentTier contentTier() const;

  // The last component of `path`, as written (never percent-decoded): what follows its last
  // "/", so a path ending in "/" has none; for an absolute address the last segment of the path
  // the address parser reads (query and fragment excluded), and none when it does not parse. In
  // a validated manifest it is a plain file name (not empty, ".", or "..", no leading ".", no
  // "/", no control character), so the downloader and installer may use it as one.
  std::string fileName() const;

  // Whether `name` is one plain file name, fit to be joined to a kind folder: not empty, no
  // leading "." (so neither "." nor ".."), no "/" and no control character. A manifest's file
  // names must pass it, and so must every name read back from the index or from an install's
  // journal before it reaches a path: those lie on the library drive, which may be someone
  // else's or damaged.
  static bool isPlainFileName(std::string_view name);

  // Where to fetch the artefact: the external address when there is one; else `path` itself when
  // it contains "://" and parses; else `path` under `base`, each piece percent-encoded, a first
  // piece that contains ":" joined as "./piece" so that it can never be read as a scheme. The
  // result for a relative path always lies under `base`. Validation admits only http and https
  // addresses, but an artefact made in code is not validated: whoever fetches the address still
  // limits the transfer (and its redirects) to http and https.
  std::string downloadURL(std::string_view base) const;

  bool operator==(const Artefact&) const = default;
};

// JSON form. Writing puts the required keys and "replaces" always and the optional ones only
// when present. Reading follows the manifest's rules (Manifest.h) and throws DecodingError
// naming `path`; it takes the value to move its texts out (pass std::move of a value that is
// not needed afterwards, or a copy).
nlohmann::json toJSON(const ExternalSource& source);
nlohmann::json toJSON(const Artefact& artefact);
ExternalSource externalSourceFromJSON(nlohmann::json value, std::string_view path);
Artefact artefactFromJSON(nlohmann::json value, std::string_view path);

}  // namespace lh

template <>
struct std::hash<lh::ExternalSource> {
  std::size_t operator()(const lh::ExternalSource& source) const noexcept;
};

template <>
struct std::hash<lh::Artefact> {
  std::size_t operator()(const lh::Artefact& artefact) const noexcept;
};
