/*
 * Lays out the queue page and paints its rows by hand. The view's refresh() pulls the subtitle,
 * the enabled buttons and the list or empty page from the model whenever the queue or the update
 * check changes. Within a row, buttons() maps the state to a button list and buttonRects() places
 * it. Painting, clicking and tool tips go through these same two methods, so what is drawn and
 * what reacts stay aligned. A click travels from editorEvent() to press(), which acts on the
 * download manager by item id; the new state comes back through the model.
 */
#include "app/updates/DownloadsView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/updates/DownloadsModel.h"

namespace lh {

namespace {

using Case = DownloadItem::State::Case;

// Pixel sizes shared by drawing and hit testing. The middle column has no width of its own: it
// takes what the icon and the buttons leave.
constexpr int spacing = 12;
constexpr int iconWidth = 20;
constexpr int buttonSide = 22;
constexpr int buttonGap = 6;

// Queued and running rows, and a number outside the known cases, fall through to the normal text
// colour. Failed shares its colour with the recovery line that paint() draws.
QColor stateColor(int state, const QPalette& palette) {
  switch (static_cast<Case>(state)) {
    case Case::paused:
      return secondaryColor(palette);
    case Case::completed:
      return QColor(0x34, 0xa8, 0x53);
    case Case::failed:
      return warningColor();
    case Case::queued:
    case Case::running:
      break;
  }
  return palette.color(QPalette::Text);
}

// The title is translated, whereas the object name is a fixed string, so a lookup by name works in
// any language. The parent owns the button.
QToolButton* toolButton(const QString& title, std::string_view symbol, const QString& name,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(title);
  button->setIcon(icon(symbol));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setObjectName(name);
  return button;
}

}  // namespace

// The position in the returned list is the button number that press() takes, counted from the
// left. Retry and Resume share one action, as do Cancel and Clear; only symbol and help differ. A
// state outside the known cases gets no buttons, which the callers handle as an empty list.
std::vector<DownloadRowDelegate::Button> DownloadRowDelegate::buttons(int state) {
  const Button cancel{"xmark", tr("Cancel (partial data is kept for resuming)"),
                      Button::Action::remove};
  switch (static_cast<Case>(state)) {
    case Case::queued:
    case Case::running:
      return {{"pause.fill", tr("Pause"), Button::Action::pause}, cancel};
    case Case::paused:
      return {{"play.fill", tr("Resume"), Button::Action::resume}, cancel};
    case Case::failed:
      return {{"arrow.clockwise", tr("Retry"), Button::Action::resume}, cancel};
    case Case::completed:
      return {{"xmark", tr("Clear"), Button::Action::remove}};
  }
  return {};
}

DownloadRowDelegate::DownloadRowDelegate(DownloadsModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Places the buttons from the right edge inwards but returns them left to right, matching the
// order of buttons(). For a row 400 wide starting at 0, right() is 399, so with two buttons the
// last one covers x 366 to 387 and the first 338 to 359, leaving 6 pixels between them.
std::vector<QRect> DownloadRowDelegate::buttonRects(const QRect& row, int count) const {
  std::vector<QRect> rects;
  int right = row.right() - spacing;
  for (int i = count - 1; i >= 0; --i) {
    // QRect's right edge is inclusive, hence the + 1: a button 22 wide that ends at 387 starts at
    // 366.
    rects.insert(rects.begin(), QRect(right - buttonSide + 1, row.center().y() - buttonSide / 2,
                                      buttonSide, buttonSide));
    right -= buttonSide + buttonGap;
  }
  return rects;
}

// The height must follow the vertical steps in paint(), or text is cut off or overlaps the next
// row. With a headline of 18 and a caption of 14 the sum is 54, and 62 with the outer margins; a
// recovery line makes it 78.
QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const int headline = QFontMetrics(textFont(TextStyle::headline)).height();
  const int caption = QFontMetrics(textFont(TextStyle::caption)).height();
  int height = 4 + headline + 4 + 6 + 4 + caption + 4;
  if (!index.data(DownloadsModel::RecoveryRole).toString().isEmpty()) height += caption + 2;
  // The extra 8 is the 4 pixels that paint() takes off the row at the top and again at the bottom.
  return {std::max(option.rect.width(), 400), height + 8};
}

// Works down the row with y as a running cursor: title and state label, bar, amount and status,
// then the recovery text if there is one. With the font heights 18 and 14 and a row starting at 0,
// these begin at 8, 30, 40 and 56. The painter is shared with the other rows, so its state is
// saved first and restored at the end.
void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->save();
  const QPalette& palette = option.palette;
  if (option.state & QStyle::State_Selected) {
    painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));
  }
  const int state = index.data(DownloadsModel::StateRole).toInt();
  const auto rowButtons = buttons(state);
  const auto rects = buttonRects(option.rect, static_cast<int>(rowButtons.size()));
  // The right side is not inset here because buttonRects() already keeps its own margin from the
  // full row.
  const QRect row = option.rect.adjusted(spacing, 4, 0, -4);

  // Icon.
  const bool library = index.data(DownloadsModel::LibraryRole).toBool();
  const QRect iconRect(row.left(), row.center().y() - iconWidth / 2, iconWidth, iconWidth);
  icon(library ? "shippingbox" : "play.rectangle", secondaryColor(palette))
      .paint(painter, iconRect);

  // Middle column.
  const int left = iconRect.right() + 1 + spacing;
  // The first rectangle is the leftmost button, so the column ends one spacing before it. In a 400
  // pixel row with two buttons the column runs from 44 to 326; with no buttons it ends one spacing
  // before the row's edge.
  const int right = (rects.empty() ? row.right() : rects.front().left()) - spacing;
  const QFont headline = textFont(TextStyle::headline);
  const QFont caption = textFont(TextStyle::caption);
  const QFontMetrics headlineMetrics(headline);
  const QFontMetrics captionMetrics(caption);
  int y = row.top() + 4;

  const QString label = index.data(DownloadsModel::StateLabelRole).toString();
  painter->setFont(caption);
  // The label is measured first because it is shown in full, while the title is shortened to the
  // space that remains.
  const int labelWidth = captionMetrics.horizontalAdvance(label);
  painter->setPen(stateColor(state, palette));
  // The box has the headline's height although the label uses the smaller font, so the label is
  // centred against the title.
  painter->drawText(QRect(right - labelWidth, y, labelWidth, headlineMetrics.height()),
                    Qt::AlignRight | Qt::AlignVCenter, label);
  painter->setFont(headline);
  painter->setPen(palette.color(QPalette::Text));
  const QString title = headlineMetrics.elidedText(
      index.data(Qt::DisplayRole).toString(), Qt::ElideRight, right - labelWidth - spacing - left);
  painter->drawText(QRect(left, y, right - left, headlineMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, title);
  y += headlineMetrics.height() + 4;

  // Progress bar, faded once done.
  const double fraction = index.data(DownloadsModel::FractionRole).toDouble();
  painter->setOpacity(static_cast<Case>(state) == Case::completed ? 0.4 : 1.0);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(quaternaryFill(palette));
  const QRectF track(left, y, right - left, 6);
  painter->drawRoundedRect(track, 3, 3);
  // The fill is a share of the track: a fraction of 0.25 on a track of 200 gives 50 pixels. At 0
  // only the track is drawn.
  if (fraction > 0) {
    painter->setBrush(palette.color(QPalette::Highlight));
    painter->drawRoundedRect(QRectF(left, y, track.width() * fraction, 6), 3, 3);
  }
  // The fading is meant for the bar alone; without this reset the texts and buttons of a completed
  // row would be faded too.
  painter->setOpacity(1.0);
  y += 6 + 4;

  // Amount and status.
  painter->setFont(caption);
  painter->setPen(secondaryColor(palette));
  const QString amount = index.data(DownloadsModel::AmountRole).toString();
  const int amountWidth = captionMetrics.horizontalAdvance(amount);
  painter->drawText(QRect(left, y, amountWidth, captionMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, amount);
  // The amount keeps its full width and the status gets the rest. In a narrow row that rest can be
  // negative, so the width for shortening is held at 0 or more.
  const QString status =
      captionMetrics.elidedText(index.data(DownloadsModel::StatusRole).toString(), Qt::ElideRight,
                                std::max(0, right - left - amountWidth - spacing));
  painter->drawText(QRect(left + amountWidth + spacing, y, right - left - amountWidth - spacing,
                          captionMetrics.height()),
                    Qt::AlignRight | Qt::AlignVCenter, status);
  y += captionMetrics.height() + 2;

  const QString recovery = index.data(DownloadsModel::RecoveryRole).toString();
  if (!recovery.isEmpty()) {
    painter->setPen(warningColor());
    painter->drawText(QRect(left, y, right - left, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(recovery, Qt::ElideRight, right - left));
  }

  // Buttons.
  for (std::size_t i = 0; i < rowButtons.size(); ++i) {
    // An inset of 3 on each side leaves a 16 pixel symbol inside the 22 pixel click area.
    icon(rowButtons[i].symbol).paint(painter, rects[i].adjusted(3, 3, -3, -3));
  }
  painter->restore();
}

// Reacts to the release, not the press, and reads the state at that moment, so the action fits
// what the item is by then. Returning false leaves the event to the view's own handling.
bool DownloadRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const auto rowButtons = buttons(index.data(DownloadsModel::StateRole).toInt());
  const auto rects = buttonRects(option.rect, static_cast<int>(rowButtons.size()));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(mouse->position().toPoint())) {
      press(index, static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// Over a button the tip is that button's help text; elsewhere in the row the base class decides.
bool DownloadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto rowButtons = buttons(index.data(DownloadsModel::StateRole).toInt());
  const auto rects = buttonRects(option.rect, static_cast<int>(rowButtons.size()));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(event->pos())) {
      QToolTip::showText(event->globalPos(), rowButtons[i].help, view);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Looks the buttons up again from the current state, so a number that no longer fits is ignored:
// button 1 does nothing on a completed row, which has just one.
void DownloadRowDelegate::press(const QModelIndex& index, int button) {
  const auto rowButtons = buttons(index.data(DownloadsModel::StateRole).toInt());
  if (button < 0 || button >= static_cast<int>(rowButtons.size())) return;
  // The id is copied out before the queue is touched, because the operation may change the model
  // and leave the index stale.
  const auto id = index.data(DownloadsModel::IdRole).toString().toStdString();
  auto& queue = model_.manager();
  switch (rowButtons[static_cast<std::size_t>(button)].action) {
    case Button::Action::pause:
      queue.pause(id);
      break;
    case Button::Action::resume:
      queue.resume(id);
      break;
    case Button::Action::remove:
      queue.remove(id);
      break;
  }
}

DownloadsView::DownloadsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), downloads_(model.downloadsModel()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new QLabel(tr("Downloads"), this);
  title->setFont(textFont(TextStyle::title2));
  subtitle_ = new QLabel(this);
  subtitle_->setObjectName(QStringLiteral("downloads-subtitle"));
  subtitle_->setFont(textFont(TextStyle::callout));
  setTextColor(subtitle_, secondaryColor(palette()));
  titles->addWidget(title);
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch();
  pauseAll_ = toolButton(tr("Pause All"), "pause", QStringLiteral("downloads-pause-all"), this);
  resumeAll_ = toolButton(tr("Resume All"), "play", QStringLiteral("downloads-resume-all"), this);
  clearFinished_ = toolButton(tr("Clear Finished"), "checkmark.circle",
                              QStringLiteral("downloads-clear-finished"), this);
  checkForUpdates_ = toolButton(tr("Check for Updates"), "arrow.triangle.2.circlepath",
                                QStringLiteral("downloads-check-for-updates"), this);
  for (auto* button : {pauseAll_, resumeAll_, clearFinished_, checkForUpdates_}) {
    header->addWidget(button, 0, Qt::AlignTop);
  }
  column->addLayout(header);

  body_ = new QStackedWidget(this);
  empty_ = new EmptyState(
      "arrow.down.circle", tr("Nothing downloading"),
      tr("Library updates and chosen videos appear here with progress, pause, resume and retry. "
         "You can keep using the app while they run; you'll be notified when they finish."),
      ViewAction{tr("Check for Library Updates"), [this] { model_.checkForLibraryUpdates(true); }},
      body_);
  empty_->setObjectName(QStringLiteral("downloads-empty"));
  list_ = new QListView(body_);
  list_->setObjectName(QStringLiteral("downloads-list"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  body_->addWidget(empty_);
  body_->addWidget(list_);
  column->addWidget(body_, 1);

  // Without a downloads model the page stays on the empty state, the first widget added to the
  // stack. The code below, and refresh() with it, dereferences the pointer.
  if (!downloads_) return;
  // setItemDelegate() does not take ownership, so the list is made the delegate's parent to delete
  // it.
  delegate_ = new DownloadRowDelegate(*downloads_, list_);
  list_->setModel(downloads_);
  list_->setItemDelegate(delegate_);
  connect(pauseAll_, &QToolButton::clicked, this, [this] { downloads_->manager().pauseAll(); });
  connect(resumeAll_, &QToolButton::clicked, this, [this] { downloads_->manager().resumeAll(); });
  connect(clearFinished_, &QToolButton::clicked, this,
          [this] { downloads_->manager().clearFinished(); });
  connect(checkForUpdates_, &QToolButton::clicked, this,
          [this] { model_.checkForLibraryUpdates(true); });
  connect(downloads_, &DownloadsModel::queueChanged, this, [this] { refresh(); });
  connect(&model_, &AppModel::isCheckingUpdatesChanged, this, [this] { refresh(); });
  // The signals report changes only, so the first state has to be fetched here.
  refresh();
}

// Recomputes everything from the models and keeps nothing, so it can run at any time and any
// number of times once downloads_ is set.
void DownloadsView::refresh() {
  subtitle_->setText(downloads_->subtitle());
  pauseAll_->setEnabled(downloads_->canPauseAll());
  resumeAll_->setEnabled(downloads_->canResumeAll());
  clearFinished_->setEnabled(downloads_->canClearFinished());
  checkForUpdates_->setEnabled(!model_.isCheckingUpdates());
  // The two pages have unrelated pointer types; casting one to QWidget lets the conditional
  // convert the other.
  body_->setCurrentWidget(downloads_->rowCount() == 0 ? static_cast<QWidget*>(empty_) : list_);
}

}  // namespace lh
