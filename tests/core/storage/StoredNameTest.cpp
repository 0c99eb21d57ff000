#include "core/storage/StoredName.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(StoredName, KeepsOnlyWhatEveryCommonDriveKeeps) {
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {"What now?.txt", "What now_.txt"},
      {"a\"b*c<d>e|f.pdf", "a_b_c_d_e_f.pdf"},
      {"a/b\\c:d.pdf", "a_b_c_d.pdf"},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"ends in dots..", "ends in dots__"},
      {"ends in a space ", "ends in a space_"},
      {"CON.txt", "CON_.txt"},
      {"con", "con_"},
      {"lpt9.tar.gz", "lpt9_.tar.gz"},
      {"COM0.txt", "COM0.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"Wasseraufbereitung – Anleitung.pdf", "Wasseraufbereitung – Anleitung.pdf"},
      {"水の処理.epub", "水の処理.epub"},
      {".hidden.txt", ".hidden.txt"},
      {"", ""},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(storedName(testCase.given), testCase.stored) << testCase.given;
  }
}

}  // namespace
}  // namespace lh
