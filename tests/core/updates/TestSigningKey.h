#pragma once
// An Ed25519 key pair made by the test itself with OpenSSL, for signing catalogues the way a
// publisher does. The private half lives only in memory for the life of the test.

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/storage/Bytes.h"
#include "core/updates/Base64.h"
#include "core/updates/SignedEnvelope.h"

namespace lh::test {

class TestSigningKey {
 public:
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("could not make an Ed25519 key");
  }

  // The raw 32-byte public key in standard Base64 (44 characters).
  std::string publicKeyBase64() const {
    Bytes raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != 32) {
      throw std::runtime_error("could not read the public key");
    }
    return Base64::encode(raw);
  }

  Bytes sign(const Bytes& message) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    Bytes signature(64);
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1) {
      throw std::runtime_error("could not sign");
    }
    signature.resize(length);
    return signature;
  }

  // An envelope of `payload` signed by this key and filed under `keyId`.
  SignedEnvelope envelope(const Bytes& payload, std::string keyId,
                          std::string format = "larkspurhold-manifest/1") const {
    return SignedEnvelope{.format = std::move(format),
                          .keyId = std::move(keyId),
                          .payload = Base64::encode(payload),
                          .signature = Base64::encode(sign(payload))};
  }

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
};

}  // namespace lh::test
