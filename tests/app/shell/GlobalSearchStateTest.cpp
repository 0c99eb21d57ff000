// The search-everything state: typing becomes at most one search after a 250 ms rest, with the
// trimmed text; short queries clear at once; an older search's answer never shows.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <QThreadPool>

#include "app/shell/GlobalSearchState.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

// Records each query it is asked, and answers with one passage titled by it.
struct ProviderLog {
  GlobalSearchState::Provider provider() {
    return [this](const std::string& query, std::stop_token) {
      std::lock_guard lock(mutex);
      queries.push_back(query);
      return std::vector<RetrievedPassage>{
          {1, SourceRef::page("p", query, "https://x"), "text", 1.0, "pages", std::nullopt}};
    };
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return queries;
  }
  std::mutex mutex;
  std::vector<std::string> queries;
};

void type(GlobalSearchState& state, ProviderLog& log, const std::string& text) {
  state.setQuery(text);
  state.search(log.provider());
}

std::string firstTitle(const GlobalSearchState& state) {
  return state.results().empty() ? "" : state.results().front().source.title();
}

TEST(GlobalSearchState, ShortQueriesClearAtOnce) {
  GlobalSearchState state;
  ProviderLog log;
  type(state, log, "water");
  ASSERT_TRUE(test::waitForEvents([&] { return !state.searching(); }));
  ASSERT_EQ(state.results().size(), 1u);
  for (const char* text : {"  ", " a\t", "é"}) {
    type(state, log, text);
    EXPECT_TRUE(state.results().empty()) << text;
    EXPECT_FALSE(state.searching());
  }
  EXPECT_EQ(log.asked().size(), 1u);
}

TEST(GlobalSearchState, TypingBecomesOneSearchOfTheTrimmedText) {
  GlobalSearchState state;
  ProviderLog log;
  // Two characters, then one deleted, within the pause: nothing is searched.
  type(state, log, "ab");
  type(state, log, "a");
  // Three, then a fourth within the pause: one search, for the four.
  type(state, log, "  boi");
  EXPECT_TRUE(state.searching());
  type(state, log, "  boil ");
  ASSERT_TRUE(test::waitForEvents([&] { return !state.searching(); }));
  EXPECT_EQ(log.asked(), (std::vector<std::string>{"boil"}));
  EXPECT_EQ(state.query(), "  boil ");
  EXPECT_EQ(firstTitle(state), "boil");
}

TEST(GlobalSearchState, AnOlderAnswerNeverShows) {
  GlobalSearchState state;
  std::atomic<bool> olderStarted{false};
  std::atomic<bool> olderStopped{false};
  std::atomic<bool> release{false};
  state.setQuery("water");
  state.search([&](const std::string& query, std::stop_token stop) {
    olderStarted = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    olderStopped = stop.stop_requested();
    return std::vector<RetrievedPassage>{
        {1, SourceRef::page("p", query, "https://x"), "text", 1.0, "pages", std::nullopt}};
  });
  ASSERT_TRUE(test::waitForEvents([&] { return olderStarted.load(); }));

  ProviderLog log;
  type(state, log, "fire");
  ASSERT_TRUE(test::waitForEvents([&] { return !state.searching(); }));
  EXPECT_EQ(firstTitle(state), "fire");
  release = true;
  ASSERT_TRUE(test::waitUntil([&] { return olderStopped.load(); }));
  // Once the older search has ended and whatever it posted has been handled, it has not shown.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  QCoreApplication::processEvents();
  EXPECT_EQ(firstTitle(state), "fire");
}

}  // namespace
}  // namespace lh
