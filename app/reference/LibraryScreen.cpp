/*
 * Holds the Reference screen's state and tells listeners when it changes: each setter stores its
 * value before it emits, so a directly connected slot already reads the new state through the
 * getters.
 */
#include "app/reference/LibraryScreen.h"

#include <utility>

namespace lh {

// Each setter publishes only a real change, so views never redraw for nothing.
template <class T, class Signal>
static void assign(LibraryScreen* screen, T& field, T value, Signal signal) {
  // This also ends two-way binding loops: a slot that writes the same value back stops here.
  if (field == value) return;
  field = std::move(value);
  emit(screen->*signal)();
}

void LibraryScreen::setQuery(std::string query) {
  assign(this, query_, std::move(query), &LibraryScreen::queryChanged);
}
void LibraryScreen::setHits(std::vector<ReferenceHit> hits) {
  // Hits are published even when equal: a finished search always ends the wait.
  hits_ = std::move(hits);
  emit hitsChanged();
}
void LibraryScreen::setSearching(bool searching) {
  assign(this, searching_, searching, &LibraryScreen::searchingChanged);
}
void LibraryScreen::setSelectedBook(std::optional<ZimBook> book) {
  assign(this, selectedBook_, std::move(book), &LibraryScreen::selectedBookChanged);
}
// Shares its signal with setArticleTitle, so changing both emits twice, and the first slot run
// sees one new value beside the old other.
void LibraryScreen::setArticleURL(std::optional<std::string> url) {
  assign(this, articleURL_, std::move(url), &LibraryScreen::articleChanged);
}
void LibraryScreen::setArticleTitle(std::string title) {
  assign(this, articleTitle_, std::move(title), &LibraryScreen::articleChanged);
}
void LibraryScreen::setFindText(std::string text) {
  assign(this, findText_, std::move(text), &LibraryScreen::findTextChanged);
}
// Stored as given, without clamping; setting 1.0 on a new screen emits nothing.
void LibraryScreen::setZoom(double zoom) {
  assign(this, zoom_, zoom, &LibraryScreen::zoomChanged);
}
void LibraryScreen::setNavigationState(bool canGoBack, bool canGoForward) {
  if (canGoBack_ == canGoBack && canGoForward_ == canGoForward) return;
  // Both flags are written before the single signal, so listeners never see a half-updated pair.
  canGoBack_ = canGoBack;
  canGoForward_ = canGoForward;
  emit navigationStateChanged();
}

}  // namespace lh
