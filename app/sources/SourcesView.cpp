/*
 * Builds the two-pane screen of video sources and keeps its widgets in step with one SourcesState,
 * shared by the view, both models, the add form and, through the list model, the row delegate.
 * Clicks, ticks, the filter text and the quality choice call into the state or its screen object.
 * Changes come back as signals, whose handlers reset the models, swap the stacked pages and redo
 * the bottom bar. The source list reads the state live, while the video table shows a copy taken
 * at its last reset(), so a changed set of videos appears there only after another reset.
 */
#include "app/sources/SourcesView.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/sources/SourcesScreen.h"
#include "app/sources/SourcesState.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/DurationFormat.h"

namespace lh {

namespace {

// Raises the first character only, so "failed" becomes "Failed". The check is needed because empty
// text has no character 0 to write to.
QString capitalised(std::string_view text) {
  QString result = toQString(text);
  if (!result.isEmpty()) result[0] = result[0].toUpper();
  return result;
}

// "checked yesterday", "checked 3 hours ago", "checked just now".
QString relativeTime(Instant instant) {
  using namespace std::chrono;
  // The cast drops fractions of a second. An instant ahead of the clock gives a negative number,
  // which falls under the first limit below and reads "just now".
  const auto seconds = duration_cast<std::chrono::seconds>(system_clock::now() - instant).count();
  // Picks the fixed singular text for exactly 1 and fills the count into the plural otherwise. The
  // divisions below round down, so 119 seconds is still "1 minute ago".
  auto unit = [](long long count, const char* one, const char* many) {
    return count == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(count);
  };
  if (seconds < 60) return QObject::tr("just now");
  if (seconds < 3600) return unit(seconds / 60, "1 minute ago", "%1 minutes ago");
  if (seconds < 86400) return unit(seconds / 3600, "1 hour ago", "%1 hours ago");
  // Covers 24 to 48 hours back, whatever the calendar day: 90000 seconds is "yesterday", while
  // 200000 seconds goes on to the next line and gives 200000 / 86400 = 2, "2 days ago".
  if (seconds < 2 * 86400) return QObject::tr("yesterday");
  if (seconds < 30 * 86400) return unit(seconds / 86400, "1 day ago", "%1 days ago");
  // A month counts as 30 days, or 2592000 seconds, and there is no larger unit: 5000000 seconds
  // gives 1, "1 month ago", and 400 days gives "13 months ago".
  return unit(seconds / (30 * 86400), "1 month ago", "%1 months ago");
}

}  // namespace

// One row per source, read straight from the state with no copy kept here. The class sits outside
// the unnamed namespaces because the header declares it in lh and SourcesView holds a pointer to
// it.
class SourceListModel : public QAbstractListModel {
 public:
  SourceListModel(SourcesState& state, QObject* parent)
      : QAbstractListModel(parent), state_(state) {}
  // Moves no data: the state has already changed by now, and the empty reset makes attached views
  // drop what they know and ask again. A view also loses its current row, which refreshSources()
  // puts back.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(state_.sources().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const VideoSource& source = state_.sources()[static_cast<std::size_t>(index.row())];
    // A source without a title goes by its URL, the same fallback that the delegate and the
    // removal prompt use.
    if (role == Qt::DisplayRole) return toQString(source.title.value_or(source.url));
    return {};
  }
  // The row is not checked against the list, so callers pass the row of a valid index of this
  // model.
  const VideoSource& source(int row) const {
    return state_.sources()[static_cast<std::size_t>(row)];
  }
  SourcesState& state() const { return state_; }

 private:
  SourcesState& state_;
};

namespace {

// Draws a source as a headline, a line of facts and, after a failed check, up to two lines of
// error text. sizeHint() and paint() must agree on fonts and gaps, or rows get cut off or overlap.
class SourceRowDelegate : public QStyledItemDelegate {
 public:
  SourceRowDelegate(SourceListModel& list, QObject* parent)
      : QStyledItemDelegate(parent), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& source = list_.source(index.row());
    // One caption line for the facts, plus two for an error if there is one. The 20 pixels added
    // below are what paint() uses with an error: margins of 7 above and below, and two gaps of 3.
    const int lines =
        QFontMetrics(textFont(TextStyle::headline)).height() +
        QFontMetrics(textFont(TextStyle::caption)).height() * (source.lastError ? 3 : 1);
    return QSize(option.rect.width(), lines + 20);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The row's background and selection only: the texts are drawn below.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    // An option may carry no widget; the application's style then draws the background.
    const QWidget* widget = option.widget;
    (widget ? widget->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);
    const VideoSource& source = list_.source(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text =
        selected ? option.palette.highlightedText().color() : option.palette.text().color();
    // The font and pen set below would otherwise carry over into whatever is painted next with
    // this painter.
    painter->save();
    QRect area = option.rect.adjusted(10, 7, -10, -7);
    const QFontMetrics headline(textFont(TextStyle::headline));
    const QFontMetrics caption(textFont(TextStyle::caption));
    const bool indexing = list_.state().isIndexing(source.id);
    // Keeps 22 pixels free at the right for the 16 pixel busy icon and a gap, so a long title is
    // elided before it reaches the icon.
    int titleWidth = area.width() - (indexing ? 22 : 0);
    painter->setFont(textFont(TextStyle::headline));
    painter->setPen(text);
    painter->drawText(QRect(area.left(), area.top(), titleWidth, headline.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      headline.elidedText(toQString(source.title.value_or(source.url)),
                                          Qt::ElideRight, titleWidth));
    if (indexing) {
      icon("arrow.clockwise").paint(painter, QRect(area.right() - 16, area.top() + 1, 16, 16));
    }
    QStringList parts{capitalised(YtDlpCommand::rawValue(source.kind)),
                      QObject::tr("%1 videos").arg(source.itemCount)};
    // A source that was never indexed has no time to show, so its line ends after the video count.
    // With one it continues, for example "12 videos · checked yesterday".
    if (source.lastIndexedAt)
      parts << QObject::tr("checked %1").arg(relativeTime(*source.lastIndexedAt));
    int y = area.top() + headline.height() + 3;
    painter->setFont(textFont(TextStyle::caption));
    painter->setPen(selected ? text : secondaryColor(option.palette));
    painter->drawText(
        QRect(area.left(), y, area.width(), caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
        caption.elidedText(parts.join(QStringLiteral(" \u00B7 ")), Qt::ElideRight, area.width()));
    // Without an error the row is two caption lines shorter, as sizeHint() decides by the same
    // test.
    if (source.lastError) {
      y += caption.height() + 3;
      icon("exclamationmark.triangle", warningColor())
          .paint(painter, QRect(area.left(), y + 1, 12, 12));
      painter->setPen(selected ? text : warningColor());
      // The text wraps over two lines beside the icon, but elidedText() knows only one width, so
      // it gets both lines' worth less 10 pixels of slack for the wrap. For an area 216 wide that
      // is 200 * 2 - 10 = 390.
      painter->drawText(QRect(area.left() + 16, y, area.width() - 16, caption.height() * 2),
                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                        caption.elidedText(toQString(*source.lastError), Qt::ElideRight,
                                           (area.width() - 16) * 2 - 10));
    }
    painter->restore();
  }

 private:
  SourceListModel& list_;
};

}  // namespace

// The selected source's videos as a table. Titles, dates and statuses come from the copy in
// shown_, while ticks, the quality and the size estimates are asked of the state each time a cell
// is read.
class SourceVideoTableModel : public QAbstractTableModel {
 public:
  // The order is the order of the columns on screen. The last name, count, is no column but their
  // number, so a new column goes before it.
  enum Column { tick, title, length, uploaded, size, status, count };

  SourceVideoTableModel(SourcesState& state, QObject* parent)
      : QAbstractTableModel(parent), state_(state) {}
  // The copy is replaced between the begin and end calls, so no view sees the row count change
  // outside a reset.
  void reset() {
    beginResetModel();
    shown_ = state_.filteredVideos();
    endResetModel();
  }
  const std::vector<Video>& shown() const { return shown_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : Column::count;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
      case title:
        return QObject::tr("Title");
      case length:
        return QObject::tr("Length");
      case uploaded:
        return QObject::tr("Uploaded");
      case size:
        // The heading names the chosen quality, one reason why a change of quality resets this
        // model.
        return QObject::tr("Size at %1").arg(toQString(rawValue(state_.quality())));
      case status:
        return QObject::tr("Status");
      default:
        return QString();
    }
  }
  // Cells are enabled but not selectable, in line with the table's NoSelection mode. Only the tick
  // cell of a video that can still be chosen takes a check mark from the user.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (index.column() == tick && isTickable(video(index))) flags |= Qt::ItemIsUserCheckable;
    return flags;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Video& v = video(index);
    const auto column = index.column();
    if (column == tick) {
      // Only tickable videos return a check state. For the others this test fails and the icons
      // below take the place of the box.
      if (role == Qt::CheckStateRole && isTickable(v)) {
        return state_.screen().checked().contains(v.id) ? Qt::Checked : Qt::Unchecked;
      }
      if (role == Qt::DecorationRole && v.status == Video::Status::downloaded) {
        return icon("checkmark.circle.fill", QColor(0x34, 0xA8, 0x53));
      }
      // What is left here is neither tickable nor downloaded, so the arrow stands for every other
      // status.
      if (role == Qt::DecorationRole && !isTickable(v)) return icon("arrow.clockwise");
      if (role == Qt::ToolTipRole && v.status == Video::Status::downloaded)
        return QObject::tr("Downloaded");
      if (role == Qt::AccessibleTextRole) {
        return v.status == Video::Status::downloaded
                   ? QObject::tr("Downloaded")
                   : QObject::tr("Select %1").arg(toQString(v.title));
      }
      return {};
    }
    if (role == Qt::DisplayRole) {
      switch (column) {
        case title:
          // Title and channel share the cell on two lines, which is why the view gives each row
          // the height of two lines of text.
          return toQString(v.title) + QStringLiteral("\n") + toQString(v.channel.value_or(""));
        case length:
          return toQString(DurationFormat::string(v.durationSeconds));
        case uploaded:
          return toQString(v.uploadDateText().value_or("\u2013"));
        case size: {
          // No estimate shows as a dash rather than as zero bytes.
          const auto bytes = state_.estimate(v);
          return bytes ? toQString(ByteFormat::string(*bytes)) : QStringLiteral("\u2013");
        }
        case status:
          return capitalised(rawValue(v.status));
        default:
          return {};
      }
    }
    if (role == Qt::FontRole && (column == uploaded || column == status))
      return textFont(TextStyle::caption);
    if (role == Qt::ForegroundRole && column == status)
      return secondaryColor(QApplication::palette());
    return {};
  }
  // The tick goes to the state by video id, not by row, so it does not depend on the order of the
  // rows. Returning false for other roles and columns tells the view that nothing was edited.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != tick) return false;
    state_.setChecked(video(index).id, value.toInt() == Qt::Checked);
    emit dataChanged(index, index);
    return true;
  }

 private:
  // A failed video can be ticked again for another try. flags() and data() both rely on this test,
  // so the box and the permission to change it stay together.
  static bool isTickable(const Video& v) {
    return v.status == Video::Status::indexed || v.status == Video::Status::failed;
  }
  const Video& video(const QModelIndex& index) const {
    return shown_[static_cast<std::size_t>(index.row())];
  }

  SourcesState& state_;
  // Holds copies, so an index stays valid for video() until the next reset(), even if the state's
  // own list changes in between.
  std::vector<Video> shown_;
};

// The add form: a link field, what adding does, and Cancel / Add.
class AddSourceForm : public QDialog {
 public:
  AddSourceForm(SourcesState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName(QStringLiteral("addSourceForm"));
    setWindowTitle(tr("Add Source"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* heading = new QLabel(tr("Add a video source"), this);
    heading->setFont(textFont(TextStyle::headline));
    link_ = new QLineEdit(this);
    link_->setObjectName(QStringLiteral("addSourceLink"));
    link_->setPlaceholderText(tr("Channel, playlist or video link"));
    link_->setFixedWidth(380);
    auto* note = new QLabel(
        tr("Larkspurhold lists what the source contains first \u2014 nothing is downloaded until "
           "you choose. This computer fetches the videos you pick, for your own offline use."),
        this);
    note->setWordWrap(true);
    note->setFont(textFont(TextStyle::caption));
    setTextColor(note, secondaryColor(palette()));
    fitWrappedLabel(note, 380);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    add_ = new QPushButton(tr("Add"), this);
    add_->setObjectName(QStringLiteral("addSourceAdd"));
    add_->setDefault(true);
    // The field starts empty, so Add starts disabled; the textChanged handler below enables it as
    // soon as there is text.
    add_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(add_);
    column->addWidget(heading);
    column->addWidget(link_);
    column->addWidget(note);
    column->addLayout(buttons);
    connect(link_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(!text.isEmpty()); });
    connect(link_, &QLineEdit::returnPressed, this, &AddSourceForm::submit);
    connect(add_, &QPushButton::clicked, this, &AddSourceForm::submit);
    // Hiding neither destroys the form nor clears the field, so a link typed before Cancel is
    // still there the next time the form opens.
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
  }
  // If the state refuses the link, the form stays open with the text in place to correct. On
  // success, clearing the field also disables Add again through textChanged.
  void submit() {
    if (state_.addSource(link_->text().toStdString())) {
      link_->clear();
      hide();
    }
  }
  QLineEdit* link() const { return link_; }

 private:
  SourcesState& state_;
  QLineEdit* link_;
  QPushButton* add_;
};

// The state is created first because both models keep a reference to it. Widgets, models and state
// are children of the view or of its widgets, so the raw pointers own nothing and Qt deletes the
// objects with the view. Signals are connected only once the widgets exist, and the two refreshes
// at the end fill the screen from the current state.
SourcesView::SourcesView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(new SourcesState(model, this)),
      sources_(new SourceListModel(*state_, this)),
      videos_(new SourceVideoTableModel(*state_, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 8, 10, 8);
  subtitle_ = new QLabel(bar);
  subtitle_->setObjectName(QStringLiteral("sourcesSubtitle"));
  setTextColor(subtitle_, secondaryColor(palette()));
  filter_ = new QLineEdit(bar);
  filter_->setObjectName(QStringLiteral("sourcesFilter"));
  filter_->setPlaceholderText(tr("Filter videos"));
  filter_->setClearButtonEnabled(true);
  // Shows a query kept from before. The signal is not connected yet, so this does not write it
  // back to the state.
  filter_->setText(toQString(state_->screen().query()));
  quality_ = new QComboBox(bar);
  quality_->setObjectName(QStringLiteral("sourcesQuality"));
  quality_->setToolTip(tr("Download quality"));
  // Items go in in the order of allCases, because the handler below turns the combo box index
  // straight into a VideoQuality. Sorting or adding other entries would break that match.
  for (const auto quality : allCases<VideoQuality>) {
    quality_->addItem(toQString(rawValue(quality)));
    if (quality == state_->quality()) quality_->setCurrentIndex(quality_->count() - 1);
  }
  auto* add = new QPushButton(icon("plus"), tr("Add Source"), bar);
  add->setObjectName(QStringLiteral("sourcesAdd"));
  add->setToolTip(tr("Add a channel, playlist or video link"));
  reindex_ = new QPushButton(icon("arrow.clockwise"), tr("Re-index"), bar);
  reindex_->setObjectName(QStringLiteral("sourcesReindex"));
  reindex_->setToolTip(tr("Check the source for new videos"));
  row->addWidget(subtitle_);
  row->addStretch(1);
  row->addWidget(filter_, 2);
  row->addWidget(new QLabel(tr("Quality"), bar));
  row->addWidget(quality_);
  row->addWidget(add);
  row->addWidget(reindex_);
  column->addWidget(bar);

  listStack_ = new QStackedWidget(this);
  // The action opens form_, which is created further down. That works because it runs only on a
  // click, after the constructor is done.
  listEmpty_ = new EmptyState(
      "antenna.radiowaves.left.and.right", tr("No sources yet"),
      tr("Add a YouTube channel, playlist or video. You pick what to download; subtitles are "
         "indexed so you can search what was said."),
      ViewAction{tr("Add Source\u2026"), [this] { openAddForm(); }}, listStack_);
  sourceList_ = new QListView(listStack_);
  sourceList_->setObjectName(QStringLiteral("sourcesList"));
  sourceList_->setModel(sources_);
  sourceList_->setItemDelegate(new SourceRowDelegate(*sources_, sourceList_));
  sourceList_->setContextMenuPolicy(Qt::CustomContextMenu);
  listStack_->addWidget(listEmpty_);
  listStack_->addWidget(sourceList_);

  detailStack_ = new QStackedWidget(this);
  detailEmpty_ = new EmptyState("square.and.arrow.down.on.square", tr("Choose a source"),
                                tr("Pick a source on the left to see its videos and choose what to "
                                   "download."),
                                std::nullopt, detailStack_);
  detail_ = new QWidget(detailStack_);
  auto* detailColumn = new QVBoxLayout(detail_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(0);
  videoArea_ = new QStackedWidget(detail_);
  videosEmpty_ = new EmptyState(videoArea_);
  table_ = new QTableView(videoArea_);
  table_->setObjectName(QStringLiteral("sourcesVideos"));
  // The model must be set before the column settings below, since the header has no sections to
  // size without one.
  table_->setModel(videos_);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setSortingEnabled(false);
  table_->verticalHeader()->hide();
  table_->setShowGrid(false);
  table_->setWordWrap(true);
  auto* header = table_->horizontalHeader();
  // Fixes every column first, then lets the title take the spare width. In the other order this
  // call would overwrite the title's mode.
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setSectionResizeMode(SourceVideoTableModel::title, QHeaderView::Stretch);
  table_->setColumnWidth(SourceVideoTableModel::tick, 28);
  table_->setColumnWidth(SourceVideoTableModel::length, 56);
  table_->setColumnWidth(SourceVideoTableModel::uploaded, 86);
  table_->setColumnWidth(SourceVideoTableModel::size, 96);
  table_->setColumnWidth(SourceVideoTableModel::status, 90);
  // Room for the two lines of title and channel plus 12 pixels of padding: a font height of 16
  // gives rows of 44.
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() * 2 + 12);
  videoArea_->addWidget(videosEmpty_);
  videoArea_->addWidget(table_);
  detailColumn->addWidget(videoArea_, 1);
  auto* divider = new QFrame(detail_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  detailColumn->addWidget(divider);
  auto* bottom = new QWidget(detail_);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(10, 10, 10, 10);
  auto* selectNew = new QPushButton(tr("Select All New"), bottom);
  selectNew->setObjectName(QStringLiteral("sourcesSelectAllNew"));
  clear_ = new QPushButton(tr("Clear"), bottom);
  total_ = new QLabel(bottom);
  total_->setObjectName(QStringLiteral("sourcesTotal"));
  total_->setFont(textFont(TextStyle::callout));
  download_ = new QPushButton(tr("Download Selected"), bottom);
  download_->setObjectName(QStringLiteral("sourcesDownload"));
  download_->setDefault(true);
  bottomRow->addWidget(selectNew);
  bottomRow->addWidget(clear_);
  bottomRow->addStretch(1);
  bottomRow->addWidget(total_);
  bottomRow->addWidget(download_);
  detailColumn->addWidget(bottom);
  detailStack_->addWidget(detailEmpty_);
  detailStack_->addWidget(detail_);
  column->addWidget(new ListDetail(listStack_, detailStack_, this), 1);

  form_ = new AddSourceForm(*state_, this);

  connect(filter_, &QLineEdit::textChanged, this,
          [this](const QString& text) { state_->screen().setQuery(text.toStdString()); });
  // The index is -1 when a combo box has no current item; max() turns that into the first quality
  // instead of reading outside the list.
  connect(quality_, &QComboBox::currentIndexChanged, this, [this](int index) {
    state_->setQuality(allCases<VideoQuality>[static_cast<std::size_t>(std::max(0, index))]);
  });
  connect(add, &QPushButton::clicked, this, &SourcesView::openAddForm);
  // Looks up the selection at the moment of the click, so the button acts on the source shown now
  // and does nothing without one.
  connect(reindex_, &QPushButton::clicked, this, [this] {
    if (const auto& selected = state_->screen().selected()) state_->reindex(*selected);
  });
  connect(selectNew, &QPushButton::clicked, state_, &SourcesState::selectAllNew);
  connect(clear_, &QPushButton::clicked, state_, &SourcesState::clearChecked);
  connect(download_, &QPushButton::clicked, state_, &SourcesState::downloadSelected);
  connect(state_, &SourcesState::confirmBatchRequested, this, &SourcesView::confirmBatch);
  connect(state_, &SourcesState::sourcesChanged, this, &SourcesView::refreshSources);
  // Whether a source is being indexed is asked for while painting and is not part of the list
  // model's data, so the list needs a repaint rather than a reset. The detail pane follows for its
  // Re-index button and empty text.
  connect(state_, &SourcesState::indexingChanged, this, [this] {
    sourceList_->viewport()->update();
    refreshDetail();
  });
  connect(state_, &SourcesState::videosChanged, this, &SourcesView::refreshDetail);
  // The same videos remain, but each size and the heading of that column depend on the quality, as
  // does the total below.
  connect(state_, &SourcesState::qualityChanged, this, [this] {
    videos_->reset();
    refreshBottomBar();
  });
  // Ticking does not alter which videos are shown, so only the tick column is announced as changed
  // and the rows stay as they are.
  connect(state_, &SourcesState::checkedChanged, this, [this] {
    emit videos_->dataChanged(videos_->index(0, 0), videos_->index(videos_->rowCount() - 1, 0));
    refreshBottomBar();
  });
  connect(&state_->screen(), &SourcesScreen::selectedChanged, this, [this] {
    refreshSources();
    refreshDetail();
  });
  // Listens to clicks and not to changes of the current row: refreshSources() sets the current row
  // itself, and that must not come back as a new selection.
  connect(sourceList_, &QListView::clicked, this, [this](const QModelIndex& index) {
    state_->screen().setSelected(sources_->source(index.row()));
  });
  connect(sourceList_, &QListView::customContextMenuRequested, this, &SourcesView::showSourceMenu);
  refreshSources();
  refreshDetail();
}

SourcesView::~SourcesView() = default;

QWidget* SourcesView::addForm() const { return form_; }

// The form is shown without blocking and is reused each time. Raising it brings it forward when it
// is already open behind another window.
void SourcesView::openAddForm() {
  form_->show();
  form_->raise();
  form_->link()->setFocus();
}

// Selecting the old query lets the next typed character replace it.
void SourcesView::focusSearch() {
  filter_->setFocus();
  filter_->selectAll();
}

void SourcesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  state_->reloadSources();
  // A source kept selected from an earlier visit shows its videos at once.
  state_->loadVideos();
}

// The reset clears the list's current row, so the selected source is looked up by id and marked
// again. Its row may have moved, and if the source is gone no row is marked.
void SourcesView::refreshSources() {
  sources_->reset();
  listStack_->setCurrentWidget(state_->sources().empty() ? static_cast<QWidget*>(listEmpty_)
                                                         : sourceList_);
  const auto& selected = state_->screen().selected();
  for (std::size_t row = 0; row < state_->sources().size(); ++row) {
    if (selected && state_->sources()[row].id == selected->id) {
      sourceList_->setCurrentIndex(sources_->index(static_cast<int>(row)));
    }
  }
}

// Shows one of three things: a hint when no source is selected, an explanation when the source has
// no videos, or the table. The return in the first case may skip the bottom bar because the bar
// belongs to the hidden detail page.
void SourcesView::refreshDetail() {
  const auto& selected = state_->screen().selected();
  reindex_->setEnabled(selected && !state_->isIndexing(selected->id));
  subtitle_->setText(selected ? tr("%1 videos indexed").arg(state_->videos().size())
                              : tr("%1 sources").arg(state_->sources().size()));
  if (!selected) {
    detailStack_->setCurrentWidget(detailEmpty_);
    return;
  }
  detailStack_->setCurrentWidget(detail_);
  videos_->reset();
  if (state_->videos().empty()) {
    const bool indexing = state_->isIndexing(selected->id);
    // Stays empty while the source is being checked, so that no "Index Now" is offered for a check
    // already running.
    std::optional<ViewAction> action;
    if (!indexing) {
      action = ViewAction{tr("Index Now"), [this] {
                            if (const auto& source = state_->screen().selected())
                              state_->reindex(*source);
                          }};
    }
    // An error from the last check takes the place of the general advice, so the user learns why
    // nothing is listed.
    videosEmpty_->setContent("list.bullet.rectangle",
                             indexing ? tr("Checking the source\u2026") : tr("Nothing listed yet"),
                             selected->lastError ? toQString(*selected->lastError)
                                                 : tr("Index this source to list its videos."),
                             action);
    videoArea_->setCurrentWidget(videosEmpty_);
  } else {
    videoArea_->setCurrentWidget(table_);
  }
  refreshBottomBar();
}

// The count and the byte total both come from the state, not from the rows shown. With nothing
// ticked, Clear and Download are disabled.
void SourcesView::refreshBottomBar() {
  const auto count = state_->screen().checked().size();
  total_->setText(tr("%1 selected \u00B7 about %2")
                      .arg(count)
                      .arg(toQString(ByteFormat::string(state_->estimatedBytes()))));
  clear_->setEnabled(count > 0);
  download_->setEnabled(count > 0);
}

// Blocks until the user answers. Only the Download button queues the ticked videos; Cancel or
// closing the box leaves the ticks as they were. Enter means Download, as it is the default
// button.
void SourcesView::confirmBatch() {
  QMessageBox box(QMessageBox::Question, toQString(state_->batchTitle()),
                  toQString(state_->batchTitle()), QMessageBox::Cancel, this);
  box.setObjectName(QStringLiteral("sourcesBatchConfirmation"));
  box.setInformativeText(toQString(state_->batchMessage()));
  QPushButton* download = box.addButton(tr("Download"), QMessageBox::AcceptRole);
  box.setDefaultButton(download);
  box.exec();
  if (box.clickedButton() == download) state_->queueChecked();
}

void SourcesView::showSourceMenu(const QPoint& at) {
  const QModelIndex index = sourceList_->indexAt(at);
  // A right click below the last row hits no source and opens no menu.
  if (!index.isValid()) return;
  // A copy, which the actions capture in turn: exec() runs an event loop in which the list can be
  // reloaded, and a row number or reference might then mean another source.
  const VideoSource source = sources_->source(index.row());
  QMenu menu(this);
  menu.addAction(tr("Re-index"), this, [this, source] { state_->reindex(source); })
      ->setEnabled(!state_->isIndexing(source.id));
  menu.addAction(tr("Copy Link"), this,
                 [source] { QApplication::clipboard()->setText(toQString(source.url)); });
  menu.addSeparator();
  menu.addAction(tr("Remove Source\u2026"), this, [this, source] {
    const QString name = toQString(source.title.value_or(source.url));
    if (!confirmAlert(this, tr("Remove \u201C%1\u201D?").arg(name),
                      tr("Downloaded videos are kept; the list of not-yet-downloaded videos from "
                         "this source is removed."),
                      tr("Remove"))) {
      return;
    }
    state_->removeSource(source);
  });
  // The position arrives in the coordinates of the list's viewport, while a menu is placed in
  // screen coordinates.
  menu.exec(sourceList_->viewport()->mapToGlobal(at));
}

}  // namespace lh
