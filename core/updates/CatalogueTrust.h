#pragma once
// How far a catalogue can be trusted, as the updates sheet shows it: verified by a trusted key
// (with the mirror it came through, if any), or unsigned from a self-hosted address. A plain
// value, safe to copy between threads.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/storage/Instant.h"

namespace lh {

struct CatalogueTrust {
  struct Verified {
    std::string keyId{};
    Instant publishedAt{};
    // The self-hosted base address it was fetched from; none from the maker's service.
    std::optional<std::string> mirror{};
    bool operator==(const Verified&) const = default;
  };
  struct Unverified {
    std::string host{};  // the host label of the self-hosted address
    bool operator==(const Unverified&) const = default;
  };

  std::variant<Verified, Unverified> value;

  static CatalogueTrust verified(std::string keyId, Instant publishedAt,
                                 std::optional<std::string> mirror = std::nullopt) {
    return {Verified{std::move(keyId), publishedAt, std::move(mirror)}};
  }
  static CatalogueTrust unverified(std::string host) { return {Unverified{std::move(host)}}; }

  bool isVerified() const { return std::holds_alternative<Verified>(value); }

  // "Verified Larkspurhold catalogue" / "Unverified source".
  std::string_view badgeTitle() const;
  // The badge's symbol name: "checkmark.seal.fill" / "exclamationmark.shield".
  std::string_view badgeSymbol() const;
  // Verified: "Published <day> · release <version>", then " · via <host label>" when a mirror
  // is set; unverified: "<host> · release <version>". Days in the shared day format.
  std::string detail(std::string_view version) const;

  bool operator==(const CatalogueTrust&) const = default;
};

}  // namespace lh
