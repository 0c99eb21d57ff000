/*
 * Turns the service's bytes into a checked list of artefacts, and such a list back into JSON.
 * decode() tries the plain reader first, falls back to the other one when that gives nothing, and
 * runs validate() before the result leaves. The small predicates each judge one field, and
 * validate() applies them to one artefact after another, throwing at the first failure. Reading
 * errors are reworded for the user, while refusals keep the wording they are thrown with.
 */
#include "core/updates/Manifest.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

#include "core/storage/JSONCoding.h"
#include "core/updates/ManifestReader.h"
#include "core/updates/WebAddress.h"

namespace lh {

namespace {

constexpr std::string_view invalidManifest = "Invalid manifest";

[[noreturn]] void refuse(std::string message) {
  throw UserFacingError(std::string(invalidManifest), std::move(message));
}

bool isASCIILetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Ids become parts of file names ("staging/<id>-<name>.part", "staging/.extract-<id>"), so an
// id must never climb out of a folder or hide a separator.
bool isValidIdentifier(std::string_view id) {
  constexpr std::size_t maximumLength = 128;
  // The empty test must come first, since front() needs a character. The rule for the first
  // character turns away ids such as ".part" or "-x".
  if (id.empty() || id.size() > maximumLength || !isASCIILetterOrDigit(id.front())) return false;
  for (const char c : id) {
    if (!isASCIILetterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isWellFormedSHA256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

bool isValidPath(const Artefact& artefact) {
  const std::string_view path = artefact.path;
  // These tests hold for full addresses too, and ".." is refused even inside a name, as in
  // "a..b.zim".
  if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos) {
    return false;
  }
  if (path.find("://") != std::string_view::npos) {
    return Artefact::isPlainFileName(artefact.fileName()) && WebAddress::isHTTPWithHost(path);
  }
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // name; "zim/" leaves an empty name, which is refused.
  if (!Artefact::isPlainFileName(path.substr(path.rfind('/') + 1))) return false;
  // A relative path must not read as an address of its own ("file:/etc/passwd").
  const std::string_view firstPiece = path.substr(0, path.find('/'));
  // Just the piece before the first slash counts: "file:/etc/passwd" gives "file:" and is refused,
  // while a colon further along is not looked at here.
  return firstPiece.find(':') == std::string_view::npos;
}

bool isValidExternalURL(std::string_view url) {
  // The scheme must be written in lower case; the parser would lower-case "HTTPS" itself.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  return WebAddress::isHTTPWithHost(url);
}

}  // namespace

Manifest Manifest::decode(const Bytes& bytes) {
  Manifest manifest;
  try {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto plain = ManifestReader::readPlain(text);
    manifest = plain ? std::move(*plain) : ManifestReader::read(text);
  } catch (const DecodingError& error) {
    const std::string why = error.codingPath().empty()
                                ? std::string(error.what())
                                : fmt::format("{} Path: {}", error.what(), error.codingPath());
    throw UserFacingError(
        std::string(invalidManifest),
        fmt::format("The update service returned a manifest the app cannot read ({}).", why),
        "Try again later; if it persists the service may be mid-publish.");
  }
  manifest.validate();
  return manifest;
}

void Manifest::validate() const {
  // Holds views into this manifest's own ids, which stay put while the loop runs, so no id is
  // copied.
  std::unordered_set<std::string_view> seen;
  for (const Artefact& artefact : artefacts) {
    const std::string& id = artefact.id;
    // insert() reports false for an id already there, so the second of two equal ids is the one
    // refused.
    if (id.empty() || !seen.insert(id).second) {
      refuse(fmt::format("Duplicate or empty artefact id '{}'.", id));
    }
    if (!isValidIdentifier(id))
      refuse(fmt::format("Artefact id '{}' is not a valid identifier.", id));
    if (!isWellFormedSHA256(artefact.sha256)) {
      refuse(fmt::format("Artefact '{}' has a malformed SHA-256.", id));
    }
    if (!isValidPath(artefact)) refuse(fmt::format("Artefact '{}' has an invalid path.", id));
    if (artefact.sizeBytes < 0) refuse(fmt::format("Artefact '{}' has a negative size.", id));
    if (artefact.external && !isValidExternalURL(artefact.external->url)) {
      refuse(fmt::format("Artefact '{}' has an invalid external URL.", id));
    }
  }
}

nlohmann::json toJSON(const Manifest& manifest) {
  nlohmann::json artefacts = nlohmann::json::array();
  for (const Artefact& artefact : manifest.artefacts) artefacts.push_back(toJSON(artefact));
  return {
      {"version", manifest.version},
      {"publishedAt", formatISO8601(manifest.publishedAt)},
      {"artefacts", std::move(artefacts)},
      {"catalogueVersion", manifest.catalogueVersion},
  };
}

}  // namespace lh
