#pragma once
// Strict standard Base64 (RFC 4648 alphabet with "=" padding), as signed catalogues carry their
// payloads, signatures and keys. Decoding accepts nothing but the alphabet and correct padding:
// a blank, a line break, a missing or extra "=" or stray bits in the last character all fail,
// so one signed text has exactly one reading.

#include <optional>
#include <string>
#include <string_view>

#include "core/storage/Bytes.h"

namespace lh::Base64 {

// The bytes that `text` encodes, or nothing when it is not strict standard Base64. The empty
// text decodes to no bytes.
std::optional<Bytes> decode(std::string_view text);

// The standard Base64 text of `bytes`, padded with "=", on one line.
std::string encode(const Bytes& bytes);

}  // namespace lh::Base64
