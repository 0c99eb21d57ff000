/*
 * Puts a pause timer between typing and searching. `search` parks a provider and the trimmed
 * query; when the timer fires, startWaitingSearch moves them to a worker, whose outcome replaces
 * the results.
 */
#include "app/shell/GlobalSearchState.h"

#include "core/text/Unicode.h"

namespace lh {

GlobalSearchState::GlobalSearchState(QObject* parent) : QObject(parent) {
  pauseTimer_.setSingleShot(true);
  pauseTimer_.setInterval(pause);
  connect(&pauseTimer_, &QTimer::timeout, this, &GlobalSearchState::startWaitingSearch);
}

// The completion captures `this`, so it must not be delivered once the state is gone.
GlobalSearchState::~GlobalSearchState() { running_.cancel(); }

void GlobalSearchState::setPresented(bool presented) {
  if (isPresented_ == presented) return;
  isPresented_ = presented;
  emit presentedChanged(presented);
}

void GlobalSearchState::setQuery(std::string query) {
  if (query_ == query) return;
  query_ = std::move(query);
  emit queryChanged();
}

// Restarts the pause on each call. It reads the stored query, so setQuery comes first; " a" trims
// to one character and only clears the results.
void GlobalSearchState::search(Provider provider) {
  pauseTimer_.stop();
  running_.cancel();
  waitingProvider_ = nullptr;
  const std::string trimmed(Unicode::trimmingHorizontalWhitespace(query_));
  if (Unicode::characterCount(trimmed) <= 1) {
    results_.clear();
    emit resultsChanged();
    setSearching(false);
    return;
  }
  setSearching(true);
  waitingQuery_ = trimmed;
  waitingProvider_ = std::move(provider);
  pauseTimer_.start();
}

void GlobalSearchState::startWaitingSearch() {
  if (!waitingProvider_) return;
  running_ = runInBackground(
      this,
      [provider = std::exchange(waitingProvider_, nullptr),
       query = waitingQuery_](std::stop_token stop) { return provider(query, stop); },
      // Not called for a search that was cancelled: an older query's answer never shows.
      [this](Outcome<std::vector<RetrievedPassage>>& outcome) {
        // A failed search finds nothing; the sheet shows no error of its own.
        results_ = outcome.ok() ? std::move(outcome.value()) : std::vector<RetrievedPassage>{};
        // The results go out before the flag drops, so no listener sees a finished search with the
        // former list.
        emit resultsChanged();
        setSearching(false);
      });
}

void GlobalSearchState::setSearching(bool searching) {
  if (searching_ == searching) return;
  searching_ = searching;
  emit searchingChanged(searching);
}

}  // namespace lh
