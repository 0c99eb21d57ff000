/*
 * Builds two small labels that tell the user where catalogue content comes from. The badge turns a
 * trust value and a release into a coloured mark beside two lines of text, all fixed at
 * construction, so a changed trust needs a new badge. The tag is a text label that paints its own
 * pill and icon beneath the text, in space its constructor reserves through the margins.
 */
#include "app/shell/CatalogueBadge.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"

namespace lh {

namespace {

QColor trustColor(const CatalogueTrust& trust) {
  return trust.isVerified() ? QColor(0x34, 0xa8, 0x53) : warningColor();
}

}  // namespace

CatalogueBadge::CatalogueBadge(const CatalogueTrust& trust, const std::string& release,
                               QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(toQString(trust.badgeTitle()), this)),
      detail_(new QLabel(toQString(trust.detail(release)), this)) {
  setObjectName(QStringLiteral("catalogue-badge"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* mark = new QLabel(this);
  // Twice the caption height, so the mark spans roughly both text lines.
  const int side = QFontMetrics(textFont(TextStyle::caption)).height() * 2;
  mark->setPixmap(icon(trust.badgeSymbol(), trustColor(trust)).pixmap(side, side));
  mark->setAccessibleName(QString());
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  QFont titleFont = textFont(TextStyle::caption);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  detail_->setFont(textFont(TextStyle::caption2));
  setTextColor(detail_, secondaryColor(palette()));
  lines->addWidget(title_);
  lines->addWidget(detail_);
  row->addLayout(lines);
  row->addStretch();
  setToolTip(toolTipFor(trust));
  setAccessibleName(title_->text() + QStringLiteral(", ") + detail_->text());
}

QString CatalogueBadge::titleText() const { return title_->text(); }
QString CatalogueBadge::detailText() const { return detail_->text(); }

QString CatalogueBadge::toolTipFor(const CatalogueTrust& trust) {
  if (trust.isVerified()) {
    return tr(
        "The catalogue's signature was checked against Larkspurhold's content key, so this "
        "list is what Larkspurhold published.");
  }
  return tr(
      "This catalogue is not signed by Larkspurhold. Larkspurhold cannot vouch for what it "
      "lists: install from it only if you trust whoever runs this address.");
}

ExternalTag::ExternalTag(const std::optional<ExternalSource>& source, QWidget* parent)
    : QLabel(parent) {
  setObjectName(QStringLiteral("external-tag"));
  setFont(textFont(TextStyle::caption));
  setText(toQString(ExternalSource::badgeTitle));
  // Needs the font set above. At a font height of 16 the left margin is 21: the icon fills x 5 to
  // 19, leaving 2 pixels before the text.
  setContentsMargins(5 + QFontMetrics(font()).height(), 1, 5, 1);
  setToolTip(source ? toQString(source->provenanceNote()) : toQString(ExternalSource::explanation));
  setAccessibleName(text() + tr(", not verified by Larkspurhold"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ExternalTag::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before QLabel opens its own, as a widget takes one active
    // painter at a time.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = warningColor();
    fill.setAlphaF(0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the smoothed edge inside the widget; a radius of half the height
    // rounds the ends fully.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    const int side = QFontMetrics(font()).height() - 2;
    icon("arrow.down.circle").paint(&painter, QRect(5, (height() - side) / 2, side, side));
  }
  // Drawn last so that the text lies over the fill.
  QLabel::paintEvent(event);
}

}  // namespace lh
