#pragma once
// A layout that places its items left to right at their ideal sizes and starts a new row when
// the next item would not fit; `spacing` is both the gap in a row and between rows. An item
// wider than the whole width stands alone on its row and runs past the right edge. Without a
// width to measure against (a layout asked for its height before it has one) it measures
// against 600.
//
// FlowLayoutSimple shows short texts as small rounded chips in such a layout.
//
// Threads: GUI thread only.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QWidget>

#include <string>
#include <vector>

namespace lh {

class FlowLayout : public QLayout {
 public:
  static constexpr int defaultWidth = 600;

  explicit FlowLayout(int spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // The size the items need within `width` (defaultWidth when negative): that width, and the
  // height of the rows.
  QSize sizeThatFits(int width) const;
  // Where each item goes inside `bounds`.
  std::vector<QRect> placements(const QRect& bounds) const;

 private:
  QList<QLayoutItem*> items_;
  int gap_;
};

class FlowLayoutSimple : public QWidget {
  Q_OBJECT

 public:
  explicit FlowLayoutSimple(QWidget* parent = nullptr);
  void setItems(const std::vector<std::string>& items);
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

}  // namespace lh
