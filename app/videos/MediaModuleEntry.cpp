// The entry points of the media module (see app/videos/MediaModule.h): the only names the
// executable looks up in it.

#include <QAudioDevice>
#include <QAudioOutput>
#include <QGraphicsVideoItem>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>

#include "app/videos/MediaModule.h"
#include "app/videos/QtMediaPlayer.h"

namespace {

// The Quick Look window's player: the picture with its own player, playing one file at a time.
class MediaPreview : public QVideoWidget {
  Q_OBJECT

 public:
  explicit MediaPreview(QWidget* parent) : QVideoWidget(parent), player_(new QMediaPlayer(this)) {
    setObjectName(QStringLiteral("quickLookMedia"));
    player_->setVideoOutput(this);
    // Qt 6.4 crashes on a file with sound when an audio output is attached with no device.
    if (!QMediaDevices::audioOutputs().isEmpty()) player_->setAudioOutput(new QAudioOutput(this));
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) { emit failed(message); });
  }

 public slots:
  void play(const QString& path) {
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
  }
  void stop() {
    player_->stop();
    player_->setSource(QUrl());
  }

 signals:
  void failed(const QString& reason);

 private:
  QMediaPlayer* player_;
};

}  // namespace

extern "C" {

Q_DECL_EXPORT int lh_media_interfaceVersion() { return lh::mediaModuleInterfaceVersion; }

Q_DECL_EXPORT lh::MediaPlayer* lh_media_makePlayer() { return new lh::QtMediaPlayer; }

Q_DECL_EXPORT QGraphicsObject* lh_media_makePicture(lh::MediaPlayer* player) {
  auto* picture = new QGraphicsVideoItem;
  if (auto* media = dynamic_cast<lh::QtMediaPlayer*>(player)) {
    media->mediaPlayer().setVideoOutput(picture);
  }
  return picture;
}

Q_DECL_EXPORT QWidget* lh_media_makePreview(QWidget* parent) { return new MediaPreview(parent); }

}  // extern "C"

#include "MediaModuleEntry.moc"
