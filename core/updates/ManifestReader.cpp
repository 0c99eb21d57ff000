#include "core/updates/ManifestReader.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/storage/JSONCoding.h"

namespace lh::ManifestReader {

namespace {

using json = nlohmann::json;

// Which record's keys are being read.
enum class Place { top, artefacts, artefact, replaces, external, done };

// Each key of a record is a bit; a key seen twice makes the reading give up.
constexpr unsigned version = 1, publishedAt = 2, catalogueVersion = 4, artefacts = 8;
constexpr unsigned id = 1, kind = 2, path = 4, sizeBytes = 8, sha256 = 16, minAppVersion = 32,
                   replaces = 64, title = 128, summary = 256, tier = 512, external = 1024;
constexpr unsigned url = 1, shaSource = 2, licence = 4, attribution = 8;

constexpr unsigned requiredTop = version | publishedAt | catalogueVersion | artefacts;
constexpr unsigned requiredArtefact = id | kind | path | sizeBytes | sha256 | minAppVersion;
constexpr unsigned requiredExternal = url | shaSource;

// The SAX handler: every callback returns false to give up.
class Reader {
 public:
  Manifest manifest;

  bool finished() const { return place_ == Place::done; }

  bool null() {
    if (skipping()) return skipScalar();
    // Null stands for an absent optional value; nothing to store.
    if (place_ == Place::artefact) {
      return current_ == title || current_ == summary || current_ == tier || current_ == replaces ||
             current_ == external;
    }
    if (place_ == Place::external) return current_ == licence || current_ == attribution;
    return false;
  }
  bool boolean(bool) { return skipping() && skipScalar(); }
  bool number_integer(json::number_integer_t value) {
    if (skipping()) return skipScalar();
    if (place_ != Place::artefact || current_ != sizeBytes) return false;
    artefact_.sizeBytes = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (skipping()) return skipScalar();
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (place_ != Place::artefact || current_ != sizeBytes || value > largest) return false;
    artefact_.sizeBytes = static_cast<std::int64_t>(value);
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    return skipping() && skipScalar();
  }
  bool binary(json::binary_t&) { return false; }

  bool string(json::string_t& value) {
    if (skipping()) return skipScalar();
    switch (place_) {
      case Place::top:
        return storeTop(std::move(value));
      case Place::artefact:
        return storeArtefact(std::move(value));
      case Place::replaces:
        artefact_.replaces.push_back(std::move(value));
        return true;
      case Place::external:
        return storeExternal(std::move(value));
      default:
        return false;
    }
  }

  bool key(json::string_t& name) {
    if (skipDepth_ > 0) return true;
    unsigned bit = 0;
    unsigned* seen = nullptr;
    if (place_ == Place::top) {
      bit = name == "version"            ? version
            : name == "publishedAt"      ? publishedAt
            : name == "catalogueVersion" ? catalogueVersion
            : name == "artefacts"        ? artefacts
                                         : 0U;
      seen = &seenTop_;
    } else if (place_ == Place::artefact) {
      bit = artefactKey(name);
      seen = &seenArtefact_;
    } else if (place_ == Place::external) {
      bit = name == "url"           ? url
            : name == "shaSource"   ? shaSource
            : name == "licence"     ? licence
            : name == "attribution" ? attribution
                                    : 0U;
      seen = &seenExternal_;
    } else {
      return false;
    }
    current_ = bit;
    // An unknown key's value is passed over, whatever it holds; a repeated key gives up.
    if (bit == 0) {
      skipPending_ = true;
      return true;
    }
    if (*seen & bit) return false;
    *seen |= bit;
    return true;
  }

  bool start_object(std::size_t) {
    if (skipping()) return enterSkipped();
    if (place_ == Place::top && !started_) {
      started_ = true;
      return true;
    }
    if (place_ == Place::artefacts) {
      artefact_ = Artefact{};
      kind_.reset();
      seenArtefact_ = 0;
      place_ = Place::artefact;
      return true;
    }
    if (place_ == Place::artefact && current_ == external) {
      artefact_.external = ExternalSource{};
      seenExternal_ = 0;
      place_ = Place::external;
      return true;
    }
    return false;
  }

  bool end_object() {
    if (skipDepth_ > 0) return leaveSkipped();
    switch (place_) {
      case Place::top:
        if ((seenTop_ & requiredTop) != requiredTop || !date_) return false;
        manifest.publishedAt = *date_;
        place_ = Place::done;
        return true;
      case Place::artefact:
        if ((seenArtefact_ & requiredArtefact) != requiredArtefact || !kind_) return false;
        artefact_.kind = *kind_;
        manifest.artefacts.push_back(std::move(artefact_));
        place_ = Place::artefacts;
        return true;
      case Place::external:
        if ((seenExternal_ & requiredExternal) != requiredExternal) return false;
        place_ = Place::artefact;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    if (skipping()) return enterSkipped();
    if (place_ == Place::top && current_ == artefacts) {
      place_ = Place::artefacts;
      return true;
    }
    if (place_ == Place::artefact && current_ == replaces) {
      place_ = Place::replaces;
      return true;
    }
    return false;
  }

  bool end_array() {
    if (skipDepth_ > 0) return leaveSkipped();
    if (place_ == Place::artefacts) {
      place_ = Place::top;
      return true;
    }
    if (place_ == Place::replaces) {
      place_ = Place::artefact;
      return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  static unsigned artefactKey(const std::string& name) {
    if (name == "id") return id;
    if (name == "kind") return kind;
    if (name == "path") return path;
    if (name == "sizeBytes") return sizeBytes;
    if (name == "sha256") return sha256;
    if (name == "minAppVersion") return minAppVersion;
    if (name == "replaces") return replaces;
    if (name == "title") return title;
    if (name == "summary") return summary;
    if (name == "tier") return tier;
    if (name == "external") return external;
    return 0U;
  }

  bool storeTop(std::string value) {
    switch (current_) {
      case version:
        manifest.version = std::move(value);
        return true;
      case catalogueVersion:
        manifest.catalogueVersion = std::move(value);
        return true;
      case publishedAt:
        date_ = parseISO8601(value);
        return date_.has_value();
      default:
        return false;
    }
  }

  bool storeArtefact(std::string value) {
    switch (current_) {
      case id:
        artefact_.id = std::move(value);
        return true;
      case kind:
        kind_ = parseArtefactKind(value);
        return kind_.has_value();
      case path:
        artefact_.path = std::move(value);
        return true;
      case sha256:
        artefact_.sha256 = std::move(value);
        return true;
      case minAppVersion:
        artefact_.minAppVersion = std::move(value);
        return true;
      case title:
        artefact_.title = std::move(value);
        return true;
      case summary:
        artefact_.summary = std::move(value);
        return true;
      case tier:
        artefact_.tier = std::move(value);
        return true;
      default:
        return false;
    }
  }

  bool storeExternal(std::string value) {
    switch (current_) {
      case url:
        artefact_.external->url = std::move(value);
        return true;
      case shaSource:
        artefact_.external->shaSource = std::move(value);
        return true;
      case licence:
        artefact_.external->licence = std::move(value);
        return true;
      case attribution:
        artefact_.external->attribution = std::move(value);
        return true;
      default:
        return false;
    }
  }

  // Passing over the value of an unknown key.
  bool skipping() const { return skipPending_ || skipDepth_ > 0; }
  bool skipScalar() {
    if (skipDepth_ == 0) skipPending_ = false;
    return true;
  }
  bool enterSkipped() {
    skipPending_ = false;
    ++skipDepth_;
    return true;
  }
  bool leaveSkipped() {
    --skipDepth_;
    return true;
  }

  Place place_ = Place::top;
  bool started_ = false;
  unsigned current_ = 0;
  unsigned seenTop_ = 0, seenArtefact_ = 0, seenExternal_ = 0;
  bool skipPending_ = false;
  int skipDepth_ = 0;
  Artefact artefact_;
  std::optional<ArtefactKind> kind_;
  std::optional<Instant> date_;
};

}  // namespace

Manifest read(std::string_view text) {
  nlohmann::json json = JSONCoding::parse(text);
  using namespace JSONCoding;
  requireObject(json, "");
  const std::string published = string(json, "publishedAt", "");
  // Reads RFC 3339 with or without a fraction of a second; a date without "T" or zone fails.
  const auto publishedAt = parseISO8601(published);
  if (!publishedAt) {
    throw DecodingError("Invalid ISO-8601 date: " + published, "publishedAt");
  }
  Manifest manifest{
      .version = string(json, "version", ""),
      .publishedAt = *publishedAt,
      .catalogueVersion = string(json, "catalogueVersion", ""),
  };
  member(json, "artefacts", "");
  nlohmann::json& artefacts = json["artefacts"];
  requireArray(artefacts, "artefacts");
  manifest.artefacts.reserve(artefacts.size());
  for (std::size_t i = 0; i < artefacts.size(); ++i) {
    // The coding path is spelled out only when there is an error to name it in.
    try {
      manifest.artefacts.push_back(artefactFromJSON(std::move(artefacts[i]), ""));
    } catch (const DecodingError& error) {
      const std::string element = elementPath("artefacts", i);
      throw DecodingError(error.what(), error.codingPath().empty()
                                            ? element
                                            : memberPath(element, error.codingPath()));
    }
  }
  return manifest;
}

std::optional<Manifest> readPlain(std::string_view text) {
  Reader reader;
  const bool read = json::sax_parse(text, &reader);
  if (!read || !reader.finished()) return std::nullopt;
  return std::move(reader.manifest);
}

}  // namespace lh::ManifestReader
