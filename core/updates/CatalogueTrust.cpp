/*
 * Turns a trust value into the words and symbol shown for it. Each function picks its text by
 * which alternative the variant holds.
 */
#include "core/updates/CatalogueTrust.h"

#include <fmt/format.h>

#include "core/storage/DayFormat.h"
#include "core/updates/WebAddress.h"

namespace lh {

namespace {
constexpr std::string_view separator = " \u00B7 ";
}

std::string_view CatalogueTrust::badgeTitle() const {
  return isVerified() ? "Verified Larkspurhold catalogue" : "Unverified source";
}

std::string_view CatalogueTrust::badgeSymbol() const {
  return isVerified() ? "checkmark.seal.fill" : "exclamationmark.shield";
}

std::string CatalogueTrust::detail(std::string_view version) const {
  if (const auto* unverified = std::get_if<Unverified>(&value)) {
    return fmt::format("{}{}release {}", unverified->host, separator, version);
  }
  const auto& verified = std::get<Verified>(value);
  std::string line = fmt::format("Published {}{}release {}",
                                 DayFormat::string(verified.publishedAt), separator, version);
  // A mirror is kept as a base address and cut down to its host label here, whereas an unverified
  // host is printed as it was stored.
  if (verified.mirror)
    line += fmt::format("{}via {}", separator, WebAddress::hostLabel(*verified.mirror));
  return line;
}

}  // namespace lh
