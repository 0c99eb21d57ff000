/*
 * Turns a catalogue entry into what the rest of the program needs from it: display texts, a file
 * name, a download address, a JSON form and a hash. Reading runs from artefactFromJSON through
 * small take and read helpers that move texts out of a JSON value the function owns, and a nested
 * external source goes through externalSourceFromJSON in the same way. Readers throw at the first
 * bad field, so no half-filled artefact is ever returned. The address and name methods read the
 * stored path afresh on each call and keep no state.
 */
#include "core/updates/Artefact.h"

#include <fmt/format.h>

#include <functional>
#include <limits>

#include "core/reference/PercentEncoding.h"
#include "core/storage/HashCombine.h"
#include "core/storage/JSONCoding.h"
#include "core/updates/WebAddress.h"

namespace lh {

std::string ExternalSource::provenanceNote() const {
  return fmt::format(
      "Downloaded from {} and checked against the sha256 Kiwix publishes. Not verified by "
      "Larkspurhold: {} does not let Larkspurhold redistribute it.",
      WebAddress::hostLabel(url), licence.value_or("its licence"));
}

UserFacingError ExternalSource::checksumMismatchError(std::string_view name) const {
  return UserFacingError(
      "Kiwix download did not match",
      fmt::format("{} did not match the sha256 Kiwix publishes for it. The file on {} is corrupt, "
                  "or Kiwix changed it since this catalogue was published.",
                  name, WebAddress::hostLabel(url)),
      "The partial file has been discarded. Try the download again later. The Larkspurhold "
      "catalogue itself is unaffected.");
}

std::string Artefact::displayTitle() const { return title ? *title : fileName(); }

ContentTier Artefact::contentTier() const {
  if (!tier) return ContentTier::core;
  return parseContentTier(*tier).value_or(ContentTier::core);
}

namespace {

// Looks for "://" anywhere, not only after a scheme at the start, so a true result does not mean
// that the address parses; downloadURL and fileName both ask WebAddress::parse as well.
bool isAbsoluteAddress(std::string_view path) { return path.find("://") != std::string_view::npos; }

// "zim/a.zim" gives "a.zim", "a.zim" gives itself, and "zim/" gives empty text.
std::string lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string Artefact::fileName() const {
  if (!isAbsoluteAddress(path)) return lastComponent(path);
  // The segment the server will be asked for, as the address parser reads it: a hand-made
  // split could disagree with it about where the host ends ("https:///x.zim").
  const auto parts = WebAddress::parse(path);
  return parts ? lastComponent(parts->path) : std::string();
}

bool Artefact::isPlainFileName(std::string_view name) {
  // "." would name the folder itself, a hidden name would escape listings, a line feed would
  // split one installed name into two, a "/" would reach into or out of the folder.
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would count
    // as below 0x20, so without this cast every accented name would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/') return false;
  }
  return true;
}

std::string Artefact::downloadURL(std::string_view base) const {
  if (external) return external->url;
  // A path that contains "://" but does not parse goes on to be cut into pieces and joined under
  // the base like a relative one.
  if (isAbsoluteAddress(path) && WebAddress::parse(path)) return path;

  std::string relative;
  std::size_t start = 0;
  // Empty pieces are skipped, so leading, doubled and trailing slashes vanish: "/zim//a.zim" (11
  // characters) yields "zim" from 1 to 4 and "a.zim" from 6 to 11, joined as "zim/a.zim". The last
  // piece ends at size(), which sets start one past it and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string_view piece = std::string_view(path).substr(start, end - start);
      if (relative.empty()) {
        // "file:/etc/passwd" would otherwise resolve to a file address of its own.
        if (piece.find(':') != std::string_view::npos) relative = "./";
      } else {
        relative.push_back('/');
      }
      relative += PercentEncoding::pathSegment(piece);
    }
    start = end + 1;
  }
  std::string directory(base);
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  return WebAddress::resolve(directory, relative).value_or(directory + relative);
}

nlohmann::json toJSON(const ExternalSource& source) {
  nlohmann::json object = {{"url", source.url}, {"shaSource", source.shaSource}};
  if (source.licence) object["licence"] = *source.licence;
  if (source.attribution) object["attribution"] = *source.attribution;
  return object;
}

nlohmann::json toJSON(const Artefact& artefact) {
  nlohmann::json object = {
      {"id", artefact.id},
      {"kind", rawValue(artefact.kind)},
      {"path", artefact.path},
      {"sizeBytes", artefact.sizeBytes},
      {"sha256", artefact.sha256},
      {"minAppVersion", artefact.minAppVersion},
      {"replaces", artefact.replaces},
  };
  if (artefact.title) object["title"] = *artefact.title;
  if (artefact.summary) object["summary"] = *artefact.summary;
  if (artefact.tier) object["tier"] = *artefact.tier;
  if (artefact.external) object["external"] = toJSON(*artefact.external);
  return object;
}

namespace {

// The readers of JSONCoding, moving the text out of the parsed value instead of copying it: a
// catalogue holds thousands of texts.
std::string takeString(nlohmann::json& object, std::string_view key, std::string_view path) {
  // The cast is legal because `object` itself is not const. The key stays in the object with its
  // text moved out, so each key can be taken only once.
  auto& value = const_cast<nlohmann::json&>(JSONCoding::member(object, key, path));
  // The coding path is spelled out only for the error.
  if (!value.is_string()) JSONCoding::stringValue(value, JSONCoding::memberPath(path, key));
  return std::move(value.get_ref<std::string&>());
}

std::optional<std::string> takeOptionalString(nlohmann::json& object, std::string_view key,
                                              std::string_view path) {
  // find() on a value that is not an object returns end(), which would pass for a missing key, so
  // the type is checked first.
  JSONCoding::requireObject(object, path);
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) JSONCoding::stringValue(*found, JSONCoding::memberPath(path, key));
  return std::move(found->get_ref<std::string&>());
}

std::int64_t readInt64(const nlohmann::json& object, std::string_view key, std::string_view path) {
  const nlohmann::json& value = JSONCoding::member(object, key, path);
  // Whole numbers in range read directly; anything else takes the careful reading, which
  // throws with the coding path.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The bound comes before the cast: 9223372036854775807 passes, while one more would turn
  // negative in an int64.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= largest) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  // The JSON parser stores negative whole numbers in this type, so -5 is returned here as it is;
  // the sign is not judged at this point.
  if (value.type() == nlohmann::json::value_t::number_integer) return value.get<std::int64_t>();
  return JSONCoding::int64Value(value, JSONCoding::memberPath(path, key));
}

}  // namespace

ExternalSource externalSourceFromJSON(nlohmann::json value, std::string_view path) {
  return ExternalSource{
      .url = takeString(value, "url", path),
      .shaSource = takeString(value, "shaSource", path),
      .licence = takeOptionalString(value, "licence", path),
      .attribution = takeOptionalString(value, "attribution", path),
  };
}

Artefact artefactFromJSON(nlohmann::json value, std::string_view path) {
  using namespace JSONCoding;
  // Read before the other fields, so an unknown kind is reported ahead of a missing id. The text
  // has left `value` by then, and the error message quotes this local.
  const std::string kindText = takeString(value, "kind", path);
  const auto kind = parseArtefactKind(kindText);
  if (!kind) {
    throw DecodingError(
        fmt::format("Cannot initialize ArtefactKind from invalid String value {}", kindText),
        memberPath(path, "kind"));
  }
  // Braced initialisers run in the order written, which settles which of several bad fields is
  // reported.
  Artefact artefact{
      .id = takeString(value, "id", path),
      .kind = *kind,
      .path = takeString(value, "path", path),
      .sizeBytes = readInt64(value, "sizeBytes", path),
      .sha256 = takeString(value, "sha256", path),
      .minAppVersion = takeString(value, "minAppVersion", path),
      .title = takeOptionalString(value, "title", path),
      .summary = takeOptionalString(value, "summary", path),
      .tier = takeOptionalString(value, "tier", path),
  };
  // The optional reads above have already required `value` to be an object. A missing or null list
  // leaves `replaces` empty; order and duplicates are kept.
  const auto replaces = value.find("replaces");
  if (replaces != value.end() && !replaces->is_null()) {
    if (!replaces->is_array()) requireArray(*replaces, memberPath(path, "replaces"));
    artefact.replaces.reserve(replaces->size());
    for (std::size_t i = 0; i < replaces->size(); ++i) {
      nlohmann::json& id = (*replaces)[i];
      if (!id.is_string()) stringValue(id, elementPath(memberPath(path, "replaces"), i));
      artefact.replaces.push_back(std::move(id.get_ref<std::string&>()));
    }
  }
  const auto external = value.find("external");
  if (external != value.end() && !external->is_null()) {
    // Moves the whole nested object into the by-value parameter, so its texts are not copied.
    artefact.external = externalSourceFromJSON(std::move(*external), memberPath(path, "external"));
  }
  return artefact;
}

}  // namespace lh

namespace {

std::size_t hashText(const std::string& text) { return std::hash<std::string>{}(text); }

std::size_t hashOptional(const std::optional<std::string>& text) {
  // Starts at 0 for no text and 1 for a present one, since equality tells a missing title from an
  // empty one.
  std::size_t seed = text.has_value();
  if (text) lh::hashCombine(seed, hashText(*text));
  return seed;
}

}  // namespace

std::size_t std::hash<lh::ExternalSource>::operator()(
    const lh::ExternalSource& source) const noexcept {
  std::size_t seed = hashText(source.url);
  lh::hashCombine(seed, hashText(source.shaSource));
  lh::hashCombine(seed, hashOptional(source.licence));
  lh::hashCombine(seed, hashOptional(source.attribution));
  return seed;
}

// Covers the same members as the defaulted ==, in a fixed order. A member that == ignored must not
// be mixed in here, or equal artefacts could hash differently.
std::size_t std::hash<lh::Artefact>::operator()(const lh::Artefact& artefact) const noexcept {
  std::size_t seed = hashText(artefact.id);
  lh::hashCombine(seed, static_cast<std::size_t>(artefact.kind));
  lh::hashCombine(seed, hashText(artefact.path));
  lh::hashCombine(seed, std::hash<std::int64_t>{}(artefact.sizeBytes));
  lh::hashCombine(seed, hashText(artefact.sha256));
  lh::hashCombine(seed, hashText(artefact.minAppVersion));
  for (const auto& id : artefact.replaces) lh::hashCombine(seed, hashText(id));
  // The count marks where the list ends, setting the ids apart from the fields mixed in after
  // them.
  lh::hashCombine(seed, artefact.replaces.size());
  lh::hashCombine(seed, hashOptional(artefact.title));
  lh::hashCombine(seed, hashOptional(artefact.summary));
  lh::hashCombine(seed, hashOptional(artefact.tier));
  lh::hashCombine(seed, artefact.external.has_value());
  if (artefact.external) {
    lh::hashCombine(seed, std::hash<lh::ExternalSource>{}(*artefact.external));
  }
  return seed;
}
