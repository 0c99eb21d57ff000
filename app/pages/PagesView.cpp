/*
 * Lays out the saved pages as a bar, a list pane and a reader, and mirrors PagesBody and
 * PagesScreen in them. What the user does goes to those two objects, and their signals come back
 * to the update functions, which adjust the widgets. A list's current row also changes when the
 * code sets it or resets a model, so syncing_ is raised around such changes to keep them from
 * counting as the user's choice. Two row models, one for pages and one for hits, answer the same
 * roles and share one delegate.
 */
#include "app/pages/PagesView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/pages/PagesBody.h"
#include "app/pages/PagesScreen.h"
#include "app/reference/WebView.h"
#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/pages/WebAddress.h"
#include "core/storage/ByteFormat.h"

namespace lh {

namespace {

// Both row models answer these roles, so the delegate and updateSelection can read either list
// without knowing which one it is.
enum Role { titleRole = Qt::UserRole + 1, secondRole, metaRole, errorRole, idRole };

// The date is taken in the user's time zone: 23:30 UTC shows as the next day two hours further
// east.
QString savedDate(Instant instant) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).date(), QLocale::ShortFormat);
}

// Three lines per row: the title, a secondary line (the host, or a hit's snippet on up to three
// lines) and for pages the date and size with the last error in orange.
class PageRowDelegate : public QStyledItemDelegate {
 public:
  PageRowDelegate(bool snippets, QObject* parent)
      : QStyledItemDelegate(parent), snippets_(snippets) {}

  // Has to add up the same pieces paint() draws, or rows would overlap or be cut. A page without
  // an error takes 12 for the margins, the headline, 3, a caption line, 3 and another caption
  // line.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics headline(textFont(TextStyle::headline));
    const QFontMetrics second(textFont(snippets_ ? TextStyle::callout : TextStyle::caption));
    const QFontMetrics caption(textFont(TextStyle::caption));
    int height = 2 * margin + headline.height() + spacing();
    if (snippets_) {
      const QRect bounds = second.boundingRect(
          QRect(0, 0, std::max(100, option.rect.width() - 2 * margin), 10000),
          Qt::TextWordWrap, index.data(secondRole).toString());
      // The same limit of three lines that paint() sets for its clip box.
      height += std::min(bounds.height(), 3 * second.lineSpacing());
    } else {
      height += second.height() + spacing() + caption.height();
      const QString error = index.data(errorRole).toString();
      if (!error.isEmpty()) {
        height += spacing() + errorBox(caption, rowWidth(option) - 2 * margin, error).height();
      }
    }
    return {option.rect.width(), height};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The style paints the background and the selection from a copy without text; the delegate's
    // own lines then go on top.
    QStyleOptionViewItem base(option);
    initStyleOption(&base, index);
    base.text.clear();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the secondary and warning colours give way to the highlight's text colour,
    // so the text stays readable on it.
    const QColor secondary = selected ? primary : secondaryColor(option.palette);
    QRect rect = option.rect.adjusted(margin, margin, -margin, -margin);
    painter->save();
    painter->setFont(textFont(TextStyle::headline));
    painter->setPen(primary);
    const QFontMetrics headline(painter->font());
    // Drawing at a point takes the baseline, not the top edge, hence the ascent here and below.
    painter->drawText(rect.left(), rect.top() + headline.ascent(),
                      headline.elidedText(index.data(titleRole).toString(), Qt::ElideRight,
                                          rect.width()));
    rect.setTop(rect.top() + headline.height() + spacing());
    painter->setPen(secondary);
    if (snippets_) {
      painter->setFont(textFont(TextStyle::callout));
      const QFontMetrics metrics(painter->font());
      QRect box = rect;
      box.setHeight(std::min(rect.height(), 3 * metrics.lineSpacing()));
      // Wrapped text is not elided, so the clip ends it after the third line.
      painter->setClipRect(box);
      painter->drawText(box, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft,
                        index.data(secondRole).toString());
    } else {
      painter->setFont(textFont(TextStyle::caption));
      const QFontMetrics caption(painter->font());
      painter->drawText(rect.left(), rect.top() + caption.ascent(),
                        caption.elidedText(index.data(secondRole).toString(), Qt::ElideRight,
                                           rect.width()));
      const int metaTop = rect.top() + caption.height() + spacing();
      painter->drawText(
          rect.left(), metaTop + caption.ascent(),
          caption.elidedText(index.data(metaRole).toString(), Qt::ElideRight, rect.width()));
      const QString error = index.data(errorRole).toString();
      if (!error.isEmpty()) {
        // The failure gets lines of its own: cut beside the date and size, it could not be read.
        const int top = metaTop + caption.height() + spacing();
        const int size = caption.height();
        icon("exclamationmark.triangle", warningColor())
            .paint(painter, QRect(rect.left(), top, size, size));
        // Measured at the width sizeHint used: there the viewport's width less 12, here a
        // rectangle already narrowed by 6 on either side. Different widths could wrap the text
        // into a different number of lines than the row has room for.
        QRect box = errorBox(caption, rect.width(), error);
        box.moveTopLeft(QPoint(rect.left() + size + iconGap, top));
        painter->setPen(selected ? primary : warningColor());
        painter->setClipRect(box);
        painter->drawText(box, errorFlags, error);
      }
    }
    // Also lifts the clip set for a snippet or an error, which would otherwise hold for the rows
    // painted next.
    painter->restore();
  }

 private:
  static constexpr int margin = 6;
  static constexpr int iconGap = 3;
  static constexpr int maxErrorLines = 3;
  // Measuring and drawing share these flags, or the text would not fit the measured box. Breaking
  // anywhere keeps a long address without blanks inside it.
  static constexpr int errorFlags =
      Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignTop | Qt::AlignLeft;
  int spacing() const { return snippets_ ? 2 : 3; }
  // The list hands sizeHint no row width of its own: the rows are as wide as its viewport.
  static int rowWidth(const QStyleOptionViewItem& option) {
    if (const auto* list = qobject_cast<const QAbstractItemView*>(option.widget)) {
      return list->viewport()->width();
    }
    return option.rect.width();
  }
  // The rectangle the wrapped failure text takes beside its symbol in a row `width` wide, at
  // most three lines (the tooltip holds the whole text).
  static QRect errorBox(const QFontMetrics& caption, int width, const QString& error) {
    // The symbol is a square as high as a caption line: with a width of 300 and a line height of
    // 14, the text gets 300 - 14 - 3 = 283. The floor of 60 keeps a very narrow pane from giving a
    // zero or negative width.
    const int textWidth = std::max(60, width - caption.height() - iconGap);
    const QRect bounds = caption.boundingRect(QRect(0, 0, textWidth, 10000), errorFlags, error);
    return {0, 0, textWidth, std::min(bounds.height(), maxErrorLines * caption.lineSpacing())};
  }
  bool snippets_;
};

}  // namespace

class PageRowsModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces all rows by a reset, which also drops the list's current row; the view therefore
  // guards the call with syncing_ and selects the shown page again afterwards.
  void setPages(std::vector<SavedPage> pages) {
    beginResetModel();
    pages_ = std::move(pages);
    endResetModel();
  }
  const std::vector<SavedPage>& pages() const { return pages_; }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(pages_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // An index kept from before a reset may point past the new end; it gets an empty value instead
    // of reading outside the vector.
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const SavedPage& page = pages_[static_cast<std::size_t>(index.row())];
    const auto host = WebAddress::host(page.url);
    switch (role) {
      case titleRole:
      // The delegate draws from the custom roles and the display role stays empty, so assistive
      // tools get the title through this role.
      case Qt::AccessibleTextRole:
        if (!page.title.empty()) return toQString(page.title);
        // A page without a title is listed under its host, for instance “example.org”, and as
        // “Page” only when the address has no host.
        return host ? toQString(*host) : tr("Page");
      case secondRole:
        return toQString(host.value_or(page.url));
      case metaRole:
        return metaText({tr("Saved %1").arg(savedDate(page.capturedAt)).toStdString(),
                         ByteFormat::string(page.sizeBytes)});
      case errorRole:
        // An empty string tells the delegate that the row needs no error lines.
        return page.lastError ? toQString(*page.lastError) : QString();
      case Qt::ToolTipRole:
        return page.lastError ? tr("Last refresh failed: %1").arg(toQString(*page.lastError))
                              : QVariant();
      case idRole:
        return toQString(page.id);
      default:
        return {};
    }
  }

 private:
  std::vector<SavedPage> pages_;
};

// Hits leave out the meta and error roles, since the delegate does not ask for them when it shows
// snippets.
class HitRowsModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setHits(std::vector<PageService::SearchHit> hits) {
    beginResetModel();
    hits_ = std::move(hits);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const auto& hit = hits_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case titleRole:
      case Qt::AccessibleTextRole:
        return toQString(hit.page.title);
      case secondRole:
        return toQString(hit.snippet);
      case idRole:
        return toQString(hit.page.id);
      default:
        return {};
    }
  }

 private:
  std::vector<PageService::SearchHit> hits_;
};

PagesView::PagesView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), pageRows_(new PageRowsModel(this)),
      hitRows_(new HitRowsModel(this)) {
  setObjectName(QStringLiteral("pagesView"));
  setAcceptDrops(true);
  PagesBody::Hooks hooks;
  hooks.confirmTrash = [this](const SavedPage& page) {
    return confirmAlert(this, tr("Move “%1” to the Trash?").arg(toQString(page.title)),
                        tr("The saved copy goes to the Trash and leaves the search index."),
                        tr("Move to Trash"));
  };
  hooks.copyText = [](const std::string& text) {
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(toQString(text));
  };
  hooks.find = [this](const std::string& text) {
    // The web view does not exist until a first page is shown, so a find before that does nothing.
    if (webView_) webView_->find(toQString(text));
  };
  body_ = new PagesBody(model, std::move(hooks), this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeBar());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  listPane_ = makeListPane();
  column->addWidget(new ListDetail(listPane_, makeReaderPane(), this), 1);
  // Read after ListDetail has taken the pane, so a limit set there is included. updateList lifts
  // the limit for the empty state and puts this value back afterwards.
  listPaneMaxWidth_ = listPane_->maximumWidth();
  makeSaveForm();

  PagesScreen& state = body_->screen();
  connect(body_, &PagesBody::pagesChanged, this, [this] {
    syncing_ = true;  // a reset list clears its current row; the shown page stays
    pageRows_->setPages(body_->pages());
    syncing_ = false;
    updateList();
    // Finds the shown page's row again in the new list, since the reset has lost it.
    updateSelection();
    updateBar();
  });
  connect(&state, &PagesScreen::hitsChanged, this, [this] {
    syncing_ = true;
    hitRows_->setHits(body_->screen().hits());
    syncing_ = false;
    updateList();
    updateSelection();
  });
  connect(&state, &PagesScreen::queryChanged, this, [this] {
    const QString text = toQString(body_->screen().query());
    // setText moves the cursor to the end, so the user's own typing, which comes back through this
    // signal, must not be written again.
    if (searchField_->text() != text) searchField_->setText(text);
    updateList();
  });
  connect(&state, &PagesScreen::selectedChanged, this, [this] {
    updateSelection();
    updateReader();
    updateBar();
  });
  connect(&state, &PagesScreen::capturingChanged, this, [this] {
    capturingRow_->setVisible(body_->screen().capturing());
    updateBar();
  });
  connect(&state, &PagesScreen::newURLChanged, this, [this] {
    const QString text = toQString(body_->screen().newURL());
    if (linkField_->text() != text) linkField_->setText(text);
  });
  connect(body_, &PagesBody::showAddChanged, this, &PagesView::showSaveForm);
  // The reader needs a page service and a library layout, so it is checked again when the library
  // changes.
  connect(&model_, &AppModel::libraryChanged, this, &PagesView::updateReader);

  // PagesScreen kept its values while there was no view, and its signals tell only of later
  // changes, so the present state is copied over once.
  searchField_->setText(toQString(state.query()));
  linkField_->setText(toQString(state.newURL()));
  hitRows_->setHits(state.hits());
  capturingRow_->setVisible(state.capturing());
  updateList();
  updateReader();
  updateBar();
}

PagesView::~PagesView() = default;

QWidget* PagesView::makeBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pagesBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 6, 8, 6);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titleLabel_ = new QLabel(bar);
  titleLabel_->setObjectName(QStringLiteral("pagesTitle"));
  titleLabel_->setFont(textFont(TextStyle::headline));
  subtitleLabel_ = new QLabel(bar);
  subtitleLabel_->setObjectName(QStringLiteral("pagesSubtitle"));
  subtitleLabel_->setFont(textFont(TextStyle::caption));
  setTextColor(subtitleLabel_, secondaryColor(subtitleLabel_->palette()));
  titles->addWidget(titleLabel_);
  titles->addWidget(subtitleLabel_);
  row->addLayout(titles, 1);

  searchField_ = new QLineEdit(bar);
  searchField_->setObjectName(QStringLiteral("pagesSearch"));
  searchField_->setPlaceholderText(tr("Search saved pages"));
  searchField_->setClearButtonEnabled(true);
  searchField_->addAction(icon("magnifyingglass"), QLineEdit::LeadingPosition);
  searchField_->setMinimumWidth(220);
  // textEdited fires for the user's edits and not for setText, so text filled in from PagesScreen
  // does not come back as a new query.
  connect(searchField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { body_->setQuery(text.toStdString()); });
  row->addWidget(searchField_);

  // Adds the buttons to the row in the order of the calls. The object names matter beyond this
  // class: the screenshot tour finds the save button by its name.
  const auto button = [&](const char* name, const QString& title, const char* symbol,
                          const QString& tip) {
    auto* tool = new QToolButton(bar);
    tool->setObjectName(QLatin1String(name));
    tool->setText(title);
    tool->setIcon(icon(symbol));
    tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool->setAutoRaise(true);
    if (!tip.isEmpty()) tool->setToolTip(tip);
    row->addWidget(tool);
    return tool;
  };
  saveButton_ = button("savePageButton", tr("Save a Page"), "plus",
                       tr("Save a web page for offline reading"));
  refreshButton_ = button("refreshPageButton", tr("Refresh from Source"), "arrow.clockwise",
                          tr("Re-capture this page (needs internet)"));
  printButton_ = button("printPageButton", tr("Print"), "printer", {});
  // The shortcut belongs to the button, so it is out of use while the button is disabled because
  // no page is shown.
  printButton_->setShortcut(QKeySequence::Print);
  connect(saveButton_, &QToolButton::clicked, this, [this] { body_->setShowAdd(true); });
  connect(refreshButton_, &QToolButton::clicked, this, [this] {
    if (const auto& page = body_->screen().selected()) body_->refreshPage(*page);
  });
  connect(printButton_, &QToolButton::clicked, this, [this] {
    if (webView_) webView_->print();
  });
  return bar;
}

QWidget* PagesView::makeListPane() {
  auto* pane = new QWidget(this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  capturingRow_ = new QWidget(pane);
  capturingRow_->setObjectName(QStringLiteral("capturingRow"));
  auto* capturing = new QHBoxLayout(capturingRow_);
  capturing->setContentsMargins(8, 8, 8, 8);
  auto* spinner = new QProgressBar(capturingRow_);
  // A range from 0 to 0 makes the bar move without showing a share, since the progress of a
  // capture is not known.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  spinner->setMaximumHeight(10);
  spinner->setTextVisible(false);
  auto* saving = new QLabel(tr("Saving page…"), capturingRow_);
  saving->setFont(textFont(TextStyle::caption));
  setTextColor(saving, secondaryColor(saving->palette()));
  capturing->addWidget(spinner);
  capturing->addWidget(saving, 1);
  column->addWidget(capturingRow_);

  listStack_ = new QStackedWidget(pane);
  noPages_ = new EmptyState(
      "doc.text", tr("No saved pages"),
      tr("Save how-to articles, forum posts and guides you want to keep. Drag a link from your "
         "browser here, or click Save a Page."),
      ViewAction{tr("Save a Page…"), [this] { body_->setShowAdd(true); }}, listStack_);
  noPages_->setObjectName(QStringLiteral("noSavedPages"));

  const auto makeList = [&](const char* name, QAbstractListModel* rows, bool snippets) {
    auto* list = new QListView(listStack_);
    list->setObjectName(QLatin1String(name));
    list->setModel(rows);
    list->setItemDelegate(new PageRowDelegate(snippets, list));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows differ in height: a snippet or a failed refresh takes up to three lines.
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);  // rows wrap anew when the pane changes width
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection model comes with setModel, so this must follow it; setting another model later
    // would bring a new one without this connection. The current row changes with the mouse and
    // the arrow keys alike.
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
              // Changes made by resets and by updateSelection stop here; passed on, they would
              // replace or clear the page the user is reading.
              if (syncing_) return;
              body_->select(current.isValid()
                                ? std::optional(current.data(idRole).toString().toStdString())
                                : std::nullopt);
            });
    return list;
  };
  pageList_ = makeList("pageList", pageRows_, false);
  pageList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pageList_, &QListView::customContextMenuRequested, this, &PagesView::pageMenu);
  // The Delete key and the context menu are set up for the page list only, not for the hits.
  pageList_->installEventFilter(this);
  hitList_ = makeList("hitList", hitRows_, true);
  noMatches_ = new QLabel(tr("No matches"), hitList_);
  noMatches_->setObjectName(QStringLiteral("noMatches"));
  noMatches_->setAlignment(Qt::AlignCenter);
  setTextColor(noMatches_, secondaryColor(noMatches_->palette()));
  // The layout sits on the viewport, so the label is centred over the area of the rows and is
  // shown only together with the hit list.
  auto* overlay = new QVBoxLayout(hitList_->viewport());
  overlay->addWidget(noMatches_);

  listStack_->addWidget(noPages_);
  listStack_->addWidget(hitList_);
  listStack_->addWidget(pageList_);
  column->addWidget(listStack_, 1);
  return pane;
}

QWidget* PagesView::makeReaderPane() {
  readerStack_ = new QStackedWidget(this);
  choosePage_ = new EmptyState("doc.richtext", tr("Choose a page"),
                               tr("Saved pages open from disk and look the same with the internet "
                                  "down."),
                               std::nullopt, readerStack_);
  choosePage_->setObjectName(QStringLiteral("choosePage"));
  reader_ = new QWidget(readerStack_);
  reader_->setObjectName(QStringLiteral("pageReader"));
  auto* column = new QVBoxLayout(reader_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 8, 8);
  addressLabel_ = new QLabel(reader_);
  addressLabel_->setObjectName(QStringLiteral("pageAddress"));
  addressLabel_->setFont(textFont(TextStyle::caption));
  addressLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  addressLabel_->setMinimumWidth(80);
  // The long address no longer counts towards the pane's width, so it cannot push the reader
  // wider; only the minimum of 80 holds.
  addressLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextColor(addressLabel_, secondaryColor(addressLabel_->palette()));
  header->addWidget(addressLabel_, 1);
  auto* offlineMark = new QLabel(reader_);
  const int size = QFontMetrics(textFont(TextStyle::caption)).height();
  offlineMark->setPixmap(icon("wifi.slash", secondaryColor(palette())).pixmap(size, size));
  auto* offline = new QLabel(tr("Offline copy"), reader_);
  offline->setFont(textFont(TextStyle::caption));
  setTextColor(offline, secondaryColor(offline->palette()));
  header->addWidget(offlineMark);
  header->addWidget(offline);
  column->addLayout(header);
  auto* divider = new QFrame(reader_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  readerStack_->addWidget(choosePage_);
  readerStack_->addWidget(reader_);
  return readerStack_;
}

void PagesView::makeSaveForm() {
  // A popup closes by itself when the user clicks outside it, without passing through Cancel, so
  // its Hide event is watched as well.
  saveForm_ = new QFrame(this, Qt::Popup);
  saveForm_->setObjectName(QStringLiteral("saveForm"));
  saveForm_->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(saveForm_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  auto* heading = new QLabel(tr("Save a web page"), saveForm_);
  heading->setFont(textFont(TextStyle::headline));
  column->addWidget(heading);
  linkField_ = new QLineEdit(saveForm_);
  linkField_->setObjectName(QStringLiteral("linkField"));
  linkField_->setPlaceholderText(QStringLiteral("https://…"));
  linkField_->setFixedWidth(360);
  column->addWidget(linkField_);
  auto* note = new QLabel(tr("The page is stored as a single file with images; scripts and "
                             "trackers are removed, and it opens with no internet."),
                          saveForm_);
  note->setWordWrap(true);
  note->setFont(textFont(TextStyle::caption));
  note->setFixedWidth(360);
  setTextColor(note, secondaryColor(note->palette()));
  column->addWidget(note);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(tr("Cancel"), saveForm_);
  confirmSave_ = new QPushButton(tr("Save"), saveForm_);
  confirmSave_->setObjectName(QStringLiteral("confirmSave"));
  confirmSave_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirmSave_);
  column->addLayout(buttons);

  connect(linkField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    body_->screen().setNewURL(text.toStdString());
    // The handler of newURLChanged only fills the field, so the Save button has to be brought up
    // to date here.
    updateBar();
  });
  // The form is a plain frame and not a dialog, so Return in the field would not press the default
  // button by itself.
  connect(linkField_, &QLineEdit::returnPressed, this, [this] { body_->saveLink(); });
  connect(confirmSave_, &QPushButton::clicked, this, [this] { body_->saveLink(); });
  connect(cancel, &QPushButton::clicked, this, [this] { body_->setShowAdd(false); });
  saveForm_->installEventFilter(this);
}

void PagesView::showSaveForm(bool shown) {
  if (!shown) {
    saveForm_->hide();
    return;
  }
  linkField_->setText(toQString(body_->screen().newURL()));
  updateBar();
  // The form's width is needed to place it, so its size is settled first.
  saveForm_->adjustSize();
  const QPoint corner = saveButton_->mapToGlobal(QPoint(0, saveButton_->height()));
  // Lines up the right edges of form and button: with the button at x = 900 and 110 wide, a form
  // 400 wide starts at 900 + 110 - 400 = 610, four pixels below the button.
  saveForm_->move(corner.x() + saveButton_->width() - saveForm_->width(), corner.y() + 4);
  saveForm_->show();
  linkField_->setFocus();
}

bool PagesView::eventFilter(QObject* watched, QEvent* event) {
  // However the form is closed, this resets the flag in PagesBody. Left true, it would make the
  // next click on Save a Page do nothing, as setShowAdd returns early when the value is unchanged.
  if (watched == saveForm_ && event->type() == QEvent::Hide) body_->setShowAdd(false);
  if (watched == pageList_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
      if (const auto& page = body_->screen().selected()) body_->moveToTrash(*page);
      // The key counts as handled even when no page is selected, so the list does not see it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PagesView::pageMenu(const QPoint& position) {
  const QModelIndex index = pageList_->indexAt(position);
  // A click on the empty space below the last row opens no menu.
  if (!index.isValid()) return;
  // A copy, because the menu runs its own event loop and a reload may replace the rows while it is
  // open. The actions apply to the clicked row, whichever page is shown.
  const SavedPage page = pageRows_->pages()[static_cast<std::size_t>(index.row())];
  QMenu menu(this);
  menu.addAction(tr("Refresh from Source"), this, [this, page] { body_->refreshPage(page); });
  menu.addAction(tr("Copy Original Link"), this, [this, page] { body_->copyLink(page); });
  menu.addSeparator();
  menu.addAction(tr("Move to Trash…"), this, [this, page] { body_->moveToTrash(page); });
  // The position of this signal is relative to the viewport, as indexAt also expects, and not to
  // the list's frame.
  menu.exec(pageList_->viewport()->mapToGlobal(position));
}

void PagesView::updateList() {
  // With nothing saved there is nothing to choose either: one empty state across the screen
  // instead of two side by side.
  const bool nothingSaved = body_->pages().empty();
  readerStack_->setVisible(!nothingSaved);
  // With the reader hidden the list pane may take the full width; otherwise it returns to the
  // limit read in the constructor.
  listPane_->setMaximumWidth(nothingSaved ? QWIDGETSIZE_MAX : listPaneMaxWidth_);
  if (nothingSaved) {
    listStack_->setCurrentWidget(noPages_);
  } else if (body_->showsSearchResults()) {
    listStack_->setCurrentWidget(hitList_);
  } else {
    listStack_->setCurrentWidget(pageList_);
  }
  // The label lies within the hit list, so it can be set whichever page of the stack is in front.
  noMatches_->setVisible(body_->screen().hits().empty());
}

// Puts both lists on the shown page, looked up by id because a reload may have moved or removed
// its row. A page missing from one list, for example from the hits, leaves that list without a
// current row while the reader goes on showing it.
void PagesView::updateSelection() {
  const auto& selected = body_->screen().selected();
  syncing_ = true;
  for (QListView* list : {pageList_, hitList_}) {
    QAbstractItemModel* rows = list->model();
    QModelIndex match;
    for (int row = 0; selected && row < rows->rowCount(); ++row) {
      const QModelIndex index = rows->index(row, 0);
      if (index.data(idRole).toString().toStdString() == selected->id) {
        match = index;
        break;
      }
    }
    if (match.isValid()) {
      list->selectionModel()->setCurrentIndex(match, QItemSelectionModel::ClearAndSelect);
    } else {
      // This changes the current row too. With syncing_ down it would come back as select() with
      // no id and close the page, so the flag falls only after both lists are done.
      list->selectionModel()->clear();
    }
  }
  syncing_ = false;
}

void PagesView::updateReader() {
  const auto& selected = body_->screen().selected();
  const auto service = model_.pageService();
  // A selection can outlast its library, as PagesScreen keeps it; without a service and a layout
  // there is no file to load.
  if (!selected || !service || !model_.layout()) {
    readerStack_->setCurrentWidget(choosePage_);
    return;
  }
  // Cutting the middle keeps the host and the end of the address readable; the tooltip has all of
  // it.
  addressLabel_->setText(
      addressLabel_->fontMetrics().elidedText(toQString(selected->url), Qt::ElideMiddle, 600));
  addressLabel_->setToolTip(toQString(selected->url));
  // Built with the first page to be shown; until then webView_ is null, which is why print and
  // find test it.
  if (!webView_) {
    const QUrl folder = WebSandbox::folderURL(
        QString::fromStdString(model_.layout()->pagesFolder().string()));
    webView_ = new WebView(WebViewMode::localFile(folder), reader_);
    webView_->setObjectName(QStringLiteral("pageWebView"));
    // The cast holds because makeReaderPane gave reader_ a QVBoxLayout; the stretch of 1 hands the
    // view the height the header leaves.
    static_cast<QVBoxLayout*>(reader_->layout())->addWidget(webView_, 1);
    // Connected before the address is set, so the report of the very first load is not missed and
    // a pending highlight is found in it.
    connect(webView_, &WebView::navigationReported, body_, &PagesBody::applyPendingHighlight);
  }
  webView_->setAddress(QUrl::fromLocalFile(QString::fromStdString(service->fileURL(*selected).string())));
  readerStack_->setCurrentWidget(reader_);
}

// Derives the whole bar from the present state, so it may be called after any change and in any
// order. A running capture disables both Refresh and Save; Print needs only a shown page.
void PagesView::updateBar() {
  const auto& state = body_->screen();
  titleLabel_->setText(body_->windowTitle());
  subtitleLabel_->setText(body_->subtitle());
  refreshButton_->setEnabled(state.selected().has_value() && !state.capturing());
  printButton_->setEnabled(state.selected().has_value());
  confirmSave_->setEnabled(!state.newURL().empty() && !state.capturing());
}

void PagesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Pages may have come or gone while the screen was hidden, so each showing reads the list again.
  body_->reloadPages();
  // An id set before this view existed gave it no signal, so it is picked up here. If there is
  // one, this starts another reload, which takes the place of the one above.
  body_->openPendingPage();
}

void PagesView::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted on entering brings no drop event, so anything without URLs, such
  // as plain text, ends here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PagesView::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) body_->handleDrop(url);
  event->acceptProposedAction();
}

}  // namespace lh
