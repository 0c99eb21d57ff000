/*
 * Keeps the page, zoom and find of a PDF toolbar as plain state, and works out page positions from
 * a layout passed in. Changes go through functions that check or clamp the value and then emit
 * changed(). The page and zoom steps only return a target, which takes effect once setPage or
 * setZoom is called with it. A find runs from setSearchTerm through addResults to
 * setSearchFinished; the last two do nothing while no search is running.
 */
#include "app/documents/PDFViewerState.h"

#include <algorithm>
#include <array>

namespace lh {
namespace {

constexpr std::array kZoomSteps = {0.25, 0.33, 0.5,  0.67, 0.75, 0.9, 1.0, 1.1,
                                   1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0};
// A fitted width rarely lands on a step: a factor this close counts as that step, so that a
// press always changes what the reader sees.
constexpr double kSameZoom = 0.01;

}  // namespace

std::span<const double> PDFViewerState::zoomSteps() { return kZoomSteps; }

namespace {

// Fitting the width rounds twice: first to whole pixels at zoom 1, then after scaling to the room
// between the margins. A page of 793.3 by 1122.7 pixels becomes 793 by 1123; with 1586 pixels of
// room the factor is 2 and the result 1586 by 2246.
QSize pagePixels(const PDFViewerState::PageLayout& layout, const QSizeF& points) {
  if (layout.zoom) return (points * layout.pixelsPerPoint * *layout.zoom).toSize();
  QSize size = (points * layout.pixelsPerPoint).toSize();
  // A page without width would otherwise divide by zero below.
  if (size.width() <= 0) return size;
  const int room = layout.viewportWidth - layout.margins.left() - layout.margins.right();
  return size * (static_cast<double>(room) / size.width());
}

}  // namespace

QRect PDFViewerState::pageRect(const PageLayout& layout, int page) {
  if (page < 0 || page >= static_cast<int>(layout.pagePoints.size())) return {};
  int widest = 0;
  int top = layout.margins.top();
  QSize size;
  // The loop also visits the pages after the one asked for, since the widest page of all decides
  // the centring.
  for (int index = 0; index < static_cast<int>(layout.pagePoints.size()); ++index) {
    const QSize pixels = pagePixels(layout, layout.pagePoints[index]);
    widest = std::max(widest, pixels.width());
    // With a top margin of 6, a spacing of 3 and pages 100 and 200 high, page 2 starts at 6 + 103
    // + 203 = 312.
    if (index < page) top += pixels.height() + layout.pageSpacing;
    if (index == page) size = pixels;
  }
  const int documentWidth = widest + layout.margins.left() + layout.margins.right();
  const int left = (std::max(documentWidth, layout.viewportWidth) - size.width()) / 2;
  return {QPoint(left, top), size};
}

QList<QRectF> PDFViewerState::placeOnPage(const PageLayout& layout, int page,
                                          const QList<QRectF>& rectangles) {
  const QRect place = pageRect(layout, page);
  QList<QRectF> placed;
  // This also keeps a page of zero width or height out of the divisions below.
  if (place.isEmpty()) return placed;
  const QSizeF& points = layout.pagePoints[page];
  const double scaleX = place.width() / points.width();
  const double scaleY = place.height() / points.height();
  for (const QRectF& rectangle : rectangles) {
    placed.append(QRectF(place.left() + rectangle.left() * scaleX,
                         place.top() + rectangle.top() * scaleY, rectangle.width() * scaleX,
                         rectangle.height() * scaleY));
  }
  return placed;
}

void PDFViewerState::reset(int pageCount) {
  pageCount_ = std::max(pageCount, 0);
  page_ = pageCount_ > 0 ? 1 : 0;
  zoom_.reset();
  searchTerm_.clear();
  searching_ = false;
  resultPages_.clear();
  resultIndex_.reset();
  emit changed();
}

void PDFViewerState::setPage(int page) {
  // Setting the page already shown emits nothing, so a listener that answers changed() by setting
  // it again does not loop.
  if (pageCount_ == 0 || page < 1 || page > pageCount_ || page == page_) return;
  page_ = page;
  emit changed();
}

QString PDFViewerState::pageFieldText() const {
  return page_ > 0 ? QString::number(page_) : QString();
}

QString PDFViewerState::pageCountText() const { return tr("of %1").arg(pageCount_); }

std::optional<int> PDFViewerState::parsePage(const QString& text) const {
  if (pageCount_ == 0) return std::nullopt;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() ||
      !std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); })) {
    return std::nullopt;
  }
  bool ok = false;
  const qulonglong number = trimmed.toULongLong(&ok);
  // Digits too many for a number still ask for a page past the end.
  if (!ok || number > static_cast<qulonglong>(pageCount_)) return pageCount_;
  // A typed 0 gives page 1. The cast cannot overflow, because the number is at most pageCount_
  // here.
  return std::max(static_cast<int>(number), 1);
}

std::optional<int> PDFViewerState::previousPage() const {
  if (page_ <= 1) return std::nullopt;
  return page_ - 1;
}

std::optional<int> PDFViewerState::nextPage() const {
  if (page_ < 1 || page_ >= pageCount_) return std::nullopt;
  return page_ + 1;
}

void PDFViewerState::fitWidth() {
  if (!zoom_) return;
  zoom_.reset();
  emit changed();
}

std::optional<double> PDFViewerState::zoomInFrom(double shown) const {
  // The steps ascend, so the first match is the nearest one above. From a fitted 0.745 the step
  // 0.75 counts as already shown, and the answer is 0.9.
  const auto step = std::find_if(kZoomSteps.begin(), kZoomSteps.end(),
                                 [shown](double factor) { return factor > shown + kSameZoom; });
  if (step == kZoomSteps.end()) return std::nullopt;
  return *step;
}

std::optional<double> PDFViewerState::zoomOutFrom(double shown) const {
  // Searching from the largest step down finds the nearest one below: 0.755 gives 0.67, and a
  // fitted width beyond the ladder, such as 5.2, gives 4.0.
  const auto step = std::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(),
                                 [shown](double factor) { return factor < shown - kSameZoom; });
  if (step == kZoomSteps.rend()) return std::nullopt;
  return *step;
}

void PDFViewerState::setZoom(double factor) {
  zoom_ = std::clamp(factor, kZoomSteps.front(), kZoomSteps.back());
  emit changed();
}

void PDFViewerState::setSearchTerm(const QString& term, int fromPage) {
  searchTerm_ = term.trimmed();
  searchFrom_ = fromPage;
  searching_ = !searchTerm_.isEmpty() && pageCount_ > 0;
  resultPages_.clear();
  resultIndex_.reset();
  emit changed();
}

void PDFViewerState::addResults(int page, int count) {
  if (!searching_ || count <= 0) return;
  resultPages_.insert(resultPages_.end(), static_cast<std::size_t>(count), page);
  // Only the first batch on or after the starting page chooses a match. Later batches are appended
  // behind it, so the chosen index keeps pointing at the same match.
  const bool choose = !resultIndex_ && page >= searchFrom_;
  // The batch is already counted: with 5 earlier matches and 3 on this page, the index is 8 - 3 =
  // 5, the first of the three.
  if (choose) resultIndex_ = resultCount() - count;
  emit changed();
  if (choose) emit resultChosen(*resultIndex_);
}

void PDFViewerState::setSearchFinished() {
  if (!searching_) return;
  searching_ = false;
  // Nothing on the reader's page or after it: the find goes round to the first match.
  const bool choose = !resultIndex_ && !resultPages_.empty();
  if (choose) resultIndex_ = 0;
  emit changed();
  if (choose) emit resultChosen(0);
}

void PDFViewerState::nextResult() {
  if (resultPages_.empty()) return;
  resultIndex_ = resultIndex_ ? (*resultIndex_ + 1) % resultCount() : 0;
  emit changed();
  emit resultChosen(*resultIndex_);
}

void PDFViewerState::previousResult() {
  if (resultPages_.empty()) return;
  // The count is added before subtracting so the index never goes negative: with 12 results, 0
  // becomes 11. Before a match is chosen, stepping either way starts at the first.
  resultIndex_ = resultIndex_ ? (*resultIndex_ + resultCount() - 1) % resultCount() : 0;
  emit changed();
  emit resultChosen(*resultIndex_);
}

QString PDFViewerState::resultText() const {
  if (searchTerm_.isEmpty()) return QString();
  // A chosen match takes precedence over the running search, so the total can still grow while
  // this text is shown.
  if (resultIndex_) return tr("%1 of %2").arg(*resultIndex_ + 1).arg(resultCount());
  return searching_ ? tr("Searching\u2026") : tr("No matches");
}

}  // namespace lh
