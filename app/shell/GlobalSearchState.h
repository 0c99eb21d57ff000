#pragma once
// The state of the search-everything sheet: whether it is shown, the text in its field, the
// passages of the last completed search and whether a search is waiting or running. It lives
// as long as the app model, so the sheet reopens with its last query and results.
//
// Typing makes a burst of query changes; `search` turns the burst into at most one search. Each
// call cancels the search still waiting or running (a running one is asked to stop through its
// stop token, and its answer is dropped whatever it brings), and a new one starts only after the
// text has rested for `pause`. A text of at most one character (blanks and tabs trimmed) clears
// the results at once and searches nothing. Only the newest search ever publishes its results.
//
// Threads: GUI thread only. The provider runs on a worker of the global thread pool.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/shell/Background.h"
#include "core/assistant/RetrievedPassage.h"

namespace lh {

class GlobalSearchState : public QObject {
  Q_OBJECT

 public:
  // Finds the passages for a trimmed query. Runs on a worker; may throw (no results then).
  using Provider =
      std::function<std::vector<RetrievedPassage>(const std::string& query, std::stop_token)>;

  static constexpr std::chrono::milliseconds pause{250};

  explicit GlobalSearchState(QObject* parent = nullptr);
  ~GlobalSearchState() override;

  bool isPresented() const { return isPresented_; }
  void setPresented(bool presented);
  // As typed.
  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  const std::vector<RetrievedPassage>& results() const { return results_; }
  bool searching() const { return searching_; }

  // Searches `query` with `provider` once the text has rested (see above).
  void search(Provider provider);

 signals:
  void presentedChanged(bool presented);
  void queryChanged();
  void resultsChanged();
  void searchingChanged(bool searching);

 private:
  void startWaitingSearch();
  void setSearching(bool searching);

  bool isPresented_ = false;
  std::string query_;
  std::vector<RetrievedPassage> results_;
  bool searching_ = false;
  QTimer pauseTimer_;
  std::string waitingQuery_;
  Provider waitingProvider_;
  BackgroundTask running_;
};

}  // namespace lh
