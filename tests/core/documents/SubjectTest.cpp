#include <gtest/gtest.h>

#include <string>

#include "core/documents/Subject.h"

namespace lh {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST(SubjectClassifierTest, PicksTheSubjectOfTheWeightedKeywordCounts) {
  const struct {
    std::string text;
    Subject expected;
  } cases[] = {
      {"", Subject::general},
      {"nothing to see here", Subject::general},
      // Two body occurrences below the first line score 2: not enough.
      {"intro\nthe sewage and more sewage", Subject::general},
      {"intro\nsewage, sewage and sewage", Subject::sanitation},
      // One first-line keyword scores 9.
      {"latrine building", Subject::sanitation},
      {"FIRST AID", Subject::medical},
      // Stems match inside longer words.
      {"intro\ninjuries, sunburn and burning", Subject::medical},
      // "frs " needs its blank.
      {"intro\nfrs frs frs frs", Subject::communications},
      {"intro\nfrsx frsx frsy", Subject::general},
      // The first non-empty line carries the bonus.
      {"\n\nusing a compass", Subject::navigation},
      // Equal totals: the subject first in case order wins, every time.
      {"x\nsolar solar solar radio radio radio", Subject::power},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(SubjectClassifier::classify(testCase.text), testCase.expected) << testCase.text;
  }
}

TEST(SubjectClassifierTest, CountsARepeatedKeywordAtMostSixTimes) {
  // Twenty "sewage" give 6; seven "radio" give 7 and win.
  const std::string text = "x\n" + repeated("sewage ", 20) + repeated("radio ", 7);
  EXPECT_EQ(SubjectClassifier::classify(text), Subject::communications);
}

TEST(SubjectTest, RawValuesReadBackExactlyAndCaseSensitively) {
  for (const Subject subject : allCases<Subject>) {
    EXPECT_EQ(parseSubject(rawValue(subject)), subject);
    EXPECT_FALSE(title(subject).empty());
    EXPECT_FALSE(symbol(subject).empty());
  }
  EXPECT_EQ(parseSubject("Water"), std::nullopt);
  EXPECT_EQ(title(Subject::communications), "Radio & comms");
}

}  // namespace
}  // namespace lh
