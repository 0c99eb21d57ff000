#pragma once
// What the PDF viewer's toolbar knows: the page shown and the document's page count (the
// "page N of M" of the toolbar and what the page field accepts), the zoom (fitting the width,
// or one of a fixed ladder of factors), and the find in the document: the term, how many
// results were found so far, whether the search still runs, and which result is shown.
//
// The viewer moves the view; this object only decides where to: a page typed in the field,
// the page before or after, the next zoom step, the next or previous result. It also works out
// where on the pages the match shown lies, for the viewer to mark it.
//
// Threads: GUI thread only.

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace lh {

class PDFViewerState : public QObject {
  Q_OBJECT

 public:
  explicit PDFViewerState(QObject* parent = nullptr) : QObject(parent) {}

  // The zoom factors the buttons step through (1 shows a page at its printed size).
  static std::span<const double> zoomSteps();

  // A new document: page 1 of `pageCount`, its width fitted, no find.
  void reset(int pageCount);
  int pageCount() const { return pageCount_; }
  // The page shown, from 1; 0 while no document is shown.
  int page() const { return page_; }
  void setPage(int page);
  // The page field's text: the page shown, or empty without a document.
  QString pageFieldText() const;
  // "of M" after the page field.
  QString pageCountText() const;
  // The page a text typed in the page field asks for: a whole number, clamped to the
  // document's pages; none for anything else (the field then shows the page again).
  std::optional<int> parsePage(const QString& text) const;
  std::optional<int> previousPage() const;
  std::optional<int> nextPage() const;

  // None while the page width is fitted to the view.
  std::optional<double> zoom() const { return zoom_; }
  bool fitsWidth() const { return !zoom_.has_value(); }
  void fitWidth();
  // The next step above or below `shown` (the factor the view shows now, also when it fits
  // the width); none at the end of the ladder.
  std::optional<double> zoomInFrom(double shown) const;
  std::optional<double> zoomOutFrom(double shown) const;
  void setZoom(double factor);

  const QString& searchTerm() const { return searchTerm_; }
  // A new term starts a new search (an empty one ends the find); the match shown first is the
  // first one on `fromPage` or after it, else the first in the document.
  void setSearchTerm(const QString& term, int fromPage = 1);
  bool searching() const { return searching_; }
  // The pages are searched in order: `count` matches on `page` (from 1).
  void addResults(int page, int count);
  void setSearchFinished();
  int resultCount() const { return static_cast<int>(resultPages_.size()); }
  // The match shown, from 0 in document order; none before one is chosen.
  std::optional<int> resultIndex() const { return resultIndex_; }
  // Steps to the next or previous result, going round at either end; nothing without results.
  void nextResult();
  void previousResult();
  // "3 of 12", "No matches", "Searching…", or empty without a term.
  QString resultText() const;

  // How the view lays its pages out, one under another (QPdfView's multi-page layout).
  struct PageLayout {
    std::vector<QSizeF> pagePoints;  // each page's size in points
    double pixelsPerPoint = 1;       // at zoom 1: the screen's logical dots per inch / 72
    std::optional<double> zoom;      // none: the pages fit the viewport's width
    int viewportWidth = 0;
    QMargins margins;  // around the document
    int pageSpacing = 0;
  };
  // Where page `page` (from 0) lies in the view's whole document area, in pixels, as the view
  // places it: sizes rounded as it rounds them, each page centred across the widest. Empty for
  // a page outside the document.
  static QRect pageRect(const PageLayout& layout, int page);
  // `rectangles` in points on page `page` (a find result's), in the document area's pixels.
  static QList<QRectF> placeOnPage(const PageLayout& layout, int page,
                                   const QList<QRectF>& rectangles);

 signals:
  void changed();
  // The match to show changed: the first one chosen, or a step.
  void resultChosen(int index);

 private:
  int pageCount_ = 0;
  int page_ = 0;
  std::optional<double> zoom_;
  QString searchTerm_;
  bool searching_ = false;
  int searchFrom_ = 1;
  // The page of each match found so far, in document order.
  std::vector<int> resultPages_;
  std::optional<int> resultIndex_;
};

}  // namespace lh
