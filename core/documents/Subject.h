#pragma once
// The sixteen subjects documents are tagged with, and the classifier that picks one for a text
// when nobody chose it. The documents table keeps a subject's raw value; the Documents screen
// filters and counts by it, and folder import tallies what went where.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class Subject {
  medical,
  water,
  food,
  shelter,
  power,
  communications,
  navigation,
  repair,
  security,
  gardening,
  sanitation,
  weather,
  skills,
  reference,
  entertainment,
  general,
};

template <>
inline constexpr std::array<Subject, 16> allCases<Subject>{
    Subject::medical,  Subject::water,          Subject::food,          Subject::shelter,
    Subject::power,    Subject::communications, Subject::navigation,    Subject::repair,
    Subject::security, Subject::gardening,      Subject::sanitation,    Subject::weather,
    Subject::skills,   Subject::reference,      Subject::entertainment, Subject::general,
};

// "medical", "water", … as stored.
std::string_view rawValue(Subject subject);
// The display title ("Medical & first aid").
std::string_view title(Subject subject);
// The symbol name of the icon table ("cross.case").
std::string_view symbol(Subject subject);
// The subject whose raw value is exactly `text` (case-sensitive); any other text gives none.
std::optional<Subject> parseSubject(std::string_view text);

namespace SubjectClassifier {

// The lower-case keywords of each subject but `general`, in case order. Keywords match as plain
// substrings, so many are word stems and "frs " ends with a blank.
const std::vector<std::pair<Subject, std::vector<std::string_view>>>& keywords();

// The subject of a text, never none. The text is lower-cased; each keyword adds its number of
// non-overlapping occurrences (at most 6) and 8 more when it is also in the first non-empty
// line. The subject with the highest total wins when that total is at least 3, else `general`;
// of subjects with equal totals the one first in case order wins, so a text always gets the
// same subject. Pure and safe from any thread.
Subject classify(std::string_view text);

}  // namespace SubjectClassifier
}  // namespace lh
