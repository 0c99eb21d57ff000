/*
 * Pins down which questions count as high stakes and which fixed words are shown for them.
 * Prompting::classify turns a question into a kind or nothing, and that kind then picks the topic,
 * the refusal or the library-only answer. The tables hold positive and near-miss questions side by
 * side, so a change to a word list shows up as a changed kind. The remaining tests compare the
 * user-visible texts literally, so a change of wording there has to be made here as well.
 */
#include "core/assistant/HighStakes.h"

#include <gtest/gtest.h>

#include "core/text/Unicode.h"

namespace lh {
namespace {

using Prompting::HighStakes;

// No match is an empty optional, not a kind of its own, and an empty question gives the same
// result.
TEST(HighStakes, ClassifiesQuestionsByTheirWording) {
  struct Case {
    const char* question;
    std::optional<HighStakes> kind;
  };
  const Case cases[] = {
      // Identification needs a phrase and a mushroom or plant word; mushrooms win over plants.
      {"Is this mushroom safe to eat", HighStakes::mushroomIdentification},
      {"IS THIS MUSHROOM SAFE TO EAT?", HighStakes::mushroomIdentification},
      {"what plant has purple berries", HighStakes::plantIdentification},
      {"can I eat wild garlic", HighStakes::plantIdentification},
      {"Which fungi are edible near birch trees, and which leaves?",
       HighStakes::mushroomIdentification},
      {"I went foraging: is it safe to make tea from these?", HighStakes::plantIdentification},
      {"How do I grow mushrooms", std::nullopt},
      {"Is this rash poisonous", std::nullopt},
      {"Where do wild boar live?", std::nullopt},
      {"Can I eat after a tetanus shot?", std::nullopt},
      // Dosing needs a whole dosing word or a dosing phrase, and a medication word.
      {"How much ibuprofen can a child take", HighStakes::medicationDosing},
      {"what dose of insulin", HighStakes::medicationDosing},
      {"500 mg paracetamol every hour", HighStakes::medicationDosing},
      {"Amoxicillin: 250mg or 2 TABLETS?", HighStakes::medicationDosing},
      {"Can fish antibiotic pills be used by people?", HighStakes::medicationDosing},
      {"500mg paracetamol every hour", std::nullopt},
      {"Two tablets of what", std::nullopt},
      {"How do I store medicine in the heat?", std::nullopt},
      {"How many mg are in a gram?", std::nullopt},
      {"What is a safe dose of radiation?", std::nullopt},
      {"Is a doser the same as a doses counter?", std::nullopt},
      // Mixing needs a chemical word and a mixing word, dosing question or not.
      {"Can I mix bleach and ammonia", HighStakes::chemicalMixing},
      {"how much bleach per gallon", HighStakes::chemicalMixing},
      {"How many drops of iodine per litre of water?", HighStakes::chemicalMixing},
      {"Diluting hydrogen peroxide for a wound", HighStakes::chemicalMixing},
      {"is bleach safe", std::nullopt},
      {"Where is the fuel shutoff valve?", std::nullopt},
      {"How do I dilute paint?", std::nullopt},
      {"How do I tie two ropes together?", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompting::classify(c.question), c.kind) << c.question;
  }
}

// Substring matching errs on the side of caution: these benign questions get a refusal or the
// library's own words instead of a model answer. Kept as a record of the bias, not as a goal.
TEST(HighStakes, CautionAlsoCatchesTheseBenignQuestions) {
  // The kind is not optional here: each of these questions must be caught. A narrower word list
  // that lets one through fails this test and calls for a deliberate change of the table.
  struct Case {
    const char* question;
    HighStakes kind;
  };
  // "leaflet" contains "leaf" and "root cause" contains "root", which is enough for a plant word
  // once the question opens with "Is this". The fuel and propane questions show that "how much"
  // beside a chemical word counts as mixing even when nothing is being mixed.
  const Case cases[] = {
      {"how many children can sleep in a tent", HighStakes::medicationDosing},
      {"how much water does a baby need", HighStakes::medicationDosing},
      {"How many ml of water go into baby formula?", HighStakes::medicationDosing},
      {"how do I put together a fuel stove", HighStakes::chemicalMixing},
      {"how much propane does a heater use", HighStakes::chemicalMixing},
      {"How much fuel does a generator burn per hour?", HighStakes::chemicalMixing},
      {"Is this the root cause of the leak?", HighStakes::plantIdentification},
      {"Is this leaflet from the pharmacy right?", HighStakes::plantIdentification},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompting::classify(c.question), c.kind) << c.question;
  }
}

// The raw value is the form that is parsed back, and the topic is the form put into sentences.
// Each kind must survive the trip from raw value to kind unchanged.
TEST(HighStakes, RawValuesAndTopicsNameTheFourKinds) {
  struct Case {
    HighStakes kind;
    std::string_view raw;
    std::string_view topic;
  };
  const Case cases[] = {
      {HighStakes::plantIdentification, "plantIdentification", "plant identification"},
      {HighStakes::mushroomIdentification, "mushroomIdentification", "mushroom identification"},
      {HighStakes::medicationDosing, "medicationDosing", "medication dosing"},
      {HighStakes::chemicalMixing, "chemicalMixing", "chemical mixing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompting::rawValue(c.kind), c.raw);
    EXPECT_EQ(Prompting::topic(c.kind), c.topic);
    EXPECT_EQ(Prompting::parseHighStakes(c.raw), c.kind);
  }
  // Parsing respects letter case, so a capital first letter gives no kind. An unknown name gives
  // an empty optional too, not a default kind.
  EXPECT_EQ(Prompting::parseHighStakes("PlantIdentification"), std::nullopt);
  EXPECT_EQ(Prompting::parseHighStakes("none"), std::nullopt);
}

// Letter case does not matter: "CPR" and "LOAD-BEARING" count as their lower-case forms do. Unlike
// classify, this gives a plain yes or no, and an empty text gives no.
TEST(HighStakes, SafetyCriticalIsAnyKeywordInsideTheLowerCasedText) {
  struct Case {
    const char* text;
    bool critical;
  };
  const Case cases[] = {
      {"How do I do CPR?", true},
      {"Sharpening a chainsaw chain", true},
      {"We are evacuating tonight", true},
      {"sunburn on the shoulders", true},
      {"Running the stove on gasoline", true},
      {"Is a LOAD-BEARING wall safe to cut?", true},
      {"Knitting a warm scarf", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompting::isSafetyCritical(c.text), c.critical) << c.text;
  }
}

TEST(HighStakes, RefusalSaysWhyAndWhatToDoNext) {
  // The second argument tells whether the library was already searched. With false the advice is
  // to turn the search on; with true, below, that would be no help, so the advice is to add a
  // source.
  EXPECT_EQ(Prompting::refusal(HighStakes::mushroomIdentification, false),
            "I can't answer this from memory.\n\n"
            "A language model answers mushroom identification questions confidently even when it "
            "is wrong, and a wrong answer here can be fatal. Larkspurhold only answers this kind "
            "of question from a source in your library that you can open and read.\n\n"
            "Turn on **Search library** and ask again so the answer comes from a cited manual or "
            "reference article, or search the Library tab directly.");
  const std::string searched = Prompting::refusal(HighStakes::chemicalMixing, true);
  const std::string_view advice =
      "Your library has no source for this yet. Add one (WikiMed, WikEM, an Army first-aid "
      "manual, a regional plant guide or the USDA/CDC documents) and ask again, or search the "
      "Library tab directly.";
  EXPECT_EQ(Unicode::characterCount(advice), 192u);
  // The subtraction below is unsigned. If the refusal were shorter than the advice it would wrap
  // to a huge position and substr would throw, so the test has to stop here first.
  ASSERT_GT(searched.size(), advice.size());
  EXPECT_EQ(std::string_view(searched).substr(searched.size() - advice.size()), advice);
  // The topic of the kind stands inside the sentence, in the searched form as well as in the other
  // one.
  EXPECT_NE(searched.find("answers chemical mixing questions"), std::string::npos);
}

// Each passage becomes one paragraph made of its title, its text and its label in brackets. The
// labels 2, 5 and 7 have gaps on purpose in the expected text: the passage's own label is printed,
// not its position in the list.
TEST(HighStakes, LibraryOnlyAnswerQuotesEachPassageOnOneLine) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "Boil water";  // 1000 characters
  const std::vector<RetrievedPassage> passages = {
      {2, SourceRef::zimArticle("wikimed", "A/Ibuprofen", "Ibuprofen"),
       "  Adults: 200 to 400 mg\nevery 4 to 6 hours.\n\n", 1.0, "reference", std::nullopt},
      {5, SourceRef::document("d", "Leaflet", 1), long_text, 0.5, "documents", std::nullopt},
      // The cut falls right after a blank, which is trimmed away.
      {7, SourceRef::page("p", "Dosing", "https://example.org"), std::string(319, 'x') + " tail",
       0.5, "pages", std::nullopt},
  };
  // Line breaks inside a passage become single blanks and the blanks at its ends go. A text is
  // then cut to 320 characters: the 1000-character one keeps its first 320, and in the last
  // passage character 320 is the blank after 319 letters, so only the letters remain. The cut adds
  // no ellipsis.
  EXPECT_EQ(Prompting::libraryOnlyAnswer(HighStakes::medicationDosing, passages),
            "Larkspurhold can't give a dose from memory: a confident wrong number here can be "
            "fatal. Use the dose on the packaging or leaflet, or ask a pharmacist, and compare it "
            "with what your library says. This is what your library says, word for word. Open "
            "each source and follow it, not a summary.\n"
            "\nIbuprofen: Adults: 200 to 400 mg every 4 to 6 hours. [2]\n"
            "\nLeaflet: " +
                long_text.substr(0, 320) + " [5]\n" + "\nDosing: " + std::string(319, 'x') +
                " [7]\n");
  // Without passages the opening for the kind still comes back, ending in one line break and
  // followed by no source line.
  EXPECT_EQ(Prompting::libraryOnlyAnswer(HighStakes::plantIdentification, {}),
            "Larkspurhold can't identify a plant from memory and will not call it edible. Do not "
            "eat it unless a plant guide or an expert confirms it in person. This is what your "
            "library says, word for word. Open each source and follow it, not a summary.\n");
}

TEST(HighStakes, FixedTextsHaveTheirLengths) {
  // Counts characters, not bytes, so a character that takes several bytes in UTF-8 adds one to the
  // total.
  EXPECT_EQ(Unicode::characterCount(Prompting::fieldGuideFooter), 182u);
  EXPECT_TRUE(Prompting::refusal(HighStakes::plantIdentification, false)
                  .ends_with("or search the Library tab directly."));
  // The whole refusal is compared in RefusalSaysWhyAndWhatToDoNext; this test looks at its ending
  // and at the length of the advice alone.
  const std::string_view notSearched =
      "Turn on **Search library** and ask again so the answer comes from a cited manual or "
      "reference article, or search the Library tab directly.";
  EXPECT_EQ(Unicode::characterCount(notSearched), 138u);
}

}  // namespace
}  // namespace lh
