#pragma once
// Reading numbers out of kiwix-serve's XML answers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lh::CatalogueText {

// The whole text as a base-10 integer with an optional leading "+" or "-" ("+12" is 12);
// none when it is absent, empty, has anything else in it ("12a") or is out of range.
std::optional<std::int64_t> integer(std::optional<std::string_view> text);

}  // namespace lh::CatalogueText
