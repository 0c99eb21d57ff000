/*
 * Checks that each section's raw value parses back to that section, while the title shown for the
 * library section, and an empty string, parse to nothing.
 */
#include "app/shell/Section.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(Section, RawValuesParseBackAndTitlesDoNot) {
  for (const auto section : allCases<Section>) {
    EXPECT_EQ(parseSection(rawValue(section)), section);
  }
  EXPECT_EQ(title(Section::library), "Reference");
  EXPECT_EQ(parseSection("reference"), std::nullopt);
  EXPECT_EQ(parseSection("Reference"), std::nullopt);
  EXPECT_EQ(parseSection(""), std::nullopt);
}

}  // namespace
}  // namespace lh
