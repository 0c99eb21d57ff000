/*
 * Arranges widgets in wrapping rows and builds a chip display on top of that. A parent asks for
 * the height at some width, which sizeThatFits() works out; setGeometry() then puts the items at
 * the rectangles from placements(). Both walk the items with the same wrapping rule, so a change
 * to one needs the same change in the other, or the reserved height no longer matches the rows.
 */
#include "app/documents/FlowLayout.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

#include "app/shell/SmallViews.h"

namespace lh {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  // placements() uses the rectangle it is given without taking margins off, so margins set here
  // would not move the items.
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; the loop ends because takeAt(0) returns null once the list is empty.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::sizeThatFits(int width) const {
  const int available = width < 0 ? defaultWidth : width;
  int x = 0;
  int y = 0;
  int rowHeight = 0;
  for (const QLayoutItem* item : items_) {
    const QSize size = item->sizeHint();
    // x already includes the gap after the previous item. With width 100, gap 6 and items 40, 50
    // and 30 wide, the second ends at 46 + 50 = 96 and stays, while the third would end at 102 +
    // 30 = 132 and wraps. Testing x > 0 keeps an overwide first item from leaving an empty row
    // above it.
    if (x > 0 && x + size.width() > available) {
      y += rowHeight + gap_;
      x = 0;
      rowHeight = 0;
    }
    x += size.width() + gap_;
    rowHeight = std::max(rowHeight, size.height());
  }
  return {available, y + rowHeight};
}

std::vector<QRect> FlowLayout::placements(const QRect& bounds) const {
  std::vector<QRect> result;
  int x = bounds.left();
  int y = bounds.top();
  int rowHeight = 0;
  for (const QLayoutItem* item : items_) {
    const QSize size = item->sizeHint();
    if (x + size.width() > bounds.left() + bounds.width() && x > bounds.left()) {
      x = bounds.left();
      y += rowHeight + gap_;
      rowHeight = 0;
    }
    result.emplace_back(QPoint(x, y), size);
    x += size.width() + gap_;
    rowHeight = std::max(rowHeight, size.height());
  }
  return result;
}

int FlowLayout::heightForWidth(int width) const { return sizeThatFits(width).height(); }
QSize FlowLayout::sizeHint() const { return sizeThatFits(-1); }
QSize FlowLayout::minimumSize() const {
  int widest = 0;
  for (const QLayoutItem* item : items_) widest = std::max(widest, item->sizeHint().width());
  return {std::min(widest, defaultWidth), 0};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const std::vector<QRect> places = placements(rect);
  for (std::size_t i = 0; i < places.size(); ++i)
    items_.at(static_cast<int>(i))->setGeometry(places[i]);
}

namespace {

// One chip: caption text, 8 points left and right, 3 above and below, on a capsule of the
// faint fill.
class Chip : public QLabel {
 public:
  Chip(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(textFont(TextStyle::caption));
    setContentsMargins(8, 3, 8, 3);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(quaternaryFill(palette()));
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // The label draws its text last, on top of the capsule.
    QLabel::paintEvent(event);
  }
};

}  // namespace

FlowLayoutSimple::FlowLayoutSimple(QWidget* parent) : QWidget(parent) {
  new FlowLayout(6, this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FlowLayoutSimple::setItems(const std::vector<std::string>& items) {
  // Equal texts keep their chips, so frequent progress refreshes do not rebuild them.
  if (items == items_) return;
  items_ = items;
  clearLayout(layout());
  for (const std::string& item : items_) {
    auto* chip = new Chip(toQString(item), this);
    chip->setObjectName(QStringLiteral("chip"));
    layout()->addWidget(chip);
  }
  updateGeometry();
}

}  // namespace lh
