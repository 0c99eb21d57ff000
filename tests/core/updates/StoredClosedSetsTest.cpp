// The raw texts of these sets are stored in the index and sent by the update catalogue: a
// changed text would orphan every stored row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/updates/ArtefactKind.h"
#include "core/updates/BookRole.h"
#include "core/updates/ContentTier.h"

namespace lh {
namespace {

// Pins the stored texts, display titles and ordering of three enums. The two helpers walk allCases
// in order and collect one text per case, so a renamed, added, removed or reordered case fails the
// comparison with the literal list. Raw texts are then parsed back to show that reading undoes
// writing.
template <class Enum>
std::vector<std::string> rawValues() {
  std::vector<std::string> texts;
  for (const Enum value : allCases<Enum>) texts.emplace_back(rawValue(value));
  return texts;
}

template <class Enum>
std::vector<std::string> titles() {
  std::vector<std::string> texts;
  for (const Enum value : allCases<Enum>) texts.emplace_back(title(value));
  return texts;
}

TEST(StoredClosedSets, RawTextsInCaseOrderReadBack) {
  EXPECT_EQ(rawValues<ArtefactKind>(),
            (std::vector<std::string>{"zim", "video-pack", "model", "page-pack", "document-pack",
                                      "map", "catalogue"}));
  EXPECT_EQ(rawValues<BookRole>(),
            (std::vector<std::string>{"procedural", "encyclopaedic", "reference"}));
  EXPECT_EQ(rawValues<ContentTier>(),
            (std::vector<std::string>{"free", "core", "full", "complete"}));

  // Starts from the enum values, so two cases sharing a text would fail here, as one text cannot
  // parse to both.
  for (const auto kind : allCases<ArtefactKind>) EXPECT_EQ(parseArtefactKind(rawValue(kind)), kind);
  for (const auto role : allCases<BookRole>) EXPECT_EQ(parseBookRole(rawValue(role)), role);
  for (const auto tier : allCases<ContentTier>) EXPECT_EQ(parseContentTier(rawValue(tier)), tier);

  // Near misses in letter case, spelling and trailing blank show that matching is exact. An
  // unknown text gives nullopt rather than a default case, so the caller has to decide what to do
  // with it.
  for (const char* unknown : {"", "Zim", "videoPack", "video-pack ", "gold"}) {
    EXPECT_EQ(parseArtefactKind(unknown), std::nullopt) << unknown;
    EXPECT_EQ(parseBookRole(unknown), std::nullopt) << unknown;
    EXPECT_EQ(parseContentTier(unknown), std::nullopt) << unknown;
  }
}

TEST(StoredClosedSets, TitlesAndTierOrder) {
  EXPECT_EQ(titles<BookRole>(),
            (std::vector<std::string>{"Field guides & manuals", "Encyclopaedias",
                                      "Technical reference"}));
  EXPECT_EQ(titles<ContentTier>(),
            (std::vector<std::string>{"Free", "Core", "Full text", "Complete"}));
  // Comparing neighbours is enough, since free below core and core below full also puts free below
  // full.
  EXPECT_LT(ContentTier::free, ContentTier::core);
  EXPECT_LT(ContentTier::core, ContentTier::full);
  EXPECT_LT(ContentTier::full, ContentTier::complete);
}

}  // namespace
}  // namespace lh
