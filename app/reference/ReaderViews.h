#pragma once
// Small views of the Reference screen: the models and delegate of its two lists (search hits;
// books grouped by role, damaged books first). Icons and empty panels are the shell's shared
// ones (app/shell/Icons.h, app/shell/SmallViews.h).
//
// Threads: GUI thread only.

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <string_view>
#include <vector>

#include "app/reference/ReferenceReaderState.h"
#include "app/shell/AppModel.h"

namespace lh {

// The roles of both list models, read by ReaderRowDelegate.
enum ReaderRowRole {
  RowKindRole = Qt::UserRole + 1,  // a ReaderRowKind
  RowDetailRole,                   // snippet, description or reason
  RowDetailLinesRole,              // at most this many lines of the detail
  RowNoteRole,                     // a caption line under the detail
  RowMetaRole,                     // the Meta line: parts joined with " · "
  RowBadgesRole,                   // QStringList of capsule badges
  RowBadgeToolTipsRole,            // QStringList, one per badge
  RowHighlightedBadgeRole,         // index of a badge drawn in green, or -1
};
enum class ReaderRowKind { header, book, damaged, hit };

// The search hits, one row each.
class HitListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  HitListModel(const AppModel& model, QObject* parent = nullptr);
  void setHits(std::vector<ReferenceHit> hits);
  const ReferenceHit& hit(int row) const { return hits_.at(static_cast<std::size_t>(row)); }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const AppModel& model_;
  std::vector<ReferenceHit> hits_;
};

// The book list: a header row before each section, then its rows. Only book rows can be
// selected; damaged books are listed and never opened.
class BookListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit BookListModel(QObject* parent = nullptr);
  void setBooks(const std::vector<BookSection>& sections, const std::vector<DamagedBook>& damaged);
  // The book of a row; none for headers and damaged rows.
  std::optional<ZimBook> book(int row) const;
  // The row of the book named `name`; -1 when it is not listed.
  int rowOf(const std::string& name) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Row {
    ReaderRowKind kind = ReaderRowKind::book;
    QString header{};
    bool warning = false;  // of header: the damaged books' section
    std::optional<ZimBook> book{};
    DamagedBook damaged{};
  };
  QVariant bookData(const ZimBook& book, int role) const;
  QVariant damagedData(const DamagedBook& damaged, int role) const;
  std::vector<Row> rows_;
};

// Draws the rows of both lists: headline, detail (secondary, a few lines), caption note, Meta
// line and capsule badges; section headers in a smaller bold font. A damaged book's row carries
// an "Updates" button, drawn by the delegate and reported by updatesClicked.
class ReaderRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where a damaged row of `rowRect` draws its "Updates" button.
  static QRect updatesButtonRect(const QStyleOptionViewItem& option, const QRect& rowRect);

 signals:
  // The "Updates" button of a damaged book's row was clicked.
  void updatesClicked();

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  // Lays the row out in `rect` and paints it when `painter` is given; returns the height used.
  int layout(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
             const QRect& rect) const;
};

}  // namespace lh
