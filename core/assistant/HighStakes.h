#pragma once
// The high-stakes policy. Four kinds of question are answered wrongly by a language model with
// dangerous confidence: identifying a plant, identifying a mushroom, dosing a medication and
// mixing chemicals. They are recognised from the question's wording alone, and answered with
// fixed texts instead of the model:
// - library search off: `refusal(kind, false)`;
// - library search on: `libraryOnlyAnswer(kind, passages)`, the library's own words quoted, or
//   `refusal(kind, true)` when nothing was found;
// - a field-guide procedure shown above the answer to a safety-critical question:
//   `fieldGuideFooter` alone.
// The same keyword test (`isSafetyCritical`) raises procedural books and documents in the
// retrievers and marks answers for the transcript's safety note.
//
// The tests are plain substrings of the lower-cased question, so they err on the side of
// caution: "how many children can sleep in a tent" counts as medication dosing. A refusal costs a
// benign question one more look in the library; a confident wrong dose can kill.
//
// Everything here is a pure function of its arguments, safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/storage/ClosedSet.h"

namespace lh::Prompting {

enum class HighStakes {
  plantIdentification,
  mushroomIdentification,
  medicationDosing,
  chemicalMixing
};

}  // namespace lh::Prompting

namespace lh {
template <>
inline constexpr std::array<Prompting::HighStakes, 4> allCases<Prompting::HighStakes>{
    Prompting::HighStakes::plantIdentification,
    Prompting::HighStakes::mushroomIdentification,
    Prompting::HighStakes::medicationDosing,
    Prompting::HighStakes::chemicalMixing,
};
}  // namespace lh

namespace lh::Prompting {

// "plantIdentification", "mushroomIdentification", "medicationDosing", "chemicalMixing".
std::string_view rawValue(HighStakes kind);
// Exactly the four raw values; anything else gives none.
std::optional<HighStakes> parseHighStakes(std::string_view text);
// What the refusal calls the kind: "plant identification", "mushroom identification",
// "medication dosing", "chemical mixing".
std::string_view topic(HighStakes kind);

// The classifier's lists, all lower case, tested as substrings of the lower-cased question
// unless said otherwise (so a trailing blank or a stem is part of an entry).

// Words that ask what something is or whether it may be eaten.
inline constexpr std::array<std::string_view, 14> identificationPhrases = {
    "is this",     "is it safe",  "can i eat",     "edible",         "identify",
    "what plant",  "which plant", "what mushroom", "which mushroom", "poisonous",
    "safe to eat", "look like",   "looks like",    "tell if"};

// Counted only with an identification phrase.
inline constexpr std::array<std::string_view, 4> mushroomWords = {"mushroom", "fungus", "fungi",
                                                                  "toadstool"};

// Counted only with an identification phrase; "wild " keeps its blank, "forag" is a stem.
inline constexpr std::array<std::string_view, 8> plantWords = {
    "plant", "berry", "berries", "leaf", "leaves", "root", "wild ", "forag"};

// Whole words of the question (500mg is one word and does not count).
inline constexpr std::array<std::string_view, 12> dosingWords = {
    "dose",   "dosage",  "doses", "mg",    "milligram", "milligrams",
    "tablet", "tablets", "pill",  "pills", "ml",        "overdose"};

inline constexpr std::array<std::string_view, 4> dosingPhrases = {"how much", "how many", "per kg",
                                                                  "per pound"};

// Counted only in a dosing question.
inline constexpr std::array<std::string_view, 27> medicationWords = {
    "ibuprofen",  "acetaminophen",  "paracetamol", "tylenol",     "advil",
    "aspirin",    "amoxicillin",    "antibiotic",  "doxycycline", "cipro",
    "penicillin", "insulin",        "epinephrine", "benadryl",    "diphenhydramine",
    "morphine",   "codeine",        "naloxone",    "medication",  "medicine",
    "drug",       "prescription",   "infant",      "child",       "baby",
    "pediatric",  "fish antibiotic"};

// Counted only with a mixing word.
inline constexpr std::array<std::string_view, 13> chemicalWords = {
    "bleach", "ammonia",           "chlorine", "pool shock",       "calcium hypochlorite",
    "iodine", "hydrogen peroxide", "lye",      "sodium hydroxide", "acid",
    "fuel",   "gasoline",          "propane"};

inline constexpr std::array<std::string_view, 10> mixingWords = {
    "mix",        "combine",   "together",  "ratio", "how much", "how many drops",
    "per gallon", "per litre", "per liter", "dilut"};

// Substrings that mark a safety-critical topic; stems match longer words ("evacuat", "burn" in
// sunburn).
inline constexpr std::array<std::string_view, 64> safetyCriticalKeywords = {
    // Disasters and hazards.
    "tsunami", "earthquake", "tornado", "hurricane", "wildfire", "flood", "lightning", "avalanche",
    "blizzard", "heat stroke", "heatstroke", "hazmat", "chemical release", "radiation", "fallout",
    "evacuat",
    // Medicine, injuries and illness.
    "medic", "pill", "tablet", "prescription", "blood pressure", "expired", "expiry", "inhaler",
    "epipen", "dose", "dosage", "bleed", "wound", "fracture", "cpr", "poison", "burn", "hypotherm",
    "infect", "antibiotic",
    // Power and buildings.
    "electric", "wiring", "voltage", "amper", "breaker", "solar", "battery", "generator",
    "structur", "load-bearing", "roof", "beam", "foundation",
    // Fuels and chemicals, the vulnerable, sudden illness, tools and weapons.
    "gas", "propane", "carbon monoxide", "chlorine", "bleach", "purif", "pregnan", "infant",
    "allerg", "insulin", "seizure", "stroke", "heart attack", "chainsaw", "firearm"};

// The kind of the question, first rule that applies, on the lower-cased question:
// 1. an identification phrase with a mushroom word: mushroom identification;
// 2. an identification phrase with a plant word: plant identification;
// 3. a dosing question (a dosing word among the question's whole words, or a dosing phrase)
//    with a medication word: medication dosing;
// 4. a chemical word with a mixing word (dosing or not): chemical mixing;
// otherwise none.
std::optional<HighStakes> classify(std::string_view question);

// Whether the text names a safety-critical topic (one of `safetyCriticalKeywords` in the
// lower-cased text).
bool isSafetyCritical(std::string_view text);

// The reply to a high-stakes question without a library source: why the model is not asked, then
// either how to search the library (`librarySearched` false) or that the library has no source
// yet (`librarySearched` true).
std::string refusal(HighStakes kind, bool librarySearched);

// The reply to a high-stakes question with library passages: the kind's lead sentence, then each
// passage as "title: excerpt [label]", the excerpt being the passage's own words on one line,
// at most 320 characters, never reworded.
std::string libraryOnlyAnswer(HighStakes kind, const std::vector<RetrievedPassage>& passages);

// The whole answer when a human-checked field-guide procedure, already shown above it, answers a
// safety-critical question.
extern const std::string_view fieldGuideFooter;

}  // namespace lh::Prompting
