/*
 * Tells a signed envelope from plain bytes and releases an envelope's payload only once its
 * Ed25519 signature holds. SignedEnvelope::detect tries the fast reader, detectFlat, and falls
 * back to nlohmann; both routes end in a plain result, an envelope or a thrown malformedEnvelope.
 * The envelope keeps payload and signature in base64 until verify has found the key in the
 * caller's Keyring and decodes them. isValidSignature answers false on failure, which verify turns
 * into a SignatureFailure.
 */
#include "core/updates/SignedEnvelope.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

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

// The base is initialised before the members, so failureText reads found before found_ takes its
// contents by move.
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

// A DecodingError from one of these reads becomes malformedEnvelope, the same error detectFlat
// throws, so a caller need not know which route read the text.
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

namespace {

// The usual envelope is one flat object whose keys and values are plain ASCII strings, the
// payload among them megabytes long. The general JSON parser reads such a string one character
// at a time; this reads it at memory speed. It answers only for text that the general parser
// would read as exactly these members (no escapes, no other value types, nothing after the
// object) and gives nothing for anything else, which then goes to the general parser.
using FlatMember = std::pair<std::string_view, std::optional<std::string_view>>;

bool isJSONWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipWhiteSpace(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && isJSONWhiteSpace(text[pos])) ++pos;
}

// On success pos stands just past the closing quote. On failure it may already have moved, so the
// caller has to give up the whole parse. The view returned points into text and must not outlive
// it.
std::optional<std::string_view> plainASCIIString(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  const std::size_t start = ++pos;
  const std::size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  for (std::size_t i = start; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
  }
  pos = end + 1;
  return text.substr(start, end - start);
}

std::optional<std::vector<FlatMember>> flatASCIIObject(std::string_view text) {
  std::size_t pos = 0;
  skipWhiteSpace(text, pos);
  if (pos >= text.size() || text[pos++] != '{') return std::nullopt;
  std::vector<FlatMember> members;
  skipWhiteSpace(text, pos);
  // The empty object is handled apart because the loop demands a key after "{" and after a comma,
  // which is what turns {"a":"b",} away.
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      skipWhiteSpace(text, pos);
      const auto key = plainASCIIString(text, pos);
      if (!key) return std::nullopt;
      skipWhiteSpace(text, pos);
      if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
      skipWhiteSpace(text, pos);
      // Near the end substr gives a shorter piece, so a cut-off "nul" does not match. The text
      // nullx passes here but is refused below, where x is neither "}" nor ",".
      if (text.substr(pos, 4) == "null") {
        pos += 4;
        members.emplace_back(*key, std::nullopt);
      } else {
        const auto value = plainASCIIString(text, pos);
        if (!value) return std::nullopt;
        members.emplace_back(*key, *value);
      }
      skipWhiteSpace(text, pos);
      if (pos >= text.size()) return std::nullopt;
      const char next = text[pos++];
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
  }
  skipWhiteSpace(text, pos);
  if (pos != text.size()) return std::nullopt;
  return members;
}

// A member as the general parser would leave it: the last of equal keys wins.
const FlatMember* lastMember(const std::vector<FlatMember>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &*it;
  }
  return nullptr;
}

// An empty optional means only that this reader cannot judge the text, and detect goes on to the
// general parser. A throw is final: {"format":"a"} is read here but lacks payload and signature,
// so it is malformed, not plain.
std::optional<SignedEnvelope::Detected> detectFlat(const Bytes& bytes, std::string_view text) {
  const auto members = flatASCIIObject(text);
  if (!members) return std::nullopt;
  const FlatMember* format = lastMember(*members, "format");
  const FlatMember* keyId = lastMember(*members, "keyId");
  const FlatMember* payload = lastMember(*members, "payload");
  const FlatMember* signature = lastMember(*members, "signature");
  // These pointers are null only when the key is absent, so {"format":null} still counts as an
  // envelope and then fails in required.
  if (!format && !signature) return SignedEnvelope::Detected::plain(bytes);
  auto required = [](const FlatMember* member) {
    if (!member || !member->second) throw SignatureFailure::malformedEnvelope();
    return std::string(*member->second);
  };
  SignedEnvelope envelope{
      .format = required(format), .payload = required(payload), .signature = required(signature)};
  // A missing keyId and a null one both leave the field unset; verify, not detection, reports that
  // as noKeyId.
  if (keyId && keyId->second) envelope.keyId = std::string(*keyId->second);
  return SignedEnvelope::Detected::envelope(std::move(envelope));
}

}  // namespace

SignedEnvelope::Detected SignedEnvelope::detect(const Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto flat = detectFlat(bytes, text)) return std::move(*flat);
  // The last argument turns parse exceptions off: broken text comes back as a discarded value and
  // ends as plain bytes.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // nlohmann reads a bare string, number or literal as a document; a catalogue never is one.
  if (json.is_discarded() || !json.is_structured()) return Detected::plain(bytes);
  // Either key is enough, so an envelope that lost one of the two is reported as malformed instead
  // of passing for a plain catalogue.
  if (json.is_object() && (json.contains("signature") || json.contains("format"))) {
    return Detected::envelope(envelopeFromJSON(json));
  }
  return Detected::plain(bytes);
}

// The first failing check decides the error. Decoding comes after the key lookup, so a long
// payload is not decoded for an unknown key.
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
  // The signature covers the decoded bytes, not the base64 text, and these same bytes are then
  // moved into the result.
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
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors, so a plain truth test would accept an error as a valid signature.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace Ed25519

}  // namespace lh
