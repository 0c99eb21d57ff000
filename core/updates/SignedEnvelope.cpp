#include "core/updates/SignedEnvelope.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/storage/JSONCoding.h"
#include "core/updates/Base64.h"

namespace lh {

namespace {

std::string failureText(SignatureFailure::Case failureCase, const std::string& found) {
  using Case = SignatureFailure::Case;
  switch (failureCase) {
    case Case::wrongFormat:
      return "unsupported format '" + found + "'";
    case Case::untrustedKey:
      return "signed with key '" + found + "', which this build does not trust";
    case Case::malformedEnvelope:
      return "the signed envelope is malformed";
    case Case::badBase64:
      return "payload or signature is not valid base64";
    case Case::noKeyId:
      return "no key id";
    case Case::badSignature:
      return "signature does not match: the file was altered or signed with a different key";
  }
  return "";
}

}  // namespace

SignatureFailure::SignatureFailure(Case failureCase, std::string found, std::string expected)
    : Error(failureText(failureCase, found)),
      case_(failureCase),
      found_(std::move(found)),
      expected_(std::move(expected)) {}

SignatureFailure SignatureFailure::wrongFormat(std::string found, std::string expected) {
  return SignatureFailure(Case::wrongFormat, std::move(found), std::move(expected));
}
SignatureFailure SignatureFailure::untrustedKey(std::string keyId) {
  return SignatureFailure(Case::untrustedKey, std::move(keyId), {});
}
SignatureFailure SignatureFailure::malformedEnvelope() {
  return SignatureFailure(Case::malformedEnvelope, {}, {});
}
SignatureFailure SignatureFailure::badBase64() { return SignatureFailure(Case::badBase64, {}, {}); }
SignatureFailure SignatureFailure::noKeyId() { return SignatureFailure(Case::noKeyId, {}, {}); }
SignatureFailure SignatureFailure::badSignature() {
  return SignatureFailure(Case::badSignature, {}, {});
}

namespace {

SignedEnvelope envelopeFromJSON(const nlohmann::json& object) {
  try {
    return SignedEnvelope{
        .format = JSONCoding::string(object, "format", ""),
        .keyId = JSONCoding::optionalString(object, "keyId", ""),
        .payload = JSONCoding::string(object, "payload", ""),
        .signature = JSONCoding::string(object, "signature", ""),
    };
  } catch (const DecodingError&) {
    throw SignatureFailure::malformedEnvelope();
  }
}

}  // namespace

SignedEnvelope::Detected SignedEnvelope::detect(const Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // nlohmann reads a bare string, number or literal as a document; a catalogue never is one.
  if (json.is_discarded() || !json.is_structured()) return Detected::plain(bytes);
  if (json.is_object() && (json.contains("signature") || json.contains("format"))) {
    return Detected::envelope(envelopeFromJSON(json));
  }
  return Detected::plain(bytes);
}

SignedEnvelope::Verified SignedEnvelope::verify(std::string_view expectedFormat,
                                                const Keyring& keyring) const {
  if (format != expectedFormat) {
    throw SignatureFailure::wrongFormat(format, std::string(expectedFormat));
  }
  if (!keyId) throw SignatureFailure::noKeyId();
  const Keyring::PublicKey* key = keyring.key(*keyId);
  if (!key) throw SignatureFailure::untrustedKey(*keyId);
  auto payloadBytes = Base64::decode(payload);
  if (!payloadBytes) throw SignatureFailure::badBase64();
  const auto signatureBytes = Base64::decode(signature);
  if (!signatureBytes) throw SignatureFailure::badBase64();
  if (!Ed25519::isValidSignature(*key, *payloadBytes, *signatureBytes)) {
    throw SignatureFailure::badSignature();
  }
  return Verified{.payload = std::move(*payloadBytes), .keyId = *keyId};
}

std::string SignedEnvelope::encoded() const {
  nlohmann::json object = {{"format", format}, {"payload", payload}, {"signature", signature}};
  if (keyId) object["keyId"] = *keyId;
  return JSONCoding::dumpCompact(object);
}

namespace Ed25519 {

namespace {
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
}  // namespace

bool isValidSignature(const Keyring::PublicKey& key, const Bytes& message, const Bytes& signature) {
  constexpr std::size_t signatureLength = 64;
  if (signature.size() != signatureLength) return false;
  const std::unique_ptr<EVP_PKEY, KeyDeleter> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!publicKey || !context) return false;
  // Ed25519 hashes the message itself: no digest is named, and it verifies in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace Ed25519

}  // namespace lh
