/*
 * Shows the document library as a list pane beside a detail pane. The list pane switches between
 * an empty state, search hits and the filtered documents; the detail pane switches between a
 * placeholder, a PDF viewer and a text viewer. User input is passed on to DocumentsScreen, which
 * holds the query, subject filter, selection, target page and import state, or to DocumentsBody,
 * which is asked to search, download, relabel and trash. Their change signals come back to four
 * refresh methods that redraw the widgets from that state. Selection, subject filter and link text
 * travel both ways, so the code takes care that a programmatic update is not sent back as user
 * input.
 */
#include "app/documents/DocumentsView.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/documents/BrowserFetcher.h"
#include "app/documents/DocumentChooser.h"
#include "app/documents/DocumentViewers.h"
#include "app/documents/DocumentsBody.h"
#include "app/documents/DocumentsScreen.h"
#include "app/documents/QuickLook.h"
#include "app/shell/AppModel.h"
#include "app/shell/FileManager.h"

#include <QDesktopServices>
#include <QUrl>
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/documents/DocumentService.h"
#include "core/storage/ByteFormat.h"

namespace lh {

// --- Row models and their delegate -------------------------------------------------------------

namespace {

// Custom item roles shared by both row models and RowDelegate. They start one above Qt::UserRole
// to stay clear of Qt's own roles. A model that answers all four can be drawn by the delegate
// without the delegate knowing its row type.
enum Role { titleRole = Qt::UserRole + 1, lineRole, detailRole, detailLinesRole };

// Draws a row as a headline title, a secondary line and an optional detail text.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Works downwards with a running y: title, then a caption line cut with an ellipsis, then the
  // detail text if there is one. The margins and gaps used here must match those added up in
  // sizeHint, or rows are clipped or leave blank space.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // initStyleOption fills in the row's text and icon, and both are blanked again so that the
    // style paints just the row background with its selection and focus look. Otherwise the
    // display text would show through the text drawn by hand below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary =
        option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the secondary text takes the highlight text colour too, since the muted
    // colour is chosen for the normal background.
    const QColor secondary = selected ? primary : secondaryColor(option.palette);
    QRect area = option.rect.adjusted(10, 6, -10, -6);
    painter->save();
    const QFont headline = textFont(TextStyle::headline);
    painter->setFont(headline);
    painter->setPen(primary);
    const QString title = index.data(titleRole).toString();
    // The title gets room for two lines. drawText reports in used what the text took up, so the
    // caption line moves up under a title that needs just one line.
    const QRect titleRect(area.topLeft(),
                          QSize(area.width(), QFontMetrics(headline).lineSpacing() * 2));
    QRect used;
    painter->drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title, &used);
    int y = used.bottom() + 3;
    const QFont caption = textFont(TextStyle::caption);
    painter->setFont(caption);
    painter->setPen(secondary);
    const QString line = index.data(lineRole).toString();
    const QFontMetrics captionMetrics(caption);
    painter->drawText(QRect(area.left(), y, area.width(), captionMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignTop,
                      captionMetrics.elidedText(line, Qt::ElideRight, area.width()));
    y += captionMetrics.lineSpacing() + 3;
    const QString detail = index.data(detailRole).toString();
    if (!detail.isEmpty()) {
      const QFont callout = textFont(TextStyle::callout);
      painter->setFont(callout);
      // The model decides how many lines of detail a row may show, so summaries and search
      // snippets can have different limits with the same delegate.
      const int lines = index.data(detailLinesRole).toInt();
      painter->drawText(
          QRect(area.left(), y, area.width(), QFontMetrics(callout).lineSpacing() * lines),
          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, detail);
    }
    painter->restore();
  }

  // Measures the same three blocks that paint draws. With line spacings of 20 for the headline and
  // 14 for the caption, a one-line title without detail gives 12 + 20 + 3 + 14 = 49; a detail text
  // of two lines at 16 adds 3 + 32, making 84.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Subtracts the 10 pixel margin on either side, as paint does. The floor of 200 covers an
    // option whose rect has no width yet: 0 becomes 180, while a 300 pixel row becomes 280.
    const int width = std::max(option.rect.width(), 200) - 20;
    const QFontMetrics headline(textFont(TextStyle::headline));
    const QRect title = headline.boundingRect(QRect(0, 0, width, headline.lineSpacing() * 2),
                                              Qt::TextWordWrap, index.data(titleRole).toString());
    // The 12 is the 6 pixel margin above and below. The measured title can be taller than two
    // lines, so it is capped there to match the space paint gives it.
    int height = 12 + std::min(title.height(), headline.lineSpacing() * 2) + 3 +
                 QFontMetrics(textFont(TextStyle::caption)).lineSpacing();
    const QString detail = index.data(detailRole).toString();
    if (!detail.isEmpty()) {
      const QFontMetrics callout(textFont(TextStyle::callout));
      const int lines = index.data(detailLinesRole).toInt();
      const QRect text = callout.boundingRect(QRect(0, 0, width, callout.lineSpacing() * lines),
                                              Qt::TextWordWrap, detail);
      height += 3 + std::min(text.height(), callout.lineSpacing() * lines);
    }
    return {width, height};
  }
};

QString unitWord(const LibraryDocument& document) { return toQString(document.unitName()); }

}  // namespace

// Flat model over its own copy of the filtered documents. It is refilled as a whole by refreshList
// rather than changed row by row.
class DocumentListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // The reset makes an attached view drop its current row and selection, so the caller has to
  // select the row again afterwards, as refreshList does.
  void setDocuments(std::vector<LibraryDocument> documents) {
    beginResetModel();
    documents_ = std::move(documents);
    endResetModel();
  }
  // Throws std::out_of_range for a row outside the list, including a negative one, which the cast
  // turns into a huge index. The reference lasts only until the next setDocuments; copy the
  // document if it is needed for longer.
  const LibraryDocument& at(int row) const { return documents_.at(static_cast<std::size_t>(row)); }
  // Linear search by id. Returns -1 when the document is not in the list, for example because the
  // subject filter hides it, and callers test for that before building an index.
  int rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < documents_.size(); ++i) {
      if (documents_[i].id == id) return static_cast<int>(i);
    }
    return -1;
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Rows have no children, and Qt asks for the count below a row by passing that row as parent.
    return parent.isValid() ? 0 : static_cast<int>(documents_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const LibraryDocument& document = at(index.row());
    // A document without a subject is presented as general, in both its caption line and its icon.
    const Subject subject = document.subject.value_or(Subject::general);
    switch (role) {
      // The title is also the display text, which Qt uses for type-to-find in the list even though
      // the delegate paints from titleRole.
      case Qt::DisplayRole:
      case titleRole:
        return toQString(document.title);
      case lineRole:
        return toQString(title(subject)) + QStringLiteral("   ") +
               metaText(DocumentsBody::metaParts(document));
      case detailRole:
        // An empty string for a missing summary makes the delegate leave out the detail block and
        // its height.
        return document.summary ? toQString(*document.summary) : QString();
      case detailLinesRole:
        return 2;
      case Qt::DecorationRole:
        return icon(symbol(subject));
      default:
        return {};
    }
  }

 private:
  std::vector<LibraryDocument> documents_;
};

// Flat model over the current search hits, with one row for each hit. A document can therefore
// appear in several rows, each with its own page and snippet.
class DocumentHitsModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setHits(std::vector<DocumentService::SearchHit> hits) {
    beginResetModel();
    hits_ = std::move(hits);
    endResetModel();
  }
  const DocumentService::SearchHit& at(int row) const {
    return hits_.at(static_cast<std::size_t>(row));
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const DocumentService::SearchHit& hit = at(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case titleRole:
        return toQString(hit.document.title);
      case lineRole:
        // Joins the document's unit word and the hit's number: a word of "page" and a hit on 47
        // read "page 47".
        return unitWord(hit.document) + QStringLiteral(" ") + QString::number(hit.page);
      case detailRole:
        return toQString(hit.snippet);
      case detailLinesRole:
        return 3;
      default:
        return {};
    }
  }

 private:
  std::vector<DocumentService::SearchHit> hits_;
};

// --- The view ------------------------------------------------------------------------------------

DocumentsView::DocumentsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      fetcher_(new BrowserFetcher(this)),
      body_(new DocumentsBody(model, *fetcher_, this)),
      debouncer_(new Debouncer(this)) {
  // Without this the widget gets no drag or drop events, and dragEnterEvent and dropEvent would
  // not run.
  setAcceptDrops(true);
  DocumentsScreen& screen = model_.documentsScreen();

  // List pane.
  auto* list = new QWidget(this);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(8, 8, 8, 4);
  search_ = new QLineEdit(list);
  search_->setObjectName(QStringLiteral("documentsSearch"));
  search_->setPlaceholderText(tr("Search manuals and books"));
  search_->setClearButtonEnabled(true);
  search_->addAction(icon("magnifyingglass"), QLineEdit::LeadingPosition);
  // Restores the stored query before textChanged is connected, so filling the field does not count
  // as typing and starts no search.
  search_->setText(toQString(screen.query()));
  toolbar->addWidget(search_, 1);
  import_ = new QToolButton(list);
  import_->setObjectName(QStringLiteral("importMenu"));
  import_->setIcon(icon("plus"));
  import_->setText(tr("Import"));
  import_->setToolTip(tr("Import PDFs, EPUBs or text files"));
  import_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The button has no action of its own, so a plain click opens the menu at once.
  import_->setPopupMode(QToolButton::InstantPopup);
  auto* importMenu = new QMenu(import_);
  importMenu->addAction(tr("Import Files…"), this, &DocumentsView::chooseAndImportFiles);
  importMenu->addAction(tr("Import a Folder…"), this, [this] { body_->showFolderImport(); });
  importMenu->addAction(tr("Download from Link…"), this, [this] { body_->showLinkBar(); });
  import_->setMenu(importMenu);
  toolbar->addWidget(import_);
  listColumn->addLayout(toolbar);

  auto* filterRow = new QHBoxLayout;
  filterRow->setContentsMargins(8, 0, 8, 6);
  subjects_ = new QComboBox(list);
  subjects_->setObjectName(QStringLiteral("subjectFilter"));
  subjects_->setToolTip(tr("Filter by subject"));
  subjects_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  filterRow->addWidget(subjects_);
  subtitle_ = new QLabel(list);
  subtitle_->setObjectName(QStringLiteral("documentsSubtitle"));
  subtitle_->setFont(textFont(TextStyle::caption));
  setTextColor(subtitle_, secondaryColor(palette()));
  filterRow->addWidget(subtitle_, 1, Qt::AlignRight);
  listColumn->addLayout(filterRow);

  // The link bar, with the status line of imports under it.
  linkBar_ = new QWidget(list);
  linkBar_->setObjectName(QStringLiteral("linkBar"));
  auto* linkColumn = new QVBoxLayout(linkBar_);
  linkColumn->setContentsMargins(8, 8, 8, 6);
  linkColumn->setSpacing(6);
  auto* linkRow = new QHBoxLayout;
  linkField_ = new QLineEdit(linkBar_);
  linkField_->setObjectName(QStringLiteral("linkField"));
  linkField_->setPlaceholderText(tr("Paste a link to a PDF (or a page that links one)"));
  linkRow->addWidget(linkField_, 1);
  spinner_ = new QProgressBar(linkBar_);
  // A range of 0 to 0 turns the bar into a busy indicator with no percentage, which serves as the
  // spinner.
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(60);
  spinner_->setMaximumHeight(10);
  spinner_->setTextVisible(false);
  linkRow->addWidget(spinner_);
  cancel_ = new QPushButton(tr("Cancel"), linkBar_);
  cancel_->setObjectName(QStringLiteral("cancelLink"));
  linkRow->addWidget(cancel_);
  download_ = new QPushButton(tr("Download"), linkBar_);
  download_->setObjectName(QStringLiteral("downloadLink"));
  linkRow->addWidget(download_);
  auto* close = new QToolButton(linkBar_);
  close->setIcon(icon("xmark"));
  close->setAutoRaise(true);
  close->setAccessibleName(tr("Close"));
  close->setToolTip(tr("Close"));
  linkRow->addWidget(close);
  linkColumn->addLayout(linkRow);
  status_ = new QLabel(linkBar_);
  status_->setObjectName(QStringLiteral("importStatusLine"));
  status_->setFont(textFont(TextStyle::caption));
  setTextColor(status_, secondaryColor(palette()));
  linkColumn->addWidget(status_);
  listColumn->addWidget(linkBar_);

  // Stands in for the link bar while an import runs without one; refreshStatus keeps the two from
  // showing together.
  progressRow_ = new QWidget(list);
  auto* progressLayout = new QHBoxLayout(progressRow_);
  progressLayout->setContentsMargins(8, 8, 8, 8);
  progress_ = new QProgressBar(progressRow_);
  progress_->setFixedWidth(140);
  progress_->setTextVisible(false);
  progressLayout->addWidget(progress_);
  auto* importing = new QLabel(tr("Importing…"), progressRow_);
  importing->setFont(textFont(TextStyle::caption));
  setTextColor(importing, secondaryColor(palette()));
  progressLayout->addWidget(importing, 1);
  listColumn->addWidget(progressRow_);

  body_stack_ = new QStackedWidget(list);
  noDocuments_ = new EmptyState(
      "doc.richtext", tr("No documents yet"),
      tr("Field manuals, first-aid guides and books. Drop PDFs or EPUBs here, import a whole "
         "folder, or install the government document pack from Library updates. Every page is "
         "indexed, so the assistant can cite \u201cpage 47\u201d."),
      ViewAction{tr("Import a Folder…"), [this] { body_->showFolderImport(); }}, body_stack_);
  noDocuments_->setObjectName(QStringLiteral("noDocuments"));
  body_stack_->addWidget(noDocuments_);

  auto* hitsPage = new QWidget(body_stack_);
  auto* hitsLayout = new QVBoxLayout(hitsPage);
  hitsLayout->setContentsMargins(0, 0, 0, 0);
  hits_ = new QListView(hitsPage);
  hits_->setObjectName(QStringLiteral("hitList"));
  hitModel_ = new DocumentHitsModel(hits_);
  hits_->setModel(hitModel_);
  // A view does not take ownership of its delegate, so the delegate is given the view as parent to
  // be deleted with it.
  hits_->setItemDelegate(new RowDelegate(hits_));
  // Hits are acted on by clicking. With no lasting selection, clicking the same hit again works
  // like the first time.
  hits_->setSelectionMode(QAbstractItemView::NoSelection);
  hits_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  hits_->setWordWrap(true);
  hitsLayout->addWidget(hits_);
  noMatches_ = new QLabel(tr("No matches"), hits_);
  noMatches_->setAlignment(Qt::AlignCenter);
  setTextColor(noMatches_, secondaryColor(palette()));
  // A layout set on the list itself places the label over the rows, centred in the view.
  // refreshList shows it only when there are no hits.
  auto* overlay = new QVBoxLayout(hits_);
  overlay->addWidget(noMatches_);
  // This page must stay second in the stack: it is kept in no member, and refreshList selects it
  // by index 1.
  body_stack_->addWidget(hitsPage);

  documents_ = new QListView(body_stack_);
  documents_->setObjectName(QStringLiteral("documentList"));
  documentModel_ = new DocumentListModel(documents_);
  documents_->setModel(documentModel_);
  documents_->setItemDelegate(new RowDelegate(documents_));
  documents_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Makes the list emit customContextMenuRequested, which showRowMenu answers, instead of handling
  // the menu event itself.
  documents_->setContextMenuPolicy(Qt::CustomContextMenu);
  body_stack_->addWidget(documents_);
  listColumn->addWidget(body_stack_, 1);

  // Detail pane.
  detail_ = new QStackedWidget(this);
  chooseDocument_ = new EmptyState(
      "doc.richtext", tr("Choose a document"),
      tr("Pages open here with no internet. A source clicked in Chat opens the exact page."),
      std::nullopt, detail_);
  chooseDocument_->setObjectName(QStringLiteral("chooseDocument"));
  detail_->addWidget(chooseDocument_);
  pdf_ = new PDFViewer(detail_);
  pdf_->setObjectName(QStringLiteral("pdfViewer"));
  detail_->addWidget(pdf_);
  text_ = new TextDocumentViewer(detail_);
  text_->setObjectName(QStringLiteral("textViewer"));
  detail_->addWidget(text_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ListDetail(list, detail_, this));

  // Wiring.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The query is stored before refreshList reads the state back. The list reacts to each change
    // at once, while the search goes through the debouncer so that fast typing need not start one
    // per letter.
    model_.documentsScreen().setQuery(text.toStdString());
    refreshList();
    debouncer_->schedule([this] { body_->runSearch(); });
  });
  connect(subjects_, &QComboBox::activated, this, [this](int index) {
    // The "All subjects" entry is added without data, so its value is invalid and clears the
    // filter. The other entries carry their Subject as an int. The activated signal comes from
    // user choices alone, so refreshSubjects setting the index does not end up here.
    const QVariant value = subjects_->itemData(index);
    model_.documentsScreen().setSubjectFilter(
        value.isValid() ? std::optional(static_cast<Subject>(value.toInt())) : std::nullopt);
  });
  connect(linkField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { body_->setUrlField(text.toStdString()); });
  // The handler above listens to textEdited rather than textChanged, so text put into the field by
  // code is not sent back to body_. Return does the same as the Download button.
  connect(linkField_, &QLineEdit::returnPressed, this, [this] { body_->startLinkDownload(); });
  connect(download_, &QPushButton::clicked, this, [this] { body_->startLinkDownload(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { body_->cancelLinkDownload(); });
  connect(close, &QToolButton::clicked, this, [this] { body_->closeLinkBar(); });
  connect(hits_, &QListView::clicked, this, [this](const QModelIndex& index) {
    // Taken as a copy, because the setters below emit signals and a refill of the model would
    // invalidate a reference into it.
    const DocumentService::SearchHit hit = hitModel_->at(index.row());
    // The page is stored before the selection changes, so that when selectedChanged runs
    // refreshDetail the target is already in place. For a hit in the document already open,
    // targetUnitChanged leads to the same refresh.
    model_.documentsScreen().setTargetUnit(static_cast<int>(hit.page));
    model_.documentsScreen().setSelected(hit.document);
  });
  connect(documents_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            // The current row can become invalid when the list loses it. That must not clear the
            // screen's selection, since the document may merely be filtered out.
            if (!index.isValid()) return;
            const LibraryDocument& chosen = documentModel_->at(index.row());
            const auto& selected = model_.documentsScreen().selected();
            // Ends the round trip between list and screen: selectedChanged sets the current row,
            // which leads back here, and the matching id stops it. It also keeps refreshList from
            // selecting the document anew when it restores the row.
            if (!selected || selected->id != chosen.id) {
              model_.documentsScreen().setSelected(chosen);
            }
          });
  connect(documents_, &QListView::customContextMenuRequested, this, &DocumentsView::showRowMenu);
  auto* deleteShortcut = new QShortcut(QKeySequence::Delete, documents_);
  // Limits the key to when the list itself has focus, so Delete still edits text in the search and
  // link fields. The Space shortcut below is limited for the same reason.
  deleteShortcut->setContext(Qt::WidgetShortcut);
  connect(deleteShortcut, &QShortcut::activated, this, &DocumentsView::confirmTrash);
  auto* previewShortcut = new QShortcut(QKeySequence(Qt::Key_Space), documents_);
  previewShortcut->setContext(Qt::WidgetShortcut);
  connect(previewShortcut, &QShortcut::activated, this, [this] {
    const auto selected = model_.documentsScreen().selected();
    if (!selected) return;
    // Does nothing when body_ has no stored file for the document.
    if (const auto file = body_->storedFile(*selected)) QuickLook::show({*file});
  });

  connect(body_, &DocumentsBody::documentsChanged, this, [this] {
    refreshSubjects();
    refreshList();
  });
  connect(body_, &DocumentsBody::urlFieldChanged, this, [this] {
    // Writes the field only if the text differs. setText moves the cursor to the end, so echoing
    // the user's own typing would make the cursor jump while editing in the middle.
    if (linkField_->text().toStdString() != body_->urlField()) {
      linkField_->setText(toQString(body_->urlField()));
    }
    refreshStatus();
  });
  connect(&screen, &DocumentsScreen::hitsChanged, this, &DocumentsView::refreshList);
  connect(&screen, &DocumentsScreen::subjectFilterChanged, this, [this] {
    refreshSubjects();
    refreshList();
  });
  connect(&screen, &DocumentsScreen::importChanged, this, &DocumentsView::refreshStatus);
  connect(&screen, &DocumentsScreen::selectedChanged, this, [this] {
    refreshDetail();
    const auto& selected = model_.documentsScreen().selected();
    // A selected document that the list does not contain gives -1. The highlight is then removed,
    // while the detail pane still follows the screen's selection.
    const int row = selected ? documentModel_->rowOf(selected->id) : -1;
    if (row >= 0) {
      documents_->setCurrentIndex(documentModel_->index(row));
    } else {
      documents_->clearSelection();
    }
  });
  connect(&screen, &DocumentsScreen::targetUnitChanged, this, &DocumentsView::refreshDetail);
  connect(&screen, &DocumentsScreen::fileImportRequested, this,
          &DocumentsView::chooseAndImportFiles);
  // A library change can alter whether the document service or the stored file is available, so
  // the detail pane is worked out again.
  connect(&model_, &AppModel::libraryChanged, this, &DocumentsView::refreshDetail);

  // The signals connected above report changes only, so the state that already exists is drawn
  // once here.
  refreshSubjects();
  refreshList();
  refreshStatus();
  refreshDetail();
}

DocumentsView::~DocumentsView() = default;

// Loads the documents on the first show rather than on construction. Show events come each time
// the view reappears, so appeared_ limits this to once. The reload comes first so that a pending
// document is opened against a loaded library.
void DocumentsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  body_->reload();
  body_->openPendingDocument();
}

void DocumentsView::focusSearch() { requestFocus(search_); }

void DocumentsView::chooseAndImportFiles() {
  const auto files = chooseDocumentsToImport(this);
  // An empty choice starts no import.
  if (!files.empty()) model_.importDocuments(files);
}

void DocumentsView::dragEnterEvent(QDragEnterEvent* event) {
  // Accepting here is what lets Qt deliver the later drop; a drag without URLs is left unaccepted.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DocumentsView::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> items;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Links to remote addresses are skipped. The list may end up empty, and acceptDrop decides
    // whether the drop counts as accepted.
    if (url.isLocalFile()) items.emplace_back(url.toLocalFile().toStdString());
  }
  if (body_->acceptDrop(items)) event->acceptProposedAction();
}

// Rebuilds the filter box from the current counts and then selects the entry for the screen's
// filter again.
void DocumentsView::refreshSubjects() {
  // Clearing and refilling changes the current index several times; the blocker keeps the box from
  // announcing those steps.
  const QSignalBlocker blocker(subjects_);
  subjects_->clear();
  subjects_->addItem(tr("All subjects"));
  for (const Subject subject : allCases<Subject>) {
    const auto count = body_->counts().find(subject);
    // Offers only subjects that have documents. One with a count of 4 is listed as its title
    // followed by "(4)".
    if (count == body_->counts().end() || count->second <= 0) continue;
    subjects_->addItem(icon(symbol(subject)),
                       QStringLiteral("%1 (%2)").arg(toQString(title(subject))).arg(count->second),
                       static_cast<int>(subject));
  }
  const auto& filter = model_.documentsScreen().subjectFilter();
  // Index 0 is "All subjects", the right entry when no filter is set.
  int index = 0;
  if (filter) {
    index = subjects_->findData(static_cast<int>(*filter));
    if (index < 0) {
      // A filter whose documents are all gone stays chosen, though no longer offered.
      subjects_->addItem(toQString(title(*filter)), static_cast<int>(*filter));
      // The entry was just appended, so it is the last one: with five entries its index is 4.
      index = subjects_->count() - 1;
    }
  }
  subjects_->setCurrentIndex(index);
}

// Picks the page by precedence: an empty library wins over a search, and a search wins over the
// document list. The early returns leave the models of the pages not shown as they were.
void DocumentsView::refreshList() {
  subtitle_->setText(toQString(body_->subtitle()));
  DocumentsScreen& screen = model_.documentsScreen();
  if (body_->documents().empty()) {
    body_stack_->setCurrentWidget(noDocuments_);
    return;
  }
  if (body_->showsHits()) {
    hitModel_->setHits(screen.hits());
    noMatches_->setVisible(screen.hits().empty());
    body_stack_->setCurrentIndex(1);
    return;
  }
  documentModel_->setDocuments(body_->filteredDocuments());
  body_stack_->setCurrentWidget(documents_);
  const auto& selected = screen.selected();
  const int row = selected ? documentModel_->rowOf(selected->id) : -1;
  // Puts back the highlight that the model reset dropped. If the filter hides the selected
  // document, no row becomes current.
  if (row >= 0) documents_->setCurrentIndex(documentModel_->index(row));
}

void DocumentsView::refreshStatus() {
  const DocumentsScreen& screen = model_.documentsScreen();
  // The presence of a status, not its text, opens the link bar. A status that is present but empty
  // shows the bar with the status line hidden.
  const bool linkBar = screen.importStatus().has_value();
  linkBar_->setVisible(linkBar);
  progressRow_->setVisible(!linkBar && screen.importing());
  if (screen.importProgress()) {
    progress_->setRange(0, 1000);
    // Scales the progress to whole steps of the bar, so 0.25 becomes 250 of 1000. Without a known
    // progress the bar falls back to the busy look.
    progress_->setValue(static_cast<int>(*screen.importProgress() * 1000));
  } else {
    progress_->setRange(0, 0);
  }
  const QString status = linkBar ? toQString(*screen.importStatus()) : QString();
  status_->setText(status);
  status_->setVisible(!status.isEmpty());
  spinner_->setVisible(screen.importing());
  // Cancel and Download take turns in the same row, depending on whether an import is running.
  cancel_->setVisible(screen.importing());
  download_->setVisible(!screen.importing());
  download_->setEnabled(body_->canDownload());
  if (linkField_->text().toStdString() != body_->urlField()) {
    linkField_->setText(toQString(body_->urlField()));
  }
}

void DocumentsView::refreshDetail() {
  // The window is titled by the document shown.
  setWindowTitle(toQString(body_->windowTitle()));
  const DocumentsScreen& screen = model_.documentsScreen();
  const auto& selected = screen.selected();
  const auto service = model_.documentService();
  // The file is looked up only when something is selected; otherwise the optional stays empty and
  // the check below shows the placeholder.
  const auto file = selected ? body_->storedFile(*selected) : std::nullopt;
  if (!selected || !service || !file) {
    detail_->setCurrentWidget(chooseDocument_);
    return;
  }
  // The PDF viewer works from the stored file, while all other kinds go to the text viewer, which
  // is given the document and the service instead. Both get the target unit, so a cited page opens
  // directly.
  if (selected->kind == LibraryDocument::Kind::pdf) {
    detail_->setCurrentWidget(pdf_);
    pdf_->show(*file, screen.targetUnit(), screen.jumpRequest());
  } else {
    detail_->setCurrentWidget(text_);
    text_->show(*selected, service, screen.targetUnit(), screen.jumpRequest());
  }
}

void DocumentsView::showRowMenu(const QPoint& position) {
  const QModelIndex index = documents_->indexAt(position);
  if (!index.isValid()) return;
  // Copied because the menu runs its own event loop: the model can be refilled while the menu is
  // open, and the actions must still act on the row that was clicked.
  const LibraryDocument document = documentModel_->at(index.row());
  QMenu menu(this);
  QMenu* subjectMenu = menu.addMenu(tr("Subject"));
  for (const Subject subject : allCases<Subject>) {
    subjectMenu->addAction(toQString(title(subject)), this,
                           [this, subject, document] { body_->changeSubject(subject, document); });
  }
  const auto file = body_->storedFile(document);
  // The action is offered even when there is no stored file, and then does nothing. The file is
  // captured by value, as looked up when the menu was built.
  menu.addAction(tr("Preview"), this, [file] {
    if (file) QuickLook::show({*file});
  });
  if (document.sourceURL) {
    menu.addAction(tr("Copy Source Link"), this, [document] {
      QApplication::clipboard()->clear();
      QApplication::clipboard()->setText(toQString(*document.sourceURL));
    });
  }
  menu.addAction(tr("Show in File Manager"), this, [file] {
    // Opening the containing folder is the fallback for when revealInFileManager returns false.
    if (!file || revealInFileManager(*file)) return;
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file->parent_path().string())));
  });
  menu.addSeparator();
  menu.addAction(tr("Move to Trash…"), this, [this, document] {
    // confirmTrash works on the screen's selection, so the clicked document is selected first. The
    // menu and the Delete key then share one path.
    model_.documentsScreen().setSelected(document);
    confirmTrash();
  });
  // The position is relative to the list's viewport, so that is the widget it must be mapped from.
  // exec returns once the menu closes, which is why the menu can live on the stack.
  menu.exec(documents_->viewport()->mapToGlobal(position));
}

void DocumentsView::confirmTrash() {
  // Held as a copy, so the document named in the question is the one moved, even if the selection
  // changes before the user answers.
  const auto selected = model_.documentsScreen().selected();
  if (!selected) return;
  const bool confirmed = confirmAlert(
      this, tr("Move \u201c%1\u201d to the Trash?").arg(toQString(selected->title)),
      toQString(ByteFormat::string(selected->sizeBytes)) +
          tr(" \u00b7 the file goes to the Trash and its pages leave the search index."),
      tr("Move to Trash"));
  if (confirmed) body_->moveToTrash(*selected);
}

}  // namespace lh
