/*
 * Implements the shared widgets and dialog helpers on a few common pieces: textFont scales the
 * application font, and the colour helpers thin the palette's text colour by alpha. EmptyState,
 * ShortcutsSheet and ErrorBanner compose child labels and buttons in layouts, while FileImage and
 * StatusDot store a value, call update() and draw it in paintEvent. Wrapped labels need an
 * explicit width and height, so the code measures text after the font is set and before the layout
 * settles. The file choosers configure a dialog on the stack, add the instruction through
 * showInstruction, and only then run exec(). User actions arrive as std::function objects that are
 * tested before they are called.
 */
#include "app/shell/SmallViews.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/Icons.h"

namespace lh {

QString toQString(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void clearLayout(QLayout* layout) {
  // takeAt returns null once the layout is empty, which ends the loop. Taking index 0 each time
  // works because the remaining items move up.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    // takeAt hands the item to the caller, so it must be deleted here. Deleting the item does not
    // delete the widget it wraps, which is why the widget gets its own deleteLater.
    delete item;
  }
}

bool isPutAway(const QWidget& widget) {
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    // A widget that was never shown also reports isHidden(), so that test alone is not enough. The
    // attribute is set once show or hide has been called explicitly, and the two together mean a
    // deliberate hide.
    if (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden()) return true;
  }
  return false;
}

QFont textFont(TextStyle style) {
  QFont font = QApplication::font();
  // pointSizeF is not positive when the font was given in pixels; 10 points then stands in, so the
  // factors below still give usable sizes.
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  // Changes the captured font and returns a copy of it. With a base of 10 points, title2 becomes
  // 13.5 and caption 8.8.
  auto sized = [&](qreal factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(base * factor);
    font.setWeight(weight);
    return font;
  };
  switch (style) {
    case TextStyle::largeTitle:
      return sized(2.0);
    case TextStyle::title:
      return sized(1.7);
    case TextStyle::title2:
      return sized(1.35);
    case TextStyle::title3:
      return sized(1.2);
    case TextStyle::headline:
      return sized(1.0, QFont::DemiBold);
    case TextStyle::body:
      return sized(1.0);
    case TextStyle::callout:
      return sized(0.95);
    case TextStyle::caption:
      return sized(0.88);
    case TextStyle::caption2:
      return sized(0.8);
  }
  return font;
}

namespace {

QColor withAlpha(QColor color, float alpha) {
  // Replaces the colour's alpha rather than multiplying it. The colour came in by value, so the
  // caller's palette is untouched.
  color.setAlphaF(alpha);
  return color;
}

QLabel* symbolLabel(std::string_view symbol, int size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(icon(symbol, color).pixmap(QSize(size, size)));
  label->setFixedSize(size, size);
  // Marks beside texts are decoration; screen readers read the texts.
  label->setAccessibleName(QString());
  label->setAccessibleDescription(QString());
  return label;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Selectable text lets the user copy a message, for instance out of an error banner.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QColor secondaryColor(const QPalette& palette) {
  // Translucent text blends with whatever lies behind it, so the same factor works on light and
  // dark themes. A higher alpha reads stronger: 0.62 here, 0.45 for tertiary text and 0.07 for
  // fills.
  return withAlpha(palette.color(QPalette::WindowText), 0.62f);
}
QColor tertiaryColor(const QPalette& palette) {
  return withAlpha(palette.color(QPalette::WindowText), 0.45f);
}
QColor warningColor() { return QColor(0xF0, 0x8C, 0x00); }
QColor quaternaryFill(const QPalette& palette) {
  return withAlpha(palette.color(QPalette::WindowText), 0.07f);
}

QLabel* styledLabel(const QString& content, TextStyle style, QWidget* parent, bool secondary) {
  auto* label = new QLabel(content, parent);
  label->setFont(textFont(style));
  label->setWordWrap(true);
  // The colour is derived from the label's own palette, which it has inherited from its parent by
  // now.
  if (secondary) setTextColor(label, secondaryColor(label->palette()));
  return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
  // Starts from the widget's current palette so that the other roles keep their colours. Labels
  // draw with WindowText and input fields with Text, hence both are set.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The label's font and text must be set before this call, since both measurements use them. Call
// it again whenever either changes, because the width is fixed afterwards.
void fitWrappedLabel(QLabel* label, int maxWidth) {
  int widest = 0;
  // Measures each hard line unwrapped. An empty text still yields one empty line, so the width
  // comes out as 2 rather than 0.
  for (const QString& line : label->text().split(QLatin1Char('\n'))) {
    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
  }
  // The 2 extra pixels keep a line that just fits from wrapping. With a maximum of 420, a text 300
  // wide gets 302, while one 900 wide gets 420 and wraps.
  const int width = std::min(maxWidth, widest + 2);
  label->setFixedWidth(width);
  // The height follows from the chosen width, so it is asked for after the width is fixed; an
  // earlier, wider fit would otherwise still count as the label's minimum width.
  label->setMinimumHeight(label->heightForWidth(width));
}

// --- EmptyState --------------------------------------------------------------------------------

namespace {
constexpr int emptyStateMarkSize = 40;
constexpr int emptyStateTextWidth = 420;
// Lower end of the clamp in fitTexts and also the width reported by minimumSizeHint; keep it below
// emptyStateTextWidth, as std::clamp requires.
constexpr int emptyStateMinimumTextWidth = 180;
}  // namespace

EmptyState::EmptyState(QWidget* parent)
    : QWidget(parent), mark_(new QLabel(this)), title_(new QLabel(this)), message_(nullptr) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(10);
  // setContent finds this column again as item 1 of the outer layout, between the two stretches
  // that centre it vertically. Adding an item before it would break that lookup.
  outer->addLayout(column);
  outer->addStretch(1);

  mark_->setFixedSize(emptyStateMarkSize, emptyStateMarkSize);
  // The mark is decoration; screen readers read the texts.
  mark_->setAccessibleName(QString());
  column->addWidget(mark_, 0, Qt::AlignHCenter);

  QFont heading = textFont(TextStyle::title3);
  heading.setWeight(QFont::DemiBold);
  title_->setFont(heading);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  title_->setObjectName("emptyStateTitle");
  column->addWidget(title_, 0, Qt::AlignHCenter);

  message_ = wrappingLabel(QString(), this);
  message_->setAlignment(Qt::AlignHCenter);
  message_->setObjectName("emptyStateMessage");
  setTextColor(message_, secondaryColor(palette()));
  column->addWidget(message_, 0, Qt::AlignHCenter);
}

EmptyState::EmptyState(std::string_view iconName, const QString& title, const QString& message,
                       std::optional<ViewAction> action, QWidget* parent)
    : EmptyState(parent) {
  setContent(iconName, title, message, std::move(action));
}

void EmptyState::setContent(std::string_view iconName, const QString& title,
                            const QString& message, std::optional<ViewAction> action) {
  // The mark is rendered anew on each call, with the palette as it is at that moment.
  mark_->setPixmap(icon(iconName, secondaryColor(palette()))
                       .pixmap(QSize(emptyStateMarkSize, emptyStateMarkSize)));
  title_->setText(title);
  message_->setText(message);
  // A hidden label takes no room in the column, so an empty message leaves no gap above the
  // button.
  message_->setVisible(!message.isEmpty());
  fitTexts();
  // Kept apart from button_, because a button once made stays around hidden for reuse and
  // actionButton() must still return null.
  hasAction_ = action.has_value();
  if (!action) {
    // Dropping the old callback also releases whatever it captured.
    run_ = nullptr;
    if (button_) button_->hide();
    return;
  }
  // The button is made and connected only once. Its handler looks up run_ at the time of the
  // click, so later calls swap the action without connecting again.
  if (!button_) {
    button_ = new QPushButton(this);
    button_->setObjectName("emptyStateAction");
    auto* column = qobject_cast<QVBoxLayout*>(layout()->itemAt(1)->layout());
    column->addSpacing(4);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this] {
      if (run_) run_();
    });
  }
  // A single & in a button's text marks the next letter as its shortcut. Doubling it shows it
  // literally: "Save & close" is passed as "Save && close".
  button_->setText(QString(action->title).replace(QLatin1Char('&'), QStringLiteral("&&")));
  run_ = std::move(action->run);
  // An empty std::function converts to false, which disables the button while leaving it visible.
  button_->setEnabled(static_cast<bool>(run_));
  button_->show();
}

QString EmptyState::title() const { return title_->text(); }
QString EmptyState::message() const { return message_->text(); }
QPushButton* EmptyState::actionButton() const { return hasAction_ ? button_ : nullptr; }

QSize EmptyState::minimumSizeHint() const {
  const QMargins margins = contentsMargins() + layout()->contentsMargins();
  // fitTexts gives the labels fixed widths, and the layout would report those as the minimum, so a
  // panel once wide could not shrink again. The width is therefore stated independently: with side
  // margins of 11 it is 180 + 22 = 202. The height still comes from the layout.
  return {emptyStateMinimumTextWidth + margins.left() + margins.right(),
          QWidget::minimumSizeHint().height()};
}

void EmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTexts();
}

void EmptyState::fitTexts() {
  const QMargins margins = contentsMargins() + layout()->contentsMargins();
  // With side margins of 11, a panel 300 wide leaves 278 for the texts. The clamp below raises a
  // room of 100 to 180 and cuts one of 900 to 420.
  const int room = width() - margins.left() - margins.right();
  // Before the first layout the panel has no width of its own yet.
  const int widest = isVisible() || testAttribute(Qt::WA_Resized)
                         ? std::clamp(room, emptyStateMinimumTextWidth, emptyStateTextWidth)
                         : emptyStateTextWidth;
  for (QLabel* label : {title_, message_}) fitWrappedLabel(label, widest);
}

// --- ListDetail --------------------------------------------------------------------------------

ListDetail::ListDetail(QWidget* list, QWidget* detail, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent) {
  list->setMinimumWidth(260);
  list->setMaximumWidth(440);
  detail->setMinimumWidth(420);
  // The splitter becomes the parent of both panes. They must be added before the calls below,
  // which address them by index in the order added.
  addWidget(list);
  addWidget(detail);
  // Without this, dragging the divider past a pane's minimum width would collapse it to nothing.
  setCollapsible(0, false);
  setCollapsible(1, false);
  // Extra width from enlarging the window goes to the detail pane, which has the only non-zero
  // stretch.
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  // These are requests that the splitter fits to its real width; the oversized second number
  // leaves the detail pane whatever the list does not take.
  setSizes({320, 10000});
}

// --- FileImage ---------------------------------------------------------------------------------

FileImage::FileImage(QWidget* parent) : QWidget(parent) {}

void FileImage::setUrl(std::optional<std::filesystem::path> url) {
  // Cancels the earlier load first, also when there is no new path, so that an old result does not
  // replace the newer choice.
  load_.cancel();
  url_ = std::move(url);
  if (!url_) {
    image_ = {};
    update();
    // Without a path the signal is emitted during this call, so listeners must be connected before
    // it to hear it.
    emit loaded();
    return;
  }
  // The worker gets its own copy of the path and does not touch the widget. The previous image
  // stays on show until the second function stores the new result.
  load_ = runInBackground(
      this,
      [file = *url_](std::stop_token) {
        QImageReader reader(QString::fromStdString(file.string()));
        // Applies the orientation stored in the file, so that rotated photos appear upright.
        reader.setAutoTransform(true);
        return reader.read();  // a null image when missing or not an image
      },
      [this](Outcome<QImage>& outcome) {
        // A failed load becomes a null image, which makes hasImage() false and paintEvent fall
        // back to the symbol.
        image_ = outcome.ok() ? outcome.value() : QImage();
        update();
        emit loaded();
      });
}

void FileImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(rect(), quaternaryFill(palette()));
  if (!image_.isNull()) {
    // Scales until both sides cover the frame. An image of 400 × 200 in a 100 × 100 frame becomes
    // 200 × 100 placed at x = -50, so 50 is cropped on the left and on the right.
    const QSize filled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2),
                       filled);
    painter.setClipRect(rect());
    painter.drawImage(target, image_);
    return;
  }
  // The symbol is at most 34 wide and shrinks with a smaller frame.
  const int side = std::min({width(), height(), 34});
  const QRect mark((width() - side) / 2, (height() - side) / 2, side, side);
  icon("film", secondaryColor(palette())).paint(&painter, mark);
}

// --- StatusDot ---------------------------------------------------------------------------------

StatusMark statusMark(const ManagedProcess::State& state) {
  using Kind = ManagedProcess::State::Kind;
  // An empty symbol makes paintStatusMark draw a circle. Crashed and failed thus differ from the
  // other states in shape and not by colour alone.
  switch (state.kind()) {
    case Kind::crashed:
    case Kind::failed:
      return {"exclamationmark.circle.fill", QColor(0xE5, 0x3E, 0x3E)};
    case Kind::stopped:
      return {"", QColor(0x8E, 0x8E, 0x93)};
    case Kind::starting:
      return {"", QColor(0xE6, 0xB8, 0x00)};
    case Kind::running:
      return {"", QColor(0x34, 0xA8, 0x53)};
  }
  return {"", QColor(Qt::gray)};
}

void paintStatusMark(QPainter& painter, const QRectF& rect, const ManagedProcess::State& state) {
  const StatusMark mark = statusMark(state);
  // The painter belongs to the caller, so its pen, brush and hints are restored at the end for
  // whatever is drawn next.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (mark.symbol.empty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark.color);
    painter.drawEllipse(rect);
  } else {
    // Icons paint into whole pixels; toAlignedRect rounds outwards to the smallest integer
    // rectangle that contains the given one.
    icon(mark.symbol, mark.color).paint(&painter, rect.toAlignedRect());
  }
  painter.restore();
}

StatusDot::StatusDot(ManagedProcess::State state, QWidget* parent)
    : QWidget(parent), state_(ManagedProcess::State::stopped()) {
  setFixedSize(8, 8);
  // Goes through setState so that the tooltip and accessible name are filled from the start.
  setState(std::move(state));
}

void StatusDot::setState(ManagedProcess::State state) {
  state_ = std::move(state);
  // Read from state_, since the parameter has been moved from.
  const QString description = QString::fromStdString(state_.description());
  setToolTip(description);
  setAccessibleName(description);
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintStatusMark(painter, QRectF(rect()), state_);
}

// --- Meta --------------------------------------------------------------------------------------

QString metaText(const std::vector<std::optional<std::string>>& parts) {
  QStringList kept;
  for (const auto& part : parts) {
    // The parts "PDF", nothing, "" and "3 MB" give "PDF · 3 MB". When no part is left the result
    // is an empty string.
    if (part && !part->empty()) kept << QString::fromStdString(*part);
  }
  return kept.join(QStringLiteral(" \u00B7 "));
}

Meta::Meta(const std::vector<std::optional<std::string>>& parts, QWidget* parent)
    : QLabel(metaText(parts), parent) {
  setFont(textFont(TextStyle::caption));
  setTextColor(this, secondaryColor(palette()));
  setWordWrap(false);
  // Stops QLabel from guessing at rich text, so a part that contains tags is shown as written.
  setTextFormat(Qt::PlainText);
}

// --- ShortcutsSheet ----------------------------------------------------------------------------

ShortcutsSheet::ShortcutsSheet(const std::vector<Row>& rows, QWidget* parent) : QDialog(parent) {
  setObjectName("shortcutsSheet");
  setWindowTitle(tr("Keyboard shortcuts"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(10);

  auto* title = new QLabel(tr("Keyboard shortcuts"), this);
  QFont titleFont = textFont(TextStyle::title2);
  titleFont.setWeight(QFont::Bold);
  title->setFont(titleFont);
  column->addWidget(title);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  QFont keysFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font has a size of its own; this matches it to the body text beside it.
  keysFont.setPointSizeF(textFont(TextStyle::body).pointSizeF());
  int keysWidth = 0;
  // A first pass finds the widest keys, because the width of the action column depends on it. If
  // they take 130, the actions get 520 - 40 - 18 - 130 = 332.
  for (const auto& row : rows) {
    keysWidth = std::max(keysWidth, QFontMetrics(keysFont).horizontalAdvance(row.first));
  }
  // The sheet is 520 wide: what the margins, the keys and the spacing leave is the text's.
  const int actionWidth = 520 - 2 * 20 - 18 - keysWidth;
  int line = 0;
  for (const auto& [keys, action] : rows) {
    auto* keysLabel = new QLabel(keys, this);
    keysLabel->setFont(keysFont);
    setTextColor(keysLabel, secondaryColor(palette()));
    auto* actionLabel = new QLabel(action, this);
    actionLabel->setWordWrap(true);
    actionLabel->setFixedWidth(actionWidth);
    // Reserves the height of the wrapped lines at that width, so that long actions are not clipped
    // in the grid.
    actionLabel->setMinimumHeight(actionLabel->heightForWidth(actionWidth));
    grid->addWidget(keysLabel, line, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(actionLabel, line, 1, Qt::AlignLeft | Qt::AlignTop);
    ++line;
  }
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* done = new QPushButton(tr("Done"), this);
  // Enter closes the sheet through this button; QDialog itself handles Escape.
  done->setDefault(true);
  done->setAutoDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(done);
  column->addLayout(buttons);
}

// --- ErrorBanner -------------------------------------------------------------------------------

ErrorBanner::ErrorBanner(const UserFacingError& error, std::optional<ViewAction> action,
                         std::function<void()> dismiss, QWidget* parent, Kind kind)
    : QFrame(parent), error_(error), kind_(kind) {
  setObjectName("errorBanner");
  // The background is drawn by paintEvent, so the style is not asked to draw one.
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);

  const bool success = kind == Kind::success;
  auto* mark = success ? symbolLabel("checkmark.circle.fill", 18, QColor(52, 168, 83), this)
                       : symbolLabel("exclamationmark.triangle.fill", 18, warningColor(), this);
  mark->setObjectName(success ? "bannerSuccessMark" : "bannerWarningMark");
  row->addWidget(mark, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = wrappingLabel(QString::fromStdString(error.title()), this);
  title->setFont(textFont(TextStyle::headline));
  title->setObjectName("bannerTitle");
  texts->addWidget(title);
  auto* message = wrappingLabel(QString::fromStdString(error.message()), this);
  message->setFont(textFont(TextStyle::callout));
  message->setObjectName("bannerMessage");
  texts->addWidget(message);
  if (error.recovery()) {
    auto* recovery = wrappingLabel(QString::fromStdString(*error.recovery()), this);
    recovery->setFont(textFont(TextStyle::callout));
    recovery->setObjectName("bannerRecovery");
    setTextColor(recovery, secondaryColor(palette()));
    texts->addWidget(recovery);
  }
  // The stretch gives the texts all spare width and pushes the buttons to the right edge.
  row->addLayout(texts, 1);

  if (action) {
    auto* fix = new QPushButton(
        QString(action->title).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    fix->setObjectName("bannerFix");
    fix->setFont(textFont(TextStyle::callout));
    // Inside a dialog a push button may otherwise become the one that Enter presses, which would
    // start the fix unintentionally.
    fix->setAutoDefault(false);
    // The handler holds its own copy of the callback. Without one the button still shows, and a
    // click does nothing.
    connect(fix, &QPushButton::clicked, this, [run = action->run] {
      if (run) run();
    });
    row->addWidget(fix, 0, Qt::AlignTop);
  }

  auto* close = new QToolButton(this);
  close->setObjectName("bannerDismiss");
  close->setAutoRaise(true);
  close->setIcon(icon("xmark", secondaryColor(palette())));
  close->setIconSize(QSize(12, 12));
  close->setAccessibleName(tr("Dismiss notice"));
  close->setToolTip(tr("Dismiss notice"));
  // The banner does not close itself: a click only calls the callback, and its owner has to remove
  // the banner.
  connect(close, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] {
    if (dismiss) dismiss();
  });
  row->addWidget(close, 0, Qt::AlignTop);
}

void ErrorBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(quaternaryFill(palette()));
  // QFrame's own painting is not called, so the rounded fill is all that appears behind the
  // children.
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- Helpers -----------------------------------------------------------------------------------

bool confirmAlert(QWidget* parent, const QString& message, const QString& informativeText,
                  const QString& confirmTitle) {
  QMessageBox alert(parent);
  alert.setIcon(QMessageBox::Warning);
  alert.setText(message);
  alert.setInformativeText(informativeText);
  // The alert owns both buttons. The pointers are used only while it is alive, to tell which one
  // was clicked.
  QPushButton* confirm = alert.addButton(confirmTitle, QMessageBox::DestructiveRole);
  QPushButton* cancel = alert.addButton(QMessageBox::Cancel);
  // Enter confirms, even though the button carries the destructive role.
  alert.setDefaultButton(confirm);
  // Escape and closing the window count as a click on Cancel, so the comparison below gives false
  // for them.
  alert.setEscapeButton(cancel);
  alert.exec();
  return alert.clickedButton() == confirm;
}

QString fileFilter(const std::vector<std::string>& extensions) {
  QStringList patterns;
  for (const auto& extension : extensions) {
    if (extension.empty()) continue;
    const QString text = QString::fromStdString(extension);
    patterns << QStringLiteral("*.") + text.toLower();
    // Both cases are listed: "pdf" gives "*.pdf *.PDF". An extension without letters is the same
    // in either case and is listed once.
    if (text.toUpper() != text.toLower()) patterns << QStringLiteral("*.") + text.toUpper();
  }
  // An empty list, or one with only empty extensions, places no restriction on the files.
  if (patterns.isEmpty()) return QObject::tr("All files (*)");
  return QObject::tr("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

std::vector<std::filesystem::path> chooseFiles(QWidget* parent,
                                               const std::vector<std::string>& extensions,
                                               const QString& prompt, bool multiple,
                                               const std::optional<QString>& message) {
  QFileDialog dialog(parent);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(fileFilter(extensions));
  dialog.setLabelText(QFileDialog::Accept, prompt);
  // Only an instruction forces Qt's own dialog; without one the desktop's native dialog can still
  // be used.
  if (message) showInstruction(dialog, *message);
  std::vector<std::filesystem::path> chosen;
  if (dialog.exec() != QDialog::Accepted) return chosen;
  for (const QString& file : dialog.selectedFiles()) {
    chosen.emplace_back(file.toStdString());
  }
  return chosen;
}

std::optional<std::filesystem::path> askForFolder(QWidget* parent, const QString& title,
                                                  const QString& message, const QString& accept,
                                                  const QString& startFolder) {
  QFileDialog dialog(parent, title, startFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, accept);
  showInstruction(dialog, message);
  // The second test guards front() below, which needs at least one entry.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void showInstruction(QFileDialog& dialog, const QString& message) {
  // Must come first: it makes the dialog build its own widgets, and with them the layout used
  // below. Call this function before exec().
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  auto* label = new QLabel(message, &dialog);
  label->setObjectName(QStringLiteral("fileDialogInstruction"));
  label->setWordWrap(true);
  // Without a grid there are no rows to move, so the label is simply added to the layout that is
  // there.
  if (!grid) {
    dialog.layout()->addWidget(label);
    return;
  }
  // Every item moves one row down, so the instruction reads first.
  struct Placed {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Placed> placed;
  while (grid->count() > 0) {
    Placed entry{};
    // The position has to be read before takeAt, which removes the item's record from the grid.
    // Index 0 is always the next item left.
    grid->getItemPosition(0, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
    entry.item = grid->takeAt(0);
    placed.push_back(entry);
  }
  int columns = 1;
  // The label spans the full width of the grid: an item in column 1 that spans 2 columns means at
  // least 3 columns.
  for (const Placed& entry : placed) columns = std::max(columns, entry.column + entry.columnSpan);
  grid->addWidget(label, 0, 0, 1, columns);
  for (const Placed& entry : placed) {
    // Returns ownership of the item to the grid with its column and spans unchanged; an item from
    // row 2 lands in row 3.
    grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
  }
}

Debouncer::Debouncer(QObject* parent, std::chrono::milliseconds delay)
    : QObject(parent), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(delay);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The action is moved out before it runs, so it may call schedule() itself without the new
    // action being wiped by the reset on the next line.
    auto action = std::move(action_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    action_ = nullptr;
    if (action) action();
  });
}

void Debouncer::schedule(std::function<void()> action) {
  action_ = std::move(action);
  // Starting a running timer restarts it. With a delay of 250 ms, calls at 0, 100 and 200 ms run
  // only the last action, at about 450 ms.
  timer_->start();
}

void Debouncer::cancel() {
  timer_->stop();
  // Also releases what the action had captured, rather than keeping it until the next schedule().
  action_ = nullptr;
}

// Follows the timer, which has already stopped when the action runs, so an action sees false
// unless it has scheduled again.
bool Debouncer::isPending() const { return timer_->isActive(); }

void requestFocus(QWidget* field) {
  if (!field) return;
  field->setFocus(Qt::ShortcutFocusReason);
  // Widgets other than a QLineEdit only receive the focus; their content is not selected.
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
}

}  // namespace lh
