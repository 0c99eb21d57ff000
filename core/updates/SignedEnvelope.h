#pragma once
// The signed JSON envelope in which a catalogue travels: the payload's bytes in Base64 beside an
// Ed25519 signature over those bytes (not over the Base64 text) and the id of the signing key.
//
// Wire form, one JSON object with string values:
//   {"format": "larkspurhold-manifest/1", "keyId": "content-2026-10",
//    "payload": "<Base64 of the bytes>", "signature": "<Base64 of the 64-byte signature>"}
// "format", "payload" and "signature" are required; "keyId" may be missing or null; other keys
// are ignored.
//
// A caller first detects, then verifies what was detected as an envelope; what is plain is the
// caller's to accept or refuse. Nothing here knows about catalogues: the expected format and the
// keyring are the caller's. Every operation is a pure function of its inputs and safe from any
// thread; a failed verification changes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/storage/Bytes.h"
#include "core/storage/Error.h"
#include "core/updates/Keyring.h"

namespace lh {

// Why an envelope could not be verified. what() is `description()`.
class SignatureFailure : public Error {
 public:
  enum class Case {
    wrongFormat,
    untrustedKey,
    malformedEnvelope,
    badBase64,
    noKeyId,
    badSignature
  };

  static SignatureFailure wrongFormat(std::string found, std::string expected);
  static SignatureFailure untrustedKey(std::string keyId);
  static SignatureFailure malformedEnvelope();
  static SignatureFailure badBase64();
  static SignatureFailure noKeyId();
  static SignatureFailure badSignature();

  Case failureCase() const { return case_; }
  // wrongFormat: the envelope's format as written, and the one the caller asked for.
  const std::string& found() const { return found_; }
  const std::string& expected() const { return expected_; }
  // untrustedKey: the key id the keyring lacks.
  const std::string& keyId() const { return found_; }

  // One line in lower case without a final full stop, for the caller's own sentence:
  //   wrongFormat        "unsupported format '<found>'" (the expected format is not shown)
  //   untrustedKey       "signed with key '<id>', which this build does not trust"
  //   malformedEnvelope  "the signed envelope is malformed"
  //   badBase64          "payload or signature is not valid base64"
  //   noKeyId            "no key id"
  //   badSignature       "signature does not match: the file was altered or signed with a
  //                       different key"
  std::string description() const { return what(); }

  bool operator==(const SignatureFailure& other) const {
    return case_ == other.case_ && found_ == other.found_ && expected_ == other.expected_;
  }

 private:
  SignatureFailure(Case failureCase, std::string found, std::string expected);

  Case case_;
  std::string found_;
  std::string expected_;
};

struct SignedEnvelope {
  std::string format{};
  std::optional<std::string> keyId{};
  std::string payload{};    // standard Base64 of the signed bytes
  std::string signature{};  // standard Base64 of the Ed25519 signature

  // What a body turned out to be: an envelope, or plain bytes carried unchanged.
  struct Detected;

  // The payload of a verified envelope and the id of the key that verified it.
  struct Verified {
    Bytes payload;
    std::string keyId;
    bool operator==(const Verified&) const = default;
  };

  // Tells an envelope from a plain document:
  // 1. bytes that are not JSON with an object or an array at the top level (a bare string,
  //    number or literal counts as not JSON) are plain;
  // 2. an object with a "signature" or a "format" key (whatever its value) must read as an
  //    envelope by the rules above, else SignatureFailure::malformedEnvelope is thrown;
  // 3. anything else (an array, an object with neither key) is plain.
  // Throws nothing but malformedEnvelope.
  static Detected detect(const Bytes& bytes);

  // Checks, in this order, the first failure deciding: the format equals `expectedFormat`
  // exactly (wrongFormat); a key id is present, empty counts (noKeyId); the keyring holds that
  // key (untrustedKey); payload and signature are strict Base64 (badBase64); the signature is a
  // valid Ed25519 signature of that key over the decoded payload (badSignature).
  Verified verify(std::string_view expectedFormat, const Keyring& keyring) const;

  // The wire form as compact JSON; "keyId" is left out when absent.
  std::string encoded() const;

  bool operator==(const SignedEnvelope&) const = default;
};

// Defined out of line: it holds a whole SignedEnvelope.
struct SignedEnvelope::Detected {
  std::variant<SignedEnvelope, Bytes> value;

  static Detected envelope(SignedEnvelope envelope) { return {std::move(envelope)}; }
  static Detected plain(Bytes bytes) { return {std::move(bytes)}; }
  const SignedEnvelope* envelope() const { return std::get_if<SignedEnvelope>(&value); }
  const Bytes* plain() const { return std::get_if<Bytes>(&value); }

  bool operator==(const Detected&) const = default;
};

namespace Ed25519 {
// Whether `signature` is a valid Ed25519 signature (RFC 8032, pure, no pre-hash) of `key` over
// `message`. A signature that is not 64 bytes is never valid.
bool isValidSignature(const Keyring::PublicKey& key, const Bytes& message, const Bytes& signature);
}  // namespace Ed25519

}  // namespace lh
