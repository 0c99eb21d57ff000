#include "app/videos/VideoPlayerPane.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPainter>
#include <QSplitter>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <cmath>

#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "app/videos/PlayerController.h"
#include "app/videos/QtMediaPlayer.h"
#include "app/videos/VideosScreen.h"
#include "app/videos/VideosState.h"
#include "core/storage/DurationFormat.h"

namespace lh {

namespace {

constexpr double speeds[] = {0.75, 1, 1.25, 1.5, 2};

// The rounded, translucent plate under the subtitle line.
class OverlayPlate : public QGraphicsRectItem {
 public:
  using QGraphicsRectItem::QGraphicsRectItem;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 166));
    painter->drawRoundedRect(rect(), 6, 6);
  }
};

QString metaText(const Video& video) {
  QStringList parts;
  for (const auto& part : {video.channel, video.uploadDateText(),
                           std::optional(DurationFormat::string(video.durationSeconds))}) {
    if (part && !part->empty()) parts << toQString(*part);
  }
  return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace

VideoPlayerPane::VideoPlayerPane(AppModel& model, VideosState& state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), player_(model.videosScreen().player()) {
  setObjectName(QStringLiteral("videoPlayerPane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 10, 10, 10);
  auto* texts = new QVBoxLayout();
  title_ = new QLabel(header);
  title_->setFont(textFont(TextStyle::headline));
  title_->setObjectName(QStringLiteral("playerTitle"));
  meta_ = new Meta({}, header);
  texts->addWidget(title_);
  texts->addWidget(meta_);
  row->addLayout(texts, 1);
  auto* speedLabel = new QLabel(tr("Speed"), header);
  speed_ = new QComboBox(header);
  speed_->setObjectName(QStringLiteral("playerSpeed"));
  speed_->setFixedWidth(110);
  for (const double speed : speeds) {
    speed_->addItem(QString::asprintf("%g\u00D7", speed), speed);
  }
  const double stored = model_.settings().playbackSpeed();
  for (int i = 0; i < speed_->count(); ++i) {
    if (speed_->itemData(i).toDouble() == stored) speed_->setCurrentIndex(i);
  }
  if (speed_->currentIndex() < 0) speed_->setCurrentIndex(1);
  subtitles_ = new QCheckBox(tr("Subtitles"), header);
  subtitles_->setObjectName(QStringLiteral("playerSubtitles"));
  subtitles_->setChecked(true);
  row->addWidget(speedLabel);
  row->addWidget(speed_);
  row->addWidget(subtitles_);
  column->addWidget(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  split_ = new QSplitter(Qt::Horizontal, this);
  scene_ = new QGraphicsScene(this);
  view_ = new QGraphicsView(scene_, split_);
  view_->setObjectName(QStringLiteral("playerPicture"));
  // Smaller than a film frame would like, so that picture and transcript fit beside the list
  // at the window's smallest size.
  view_->setMinimumSize(300, 200);
  view_->setBackgroundBrush(Qt::black);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  picture_ = new QGraphicsVideoItem();
  scene_->addItem(picture_);
  overlayBack_ = new OverlayPlate();
  scene_->addItem(overlayBack_);
  overlay_ = new QGraphicsTextItem();
  overlay_->setDefaultTextColor(Qt::white);
  overlay_->setFont(textFont(TextStyle::title3));
  overlay_->setObjectName(QStringLiteral("playerOverlay"));
  scene_->addItem(overlay_);
  overlayBack_->setAcceptedMouseButtons(Qt::NoButton);
  overlay_->setAcceptedMouseButtons(Qt::NoButton);

  transcript_ = new QListWidget(split_);
  transcript_->setObjectName(QStringLiteral("playerTranscript"));
  transcript_->setMinimumWidth(180);
  transcript_->setMaximumWidth(360);
  transcript_->setWordWrap(true);
  transcript_->setSelectionMode(QAbstractItemView::SingleSelection);
  split_->addWidget(view_);
  split_->addWidget(transcript_);
  split_->setStretchFactor(0, 1);
  split_->setSizes({600, 260});
  column->addWidget(split_, 1);

  connect(speed_, &QComboBox::currentIndexChanged, this, [this] {
    const double speed = speed_->currentData().toDouble();
    player_.changeRate(speed);
    model_.settings().setPlaybackSpeed(speed);
  });
  connect(subtitles_, &QCheckBox::toggled, this, &VideoPlayerPane::refreshOverlay);
  connect(transcript_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    player_.seekAndPlay(item->data(Qt::UserRole).toDouble());
  });
  connect(&player_, &PlayerController::transcriptChanged, this,
          &VideoPlayerPane::refreshTranscript);
  connect(&player_, &PlayerController::cuesChanged, this, &VideoPlayerPane::refreshOverlay);
  connect(&player_, &PlayerController::currentCueChanged, this, &VideoPlayerPane::refreshOverlay);
  connect(&player_, &PlayerController::currentTimeChanged, this, &VideoPlayerPane::markCurrentLine);
  connect(picture_, &QGraphicsVideoItem::nativeSizeChanged, this, &VideoPlayerPane::layoutPicture);
  refreshTranscript();
  refreshOverlay();
}

void VideoPlayerPane::show(const Video& video) {
  const bool other = !video_ || video_->id != video.id;
  video_ = video;
  title_->setText(toQString(video.title));
  meta_->setText(metaText(video));
  if (other && isVisible()) loadIntoPlayer();
}

void VideoPlayerPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (video_) loadIntoPlayer();
  layoutPicture();
}

void VideoPlayerPane::loadIntoPlayer() {
  // The media engine is made here, when a video is first shown, never at start-up.
  if (auto* media = dynamic_cast<QtMediaPlayer*>(player_.player())) {
    if (media->mediaPlayer().videoOutput() != picture_)
      media->mediaPlayer().setVideoOutput(picture_);
  }
  player_.load(*video_, model_.videoLibrary(), model_.videosScreen().startAt(),
               speed_->currentData().toDouble());
  state_.startApplied();
  refreshTranscript();
  refreshOverlay();
}

void VideoPlayerPane::jumpTo(double seconds) { player_.seekAndPlay(seconds); }

void VideoPlayerPane::refreshTranscript() {
  transcript_->clear();
  for (const auto& line : player_.transcript()) {
    auto* item = new QListWidgetItem(toQString(DurationFormat::string(line.start)) +
                                         QStringLiteral("   ") + toQString(line.text),
                                     transcript_);
    item->setData(Qt::UserRole, line.start);
    item->setData(Qt::UserRole + 1, line.end);
  }
  transcript_->setVisible(!player_.transcript().empty());
  subtitles_->setVisible(!player_.cues().empty());
  markCurrentLine(player_.currentTime());
}

void VideoPlayerPane::markCurrentLine(double seconds) {
  for (int row = 0; row < transcript_->count(); ++row) {
    QListWidgetItem* item = transcript_->item(row);
    const bool current = seconds >= item->data(Qt::UserRole).toDouble() &&
                         seconds < item->data(Qt::UserRole + 1).toDouble();
    QFont font = textFont(TextStyle::callout);
    font.setBold(current);
    item->setFont(font);
    item->setForeground(current ? palette().highlight() : palette().text());
  }
}

void VideoPlayerPane::refreshOverlay() {
  const bool shown =
      subtitles_->isChecked() && !player_.cues().empty() && !player_.currentCue().empty();
  overlay_->setPlainText(toQString(player_.currentCue()));
  overlay_->setVisible(shown);
  overlayBack_->setVisible(shown);
  layoutPicture();
}

void VideoPlayerPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPicture();
}

void VideoPlayerPane::layoutPicture() {
  const QSizeF area = view_->viewport()->size();
  scene_->setSceneRect(QRectF(QPointF(0, 0), area));
  picture_->setSize(area);
  picture_->setPos(0, 0);
  const double width = std::max(100.0, area.width() - 80);
  overlay_->setTextWidth(-1);
  overlay_->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
  if (overlay_->boundingRect().width() > width) overlay_->setTextWidth(width);
  const QRectF text = overlay_->boundingRect();
  const QPointF at((area.width() - text.width()) / 2, area.height() - 64 - text.height());
  overlay_->setPos(at);
  overlayBack_->setRect(QRectF(at, text.size()).adjusted(-8, -8, 8, 8));
}

}  // namespace lh
