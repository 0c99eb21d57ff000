// The envelope is the only thing between a network answer and the library's trust, so every
// check of it must refuse exactly what it should and in the stated order.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/storage/UserFacingError.h"
#include "core/updates/Base64.h"
#include "core/updates/Keyring.h"
#include "core/updates/SignedEnvelope.h"
#include "tests/core/updates/TestSigningKey.h"

namespace lh {
namespace {

using test::TestSigningKey;

// Tests the path a fetched body takes from raw bytes to a trusted payload: detect sorts it into
// plain bytes or an envelope, and verify then checks the envelope against a keyring, throwing a
// SignatureFailure that says which check refused it. Strict Base64 decoding and keyring
// construction are tested on their own because verify depends on both. Signing keys are made
// afresh inside the tests, so expected values are computed from those keys rather than stored as
// fixed signatures.
TEST(Base64, DecodesOnlyStrictStandardText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Stray bits are the subtle case. "QQ==" carries 010000 010000: eight bits make 'A' and the four
  // left over are zero. "QR==" ends in 010001, so 0001 is left over; accepting it would give one
  // byte string two spellings.
  const std::vector<Case> cases = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD\n", std::nullopt},    // trailing line break
      {" QUJD", std::nullopt},     // leading blank
      {"QU\nJD", std::nullopt},    // line break inside
      {"QUJD====", std::nullopt},  // padding beyond the data
      {"QQ=", std::nullopt},       // length not a multiple of four
      {"Q===", std::nullopt},
      {"=QQ=", std::nullopt},
      {"QR==", std::nullopt},  // stray bits after the last byte
      {"QUI-", std::nullopt},  // URL-safe alphabet
      {"QUJ_", std::nullopt},
      {"QQ==QUJD", std::nullopt},  // padding in the middle
  };
  for (const auto& [text, bytes] : cases) {
    const auto decoded = Base64::decode(text);
    if (bytes) {
      ASSERT_TRUE(decoded) << text;
      EXPECT_EQ(stringOf(*decoded), *bytes) << text;
    } else {
      EXPECT_FALSE(decoded) << text;
    }
  }
  // Lengths 0 to 7 meet each remainder modulo three, so encoding with no, one and two padding
  // characters is read back. From i = 3 the sum passes 255 and the cast wraps it, 0xF0 + 21
  // becoming 0x05, which mixes high and low bytes.
  for (std::size_t length = 0; length < 8; ++length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes) << length;
  }
}

TEST(SignedEnvelope, DetectsEnvelopesAndPassesEverythingElseThroughUnchanged) {
  // Text that does not parse, JSON that is not an object, and objects with neither a format nor a
  // signature all count as plain. The cut-off input shows that merely containing the word format
  // is not enough.
  const std::vector<std::string> plainInputs = {
      "not json at all",    "",   "[1, 2]", "{}",   R"({"version": "1", "artefacts": []})",
      R"("a bare string")", "42", "true",   "null", "{\"format\": ",  // cut off: not JSON
  };
  for (const auto& text : plainInputs) {
    EXPECT_EQ(SignedEnvelope::detect(bytesOf(text)), SignedEnvelope::Detected::plain(bytesOf(text)))
        << text;
  }

  // A null keyId reads the same as an absent one, and the unknown member x is dropped, so the
  // expected envelope sets neither.
  const auto detected = SignedEnvelope::detect(bytesOf(
      R"({"format": "f/1", "keyId": null, "payload": "QQ==", "signature": "Qg==", "x": 1})"));
  EXPECT_EQ(detected, SignedEnvelope::Detected::envelope(
                          {.format = "f/1", .payload = "QQ==", .signature = "Qg=="}));

  // A format or a signature alone already marks the object as an envelope, so what is missing or
  // of the wrong type must throw rather than fall back to plain. Otherwise a damaged envelope
  // would pass as an unsigned answer.
  const std::vector<std::string> malformed = {
      R"({"format": "larkspurhold-manifest/1"})",
      R"({"signature": "Qg=="})",
      R"({"format": "f", "keyId": 7, "payload": "QQ==", "signature": "Qg=="})",
      R"({"format": "f", "payload": null, "signature": "Qg=="})",
      R"({"format": 1, "payload": "QQ==", "signature": "Qg=="})",
  };
  for (const auto& text : malformed) {
    try {
      SignedEnvelope::detect(bytesOf(text));
      ADD_FAILURE() << "detected " << text;
    } catch (const SignatureFailure& failure) {
      EXPECT_EQ(failure, SignatureFailure::malformedEnvelope()) << text;
    }
  }
}

TEST(SignedEnvelope, WritesTheWireFormAndReadsItBack) {
  const SignedEnvelope envelope{
      .format = "f/1", .keyId = "k", .payload = "QQ==", .signature = "Qg=="};
  EXPECT_EQ(SignedEnvelope::detect(bytesOf(envelope.encoded())),
            SignedEnvelope::Detected::envelope(envelope));
  SignedEnvelope withoutKey = envelope;
  withoutKey.keyId.reset();
  // The member must be left out altogether; writing it as null would still put the name in the
  // text.
  EXPECT_EQ(withoutKey.encoded().find("keyId"), std::string::npos);
}

TEST(SignedEnvelope, VerifiesAGoodSignatureAndRefusesEachFaultInOrder) {
  const TestSigningKey keyA;
  const TestSigningKey keyB;
  // Key B stays out of the ring, so its signature can be offered under key A's id below.
  const Keyring keyring({{"key-a", keyA.publicKeyBase64()}});
  const Bytes payload = bytesOf(R"({"catalogue": "the real one"})");
  const SignedEnvelope good = keyA.envelope(payload, "key-a");

  const auto verified = good.verify("larkspurhold-manifest/1", keyring);
  EXPECT_EQ(verified.payload, payload);
  EXPECT_EQ(verified.keyId, "key-a");

  struct Case {
    std::string name;
    SignedEnvelope envelope;
    SignatureFailure expected;
  };
  // Each call alters a fresh copy of the good envelope, so faults do not build up from one case to
  // the next.
  auto with = [&](auto change) {
    SignedEnvelope envelope = good;
    change(envelope);
    return envelope;
  };
  // Index 5 is the second 'a' of "catalogue", and flipping its lowest bit turns 0x61 into 0x60.
  // The payload keeps its length and is still valid JSON, so only the signature check can notice.
  Bytes flipped = payload;
  flipped[5] ^= 0x01;
  // The signature covers the payload alone, so key B can sign under A's id, and it is the key
  // filed under that id that exposes it. The short signature "QUJD" is valid Base64 for three
  // bytes, which makes it a bad signature and not bad Base64.
  const std::vector<Case> cases = {
      {"format in other letter case", with([](auto& e) { e.format = "Larkspurhold-Manifest/1"; }),
       SignatureFailure::wrongFormat("Larkspurhold-Manifest/1", "larkspurhold-manifest/1")},
      {"no key id, valid signature", with([](auto& e) { e.keyId.reset(); }),
       SignatureFailure::noKeyId()},
      {"empty key id counts as present", with([](auto& e) { e.keyId = ""; }),
       SignatureFailure::untrustedKey("")},
      {"unknown key is looked up before the base64", with([](auto& e) {
         // Two faults at once fix the order: the unknown key must be reported, although the
         // payload would not decode either.
         e.keyId = "key-retired";
         e.payload = "not base64";
       }),
       SignatureFailure::untrustedKey("key-retired")},
      {"line break in the payload", with([](auto& e) { e.payload.insert(4, "\n"); }),
       SignatureFailure::badBase64()},
      {"signature not base64", with([](auto& e) { e.signature += " "; }),
       SignatureFailure::badBase64()},
      {"one payload byte flipped", with([&](auto& e) { e.payload = Base64::encode(flipped); }),
       SignatureFailure::badSignature()},
      {"another valid payload swapped in",
       with([&](auto& e) { e.payload = keyA.envelope(bytesOf("{}"), "key-a").payload; }),
       SignatureFailure::badSignature()},
      {"signed by key B under A's id", keyB.envelope(payload, "key-a"),
       SignatureFailure::badSignature()},
      {"short signature", with([](auto& e) { e.signature = "QUJD"; }),
       SignatureFailure::badSignature()},
  };
  for (const auto& [name, envelope, expected] : cases) {
    // Kept to show after the catch that a refused verify left the envelope as it was.
    const SignedEnvelope before = envelope;
    try {
      envelope.verify("larkspurhold-manifest/1", keyring);
      ADD_FAILURE() << name << ": verified";
    } catch (const SignatureFailure& failure) {
      EXPECT_EQ(failure, expected) << name << ": " << failure.description();
    }
    EXPECT_EQ(envelope, before) << name;
  }

  // With no keys at all, even a good envelope is refused as signed by an unknown key; an empty
  // ring does not switch checking off.
  try {
    good.verify("larkspurhold-manifest/1", Keyring());
    ADD_FAILURE() << "an empty keyring verified";
  } catch (const SignatureFailure& failure) {
    EXPECT_EQ(failure, SignatureFailure::untrustedKey("key-a"));
  }
}

TEST(SignedEnvelope, FailureTextsFitInsideASentence) {
  // The texts start without a capital and end without a full stop so that a caller can embed them.
  // For a wrong format the text quotes the one found, which is the first argument, and not the one
  // expected.
  const std::vector<std::pair<SignatureFailure, std::string>> cases = {
      {SignatureFailure::wrongFormat("Larkspurhold-Manifest/1", "larkspurhold-manifest/1"),
       "unsupported format 'Larkspurhold-Manifest/1'"},
      {SignatureFailure::untrustedKey("k-9"),
       "signed with key 'k-9', which this build does not trust"},
      {SignatureFailure::malformedEnvelope(), "the signed envelope is malformed"},
      {SignatureFailure::badBase64(), "payload or signature is not valid base64"},
      {SignatureFailure::noKeyId(), "no key id"},
      {SignatureFailure::badSignature(),
       "signature does not match: the file was altered or signed with a different key"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(failure.description(), text);
}

TEST(Keyring, BuildsFromBase64KeysAndNamesABadOne) {
  const TestSigningKey key;
  // The map type is spelled out because bare braces could also mean an empty Keyring to copy from.
  EXPECT_TRUE(Keyring(std::map<std::string, std::string>{}).keys().empty());
  const Keyring ring({{"good", key.publicKeyBase64()}});
  ASSERT_NE(ring.key("good"), nullptr);
  EXPECT_EQ(Base64::encode(Bytes(ring.key("good")->begin(), ring.key("good")->end())),
            key.publicKeyBase64());
  EXPECT_EQ(ring.key("other"), nullptr);

  // 31 and 33 bytes sit on either side of the required 32 and are valid Base64, so the length
  // check must catch them. The added line break spoils an otherwise good key, which shows that key
  // text is not trimmed.
  const std::vector<std::string> badKeys = {Base64::encode(Bytes(31, 7)),
                                            Base64::encode(Bytes(33, 7)), "not base64!",
                                            key.publicKeyBase64() + "\n", ""};
  for (const auto& bad : badKeys) {
    try {
      // The good key beside the bad one shows that a single bad entry refuses the whole ring, and
      // that the message names the entry at fault.
      Keyring({{"good", key.publicKeyBase64()}, {"rotten", bad}});
      ADD_FAILURE() << "accepted " << bad;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error, UserFacingError("Bad public key",
                                       "The bundled public key 'rotten' is not a 32-byte "
                                       "Ed25519 key."));
    }
  }
}

}  // namespace
}  // namespace lh
