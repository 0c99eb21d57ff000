// Feeds arbitrary bytes as the body of "manifest.json": envelope detection (held to what the
// general JSON parser makes of the bytes), envelope verification against a fixed keyring,
// manifest decoding and the whole trust decision from both kinds of source. Nothing may crash,
// and the only errors allowed out are the documented ones: SignatureFailure from the envelope,
// UserFacingError from decoding and the verifier. The quick manifest reading must agree with
// the general one wherever it answers, and a manifest that decodes must survive being written
// and read again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/JSONCoding.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/ManifestReader.h"
#include "core/updates/ManifestVerifier.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The public key that checks the signed catalogue in this target's starting corpus. It was
// made for that one signature and its private half was thrown away, so it signs nothing new.
const lh::Keyring& keyring() {
  static const lh::Keyring ring(std::map<std::string, std::string>{
      {"fuzz-key", "jha9iZtFKnnIxoX05XIdMdTH9e9HMsKgp44hPK4tVsQ="}});
  return ring;
}

// Envelope detection as the general JSON parser sees it, to hold the quick reading of the usual
// envelope to: nothing, for what is plain; the envelope; or a malformed envelope (thrown).
std::optional<lh::SignedEnvelope> referenceDetection(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (!json.contains("signature") && !json.contains("format")) return std::nullopt;
  try {
    return lh::SignedEnvelope{
        .format = lh::JSONCoding::string(json, "format", ""),
        .keyId = lh::JSONCoding::optionalString(json, "keyId", ""),
        .payload = lh::JSONCoding::string(json, "payload", ""),
        .signature = lh::JSONCoding::string(json, "signature", ""),
    };
  } catch (const lh::DecodingError&) {
    throw lh::SignatureFailure::malformedEnvelope();
  }
}

void checkDetection(const lh::Bytes& body, std::string_view text) {
  std::optional<lh::SignedEnvelope> expected;
  bool expectMalformed = false;
  try {
    expected = referenceDetection(text);
  } catch (const lh::SignatureFailure&) {
    expectMalformed = true;
  }
  try {
    const auto detected = lh::SignedEnvelope::detect(body);
    require(!expectMalformed, "a malformed envelope is refused");
    if (expected) {
      require(detected.envelope() && *detected.envelope() == *expected, "the same envelope");
    } else {
      require(detected.plain() && *detected.plain() == body, "plain bytes unchanged");
    }
  } catch (const lh::SignatureFailure& failure) {
    require(expectMalformed && failure == lh::SignatureFailure::malformedEnvelope(),
            "only a malformed envelope is refused");
  }
}

template <typename Step>
void allowOnly(Step step) {
  try {
    step();
  } catch (const lh::SignatureFailure&) {
  } catch (const lh::UserFacingError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected error: %s\n", error.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lh::Bytes body(data, data + size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkDetection(body, text);
  allowOnly([&] {
    const auto detected = lh::SignedEnvelope::detect(body);
    if (const auto* plain = detected.plain()) require(*plain == body, "plain bytes unchanged");
    if (const auto* envelope = detected.envelope()) {
      const auto verified = envelope->verify(lh::ManifestEnvelope::format, keyring());
      require(verified.keyId == "fuzz-key", "only the keyring's key verifies");
    }
  });
  if (const auto quick = lh::ManifestReader::readPlain(text)) {
    try {
      require(lh::ManifestReader::read(text) == *quick, "both readings agree");
    } catch (const lh::DecodingError&) {
      require(false, "what the quick reading reads, the general one reads too");
    }
  }
  allowOnly([&] {
    const lh::Manifest manifest = lh::Manifest::decode(body);
    const lh::Manifest reread = lh::Manifest::decode(lh::bytesOf(lh::toJSON(manifest).dump()));
    require(reread.artefacts == manifest.artefacts, "a decoded manifest reads back as written");
  });
  allowOnly([&] {
    lh::ManifestVerifier::verify(body, lh::UpdateSource::larkspurhold(), keyring(), std::nullopt);
  });
  allowOnly([&] {
    lh::ManifestVerifier::verify(body, lh::UpdateSource::selfHosted("http://127.0.0.1:8788/"),
                                 keyring(), std::nullopt);
  });
  return 0;
}
