// Checking one finished answer: the citation verifier and then grounding, on an answer of 4,000
// characters that cites 8 passages of up to 3,700 characters (the field guide's per-passage
// limit). The answer's sentences are built from the passages' own sentences, reworded a little,
// a few citing the wrong passage, so that the verifier re-points some and grounding finds quotes
// for most: the work a real answer asks for. Goal: under 5 ms per answer.
//
// The text is generated deterministically: English field-guide vocabulary with accented words,
// numbers and an emoji now and then, sentences broken across lines the way articles are.

#include <benchmark/benchmark.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/assistant/CitationVerifier.h"
#include "core/assistant/Grounding.h"
#include "core/text/Unicode.h"

namespace {

using lh::RetrievedPassage;

const std::vector<std::string> vocabulary = {
    "boil",         "water",      "minute",    "filter",   "cloth",      "clean",       "container",
    "burn",         "cool",       "running",   "dressing", "blister",    "bandage",     "pressure",
    "bleeding",     "wound",      "splint",    "fracture", "shelter",    "insulate",    "ground",
    "fire",         "tinder",     "kindling",  "fuel",     "smoke",      "ventilate",   "carbon",
    "monoxide",     "stove",      "battery",   "radio",    "signal",     "mirror",      "whistle",
    "compass",      "north",      "map",       "river",    "crossing",   "current",     "rope",
    "knot",         "bowline",    "anchor",    "tarp",     "rain",       "storm",       "shelter",
    "hypothermia",  "shivering",  "warm",      "blanket",  "dry",        "clothing",    "layers",
    "sugar",        "salt",       "rehydrate", "solution", "diarrhoea",  "vomiting",    "fever",
    "infection",    "antiseptic", "iodine",    "bleach",   "drops",      "litre",       "gallon",
    "purify",       "settle",     "sediment",  "sunlight", "bottle",     "ultraviolet", "hours",
    "café",         "brûlure",    "fraîche",   "naïve",    "Zürich",     "señal",       "über",
    "patient",      "breathing",  "airway",    "recovery", "position",   "pulse",       "chest",
    "compressions", "rescue",     "emergency", "kit",      "flashlight", "candles",     "matches",
};

// Common words: mostly stop words, which the term rule drops, as in real prose.
const std::vector<std::string> commonWords = {"the", "a",    "and",  "of",   "to",
                                              "in",  "with", "for",  "it",   "is",
                                              "at",  "from", "your", "then", "all"};

// A sentence for passage `topic`: words of its own topic, now and then one of another topic, and
// the common words between them.
std::string sentenceFrom(std::mt19937& random, std::size_t topic, int words, bool withNumber) {
  const std::size_t topicSize = vocabulary.size() / 8;
  std::uniform_int_distribution<std::size_t> inTopic(0, topicSize - 1);
  std::uniform_int_distribution<std::size_t> anyWord(0, vocabulary.size() - 1);
  std::uniform_int_distribution<std::size_t> common(0, commonWords.size() - 1);
  std::uniform_int_distribution<int> coin(0, 9);
  std::string sentence;
  for (int i = 0; i < words; ++i) {
    const int roll = coin(random);
    std::string word = roll < 4   ? commonWords[common(random)]
                       : roll < 9 ? vocabulary[topic * topicSize + inTopic(random)]
                                  : vocabulary[anyWord(random)];
    if (i == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!sentence.empty()) sentence += ' ';
    sentence += word;
    if (i == words / 2 && withNumber) sentence += " 20";
  }
  return sentence;
}

struct Fixture {
  std::vector<RetrievedPassage> passages;
  std::string answer;
};

Fixture makeFixture() {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> words(9, 20);
  std::uniform_int_distribution<int> coin(0, 9);
  Fixture fixture;
  std::vector<std::vector<std::string>> sentences(8);
  for (int label = 1; label <= 8; ++label) {
    std::string text = label % 3 == 0 ? "🔥 " : "";
    while (lh::Unicode::characterCount(text) < 3600) {
      const std::string sentence = sentenceFrom(random, static_cast<std::size_t>(label - 1),
                                                words(random), coin(random) < 3);
      sentences[label - 1].push_back(sentence);
      text += sentence;
      // Articles break some sentences across lines, and end paragraphs with line breaks.
      text += coin(random) < 2 ? ".\n" : ". ";
    }
    fixture.passages.push_back(
        {label,
         lh::SourceRef::zimArticle("fieldguide", "A/" + std::to_string(label),
                                   "Article " + std::to_string(label)),
         text, 1.0 - label * 0.05, "fieldguide", std::nullopt});
  }
  std::uniform_int_distribution<int> passage(0, 7);
  while (lh::Unicode::characterCount(fixture.answer) < 4000) {
    const int label = passage(random);
    const auto& pool = sentences[label];
    std::string sentence =
        pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    // Reword: drop a word from the middle now and then.
    if (coin(random) < 4) {
      const auto space = sentence.find(' ', sentence.size() / 2);
      const auto next = sentence.find(' ', space + 1);
      if (space != std::string::npos && next != std::string::npos)
        sentence.erase(space, next - space);
    }
    const int cited = coin(random) == 0 ? (label + 1) % 8 + 1 : label + 1;  // some wrong
    fixture.answer += sentence + (coin(random) < 2 ? " [" + std::to_string(cited) + ", " +
                                                         std::to_string((label + 2) % 8 + 1) + "]"
                                                   : " [" + std::to_string(cited) + "]");
    fixture.answer += coin(random) < 2 ? ".\n\n" : ". ";
  }
  return fixture;
}

const Fixture& fixture() {
  static const Fixture made = makeFixture();
  return made;
}

void verifyAndGround(benchmark::State& state) {
  const auto& [passages, answer] = fixture();
  std::int64_t claims = 0;
  std::int64_t corrections = 0;
  for (auto _ : state) {
    const auto verified = lh::CitationVerifier::verify(answer, passages);
    const auto grounded = lh::Grounding::ground(verified.text, passages);
    benchmark::DoNotOptimize(grounded);
    claims = grounded.supportedClaims;
    corrections = static_cast<std::int64_t>(verified.corrections.size());
  }
  state.counters["answer_chars"] = static_cast<double>(lh::Unicode::characterCount(answer));
  state.counters["supported_claims"] = static_cast<double>(claims);
  state.counters["corrections"] = static_cast<double>(corrections);
}
BENCHMARK(verifyAndGround)->Unit(benchmark::kMillisecond);

void verifyOnly(benchmark::State& state) {
  const auto& [passages, answer] = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(lh::CitationVerifier::verify(answer, passages));
}
BENCHMARK(verifyOnly)->Unit(benchmark::kMillisecond);

void groundOnly(benchmark::State& state) {
  const auto& [passages, answer] = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(lh::Grounding::ground(answer, passages));
}
BENCHMARK(groundOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
