/*
 * Supplies the rows of two lists and the delegate that draws them. setHits and setBooks replace a
 * model's rows inside a reset; the view then turns to the delegate for sizes and painting, and the
 * delegate fetches what it needs through data() roles, so it depends on neither model class.
 * Measuring and painting run through one layout routine, which ties a row's height to what is
 * drawn in it. The button on a damaged book's row is painted, not a widget, and one function
 * computes its rectangle for both drawing and mouse hits.
 */
#include "app/reference/ReaderViews.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/storage/ByteFormat.h"

namespace lh {
namespace {

// Both constants count towards the height that layout() returns: a single text 15 pixels high
// makes a row of 6 + 15 + 2 + 6 = 29.
constexpr int padding = 6;
constexpr int lineGap = 2;


}  // namespace

// --- HitListModel ----------------------------------------------------------------------------

HitListModel::HitListModel(const AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

// Swaps the whole list inside a model reset, so that views discard the indexes they hold; a row
// number taken earlier may now mean another hit.
void HitListModel::setHits(std::vector<ReferenceHit> hits) {
  beginResetModel();
  hits_ = std::move(hits);
  endResetModel();
}

int HitListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

QVariant HitListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ReferenceHit& hit = hits_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return toQString(hit.title);
    case RowKindRole:
      return static_cast<int>(ReaderRowKind::hit);
    case RowDetailRole:
      return toQString(hit.snippet);
    case RowDetailLinesRole:
      return 3;
    case RowMetaRole: {
      // The name is looked up on request, among the books the app model holds at that moment. A
      // hit whose book is not there shows the raw book name.
      const auto& books = model_.books();
      const auto book = std::find_if(books.begin(), books.end(),
                                     [&](const ZimBook& b) { return b.name == hit.bookName; });
      return toQString(book == books.end() ? hit.bookName : book->displayTitle());
    }
    default:
      return {};
  }
}

// --- BookListModel ---------------------------------------------------------------------------

BookListModel::BookListModel(QObject* parent) : QAbstractListModel(parent) {}

// Flattens the sections into rows, a header before its books. The rows of the damaged section come
// from damaged, not from the section. One damaged book followed by a role with two books gives 0
// header, 1 damaged, 2 header, 3 and 4 books, so rowOf() finds the first of them at 3. Without a
// damaged section the entries of damaged are not shown.
void BookListModel::setBooks(const std::vector<BookSection>& sections,
                             const std::vector<DamagedBook>& damaged) {
  beginResetModel();
  rows_.clear();
  for (const BookSection& section : sections) {
    if (section.kind == BookSection::Kind::damaged) {
      rows_.push_back({.kind = ReaderRowKind::header,
                       .header = tr("Damaged books (skipped)"),
                       .warning = true});
      for (const DamagedBook& book : damaged) {
        rows_.push_back({.kind = ReaderRowKind::damaged, .damaged = book});
      }
      continue;
    }
    rows_.push_back({.kind = ReaderRowKind::header, .header = toQString(title(section.role))});
    for (const ZimBook& book : section.books) rows_.push_back({.kind = ReaderRowKind::book, .book = book});
  }
  endResetModel();
}

// nullopt stands for a row out of range, and also for header and damaged rows, whose book was left
// unset.
std::optional<ZimBook> BookListModel::book(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  return rows_[static_cast<std::size_t>(row)].book;
}

// Gives the position in the list, headers counted, or -1 for an absent name. If a name occurs
// twice the first row wins.
int BookListModel::rowOf(const std::string& name) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].book && rows_[row].book->name == name) return static_cast<int>(row);
  }
  return -1;
}

int BookListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Headers and damaged books cannot be selected, so they cannot become the chosen book. They stay
// enabled, so that Return on a damaged row still activates it.
Qt::ItemFlags BookListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (row.kind == ReaderRowKind::book) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled;
}

QVariant BookListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == RowKindRole) return static_cast<int>(row.kind);
  switch (row.kind) {
    case ReaderRowKind::header:
      if (role == Qt::DisplayRole) return row.header;
      if (role == Qt::DecorationRole && row.warning) return icon("exclamationmark.triangle.fill", warningColor());
      return {};
    case ReaderRowKind::damaged:
      return damagedData(row.damaged, role);
    case ReaderRowKind::book:
      // setBooks gives a row of this kind its book, so the optional is filled here.
      return bookData(*row.book, role);
    case ReaderRowKind::hit:
      return {};
  }
  return {};
}

QVariant BookListModel::bookData(const ZimBook& book, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return toQString(book.displayTitle());
    case RowDetailRole:
      return book.description ? toQString(*book.description) : QString();
    case RowDetailLinesRole:
      return 2;
    case RowMetaRole: {
      // An unknown count or size is left out together with its separator. With neither, the text
      // is empty and layout() draws no meta text.
      QStringList parts;
      if (book.articleCount) parts << tr("%1 articles").arg(*book.articleCount);
      if (book.sizeBytes) parts << toQString(ByteFormat::string(*book.sizeBytes));
      return parts.join(QStringLiteral(" · "));
    }
    case RowBadgesRole:
    case RowBadgeToolTipsRole:
    case RowHighlightedBadgeRole: {
      // The three roles run the same steps so that texts, tips and highlight agree by position; a
      // badge without a tip adds an empty one for that reason. A pre-LLM snapshot, a tier other
      // than core and an external book give three badges with the highlight at 0. Without a
      // snapshot label it stays -1, which matches no badge.
      QStringList badges;
      QStringList tips;
      int highlighted = -1;
      if (const auto label = book.snapshotLabel()) {
        if (book.isPreLLM()) highlighted = 0;
        badges << toQString(*label);
        tips << (book.isPreLLM() ? tr("Content snapshot predates AI-generated text (Nov 2022)")
                                 : tr("Date of this book's content snapshot"));
      }
      if (book.tier && *book.tier != ContentTier::core) {
        badges << toQString(title(*book.tier));
        tips << QString();
      }
      if (book.isExternal) {
        badges << tr("External");
        tips << QString();
      }
      if (role == RowBadgesRole) return badges;
      if (role == RowBadgeToolTipsRole) return tips;
      return highlighted;
    }
    case Qt::ToolTipRole: {
      const auto label = book.snapshotLabel();
      if (!label) return {};
      return book.isPreLLM() ? tr("Content snapshot predates AI-generated text (Nov 2022)")
                             : tr("Date of this book's content snapshot");
    }
    default:
      return {};
  }
}

QVariant BookListModel::damagedData(const DamagedBook& damaged, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return toQString(damaged.file);
    case Qt::DecorationRole:
      return icon("exclamationmark.triangle.fill", warningColor());
    case RowDetailRole:
      return toQString(damaged.reason);
    case RowDetailLinesRole:
      return 4;
    case RowNoteRole:
      return tr("Your other books keep working. Download this one again or restore it from your "
                "backup.");
    default:
      return {};
  }
}

// --- ReaderRowDelegate -----------------------------------------------------------------------

void ReaderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // initStyleOption fills the copy with the row's text and icon. Both are removed again, so that
  // the style draws just the background with its selection look and layout() puts the content on
  // top.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  background.icon = QIcon();
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
  // layout() changes the font, pen and render hints, which must not carry over into the next row.
  painter->save();
  layout(painter, option, index, option.rect);
  painter->restore();
}

QRect ReaderRowDelegate::updatesButtonRect(const QStyleOptionViewItem& option,
                                           const QRect& rowRect) {
  // The button sits at the top right inside the padding. In a row 300 wide that starts at 0 the
  // padded area ends at 293; a label 50 wide makes a button of 66, from 227 to 292.
  const QRect area = rowRect.adjusted(padding, padding, -padding, -padding);
  const QFontMetrics metrics(option.font);
  const QSize size(metrics.horizontalAdvance(tr("Updates")) + 16, metrics.height() + 6);
  return {area.right() - size.width(), area.top(), size.width(), size.height()};
}

bool ReaderRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  const bool damaged =
      static_cast<ReaderRowKind>(index.data(RowKindRole).toInt()) == ReaderRowKind::damaged;
  if (damaged &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        updatesButtonRect(option, option.rect).contains(mouse->position().toPoint())) {
      // The press is consumed without a signal, and the release over the button sends it.
      // Returning true keeps both from the base class.
      if (event->type() == QEvent::MouseButtonRelease) emit updatesClicked();
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QSize ReaderRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // Rows are as wide as the list's viewport (the scroll bar's room excluded), so the height is
  // measured at the width the row is painted with.
  int width = 320;
  if (const auto* list = qobject_cast<const QAbstractScrollArea*>(option.widget)) {
    width = list->viewport()->width();
  } else if (option.widget) {
    width = option.widget->width();
  }
  // A null painter makes layout() measure without drawing. A width under 120 is measured as 120,
  // so a list that is still very narrow does not ask for huge rows; 10000 serves as the height,
  // which is not known yet.
  const int height = layout(nullptr, option, index, QRect(0, 0, std::max(width, 120), 10000));
  return {width, height};
}

// Moves y down the row, drawing when there is a painter, and returns the height with padding.
// Steps that change y or narrow an area must stay outside the painter tests, or the measured
// height would differ from the painted one.
int ReaderRowDelegate::layout(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index, const QRect& rect) const {
  const auto kind = static_cast<ReaderRowKind>(index.data(RowKindRole).toInt());
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  const QColor secondary = selected ? primary : secondaryColor(palette);
  QRect area = rect.adjusted(padding, padding, -padding, -padding);
  int y = area.top();

  auto drawText = [&](const QString& value, const QFont& font, const QColor& colour, int maxLines,
                      const QRect& bounds) {
    // Empty text takes no room, not even the gap, so rows without a detail or note stay compact.
    if (value.isEmpty()) return;
    const QFontMetrics metrics(font);
    // The last line needs its full height (descenders included), not just its line spacing.
    const int limit = maxLines > 0 ? (maxLines - 1) * metrics.lineSpacing() + metrics.height() + 1
                                   : bounds.height();
    QRect needed = metrics.boundingRect(QRect(bounds.left(), y, bounds.width(), limit),
                                        Qt::TextWordWrap, value);
    const int height = std::min(needed.height(), limit);
    if (painter) {
      painter->setFont(font);
      painter->setPen(colour);
      painter->save();
      const QRect box(bounds.left(), y, bounds.width(), height);
      // Text beyond the limit is cut off by the clip, without an ellipsis. The inner save and
      // restore keep the clip from what is drawn next.
      painter->setClipRect(box);
      painter->drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, value);
      painter->restore();
    }
    y += height + lineGap;
  };

  if (kind == ReaderRowKind::header) {
    QFont font = textFont(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    if (!icon.isNull()) {
      const int size = QFontMetrics(font).height();
      if (painter) icon.paint(painter, QRect(area.left(), area.top(), size, size));
      // An icon 15 high moves the text 19 pixels to the right, when measuring as well as when
      // painting.
      area.setLeft(area.left() + size + 4);
    }
    drawText(index.data(Qt::DisplayRole).toString(), font, secondaryColor(palette), 1, area);
    return y - rect.top() + padding;
  }

  QRect textArea = area;
  if (kind == ReaderRowKind::damaged) {
    const int iconSize = option.decorationSize.height() > 0 ? option.decorationSize.height() : 16;
    if (painter) {
      const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
      icon.paint(painter, QRect(area.left(), area.top(), iconSize, iconSize));
    }
    textArea.setLeft(area.left() + iconSize + 8);
    QStyleOptionButton button;
    button.text = tr("Updates");
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.rect = updatesButtonRect(option, rect);
    button.palette = palette;
    if (painter) {
      QStyle* style = option.widget ? option.widget->style() : QApplication::style();
      style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    }
    // The text wraps between icon and button. With the button's left edge at 227 the text area
    // ends at 219.
    textArea.setRight(button.rect.left() - 8);
  }

  drawText(index.data(Qt::DisplayRole).toString(), textFont(TextStyle::headline), primary, 2, textArea);
  drawText(index.data(RowDetailRole).toString(), textFont(TextStyle::callout), secondary,
           index.data(RowDetailLinesRole).toInt(), textArea);
  drawText(index.data(RowNoteRole).toString(), textFont(TextStyle::caption), secondary, 3,
           textArea);

  const QString meta = index.data(RowMetaRole).toString();
  const QStringList badges = index.data(RowBadgesRole).toStringList();
  if (!meta.isEmpty() || !badges.isEmpty()) {
    const QFont caption = textFont(TextStyle::caption);
    const QFontMetrics metrics(caption);
    int x = textArea.left();
    const int height = metrics.height() + 2;
    if (painter) {
      painter->setFont(caption);
      painter->setPen(secondary);
      painter->drawText(QRect(x, y, textArea.width(), height), Qt::AlignLeft | Qt::AlignVCenter, meta);
    }
    if (!meta.isEmpty()) x += metrics.horizontalAdvance(meta) + 6;
    // A missing value reads as 0, so a model that supplies badges has to supply this role too, or
    // its first badge would be highlighted. Rows of hits and damaged books have neither, and the
    // loop does not run for them.
    const int highlighted = index.data(RowHighlightedBadgeRole).toInt();
    for (int i = 0; i < badges.size(); ++i) {
      const int width = metrics.horizontalAdvance(badges[i]) + 10;
      if (painter) {
        QColor fill = i == highlighted ? QColor(Qt::green) : palette.color(QPalette::Text);
        fill.setAlphaF(i == highlighted ? 0.2F : 0.15F);
        QPainterPath capsule;
        // Radii of half the height give round ends. A label 30 wide makes a badge of 40, and the
        // next one starts 46 further on.
        capsule.addRoundedRect(QRectF(x, y, width, height), height / 2.0, height / 2.0);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(capsule, fill);
        painter->setPen(primary);
        painter->drawText(QRect(x, y, width, height), Qt::AlignCenter, badges[i]);
      }
      x += width + 6;
    }
    y += height + lineGap;
  }
  return y - rect.top() + padding;
}

}  // namespace lh
