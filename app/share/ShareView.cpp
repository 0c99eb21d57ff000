/*
 * Draws the sharing screen from ShareState and passes the user's switch back to it. The
 * constructor builds the fixed parts once; refresh() then sets the checkbox and the tip, drops the
 * old address card and has makeCard() build a new one while sharing is on. Nothing here remembers
 * whether sharing is on, so a request that fails is corrected on screen at the next refresh. The
 * constructor, the state's signal, the show event and the timer all lead to that same refresh().
 */
#include "app/share/ShareView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/share/ShareState.h"
#include "app/shell/Icons.h"
#include "app/shell/QrCode.h"
#include "app/shell/SmallViews.h"

namespace lh {
namespace {

QLabel* wrappedLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(textFont(style));
  return label;
}

// For addresses, which the user may want to copy. Unlike wrappedLabel it does not wrap, so an
// address stays on one line. The style hint lets Qt choose another fixed-width font where the
// family name is not found.
QLabel* selectableLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = textFont(style);
  font.setFamily(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

// The state and the timer are children of the view, so Qt deletes them with it. The state is
// created in the initialiser list because the tip's text is read from it further down.
ShareView::ShareView(AppModel& model, QWidget* parent)
    : QWidget(parent), state_(new ShareState(model, this)), timer_(new QTimer(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(content);

  auto* title = new QLabel(tr("Share on Wi-Fi"), content);
  title->setFont(textFont(TextStyle::title2));
  layout->addWidget(title);

  // The screen's heading names it already; the box around the switch needs no second one.
  auto* share = new QGroupBox(content);
  auto* shareLayout = new QVBoxLayout(share);
  toggle_ = new QCheckBox(tr("Share the library on the local network"), share);
  toggle_->setObjectName(QStringLiteral("shareToggle"));
  shareLayout->addWidget(toggle_);
  auto* explanation = wrappedLabel(
      tr("Read-only. Phones, tablets and laptops on the same Wi-Fi open a simple page listing "
         "books, manuals, saved pages and videos, with search. Nothing is sent to the "
         "internet. Turn it off when you leave the network."),
      TextStyle::body, share);
  setTextColor(explanation, secondaryColor(palette()));
  shareLayout->addWidget(explanation);
  // Stays empty while sharing is off and holds one card at most, so a new card always appears at
  // the same place under the explanation.
  cardSlot_ = new QVBoxLayout();
  shareLayout->addLayout(cardSlot_);
  layout->addWidget(share);

  auto* tip = new QGroupBox(tr("Off-grid tip"), content);
  auto* tipLayout = new QVBoxLayout(tip);
  tipText_ = wrappedLabel(state_->offGridTip(), TextStyle::body, tip);
  setTextColor(tipText_, secondaryColor(palette()));
  tipLayout->addWidget(tipText_);
  layout->addWidget(tip);
  layout->addStretch(1);

  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
    // The comparison drops a toggle that asks for what is already so. Setting sharing again would
    // not be harmless: AppModel restarts kiwix-serve each time sharing is switched on.
    if (on != state_->isSharing()) state_->setSharing(on);
  });
  connect(state_, &ShareState::changed, this, &ShareView::refresh);
  // In milliseconds. The timer is only set up here; it starts when the view is shown and stops
  // when it is hidden.
  timer_->setInterval(5000);
  connect(timer_, &QTimer::timeout, this, &ShareView::refresh);
  refresh();
}

void ShareView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without this the view could show addresses up to five seconds old, until the first tick.
  refresh();
  timer_->start();
}

void ShareView::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

// Replaces the whole card on each call, even when nothing changed. Pointers to labels inside it
// must not be kept across a refresh.
void ShareView::refresh() {
  const bool sharing = state_->isSharing();
  {
    // setChecked would otherwise emit toggled and run the handler that asks for sharing, though
    // the user clicked nothing.
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(sharing);
  }
  if (card_) {
    // Out of the screen at once; deleted once the events that may still refer to it are done.
    cardSlot_->removeWidget(card_);
    card_->hide();
    // Deletion comes later, so until then a findChild on the view could still return the old card
    // or its labels.
    card_->setParent(nullptr);
    card_->deleteLater();
    card_ = nullptr;
  }
  tipText_->setText(state_->offGridTip());
  // Comes after the removal above, so switching sharing off leaves the slot empty and card_ null.
  if (!sharing) return;
  card_ = makeCard();
  cardSlot_->addWidget(card_);
}

// Everything is parented below the returned widget, so deleting the card frees it all. The tour
// steps find its parts by their object names.
QWidget* ShareView::makeCard() {
  const ShareState::Card card = state_->card();
  auto* widget = new QWidget(this);
  widget->setObjectName(QStringLiteral("shareCard"));
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 6, 0, 0);
  row->setSpacing(18);
  // No text and a failed encoding both end as a null image; the card then shows the addresses
  // without a code.
  const QImage code = card.qrText.isEmpty() ? QImage() : qrCodeImage(card.qrText, 5);
  if (!code.isNull()) {
    auto* image = new QLabel(widget);
    image->setObjectName(QStringLiteral("shareQRCode"));
    image->setAccessibleName(tr("QR code for the library address"));
    image->setToolTip(card.qrText);
    // The fast transformation picks the nearest pixel and so keeps the squares' edges sharp;
    // smooth scaling would blur them to grey.
    image->setPixmap(QPixmap::fromImage(
        code.scaled(150, 150, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    image->setFixedSize(150, 150);
    row->addWidget(image, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  column->addWidget(wrappedLabel(tr("Scan with a phone camera, or open:"), TextStyle::callout, widget));
  auto* named = selectableLabel(card.namedAddress, TextStyle::body, widget);
  named->setObjectName(QStringLiteral("shareNamedAddress"));
  column->addWidget(named);
  // These labels share one object name, so findChild gives just one of them; use findChildren to
  // get them all.
  for (const QString& address : card.numberedAddresses) {
    auto* line = selectableLabel(address, TextStyle::callout, widget);
    line->setObjectName(QStringLiteral("shareNumberedAddress"));
    column->addWidget(line);
  }
  // Asked of the state directly, not taken from the card's values. Without a port the note is left
  // out.
  if (const auto books = state_->referencePort()) {
    auto* note =
        wrappedLabel(tr("Reference books open on port %1 of the same address.").arg(*books),
                     TextStyle::caption, widget);
    note->setObjectName(QStringLiteral("shareReferencePort"));
    setTextColor(note, secondaryColor(palette()));
    column->addWidget(note);
  }
  // The warning is added below the address lines and does not replace them.
  if (card.noAddress) {
    auto* warning = new QWidget(widget);
    warning->setObjectName(QStringLiteral("shareNoAddress"));
    auto* warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(warning);
    symbol->setPixmap(icon("wifi.slash").pixmap(16, 16));
    warningRow->addWidget(symbol, 0, Qt::AlignTop);
    auto* text = wrappedLabel(
        tr("No Wi-Fi or Ethernet address found. Join a network, or create one from this "
           "computer with a Wi-Fi hotspot in the system settings."),
        TextStyle::caption, warning);
    setTextColor(text, warningColor());
    warningRow->addWidget(text, 1);
    column->addWidget(warning);
  }
  // Keeps the lines together at the top when the code beside them is taller.
  column->addStretch(1);
  row->addLayout(column, 1);
  return widget;
}

}  // namespace lh
