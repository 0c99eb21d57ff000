/*
 * Builds the Videos section: a bar with search and source menu, below it the list of downloaded
 * videos and, beside that, the player pane or a placeholder. User input goes to VideosState or the
 * persistent VideosScreen, and their signals drive refreshList, refreshSources and refreshDetail.
 * List and selection feed each other: a new selection marks its row, and a newly current row
 * selects its video. The list is read when the view is shown, not when it is built.
 */
#include "app/videos/VideosView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "app/shell/AppModel.h"
#include "app/shell/FileManager.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/videos/MediaModule.h"
#include "app/videos/VideoPlayerPane.h"
#include "app/videos/VideosScreen.h"
#include "app/videos/VideosState.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/DurationFormat.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {

// The downloaded videos as rows; thumbnails are read once per file and kept while shown.
class VideoListModel : public QAbstractListModel {
 public:
  VideoListModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

  // Replaces the whole list as a model reset, which makes the view forget its current row;
  // refreshList puts it back through markSelectedRow. Thumbnails already read are kept.
  void setVideos(std::vector<Video> videos) {
    beginResetModel();
    videos_ = std::move(videos);
    endResetModel();
  }
  const std::vector<Video>& videos() const { return videos_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The list is flat: rows exist only under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(videos_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Video& video = videos_[static_cast<std::size_t>(index.row())];
    // The delegate paints from videos() directly; the title given here serves Qt's own uses, such
    // as finding a row by typing and screen readers.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return toQString(video.title);
    return {};
  }
  // Painting asks for this again and again, so the result is cached under the video's id. A null
  // image is cached as well: a still that could not be read costs one attempt, and the row shows
  // the film icon. The returned reference stays good when more entries are added, because a
  // std::map does not move its elements.
  const QImage& thumbnail(const Video& video) {
    auto found = thumbnails_.find(video.id);
    if (found != thumbnails_.end()) return found->second;
    QImage image;
    if (const auto& library = model_.videoLibrary()) {
      if (const auto file = library->fileURL(video.thumbnailFile)) {
        image.load(QString::fromStdString(file->string()));
        // 208 is twice the row's thumbnail width of 104. Keeping this size instead of the full
        // still limits memory: 1280 x 720 becomes 208 x 117.
        if (!image.isNull()) image = image.scaledToWidth(208, Qt::SmoothTransformation);
      }
    }
    return thumbnails_.emplace(video.id, image).first->second;
  }

 private:
  AppModel& model_;
  std::vector<Video> videos_;
  std::map<std::string, QImage> thumbnails_;
};

namespace {

constexpr QSize thumbnailSize(104, 58);

// Draws a row from the Video itself rather than from model roles. An index's row is used directly
// as a position in list_, so the view must show that model without a sorting or filtering proxy
// between them.
class VideoRowDelegate : public QStyledItemDelegate {
 public:
  VideoRowDelegate(VideoListModel& list, QObject* parent)
      : QStyledItemDelegate(parent), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // 58 + 16 gives rows of 74 px, the thumbnail with 8 px above and below; paint() relies on the
    // same 8 px margin.
    return QSize(option.rect.width(), thumbnailSize.height() + 16);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The row's background and selection only: the texts are drawn below.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // initStyleOption has just filled in the title from the model, so clearing it must come after
    // that call, or the style would draw the title under the delegate's own.
    base.text.clear();
    const QWidget* widget = option.widget;
    (widget ? widget->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);
    const Video& video = list_.videos()[static_cast<std::size_t>(index.row())];
    // The view uses one painter for its rows, so the clip, font, pen and render hint set below
    // must be undone by restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect thumb(option.rect.left() + 8, option.rect.top() + 8, thumbnailSize.width(),
                      thumbnailSize.height());
    QPainterPath clip;
    clip.addRoundedRect(thumb, 5, 5);
    painter->setClipPath(clip);
    const QImage& image = list_.thumbnail(video);
    if (image.isNull()) {
      painter->fillRect(thumb, quaternaryFill(option.palette));
      // The insets leave the icon a centred area of 32 x 30 px inside the 104 x 58 px box.
      icon("film").paint(painter, thumb.adjusted(36, 14, -36, -14));
    } else {
      // Fills the box without distortion and cuts the overhang evenly. A 208 x 156 still becomes
      // 104 x 78, and the source rectangle starts at (0, 10), so 10 px go at the top and at the
      // bottom.
      const QImage scaled =
          image.scaled(thumb.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      painter->drawImage(
          thumb, scaled,
          QRect((scaled.width() - thumb.width()) / 2, (scaled.height() - thumb.height()) / 2,
                thumb.width(), thumb.height()));
    }
    // The texts lie outside the thumbnail, where the rounded clip would hide them.
    painter->setClipping(false);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text =
        selected ? option.palette.highlightedText().color() : option.palette.text().color();
    const int left = thumb.right() + 10;
    // QRect::right() is the last pixel inside, not the edge after it. In a row 300 px wide
    // starting at 0, the thumbnail ends at 111, the text starts at 121 and its width is 299 - 121
    // - 8 = 170 px.
    const QRect textArea(left, option.rect.top() + 8, option.rect.right() - left - 8,
                         thumb.height());
    painter->setFont(textFont(TextStyle::headline));
    painter->setPen(text);
    const QFontMetrics headline(textFont(TextStyle::headline));
    const QRect titleRect(textArea.left(), textArea.top(), textArea.width(), headline.height() * 2);
    // elidedText measures a single line, so the title is given the width of two, less 20 px for
    // the space word wrapping leaves at the end of the first. With 170 px of width it is shortened
    // at 320 px.
    painter->drawText(
        titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
        headline.elidedText(toQString(video.title), Qt::ElideRight, textArea.width() * 2 - 20));
    QStringList parts;
    // A missing or empty channel is left out altogether, so the line does not begin with a
    // separator.
    if (video.channel && !video.channel->empty()) parts << toQString(*video.channel);
    parts << toQString(DurationFormat::string(video.durationSeconds));
    parts << toQString(ByteFormat::string(video.fileSize.value_or(0)));
    painter->setFont(textFont(TextStyle::caption));
    painter->setPen(selected ? text : secondaryColor(option.palette));
    const QFontMetrics caption(textFont(TextStyle::caption));
    painter->drawText(QRect(textArea.left(), textArea.bottom() - caption.height(), textArea.width(),
                            caption.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      caption.elidedText(parts.join(QStringLiteral(" \u00B7 ")), Qt::ElideRight,
                                         textArea.width()));
    painter->restore();
  }

 private:
  VideoListModel& list_;
};

}  // namespace

VideosView::VideosView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(new VideosState(model, this)),
      list_(new VideoListModel(model, this)) {
  // The player belongs to the VideosScreen and outlives this view, so a factory set by an earlier
  // view is kept. The lambda captures nothing and therefore stays usable after the view is gone.
  // It is set before refreshDetail below, which may already show a video.
  PlayerController& player = model_.videosScreen().player();
  if (!player.hasPlayerFactory()) {
    player.setPlayerFactory([] { return makeMediaPlayer(); });
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 8, 10, 8);
  count_ = new QLabel(bar);
  count_->setObjectName(QStringLiteral("videosCount"));
  setTextColor(count_, secondaryColor(palette()));
  search_ = new QLineEdit(bar);
  search_->setObjectName(QStringLiteral("videosSearch"));
  search_->setPlaceholderText(tr("Search titles and what was said"));
  search_->setClearButtonEnabled(true);
  // Set before textChanged is connected, so putting back the saved text does not count as typing
  // and start a search.
  search_->setText(toQString(model_.videosScreen().query()));
  sourceMenu_ = new QComboBox(bar);
  sourceMenu_->setObjectName(QStringLiteral("videosSource"));
  sourceMenu_->setToolTip(tr("Source"));
  auto* add = new QPushButton(icon("plus"), tr("Add Videos"), bar);
  add->setObjectName(QStringLiteral("videosAdd"));
  add->setToolTip(tr("Add a channel or playlist and choose videos to download"));
  row->addWidget(count_);
  row->addStretch(1);
  row->addWidget(search_, 2);
  row->addWidget(sourceMenu_);
  row->addWidget(add);
  column->addWidget(bar);

  listStack_ = new QStackedWidget(this);
  listEmpty_ = new EmptyState(listStack_);
  listView_ = new QListView(listStack_);
  listView_->setObjectName(QStringLiteral("videosList"));
  listView_->setModel(list_);
  // The view does not take ownership of its delegate; the parent given here is what deletes it.
  listView_->setItemDelegate(new VideoRowDelegate(*list_, listView_));
  listView_->setContextMenuPolicy(Qt::CustomContextMenu);
  listView_->setSelectionMode(QAbstractItemView::SingleSelection);
  listStack_->addWidget(listEmpty_);
  listStack_->addWidget(listView_);

  detailStack_ = new QStackedWidget(this);
  detailEmpty_ = new EmptyState(
      "play.rectangle", tr("Choose a video"),
      tr("Plays here with resume memory, speed control, subtitles and a clickable transcript. "
         "Switching sections pauses it; come back and continue."),
      std::nullopt, detailStack_);
  pane_ = new VideoPlayerPane(model_, *state_, detailStack_);
  detailStack_->addWidget(detailEmpty_);
  detailStack_->addWidget(pane_);
  column->addWidget(new ListDetail(listStack_, detailStack_, this), 1);

  connect(search_, &QLineEdit::textChanged, this,
          [this](const QString& text) { model_.videosScreen().setQuery(text.toStdString()); });
  // `activated` reports the user's choice only, not changes made by code. "All sources" carries no
  // data, so its invalid QVariant becomes an empty filter.
  connect(sourceMenu_, &QComboBox::activated, this, [this](int index) {
    const QVariant id = sourceMenu_->itemData(index);
    model_.videosScreen().setSourceFilter(id.isValid() ? std::optional(id.toLongLong())
                                                       : std::nullopt);
  });
  connect(add, &QPushButton::clicked, this, [this] { model_.setSection(Section::sources); });
  connect(listView_, &QListView::customContextMenuRequested, this, &VideosView::showMenu);
  // setModel creates the selection model, so this connection has to come after it; another
  // setModel call would leave it on the old one. The signal comes for clicks, arrow keys and
  // markSelectedRow alike. An invalid index means no current row and leaves the selected video
  // alone.
  connect(listView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            if (!index.isValid()) return;
            const auto& videos = list_->videos();
            const auto row = static_cast<std::size_t>(index.row());
            if (row < videos.size()) state_->select(videos[row]);
          });
  connect(state_, &VideosState::videosChanged, this, &VideosView::refreshList);
  connect(state_, &VideosState::sourcesChanged, this, &VideosView::refreshSources);
  connect(&model_.videosScreen(), &VideosScreen::selectedChanged, this, &VideosView::refreshDetail);
  connect(&model_.videosScreen(), &VideosScreen::startAtChanged, this, [this] {
    auto& screen = model_.videosScreen();
    if (screen.startAt() && screen.selected() && pane_->isVisible() &&
        screen.player().videoId() == screen.selected()->id) {
      pane_->jumpTo(*screen.startAt());
      // This clears the start position and so emits startAtChanged again from within the handler;
      // the inner call finds no position and stops there.
      state_->startApplied();
    }
  });
  // The signals report changes only, so the first fill is done by hand. The state has read nothing
  // yet, so the list starts empty until showEvent; the selection kept in VideosScreen appears at
  // once.
  refreshList();
  refreshSources();
  refreshDetail();
}

VideosView::~VideosView() = default;

void VideosView::focusSearch() {
  search_->setFocus();
  // With the old text selected, typing replaces it.
  search_->selectAll();
}

void VideosView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The list is read before the pending request is opened, so that the cited video's row can be
  // found and marked. Asking for the request here also catches one made before this view existed,
  // whose signal its state could not hear.
  state_->reload();
  state_->openPendingVideo();
}

void VideosView::refreshList() {
  list_->setVideos(state_->videos());
  const auto& screen = model_.videosScreen();
  count_->setText(tr("%1 downloaded").arg(state_->videos().size()));
  if (state_->videos().empty()) {
    if (screen.query().empty()) {
      listEmpty_->setContent(
          "play.rectangle.on.rectangle", tr("No videos yet"),
          tr("Add a YouTube channel or playlist, pick the videos worth keeping, and they download "
             "for offline viewing with searchable subtitles."),
          ViewAction{tr("Add Videos"), [this] { model_.setSection(Section::sources); }});
    } else {
      listEmpty_->setContent("play.rectangle.on.rectangle", tr("No matches"),
                             tr("Transcripts are searched too \u2014 try other words."));
    }
    listStack_->setCurrentWidget(listEmpty_);
  } else {
    listStack_->setCurrentWidget(listView_);
  }
  // The reset in setVideos dropped the current row, so it has to be marked again.
  markSelectedRow();
}

// Making a row current emits currentChanged, which selects the row's video and, through
// refreshDetail, leads back here. The second time the row is already current, no signal follows
// and the circle ends. After a reload this also gives the selection the record just read. A
// selected video that is not in the list marks no row.
void VideosView::markSelectedRow() {
  const auto& selected = model_.videosScreen().selected();
  if (!selected) return;
  for (std::size_t row = 0; row < state_->videos().size(); ++row) {
    if (state_->videos()[row].id == selected->id) {
      listView_->setCurrentIndex(list_->index(static_cast<int>(row)));
    }
  }
}

void VideosView::refreshSources() {
  // Clearing and refilling would otherwise report each change of the current entry as it happens.
  const QSignalBlocker blocker(sourceMenu_);
  sourceMenu_->clear();
  sourceMenu_->addItem(tr("All sources"));
  const auto filter = model_.videosScreen().sourceFilter();
  for (const auto& source : state_->sources()) {
    // A source without a title is listed by its address. The id is stored as qlonglong, which the
    // menu's handler reads back with toLongLong.
    sourceMenu_->addItem(toQString(source.title.value_or(source.url)),
                         QVariant::fromValue<qlonglong>(source.id));
    // An empty filter equals no id, so the menu then stays on "All sources". count() - 1 is the
    // entry just added.
    if (filter == source.id) sourceMenu_->setCurrentIndex(sourceMenu_->count() - 1);
  }
}

void VideosView::refreshDetail() {
  const auto& selected = model_.videosScreen().selected();
  // The main window shows this title while the Videos section is shown.
  setWindowTitle(selected ? toQString(selected->title) : tr("Videos"));
  if (!selected) {
    detailStack_->setCurrentWidget(detailEmpty_);
    return;
  }
  // This is the pane's own show(const Video&), which hides QWidget::show(): it hands over the
  // video, and the stack's switch on the next line makes the pane visible.
  pane_->show(*selected);
  detailStack_->setCurrentWidget(pane_);
  markSelectedRow();
}

// For a scroll area Qt gives `at` in viewport coordinates, which is what indexAt expects and why
// the viewport maps it to the screen below.
void VideosView::showMenu(const QPoint& at) {
  const QModelIndex index = listView_->indexAt(at);
  if (!index.isValid()) return;
  // A copy, because the menu runs its own event loop, in which a reload can replace the list.
  const Video video = list_->videos()[static_cast<std::size_t>(index.row())];
  const auto& library = model_.videoLibrary();
  // Without an open library or a path for the file, Preview and Show in Folder are greyed out.
  const auto file = library ? library->fileURL(video.fileName) : std::nullopt;
  QMenu menu(this);
  menu.addAction(tr("Preview"), this, [this, video] { preview(video); })
      ->setEnabled(file.has_value());
  menu.addAction(tr("Show in Folder"), this,
                 [file] {
                   if (!file) return;
                   // When the file manager cannot point at the file, its folder is opened instead.
                   if (!revealInFileManager(*file)) {
                     QDesktopServices::openUrl(
                         QUrl::fromLocalFile(QString::fromStdString(file->parent_path().string())));
                   }
                 })
      ->setEnabled(file.has_value());
  if (video.webpageURL) {
    menu.addAction(tr("Copy Original Link"), this,
                   [video] { QApplication::clipboard()->setText(toQString(*video.webpageURL)); });
  }
  menu.addSeparator();
  menu.addAction(tr("Delete Downloaded File\u2026"), this, [this, video] { confirmDelete(video); });
  menu.exec(listView_->viewport()->mapToGlobal(at));
}

// Acts on the selected video, whereas the context menu acts on the row under the pointer. Both
// keys end here even with nothing selected; others go on to QWidget.
void VideosView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
    if (const auto& selected = model_.videosScreen().selected()) confirmDelete(*selected);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Both ways of deleting, key and menu, pass through this question; a refusal leaves everything as
// it was.
void VideosView::confirmDelete(const Video& video) {
  if (!confirmAlert(this, toQString(VideosState::deleteMessage(video)),
                    toQString(VideosState::deleteInformation(video)), tr("Delete"))) {
    return;
  }
  state_->deleteDownload(video);
}

void VideosView::preview(const Video& video) {
  // The app's own preview: the still, the title and what the file holds.
  QDialog dialog(this);
  dialog.setWindowTitle(toQString(video.title));
  auto* column = new QVBoxLayout(&dialog);
  auto* picture = new FileImage(&dialog);
  picture->setMinimumSize(480, 270);
  if (const auto& library = model_.videoLibrary())
    picture->setUrl(library->fileURL(video.thumbnailFile));
  auto* title = new QLabel(toQString(video.title), &dialog);
  title->setFont(textFont(TextStyle::headline));
  auto* meta = new Meta({video.channel, DurationFormat::string(video.durationSeconds),
                         ByteFormat::string(video.fileSize.value_or(0)), video.fileName},
                        &dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // A Close button has the reject role, so the button box reports it as rejected(), not
  // accepted().
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(picture, 1);
  column->addWidget(title);
  column->addWidget(meta);
  column->addWidget(buttons);
  dialog.exec();
}

}  // namespace lh
