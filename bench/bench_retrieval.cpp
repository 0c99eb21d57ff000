// How long a question takes to retrieve: RetrievalCoordinator::retrieve of the standard
// coordinator (the field guide and all reference books) for 200 different questions against
// the real kiwix-serve over the test books. Prints p50 and p95. A second figure covers long
// questions of 12 to 16 terms, where the field guide sends one probe per term.
//
// Usage: bench_retrieval [ZIM_FOLDER]   (default: the test books the build makes)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/KiwixBench.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/reference/KiwixServeService.h"

namespace {

namespace fs = std::filesystem;
using lh::bench::Clock;
using lh::bench::microseconds;
using lh::bench::percentile;

// The labels printed in main spell out both counts, so change them together. The lists below give
// no more than 200 different questions, and makeQuestions would not end if asked for more.
constexpr std::size_t questionCount = 200;
constexpr std::size_t longQuestionCount = 20;

const std::vector<std::string> topics = {
    "burn",  "bleeding", "shock",    "choking",  "hypothermia", "water",  "wound",
    "fire",  "bread",    "coffee",   "mushroom", "blisters",    "scald",  "tourniquet",
    "boil",  "rain",     "clouds",   "yeast",    "blanket",     "oxygen", "pressure",
    "cough", "skin",     "dressing", "shelter"};

const std::vector<std::string> templates = {
    "How do I treat {}?",
    "What should I do about {} on a hike?",
    "{} and {} after a fall: first steps?",
    "Is there anything in the library on {}, {} and cold weather?",
    "Tell me about {}",
    "emergency {} {} help with a child in the car at night",
    "What causes {} and how is it stopped quickly?",
    "{}?",
};

// Looks for the second placeholder only after the first is filled, as the text has moved by then.
// This relies on a holding no {} itself. A pattern with one placeholder ignores b.
std::string fill(const std::string& pattern, const std::string& a, const std::string& b) {
  std::string text = pattern;
  const std::size_t first = text.find("{}");
  if (first != std::string::npos) text.replace(first, 2, a);
  const std::size_t second = text.find("{}");
  if (second != std::string::npos) text.replace(second, 2, b);
  return text;
}

// 200 distinct questions of one to six search terms over the test books' topics.
std::vector<std::string> makeQuestions() {
  std::vector<std::string> questions;
  // The 8 templates and 25 topics share no factor, so template and first topic pair up differently
  // for 200 steps, and then everything repeats. For i = 10 the template is number 2, a is topic 10
  // and b is topic 1 + 7 = 8: "mushroom and bread after a fall: first steps?"
  for (std::size_t i = 0; questions.size() < questionCount; ++i) {
    const std::string& pattern = templates[i % templates.size()];
    const std::string& a = topics[i % topics.size()];
    const std::string& b = topics[(i / templates.size() + 7) % topics.size()];
    const std::string question = fill(pattern, a, b);
    if (std::find(questions.begin(), questions.end(), question) == questions.end()) {
      questions.push_back(question);
    }
  }
  return questions;
}

// Long questions: a situation described at length, 12 to 16 search terms each.
std::vector<std::string> makeLongQuestions() {
  std::vector<std::string> questions;
  for (std::size_t i = 0; i < longQuestionCount; ++i) {
    std::string question = "My friend fell near the river during heavy rain and now has";
    // Adds 4 to 8 topics, three places apart. The furthest step is 3 * 7 = 21, less than the 25
    // topics, so no topic comes twice in a question. For i = 4 the eight run from topic 4 to topic
    // 22 and then wrap to topic 0.
    for (std::size_t k = 0; k < 4 + i % 5; ++k)
      question += " " + topics[(i + 3 * k) % topics.size()];
    question += " with cold wet clothes, what first aid steps now?";
    questions.push_back(question);
  }
  return questions;
}

// Times are kept in microseconds and turned into milliseconds when printed. The passages are a sum
// over all kept retrievals, so dividing by the number of times gives the mean for one question.
struct Figures {
  std::vector<double> times;
  std::size_t passages = 0;
};

// Goes through the whole list once per round, so a question returns only after all the others.
// With 3 rounds, 200 questions make 800 retrievals and 600 kept times. At least one round is
// needed, or print has nothing to divide by.
Figures measure(const lh::RetrievalCoordinator& coordinator,
                const std::vector<std::string>& questions, int rounds) {
  Figures figures;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the server and is not kept
    for (const std::string& question : questions) {
      const auto start = Clock::now();
      const auto passages = coordinator.retrieve(question);
      // Taken before the passages are counted, so only the retrieval is inside the interval.
      const double time = microseconds(Clock::now() - start);
      if (round == 0) continue;
      figures.times.push_back(time);
      figures.passages += passages.size();
    }
  }
  return figures;
}

void print(const char* name, const Figures& figures) {
  std::printf("%-36s %10.2f %10.2f %12.1f\n", name, percentile(figures.times, 0.5) / 1000,
              percentile(figures.times, 0.95) / 1000,
              static_cast<double>(figures.passages) / static_cast<double>(figures.times.size()));
}

lh::ZimBook book(const std::string& name, const std::string& artefactId, lh::BookRole role) {
  lh::ZimBook zim;
  zim.name = name;
  zim.artefactId = artefactId;
  // Must equal the name of a file given to the engine in main, or the catalogue would describe a
  // book that is not being served.
  zim.fileName = name + ".zim";
  zim.role = role;
  return zim;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path zims = argc > 1 ? fs::path(argv[1]) : fs::path(LH_TEST_ZIMS_DIR);
  const fs::path scratch =
      fs::temp_directory_path() / ("lh-bench-retrieval-" + std::to_string(::getpid()));
  try {
    lh::bench::findKiwixServe(scratch / "bin");
    auto engine = std::make_shared<lh::KiwixServeService>(lh::bench::unusedPort());
    engine->start({zims / "fieldguide.zim", zims / "encyclopedia.zim"});
    // Stops here if the server is not up, so that no times are taken without it.
    if (!engine->isRunning()) {
      throw std::runtime_error("kiwix-serve did not start on " + zims.string());
    }
    const std::vector<lh::ZimBook> catalogue = {
        book("encyclopedia", "zim-encyclopedia-en", lh::BookRole::encyclopaedic),
        book("fieldguide", "zim-fieldguide-en", lh::BookRole::procedural)};
    // The lambda holds the catalogue by reference, so the catalogue must be declared first and
    // outlive the coordinator.
    const auto coordinator = lh::RetrievalCoordinator::standard(
        engine, [&] { return catalogue; }, lh::PassageStyle::procedure(3700, 4800));

    constexpr int rounds = 3;
    // The two sets are measured apart, each with its own warming round, so the long questions do
    // not shift the usual figures.
    const Figures usual = measure(coordinator, makeQuestions(), rounds);
    const Figures longer = measure(coordinator, makeLongQuestions(), rounds);
    engine->stop();

    std::printf("retrieve() of the standard coordinator, kiwix-serve over %s, %d rounds\n",
                zims.c_str(), rounds);
    std::printf("%-36s %10s %10s %12s\n", "", "p50 (ms)", "p95 (ms)", "passages");
    print("200 questions, 1 to 6 terms", usual);
    print("20 long questions, 12 to 16 terms", longer);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_retrieval: %s\n", error.what());
    // The scratch folder is removed on this path too, after the objects of the try block are gone.
    fs::remove_all(scratch);
    return 1;
  }
  fs::remove_all(scratch);
  return 0;
}
