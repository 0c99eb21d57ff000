/*
 * Sorts questions into high-stakes kinds by matching word lists against their lower-cased text,
 * and composes the fixed replies that take the place of a model's answer. classify runs its tests
 * in a set order, since one question can match several kinds. The kind then selects the wording:
 * refusal names the topic and gives advice, while libraryOnlyAnswer puts a warning before trimmed
 * excerpts of the passages.
 */
#include "core/assistant/HighStakes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/text/Unicode.h"

namespace lh::Prompting {

namespace {

// Longer excerpts would bury the sources' own words under each other; the user opens a source
// for the rest.
constexpr std::size_t maxExcerptCharacters = 320;

// The comparison is exact, so callers pass lower-cased text. An entry also matches inside a longer
// word: "root" is found in "beetroot".
template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& entries) {
  return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
    return text.find(entry) != std::string_view::npos;
  });
}

// The two tests cover different forms: "pillow" is no dosing word because whole words are
// compared, while "how much aspirin" has no dosing word and qualifies through its phrase.
bool isDosingQuestion(std::string_view lowered) {
  const std::vector<std::string> words = Unicode::alphanumericWords(lowered);
  // The set holds views into the strings of words, which must outlive it unchanged.
  const std::set<std::string_view> wordSet(words.begin(), words.end());
  const bool hasDosingWord =
      std::any_of(dosingWords.begin(), dosingWords.end(),
                  [&](std::string_view word) { return wordSet.count(word); });
  return hasDosingWord || containsAny(lowered, dosingPhrases);
}

std::string_view leadSentence(HighStakes kind) {
  switch (kind) {
    case HighStakes::plantIdentification:
      return "Larkspurhold can't identify a plant from memory and will not call it edible. Do not "
             "eat it unless a plant guide or an expert confirms it in person.";
    case HighStakes::mushroomIdentification:
      return "Larkspurhold can't identify a mushroom from memory and will not call one safe to "
             "eat. Do not eat it unless a field guide or an expert confirms it in person.";
    case HighStakes::medicationDosing:
      return "Larkspurhold can't give a dose from memory: a confident wrong number here can be "
             "fatal. Use the dose on the packaging or leaflet, or ask a pharmacist, and compare it "
             "with what your library says.";
    case HighStakes::chemicalMixing:
      return "Larkspurhold can't give a mix from memory. Never combine cleaning, fuel or pool "
             "products unless the label says so: the fumes or the mixture can be toxic or fatal.";
  }
  return "";
}

// The passage's own words on one line: line feeds become blanks, the ends are trimmed, and a
// long text keeps its first characters (trimmed again, with no mark of the cut).
std::string excerpt(std::string_view text) {
  // Line feeds become blanks first, so those at either end are trimmed away. trimmed is a view
  // into line, hence the copy into a new string on return.
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::string_view trimmed = Unicode::trimmingWhitespace(line);
  if (Unicode::characterCount(trimmed) > maxExcerptCharacters) {
    trimmed = Unicode::trimmingHorizontalWhitespace(Unicode::prefix(trimmed, maxExcerptCharacters));
  }
  return std::string(trimmed);
}

}  // namespace

// The header's extern declaration gives this constant external linkage; constexpr alone would make
// it internal.
constexpr std::string_view fieldGuideFooter =
    "The Field Guide article above is the answer, checked by a person against the cited manuals. "
    "Ask a follow-up if your situation differs, and open the sources below for the manual text.";

std::string_view rawValue(HighStakes kind) {
  switch (kind) {
    case HighStakes::plantIdentification:
      return "plantIdentification";
    case HighStakes::mushroomIdentification:
      return "mushroomIdentification";
    case HighStakes::medicationDosing:
      return "medicationDosing";
    case HighStakes::chemicalMixing:
      return "chemicalMixing";
  }
  return "";
}

std::optional<HighStakes> parseHighStakes(std::string_view text) {
  return caseWithRawValue<HighStakes>(text);
}

std::string_view topic(HighStakes kind) {
  switch (kind) {
    case HighStakes::plantIdentification:
      return "plant identification";
    case HighStakes::mushroomIdentification:
      return "mushroom identification";
    case HighStakes::medicationDosing:
      return "medication dosing";
    case HighStakes::chemicalMixing:
      return "chemical mixing";
  }
  return "";
}

// An identification phrase alone decides nothing: "is it safe to mix bleach and ammonia" names no
// mushroom or plant, is no dosing question, and ends as chemical mixing. Mushrooms go first, so
// "can i eat this mushroom with brown leaves" isn't taken for a plant.
std::optional<HighStakes> classify(std::string_view question) {
  const std::string lowered = Unicode::lowercased(question);
  if (containsAny(lowered, identificationPhrases)) {
    if (containsAny(lowered, mushroomWords)) return HighStakes::mushroomIdentification;
    if (containsAny(lowered, plantWords)) return HighStakes::plantIdentification;
  }
  // "how much" is both a dosing phrase and a mixing word, so the medication word decides: "how
  // much bleach per gallon" goes on to the chemical test, but adding "for a child" makes it
  // medication dosing.
  if (isDosingQuestion(lowered) && containsAny(lowered, medicationWords)) {
    return HighStakes::medicationDosing;
  }
  if (containsAny(lowered, chemicalWords) && containsAny(lowered, mixingWords)) {
    return HighStakes::chemicalMixing;
  }
  return std::nullopt;
}

bool isSafetyCritical(std::string_view text) {
  return containsAny(Unicode::lowercased(text), safetyCriticalKeywords);
}

std::string refusal(HighStakes kind, bool librarySearched) {
  const std::string_view advice =
      librarySearched
          ? "Your library has no source for this yet. Add one (WikiMed, WikEM, an Army first-aid "
            "manual, a regional plant guide or the USDA/CDC documents) and ask again, or search "
            "the "
            "Library tab directly."
          : "Turn on **Search library** and ask again so the answer comes from a cited manual or "
            "reference article, or search the Library tab directly.";
  return fmt::format(
      "I can't answer this from memory.\n\n"
      "A language model answers {} questions confidently even when it is wrong, and a wrong answer "
      "here can be fatal. Larkspurhold only answers this kind of question from a source in your "
      "library that you can open and read.\n\n{}",
      topic(kind), advice);
}

// Passages keep the caller's order, and the bracketed number is the passage's own label, not its
// position. An empty list yields just the warning and introduction; refusal covers that case.
std::string libraryOnlyAnswer(HighStakes kind, const std::vector<RetrievedPassage>& passages) {
  std::string answer(leadSentence(kind));
  answer +=
      " This is what your library says, word for word. Open each source and follow it, not a "
      "summary.\n";
  for (const RetrievedPassage& passage : passages) {
    answer += fmt::format("\n{}: {} [{}]\n", passage.source.title(), excerpt(passage.text),
                          passage.label);
  }
  return answer;
}

}  // namespace lh::Prompting
