#include "core/storage/StoredName.h"

#include <gtest/gtest.h>

#include "core/storage/LibraryTree.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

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
      {"COM0.txt", "COM0_.txt"},
      {"lpt0", "lpt0_"},
      {"COM\u00b9.txt", "COM\u00b9_.txt"},
      {"com\u00b2.pdf", "com\u00b2_.pdf"},
      {"LPT\u00b3.html", "LPT\u00b3_.html"},
      {"CONIN$.txt", "CONIN$_.txt"},
      {"conout$", "conout$_"},
      {"CON .txt", "CON _.txt"},
      {"nul  .tar.gz", "nul  _.tar.gz"},
      {"COM10.txt", "COM10.txt"},
      {"COM\u2074.txt", "COM\u2074.txt"},  // only ¹ ² ³ stand for digits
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

// A drive keeps names of 255 bytes at most, and the library writes a copy beside a stored file
// under a longer hidden name before it is complete: a long name is cut so that both fit.
TEST(StoredName, CutsALongNameBetweenCharactersKeepingItsExtension) {
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {repeated("a", 251) + ".pdf", repeated("a", 222) + ".pdf"},
      {repeated("\u6c34", 83) + ".pdf", repeated("\u6c34", 74) + ".pdf"},
      // "é" as e and a combining accent stays whole.
      {repeated("e\u0301", 100) + ".txt", repeated("e\u0301", 74) + ".txt"},
      // One character longer than the room is cut between code points.
      {"e" + repeated("\u0301", 200) + ".txt", "e" + repeated("\u0301", 110) + ".txt"},
      // An "extension" of 251 bytes is part of the name.
      {"CON." + repeated("x", 251), "CON_." + repeated("x", 221)},
      // A cut that ends in a blank would end the name in one.
      {repeated("a", 225) + " " + repeated("b", 29), repeated("a", 225) + "_"},
      {repeated("a", 226), repeated("a", 226)},
  };
  for (const auto& testCase : cases) {
    const std::string stored = storedName(testCase.given);
    EXPECT_EQ(stored, testCase.stored) << testCase.given;
    EXPECT_LE(stored.size(), longestStoredName);
    EXPECT_TRUE(isValidUtf8(stored)) << stored;
    const auto temporary = LibraryTree::temporaryBeside("documents/" + stored).filename().string();
    EXPECT_LE(temporary.size(), 255u) << temporary;
    EXPECT_EQ(LibraryTree::placeOfTemporary(temporary), stored);
  }
  // A name stored before names were cut still gets a temporary name that fits.
  const std::string older = repeated("o", 250) + ".txt";
  EXPECT_LE(LibraryTree::temporaryBeside(older).filename().string().size(), 255u);
}

TEST(StoredName, NumbersANameBeforeItsExtensionAndNeverCutsTheNumber) {
  EXPECT_EQ(numberedStoredName("guide.pdf", 2), "guide-2.pdf");
  EXPECT_EQ(numberedStoredName("What now?.txt", 12), "What now_-12.txt");
  EXPECT_EQ(numberedStoredName("notes", 3), "notes-3");
  const std::string longName = repeated("a", 251) + ".pdf";
  EXPECT_EQ(numberedStoredName(longName, 2), repeated("a", 220) + "-2.pdf");
  EXPECT_EQ(numberedStoredName(longName, 10), repeated("a", 219) + "-10.pdf");
  EXPECT_NE(numberedStoredName(longName, 2), storedName(longName));
}

TEST(StoredName, TellsTheTemporaryNamesOfCopiesFromOtherNames) {
  EXPECT_EQ(LibraryTree::placeOfTemporary(
                LibraryTree::temporaryBeside("documents/report.pdf").filename().string()),
            "report.pdf");
  EXPECT_EQ(LibraryTree::placeOfTemporary(".report.pdf.partial-12-3fa9"), "report.pdf");
  for (const char* name : {"report.pdf", ".report.pdf", ".report.pdf.partial-", ".partial-1-a",
                           ".report.pdf.partial-1-", ".report.pdf.partial-x-1",
                           ".report.pdf.partial-1-XYZ", "x.report.pdf.partial-1-a"}) {
    EXPECT_EQ(LibraryTree::placeOfTemporary(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace lh
