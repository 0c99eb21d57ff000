/*
 * Decodes the given keys while the keyring is built, so a later lookup by id is a plain map search
 * that hands out a pointer into the keyring's own storage.
 */
#include "core/updates/Keyring.h"

#include <algorithm>

#include "core/storage/UserFacingError.h"
#include "core/updates/Base64.h"

namespace lh {

Keyring::Keyring(const std::map<std::string, std::string>& base64Keys) {
  for (const auto& [keyId, text] : base64Keys) {
    const auto bytes = Base64::decode(text);
    // The length test keeps the copy below inside the fixed-size array.
    if (!bytes || bytes->size() != PublicKey{}.size()) {
      throw UserFacingError("Bad public key",
                            "The bundled public key '" + keyId + "' is not a 32-byte Ed25519 key.");
    }
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys_.emplace(keyId, key);
  }
}

const Keyring::PublicKey* Keyring::key(std::string_view keyId) const {
  const auto found = keys_.find(keyId);
  return found == keys_.end() ? nullptr : &found->second;
}

}  // namespace lh
