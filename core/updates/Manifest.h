#pragma once
// The update service's catalogue: every artefact it offers, with the release it belongs to and
// when it was published. It reaches the program as bytes, signed (verified by ManifestVerifier)
// or plain, and `Manifest::decode` is the only way in: whatever it returns has passed
// validation. A plain value, safe to copy between threads.
//
// JSON form:
//   {"version": "2026.10", "publishedAt": "2026-10-01T12:00:00Z", "catalogueVersion": "c-7",
//    "artefacts": [{"id": "zim-fieldguide", "kind": "zim", "path": "zim/fieldguide.zim",
//                   "sizeBytes": 1234, "sha256": "<64 hex>", "minAppVersion": "1.0",
//                   "replaces": ["zim-old"], "title": "…", "summary": "…", "tier": "free",
//                   "external": {"url": "https://…", "shaSource": "…", "licence": "…",
//                                "attribution": "…"}}]}
// The four top-level keys and an artefact's first six are required; "replaces" may be missing
// or null (no ids); the rest may be missing or null. Unknown keys are ignored. "publishedAt" is
// an RFC 3339 date-time with a zone, read without a fraction of a second first and then with
// one required; a date without time or zone fails.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/storage/Bytes.h"
#include "core/storage/Instant.h"
#include "core/updates/Artefact.h"

namespace lh {

struct Manifest {
  std::string version{};  // the release label, recorded with every artefact installed from it
  Instant publishedAt{};  // what the rollback guard compares
  std::vector<Artefact> artefacts{};  // in the service's order, which later lists keep
  std::string catalogueVersion{};     // carried, not interpreted

  // Reads and validates. A failure of validation passes through as it is; any other failure
  // (not JSON, a missing key, a wrong type, an unknown kind, a bad date) becomes "Invalid
  // manifest" / "The update service returned a manifest the app cannot read (<why>)." with the
  // recovery "Try again later; if it persists the service may be mid-publish.".
  static Manifest decode(const Bytes& bytes);

  // Walks the artefacts in order and throws the first failure as a UserFacingError titled
  // "Invalid manifest", without recovery. For each artefact, in this order:
  // 1. the id is not empty and not seen before: "Duplicate or empty artefact id '<id>'.";
  //    the id starts with an ASCII letter or digit, holds only those and ".", "_", "-", and is
  //    at most 128 characters: "Artefact id '<id>' is not a valid identifier." (ids become
  //    parts of file names in staging);
  // 2. the SHA-256 is exactly 64 hex digits: "Artefact '<id>' has a malformed SHA-256.";
  // 3. the path: "Artefact '<id>' has an invalid path." when it is empty, starts with "/" or
  //    contains ".." anywhere; when its file name (Artefact::fileName) is empty, ".", "..",
  //    starts with "." or holds a control character; when it contains "://" but is not an http
  //    or https address with a host; when it does not contain "://" but its first piece holds a
  //    ":" (it would read as an address with a scheme);
  // 4. the size is not negative: "Artefact '<id>' has a negative size.";
  // 5. an external address is http or https (lower case) with a host:
  //    "Artefact '<id>' has an invalid external URL.".
  // An empty list is valid; version, catalogueVersion, minAppVersion, tier and replaces may
  // hold any text.
  void validate() const;

  bool operator==(const Manifest&) const = default;
};

// The JSON form; "publishedAt" is written in whole seconds, UTC.
nlohmann::json toJSON(const Manifest& manifest);

}  // namespace lh
