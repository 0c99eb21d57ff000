#pragma once
// The Ed25519 public keys this build trusts, by key id. The update service builds the content
// keyring once from the built-in key (Config::contentKeyRing); tests build their own from keys
// they generate. A keyring never changes after it is made and may be shared between threads.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lh {

class Keyring {
 public:
  // A raw Ed25519 public key (RFC 8032).
  using PublicKey = std::array<std::uint8_t, 32>;

  // The empty keyring: it trusts no key.
  Keyring() = default;

  // Key id -> standard Base64 of a raw 32-byte Ed25519 public key. Throws a UserFacingError
  // "Bad public key" naming the key id of an entry that does not decode or is not 32 bytes; no
  // keyring is made then. With several bad entries, any one of them may be the one named.
  explicit Keyring(const std::map<std::string, std::string>& base64Keys);

  const std::map<std::string, PublicKey, std::less<>>& keys() const { return keys_; }

  // The key filed under `keyId`, or null.
  const PublicKey* key(std::string_view keyId) const;

  bool operator==(const Keyring&) const = default;

 private:
  std::map<std::string, PublicKey, std::less<>> keys_;
};

}  // namespace lh
