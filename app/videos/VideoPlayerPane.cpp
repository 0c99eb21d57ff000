/*
 * Builds the video player: a header with title, speed and subtitle switch, the picture with
 * floating controls, and a clickable transcript. Keys, buttons and sliders act on
 * PlayerControlsState, whose signals come back to refreshControls() and setFullScreen(); cue and
 * time signals of the PlayerController update the subtitle line and the transcript. A chosen video
 * is loaded only while the pane is visible, otherwise at the next showEvent(). Picture, subtitle
 * line and plate share one graphics scene, which layoutPicture() places anew whenever size or text
 * changes.
 */
#include "app/videos/VideoPlayerPane.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsObject>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/videos/MediaModule.h"
#include "app/videos/MediaPlayer.h"
#include "app/videos/PlayerController.h"
#include "app/videos/PlayerControlsState.h"
#include "app/videos/VideosScreen.h"
#include "app/videos/VideosState.h"
#include "core/storage/DurationFormat.h"

namespace lh {

namespace {

constexpr double speeds[] = {0.75, 1, 1.25, 1.5, 2};

// A click on the seek bar goes to the place clicked, as every player's bar does, instead of
// the slider's usual step of a page towards it.
class ClickToPlaceStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // QSlider asks for this hint to learn which mouse buttons move the handle straight to the
    // pointer.
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// The rounded, translucent plate under the subtitle line.
class OverlayPlate : public QGraphicsRectItem {
 public:
  using QGraphicsRectItem::QGraphicsRectItem;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // An alpha of 166 out of 255 lets about a third of the picture through.
    painter->setBrush(QColor(0, 0, 0, 166));
    painter->drawRoundedRect(rect(), 6, 6);
  }
};

// The picture with its controls. It takes keyboard focus for the player's keys (a click on
// the picture gives it focus), and reports the pointer's comings and goings so that the
// controls show on use and hide again while the video plays.
class PlayerStage : public QWidget {
 public:
  // The class has no Q_OBJECT of its own, so its texts are translated in the pane's context.
  PlayerStage(PlayerControlsState& controls, QWidget* parent)
      : QWidget(parent), controls_(controls) {
    setObjectName(QStringLiteral("playerStage"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(VideoPlayerPane::tr("Video"));
    setAccessibleDescription(
        VideoPlayerPane::tr("Space plays or pauses, arrow keys seek and change the volume, M "
                            "mutes, F toggles full screen"));
  }

 protected:
  bool event(QEvent* event) override {
    // Tab from the picture should land on the controls, and hidden widgets take no focus:
    // show them before Qt moves the focus.
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Done here and not in keyPressEvent(), because QWidget::event() uses Tab to move the focus
      // before that handler would see it.
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab) controls_.userActive();
    }
    return QWidget::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Combinations with Ctrl, Alt or Meta are left to the window's shortcuts. Shift is not in the
    // mask, so Shift+M still mutes.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
      QWidget::keyPressEvent(event);
      return;
    }
    switch (event->key()) {
      case Qt::Key_Space:
        controls_.togglePlay();
        break;
      case Qt::Key_Left:
        controls_.seekBy(-PlayerControlsState::seekStep);
        break;
      case Qt::Key_Right:
        controls_.seekBy(PlayerControlsState::seekStep);
        break;
      case Qt::Key_Up:
        controls_.changeVolumeBy(PlayerControlsState::volumeStep);
        break;
      case Qt::Key_Down:
        controls_.changeVolumeBy(-PlayerControlsState::volumeStep);
        break;
      case Qt::Key_M:
        controls_.toggleMute();
        break;
      case Qt::Key_F:
        controls_.toggleFullScreen();
        break;
      case Qt::Key_Escape:
        if (!controls_.isFullScreen()) {
          QWidget::keyPressEvent(event);  // not ours: the window's
          return;
        }
        controls_.leaveFullScreen();
        break;
      default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Reached only by the keys handled above: the others return early and do not bring up the
    // controls.
    controls_.userActive();
  }

  void enterEvent(QEnterEvent*) override { controls_.userActive(); }
  void leaveEvent(QEvent*) override { controls_.pointerLeft(); }

  void closeEvent(QCloseEvent* event) override {
    // Closing the full-screen window (through the window manager) puts the picture back.
    event->ignore();
    // The ignored close keeps the stage open. The change back goes through the state object, whose
    // fullScreenChanged signal leads to setFullScreen(), so that flag and window stay in step.
    controls_.leaveFullScreen();
  }

 private:
  PlayerControlsState& controls_;
};

// The floating bar of controls: a dark, rounded plate inset from the picture's edges.
class ControlBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 166));
    // The widget fills the width of the picture, but the plate is drawn smaller at the left, right
    // and bottom: in a bar 600 wide it runs from 12 to 588.
    painter.drawRoundedRect(QRectF(rect()).adjusted(plateInset, 0, -plateInset, -plateInset), 8, 8);
  }

 public:
  // Used for painting and for the layout margins in makeControlBar(); the two must agree, or
  // buttons would stand outside the plate.
  static constexpr int plateInset = 12;
};

QToolButton* controlButton(QWidget* parent, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIconSize(QSize(22, 22));
  // Reachable by Tab but not focused by a click, so after a click on a button the keys still go to
  // the picture.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

// Slider values are int, so the result is held between 0 and 2,000,000,000, which fits 32 bits.
// 12.5 seconds give 12500, a negative time gives 0, and 3,000,000 seconds stop at the upper limit.
int milliseconds(double seconds) {
  return static_cast<int>(std::clamp(std::llround(seconds * 1000), 0LL, 2'000'000'000LL));
}

QString metaText(const Video& video) {
  QStringList parts;
  for (const auto& part : {video.channel, video.uploadDateText(),
                           std::optional(DurationFormat::string(video.durationSeconds))}) {
    // Missing and empty parts are left out before joining, so a video without a channel does not
    // start with a separator.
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
    // %g drops trailing zeros, giving 1 and 1.25 rather than 1.000000 and 1.250000. The number
    // travels as item data, so the label is never parsed back.
    speed_->addItem(QString::asprintf("%g\u00D7", speed), speed);
  }
  // The stored speed is selected before the signal is connected further down, so restoring it
  // neither changes the player's rate nor writes the setting again.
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
  // Made before the stage, which keeps a reference to it.
  controls_ = new PlayerControlsState(player_, this);
  stage_ = new PlayerStage(*controls_, split_);
  scene_ = new QGraphicsScene(this);
  view_ = new QGraphicsView(scene_, stage_);
  view_->setObjectName(QStringLiteral("playerPicture"));
  // The stage takes the focus and the keys; the view would eat the arrow keys for scrolling.
  view_->setFocusPolicy(Qt::NoFocus);
  // Without tracking, move events arrive only while a button is held, and eventFilter() could not
  // show the controls for a moving pointer.
  view_->viewport()->setMouseTracking(true);
  // Smaller than a film frame would like, so that picture and transcript fit beside the list
  // at the window's smallest size.
  view_->setMinimumSize(300, 200);
  view_->setBackgroundBrush(Qt::black);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  overlayBack_ = new OverlayPlate();
  scene_->addItem(overlayBack_);
  overlay_ = new QGraphicsTextItem();
  overlay_->setDefaultTextColor(Qt::white);
  overlay_->setFont(textFont(TextStyle::title3));
  overlay_->setObjectName(QStringLiteral("playerOverlay"));
  scene_->addItem(overlay_);
  // Neither subtitle item takes clicks, so a click on the text counts as one on the picture behind
  // it.
  overlayBack_->setAcceptedMouseButtons(Qt::NoButton);
  overlay_->setAcceptedMouseButtons(Qt::NoButton);
  // Made before the transcript, so that Tab goes from the picture to its controls.
  auto* stageLayout = new QGridLayout(stage_);
  stageLayout->setContentsMargins(0, 0, 0, 0);
  stageLayout->addWidget(view_, 0, 0);
  bar_ = makeControlBar(stage_);
  // In the same cell as the view, so the bar lies over the picture's lower edge and the picture
  // keeps its size when the bar comes and goes.
  stageLayout->addWidget(bar_, 0, 0, Qt::AlignBottom);

  transcript_ = new QListWidget(split_);
  transcript_->setObjectName(QStringLiteral("playerTranscript"));
  transcript_->setMinimumWidth(180);
  transcript_->setMaximumWidth(360);
  transcript_->setWordWrap(true);
  transcript_->setSelectionMode(QAbstractItemView::SingleSelection);
  split_->addWidget(stage_);
  split_->addWidget(transcript_);
  // Extra width goes to the picture; the transcript has no stretch of its own.
  split_->setStretchFactor(0, 1);
  split_->setSizes({600, 260});
  column->addWidget(split_, 1);

  // A new speed takes effect at once and is also stored, to be selected again when a pane is next
  // built.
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
  connect(controls_, &PlayerControlsState::changed, this, &VideoPlayerPane::refreshControls);
  connect(controls_, &PlayerControlsState::overlayVisibleChanged, bar_, &QWidget::setVisible);
  connect(controls_, &PlayerControlsState::fullScreenChanged, this,
          &VideoPlayerPane::setFullScreen);
  // Focus is watched for the whole application, since it can move to any child of the bar; focus
  // on one of them is reported as focus on the controls.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    controls_->setControlsFocused(now != nullptr && bar_->isAncestorOf(now));
  });
  // The signal connected above tells only of changes, so the first state is read here.
  bar_->setVisible(controls_->isOverlayVisible());
  // Installed once all widgets exist: a resize event runs layoutPicture() and touches the volume
  // slider.
  view_->viewport()->installEventFilter(this);
  refreshTranscript();
  refreshOverlay();
  refreshControls();
}

// The child widgets are deleted in the QWidget destructor, before QObject drops its connections. A
// focus change in between would run the lambda on a bar or state object already gone.
VideoPlayerPane::~VideoPlayerPane() { disconnect(qApp, nullptr, this, nullptr); }

QWidget* VideoPlayerPane::makeControlBar(QWidget* stage) {
  auto* bar = new ControlBar(stage);
  bar->setObjectName(QStringLiteral("playerControls"));
  // Enter, leave and hide events of the bar tell eventFilter() whether the pointer rests on the
  // controls.
  bar->installEventFilter(this);
  // White on the dark plate, whatever the desktop's theme.
  QPalette palette = bar->palette();
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    palette.setColor(role, Qt::white);
  }
  bar->setPalette(palette);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(ControlBar::plateInset + 8, 6, ControlBar::plateInset + 8,
                          ControlBar::plateInset + 6);
  row->setSpacing(8);

  playButton_ = controlButton(bar, QStringLiteral("playerPlay"));
  elapsed_ = new QLabel(bar);
  elapsed_->setObjectName(QStringLiteral("playerElapsed"));
  elapsed_->setAccessibleName(tr("Elapsed time"));
  seek_ = new QSlider(Qt::Horizontal, bar);
  seek_->setObjectName(QStringLiteral("playerSeek"));
  seek_->setAccessibleName(tr("Position"));
  // The slider counts milliseconds, so its steps are converted too: the page step of 30 seconds
  // becomes 30000.
  seek_->setSingleStep(milliseconds(PlayerControlsState::seekStep));
  seek_->setPageStep(milliseconds(30));
  seek_->setMinimumWidth(80);
  auto* seekStyle = new ClickToPlaceStyle;
  // setStyle() does not take ownership; as a child of the slider, the style is deleted along with
  // it.
  seekStyle->setParent(seek_);
  seek_->setStyle(seekStyle);
  total_ = new QLabel(bar);
  total_->setObjectName(QStringLiteral("playerTotal"));
  total_->setAccessibleName(tr("Length"));
  muteButton_ = controlButton(bar, QStringLiteral("playerMute"));
  volume_ = new QSlider(Qt::Horizontal, bar);
  volume_->setObjectName(QStringLiteral("playerVolume"));
  volume_->setAccessibleName(tr("Volume"));
  volume_->setRange(0, 100);
  volume_->setSingleStep(5);
  volume_->setPageStep(10);
  volume_->setFixedWidth(80);
  fullScreenButton_ = controlButton(bar, QStringLiteral("playerFullScreen"));
  row->addWidget(playButton_);
  row->addWidget(elapsed_);
  row->addWidget(seek_, 1);
  row->addWidget(total_);
  row->addWidget(muteButton_);
  row->addWidget(volume_);
  row->addWidget(fullScreenButton_);

  connect(playButton_, &QToolButton::clicked, this, [this] { controls_->togglePlay(); });
  connect(muteButton_, &QToolButton::clicked, this, [this] { controls_->toggleMute(); });
  connect(fullScreenButton_, &QToolButton::clicked, this,
          [this] { controls_->toggleFullScreen(); });
  connect(seek_, &QSlider::valueChanged, this, [this](int position) {
    // While the handle is dragged the clock follows it; the jump comes on release.
    if (seek_->isSliderDown()) {
      elapsed_->setText(PlayerControlsState::clockText(position / 1000.0, controls_->duration()));
      return;
    }
    // Steps by key or wheel seek at once. Playback progress does not come through here, because
    // refreshControls() blocks the slider's signals while it moves the handle.
    controls_->seekTo(position / 1000.0);
  });
  // The single jump that ends a drag, to where the handle was let go.
  connect(seek_, &QSlider::sliderReleased, this,
          [this] { controls_->seekTo(seek_->value() / 1000.0); });
  connect(volume_, &QSlider::valueChanged, this,
          [this](int percent) { controls_->setVolume(percent / 100.0); });
  return bar;
}

// Copies the whole state into the widgets on every change and keeps nothing of its own, so it can
// be called at any time once the bar is built.
void VideoPlayerPane::refreshControls() {
  const PlayerControlsState& controls = *controls_;
  const bool playing = controls.isPlaying();
  playButton_->setIcon(icon(playing ? "pause.fill" : "play.fill", Qt::white));
  playButton_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
  playButton_->setToolTip(playing ? tr("Pause (Space)") : tr("Play (Space)"));
  playButton_->setEnabled(controls.hasVideo());

  total_->setText(controls.totalText());
  // As wide as the longest time it will show, so the seek bar does not shift as it counts.
  elapsed_->setMinimumWidth(elapsed_->fontMetrics().horizontalAdvance(controls.totalText()));
  // While the length is still 0 there is no range to seek in, so the bar stays disabled.
  seek_->setEnabled(controls.hasVideo() && controls.duration() > 0);
  // A drag owns the handle and the clock; moving them with the playback would pull the handle from
  // under the pointer.
  if (!seek_->isSliderDown()) {
    const QSignalBlocker quiet(seek_);
    // The range comes before the value, since a slider limits its value to the current range. A
    // position of 12.5 in a video of 90 seconds gives 12500 in 0 to 90000.
    seek_->setRange(0, milliseconds(controls.duration()));
    seek_->setValue(milliseconds(controls.position()));
    elapsed_->setText(controls.elapsedText());
  }

  // A volume of zero shows the crossed-out speaker as well, but name and tooltip follow the mute
  // flag alone, because that is what the button toggles.
  const bool silent = controls.isMuted() || controls.volume() <= 0;
  muteButton_->setIcon(icon(silent ? "speaker.slash.fill" : "speaker.wave.2.fill", Qt::white));
  muteButton_->setAccessibleName(controls.isMuted() ? tr("Unmute") : tr("Mute"));
  muteButton_->setToolTip(controls.isMuted() ? tr("Unmute (M)") : tr("Mute (M)"));
  muteButton_->setEnabled(controls.hasVideo());
  {
    const QSignalBlocker quiet(volume_);
    // Rounded because 0.29 * 100 comes out just under 29 and a cast alone would give 28. The
    // blocked signal keeps the rounded percentage from being written back as the volume.
    volume_->setValue(static_cast<int>(std::lround(controls.volume() * 100)));
  }
  volume_->setEnabled(controls.hasVideo());

  const bool full = controls.isFullScreen();
  fullScreenButton_->setIcon(
      icon(full ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right",
           Qt::white));
  fullScreenButton_->setAccessibleName(full ? tr("Exit Full Screen") : tr("Full Screen"));
  fullScreenButton_->setToolTip(full ? tr("Exit Full Screen (Esc)") : tr("Full Screen (F)"));
}

void VideoPlayerPane::setFullScreen(bool fullScreen) {
  // The stage being a window is itself the record of full screen, so a repeated request does
  // nothing and cannot overwrite splitSizes_.
  if (fullScreen == stage_->isWindow()) return;
  if (fullScreen) {
    // Read while the stage is still in the splitter; afterwards the sizes would cover the
    // transcript alone.
    splitSizes_ = split_->sizes();
    // A window of its own, still owned by the pane; the splitter lets go of it.
    stage_->setParent(this, Qt::Window);
    stage_->setWindowTitle(title_->text());
    // Changing the parent hides a widget, so both branches have to show the stage again.
    stage_->showFullScreen();
    stage_->activateWindow();
  } else {
    stage_->setWindowState(Qt::WindowNoState);
    // Index 0 puts the picture back to the left of the transcript, which matches the order of the
    // saved sizes. Taking it in also makes it a plain child widget again.
    split_->insertWidget(0, stage_);
    split_->setSizes(splitSizes_);
    stage_->show();
  }
  // The move between windows can lose the keyboard focus, and the player's keys work only while
  // the stage has it.
  stage_->setFocus(Qt::OtherFocusReason);
  refreshControls();
  layoutPicture();
}

bool VideoPlayerPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::MouseMove) controls_->userActive();
    if (event->type() == QEvent::Resize) {
      layoutPicture();
      // A narrow picture keeps its seek bar usable and drops the volume slider; the mute
      // button and the up and down keys still set the loudness.
      volume_->setVisible(view_->viewport()->width() >= 440);
    }
  } else if (watched == bar_) {
    if (event->type() == QEvent::Enter) controls_->setPointerOnControls(true);
    // Hiding counts as leaving, so that a bar hidden under the pointer does not go on being
    // treated as pointed at.
    if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
      controls_->setPointerOnControls(false);
    }
  }
  // The filter only watches: the events still reach the viewport and the bar.
  return QWidget::eventFilter(watched, event);
}

void VideoPlayerPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaving the Videos section must not leave a full-screen picture behind.
  controls_->leaveFullScreen();
}

// Videos are told apart by id. The same video given again refreshes title and details without
// being loaded anew, and a hidden pane only remembers the video for showEvent().
void VideoPlayerPane::show(const Video& video) {
  const bool other = !video_ || video_->id != video.id;
  video_ = video;
  title_->setText(toQString(video.title));
  meta_->setText(metaText(video));
  controls_->setStoredDuration(video.durationSeconds);
  if (other && isVisible()) loadIntoPlayer();
}

void VideoPlayerPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs at each showing of the pane, which also covers a video chosen while it was hidden.
  if (video_) loadIntoPlayer();
  layoutPicture();
}

// Needs video_ to be set, which both callers see to. Without an engine it shows the reason and
// leaves the start position unapplied.
void VideoPlayerPane::loadIntoPlayer() {
  // The media engine (and its module) is made here, when a video is first shown, never at
  // start-up.
  MediaPlayer* media = player_.player();
  if (media == nullptr) {
    showEngineError();
    return;
  }
  // The picture item is made once, for the first video, and serves the later ones too.
  if (picture_ == nullptr) {
    picture_ = makeMediaPicture(*media);
    if (picture_ != nullptr) {
      // Under the subtitle line and its plate, which are in the scene already.
      picture_->setZValue(-1);
      scene_->addItem(picture_);
      // Signal and slot are matched by name at run time, so layoutPicture() must stay a declared
      // slot, and a change of either signature would not be noticed by the compiler.
      connect(picture_, SIGNAL(nativeSizeChanged(QSizeF)), this, SLOT(layoutPicture()));
    }
  }
  player_.load(*video_, model_.videoLibrary(), model_.videosScreen().startAt(),
               speed_->currentData().toDouble());
  // Comes after load(), so the start position has been read before it is reported as applied.
  state_.startApplied();
  refreshTranscript();
  refreshOverlay();
}

// Borrows the subtitle line and its plate for the message, whatever the subtitle switch says.
void VideoPlayerPane::showEngineError() {
  overlay_->setPlainText(tr("Videos cannot be played: %1").arg(mediaModuleError()));
  overlay_->setVisible(true);
  overlayBack_->setVisible(true);
  layoutPicture();
}

void VideoPlayerPane::jumpTo(double seconds) { player_.seekAndPlay(seconds); }

void VideoPlayerPane::refreshTranscript() {
  transcript_->clear();
  for (const auto& line : player_.transcript()) {
    auto* item = new QListWidgetItem(toQString(DurationFormat::string(line.start)) +
                                         QStringLiteral("   ") + toQString(line.text),
                                     transcript_);
    // The times go with the row: a click seeks to the start, and markCurrentLine() compares
    // against both ends.
    item->setData(Qt::UserRole, line.start);
    item->setData(Qt::UserRole + 1, line.end);
  }
  // Without lines the list is hidden and the picture gets its width; the subtitle switch likewise
  // shows only when there are cues.
  transcript_->setVisible(!player_.transcript().empty());
  subtitles_->setVisible(!player_.cues().empty());
  // The new rows get their font and colour here, so this is needed even when no line is current.
  markCurrentLine(player_.currentTime());
}

void VideoPlayerPane::markCurrentLine(double seconds) {
  for (int row = 0; row < transcript_->count(); ++row) {
    QListWidgetItem* item = transcript_->item(row);
    // The start belongs to the line and the end does not: with lines from 4 to 7 and from 7 to 9,
    // only the second is marked at 7. In a gap between lines none is.
    const bool current = seconds >= item->data(Qt::UserRole).toDouble() &&
                         seconds < item->data(Qt::UserRole + 1).toDouble();
    QFont font = textFont(TextStyle::callout);
    font.setBold(current);
    item->setFont(font);
    item->setForeground(current ? palette().highlight() : palette().text());
  }
}

void VideoPlayerPane::refreshOverlay() {
  // The error message has precedence; otherwise toggling the subtitle switch or a cue signal would
  // wipe it from the shared line.
  if (player_.engine() == nullptr && !mediaModuleError().isEmpty()) {
    showEngineError();
    return;
  }
  const bool shown =
      subtitles_->isChecked() && !player_.cues().empty() && !player_.currentCue().empty();
  // The text is set even when the line stays hidden, so no old cue is left in it.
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
  // The scene is exactly as large as the viewport, so scene coordinates equal pixels there and
  // nothing needs scrolling.
  scene_->setSceneRect(QRectF(QPointF(0, 0), area));
  if (picture_ != nullptr) {
    // Set by property name, since the size is not part of the general graphics item interface.
    picture_->setProperty("size", area);
    picture_->setPos(0, 0);
  }
  // Leaves 40 pixels free on each side, but never less than 100 for the text.
  const double width = std::max(100.0, area.width() - 80);
  // The width limit is lifted first to measure the text on one line. In an area 600 wide the limit
  // is 520: a line of 300 keeps its own width, one of 700 is wrapped.
  overlay_->setTextWidth(-1);
  overlay_->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
  if (overlay_->boundingRect().width() > width) overlay_->setTextWidth(width);
  const QRectF text = overlay_->boundingRect();
  // Centred, with 64 pixels left below for the control bar. Text of 300 by 30 in an area of 600 by
  // 400 lands at 150, 306, and its plate starts at 142, 298 and measures 316 by 46.
  const QPointF at((area.width() - text.width()) / 2, area.height() - 64 - text.height());
  overlay_->setPos(at);
  overlayBack_->setRect(QRectF(at, text.size()).adjusted(-8, -8, 8, 8));
}

}  // namespace lh
