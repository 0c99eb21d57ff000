/*
 * Converts between bytes and padded Base64 text, with one alphabet string serving both directions:
 * encoding indexes it directly, decoding goes through a reverse table built from it at compile
 * time. Both work in groups of four characters and three bytes, joined in a 24-bit number.
 * Decoding treats the last group apart, since only there may padding stand, and gives up at the
 * first character that does not fit.
 */
#include "core/updates/Base64.h"

#include <array>
#include <cstdint>

namespace lh::Base64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values end at 63, so this one cannot be mistaken for a character's.
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& value : values) value = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> values = makeValues();

}  // namespace

std::optional<Bytes> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of four here, so a text that is not empty has a character before its
  // last. "TWE=" gives 1 and "TQ==" gives 2.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  Bytes bytes(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  // Whole groups of four characters first; the last group may carry padding.
  const std::size_t wholeGroups = text.empty() ? 0 : text.size() / 4 - 1;
  for (std::size_t group = 0; group < wholeGroups; ++group, in += 4, out += 3) {
    const std::uint32_t a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
    // Valid values fill only the low six bits, so the OR of four reaches 0xFF exactly when one of
    // them is invalid. An "=" before the last group fails here too.
    if ((a | b | c | d) == invalid) return std::nullopt;
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<std::uint8_t>(bits >> 16);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits);
  }
  if (text.empty()) return bytes;

  std::uint32_t last[4] = {0, 0, 0, 0};
  // At most two "=" count as padding, so the second character of "A===" is looked up like any
  // other and fails.
  for (std::size_t i = 0; i < 4 - padding; ++i) {
    last[i] = values[in[i]];
    if (last[i] == invalid) return std::nullopt;
  }
  const std::uint32_t bits = (last[0] << 18) | (last[1] << 12) | (last[2] << 6) | last[3];
  // The bits after the last whole byte are padding and must be zero; otherwise two different
  // texts would decode to the same bytes.
  const std::uint32_t unusedBits = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  // "TQ==" (19, 16) gives 0x4D0000 and passes; "TR==" (19, 17) gives 0x4D1000 and fails.
  if ((bits & unusedBits) != 0) return std::nullopt;
  const std::size_t lastBytes = 3 - padding;
  for (std::size_t i = 0; i < lastBytes; ++i)
    out[i] = static_cast<std::uint8_t>(bits >> (16 - 8 * i));
  return bytes;
}

std::string encode(const Bytes& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero, which leaves the unused bits clear as decode() demands:
    // 0x4D becomes 19 and 16, "TQ==".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.append("==");
  } else if (rest == 2) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back('=');
  }
  return text;
}

}  // namespace lh::Base64
