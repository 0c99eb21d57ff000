/*
 * Builds a two-pane screen for reference books and keeps its widgets in step with a
 * ReferenceReaderState. User actions go out as calls on the state; its signals come back to the
 * update methods, which read the state afresh and set the widgets from it. The article's web view
 * is made and dropped by updateDetail through ensureWebView and dropWebView, and while it exists a
 * callback on the state's screen carries commands such as zoom and print into its page. The flag
 * selectingBook_ marks selection changes made by the code, so that they are not sent back as the
 * user's choice.
 */
#include "app/reference/LibraryView.h"

#include <QAction>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/reference/LibraryScreen.h"
#include "app/reference/ReaderViews.h"
#include "app/reference/ReferenceReaderState.h"
#include "app/reference/WebView.h"
#include "app/shell/AppModel.h"
#include "app/shell/CatalogueBadge.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/care/RosettaStatus.h"

namespace lh {
namespace {

// Inset in pixels around the search row, the footer and the find row, and beside the titles; the
// lists and the article run to the pane's edges.
constexpr int paneMargin = 8;


QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The action is a child of owner, so it lives as long as the view does. Empty help falls back to
// the title: "Smaller" with {} gets the tooltip "Smaller".
QAction* makeAction(QWidget* owner, const char* objectName, std::string_view symbol,
                    const QString& title, const QString& help) {
  // Menu entries (the text sizes) go without an icon.
  auto* action = new QAction(symbol.empty() ? QIcon() : icon(symbol), title, owner);
  action->setObjectName(QString::fromLatin1(objectName));
  action->setToolTip(help.isEmpty() ? title : help);
  return action;
}

}  // namespace

// state_ has to be set before build() runs, which reads the stored query and find text from it and
// connects its signals. The timeout is merely kept here until ensureWebView passes it to a new
// view.
LibraryView::LibraryView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(new ReferenceReaderState(model, this)),
      loadTimeout_(WebView::defaultLoadTimeout) {
  build();
}

LibraryView::LibraryView(AppModel& model, ReferenceLibraryService& engine, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(new ReferenceReaderState(model, engine, this)),
      loadTimeout_(WebView::defaultLoadTimeout) {
  build();
}

// Runs once, from either constructor. Both panes are made before the signals are connected,
// because the handlers and the first updates use most of their widgets without a null check.
void LibraryView::build() {
  setObjectName(QStringLiteral("screen-library"));
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  QWidget* listPane = makeListPane();
  QWidget* detailPane = makeDetailPane();
  listPane->setMinimumWidth(260);
  listPane->setMaximumWidth(440);
  detailPane->setMinimumWidth(420);
  splitter->addWidget(listPane);
  splitter->addWidget(detailPane);
  // A wider window gives its extra pixels to the detail pane (index 1); the list pane stays
  // between 260 and 440.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({320, 700});
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  LibraryScreen& screen = state_->screen();
  connect(state_, &ReferenceReaderState::listChanged, this, &LibraryView::updateList);
  connect(&screen, &LibraryScreen::hitsChanged, this,
          [this] { hitModel_->setHits(state_->screen().hits()); });
  connect(&model_, &AppModel::booksChanged, this, &LibraryView::updateBooks);
  connect(&model_, &AppModel::updateCheckChanged, this, &LibraryView::updateCatalogueBadge);
  // Emulator changes matter to the panels that stand in place of an article. While an article is
  // up the refresh is skipped, which spares the web view another round of setZoom and setAddress.
  connect(&model_, &AppModel::rosettaChanged, this, [this] {
    if (state_->detailContent() != ReferenceReaderState::DetailContent::article) updateDetail();
  });
  connect(&screen, &LibraryScreen::selectedBookChanged, this, &LibraryView::syncSelection);
  connect(state_, &ReferenceReaderState::detailChanged, this, &LibraryView::updateDetail);
  connect(state_, &ReferenceReaderState::statusChanged, this, &LibraryView::updateStatus);
  connect(state_, &ReferenceReaderState::loadingChanged, this, &LibraryView::updateLoading);
  connect(&screen, &LibraryScreen::navigationStateChanged, this, &LibraryView::updateStatus);
  // Without a web view there is nothing to scale yet. The change is not lost: updateDetail applies
  // the screen's zoom to the view it makes or reuses.
  connect(&screen, &LibraryScreen::zoomChanged, this, [this] {
    if (webView_) webView_->setZoom(state_->screen().zoom());
  });
  // With no web view the address is dropped here; updateDetail hands the screen's article URL to
  // the view once it has one.
  connect(state_, &ReferenceReaderState::articleOpened, this, [this](const std::string& url) {
    if (webView_) webView_->open(QUrl(toQString(url)));
  });

  // Signals report changes, while the screen's state can date from before this view and already
  // hold a query, hits and a selected book. These calls bring the new widgets level with it;
  // updateBooks also restores the selection, through syncSelection.
  hitModel_->setHits(screen.hits());
  updateBooks();
  updateCatalogueBadge();
  updateList();
  updateDetail();
  updateStatus();
  updateLoading();
}

// state_ can still be used in this body, since child objects are deleted afterwards by the base
// class destructor. The callback captures this, so one left in place would later run on a
// destroyed view.
LibraryView::~LibraryView() {
  // The screen's state outlives this view: it must not keep a way into the web view.
  state_->screen().webCommand = nullptr;
}

QWidget* LibraryView::makeListPane() {
  auto* pane = new QWidget(this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(paneMargin, paneMargin, paneMargin, paneMargin);
  searchField_ = new QLineEdit(pane);
  searchField_->setObjectName(QStringLiteral("referenceSearchField"));
  searchField_->setPlaceholderText(tr("Search all reference books"));
  searchField_->setClearButtonEnabled(true);
  // Set before the signals are connected, so that restoring the stored query is not reported to
  // the state as a new one.
  searchField_->setText(toQString(state_->screen().query()));
  searchProgress_ = new QProgressBar(pane);
  searchProgress_->setRange(0, 0);  // busy
  searchProgress_->setTextVisible(false);
  searchProgress_->setMaximumWidth(40);
  searchProgress_->setVisible(false);
  searchRow->addWidget(searchField_);
  searchRow->addWidget(searchProgress_);
  column->addLayout(searchRow);
  column->addWidget(divider(pane));
  // textEdited is sent for typing and not for setText, so text that updateList writes into the
  // field does not come back as a user's query.
  connect(searchField_, &QLineEdit::textEdited, this,
          [this](const QString& query) { state_->setQuery(query.toStdString()); });
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& query) {
    // The clear button changes the text without an edit.
    if (query.isEmpty() && !state_->screen().query().empty()) state_->setQuery({});
  });
  // The text is handed over first, so that searchNow works on what stands in the field at that
  // moment.
  connect(searchField_, &QLineEdit::returnPressed, this, [this] {
    state_->setQuery(searchField_->text().toStdString());
    state_->searchNow();
  });

  listStack_ = new QStackedWidget(pane);
  // One delegate draws both lists. Its updatesClicked comes from damaged-book rows, which are
  // found in the book list alone: HitListModel reports its rows as hits.
  auto* delegate = new ReaderRowDelegate(this);
  connect(delegate, &ReaderRowDelegate::updatesClicked, state_,
          &ReferenceReaderState::checkForUpdates);
  hitModel_ = new HitListModel(model_, this);
  hitList_ = new QListView(listStack_);
  hitList_->setObjectName(QStringLiteral("referenceHitList"));
  hitList_->setModel(hitModel_);
  hitList_->setItemDelegate(delegate);
  hitList_->setFrameShape(QFrame::NoFrame);
  hitList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  hitList_->setWordWrap(true);
  // Row heights follow the pane's width: a narrower pane wraps into more lines.
  hitList_->setResizeMode(QListView::Adjust);
  connect(hitList_, &QListView::activated, this,
          [this](const QModelIndex& index) { state_->openHit(hitModel_->hit(index.row())); });
  connect(hitList_, &QListView::clicked, this,
          [this](const QModelIndex& index) { state_->openHit(hitModel_->hit(index.row())); });

  bookModel_ = new BookListModel(this);
  bookList_ = new QListView(listStack_);
  bookList_->setObjectName(QStringLiteral("referenceBookList"));
  bookList_->setModel(bookModel_);
  bookList_->setItemDelegate(delegate);
  bookList_->setFrameShape(QFrame::NoFrame);
  bookList_->setSelectionMode(QAbstractItemView::SingleSelection);
  bookList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  bookList_->setResizeMode(QListView::Adjust);
  // From the keyboard, Return on a damaged book's row stands for its "Updates" button.
  connect(bookList_, &QListView::activated, this, [this](const QModelIndex& index) {
    // Other rows need nothing here: a book is chosen by the selection handler below, and a header
    // has no action.
    if (static_cast<ReaderRowKind>(index.data(RowKindRole).toInt()) == ReaderRowKind::damaged) {
      state_->checkForUpdates();
    }
  });
  // Connected after setModel, which creates the selection model. A later setModel would install
  // another one and leave this connection on the old.
  connect(bookList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // The flag is set while updateBooks or syncSelection is at work. Passing their changes on
    // would overwrite the very choice they are about to restore.
    if (selectingBook_) return;
    const auto rows = bookList_->selectionModel()->selectedRows();
    // An empty selection is sent on as no book. Headers and damaged books cannot be selected, so a
    // selected row has a book to give.
    state_->selectBook(rows.isEmpty() ? std::nullopt : bookModel_->book(rows.first().row()));
  });

  noArticles_ = new EmptyState("magnifyingglass", tr("No articles found"),
                               tr("Try different words, or press Ctrl+K to search manuals, "
                                  "pages and videos too."),
                               std::nullopt, listStack_);
  noBooks_ = new EmptyState("books.vertical", tr("No reference books yet"),
                            tr("Encyclopaedias, medical references and manuals come from Library "
                               "updates and work with no internet."),
                            ViewAction{tr("Check for Updates"),
                                       [this] { model_.checkForLibraryUpdates(true); }},
                            listStack_);
  // The element type is spelled out because the pointers differ in static type and the compiler
  // could not deduce a common one. The order of the pages does not matter to updateList, which
  // picks them by pointer.
  for (QWidget* page : std::initializer_list<QWidget*>{hitList_, noArticles_, noBooks_, bookList_}) {
    listStack_->addWidget(page);
  }
  column->addWidget(listStack_, 1);
  column->addWidget(divider(pane));

  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(paneMargin, paneMargin, paneMargin, paneMargin);
  footer->setSpacing(6);
  // The catalogue badge's place: empty until a library update check has succeeded.
  badgeSlot_ = new QVBoxLayout;
  footer->addLayout(badgeSlot_);
  auto* statusRow = new QHBoxLayout;
  statusLabel_ = new QLabel(pane);
  statusLabel_->setObjectName(QStringLiteral("referenceStatus"));
  statusLabel_->setWordWrap(true);
  statusLabel_->setFont(textFont(TextStyle::caption));
  setTextColor(statusLabel_, secondaryColor(statusLabel_->palette()));
  restartButton_ = new QPushButton(tr("Restart"), pane);
  restartButton_->setObjectName(QStringLiteral("referenceRestartButton"));
  connect(restartButton_, &QPushButton::clicked, this, [this] { state_->restartLibrary(); });
  statusRow->addWidget(statusLabel_, 1);
  statusRow->addWidget(restartButton_);
  footer->addLayout(statusRow);
  column->addLayout(footer);
  return pane;
}

QWidget* LibraryView::makeDetailPane() {
  auto* pane = new QWidget(this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* toolbar = new QToolBar(pane);
  toolbar->setObjectName(QStringLiteral("readerToolBar"));
  toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Has to come before the toolbar is filled. findBar_ and findField_ do not exist yet at this
  // point; the find action's handler reads them when it is triggered, not now.
  makeToolBarActions();
  toolbar->addAction(backAction_);
  toolbar->addAction(forwardAction_);
  auto* titles = new QWidget(toolbar);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(paneMargin, 0, paneMargin, 0);
  titleColumn->setSpacing(0);
  titleLabel_ = new QLabel(titles);
  titleLabel_->setObjectName(QStringLiteral("readerTitle"));
  QFont bold = titleLabel_->font();
  bold.setBold(true);
  titleLabel_->setFont(bold);
  subtitleLabel_ = new QLabel(titles);
  subtitleLabel_->setObjectName(QStringLiteral("readerSubtitle"));
  subtitleLabel_->setFont(textFont(TextStyle::caption));
  setTextColor(subtitleLabel_, secondaryColor(subtitleLabel_->palette()));
  titleColumn->addWidget(titleLabel_);
  titleColumn->addWidget(subtitleLabel_);
  // The titles take the spare width, which pushes the find, text size, print and copy buttons to
  // the right end of the toolbar.
  titles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(titles);
  toolbar->addAction(findAction_);
  textSizeButton_ = new QToolButton(toolbar);
  textSizeButton_->setObjectName(QStringLiteral("readerTextSizeButton"));
  textSizeButton_->setIcon(icon("textformat.size"));
  textSizeButton_->setToolTip(tr("Text Size"));
  // InstantPopup opens the menu as soon as the button is pressed; the button has no action of its
  // own.
  textSizeButton_->setPopupMode(QToolButton::InstantPopup);
  auto* sizes = new QMenu(tr("Text Size"), textSizeButton_);
  sizes->addAction(smallerAction_);
  sizes->addAction(actualSizeAction_);
  sizes->addAction(largerAction_);
  textSizeButton_->setMenu(sizes);
  toolbar->addWidget(textSizeButton_);
  toolbar->addAction(printAction_);
  toolbar->addAction(copyLinkAction_);
  column->addWidget(toolbar);
  column->addWidget(divider(pane));

  findBar_ = new QWidget(pane);
  findBar_->setObjectName(QStringLiteral("findBar"));
  auto* findColumn = new QVBoxLayout(findBar_);
  findColumn->setContentsMargins(0, 0, 0, 0);
  findColumn->setSpacing(0);
  auto* findRow = new QHBoxLayout;
  findRow->setContentsMargins(paneMargin, paneMargin, paneMargin, paneMargin);
  findField_ = new QLineEdit(findBar_);
  findField_->setObjectName(QStringLiteral("findField"));
  findField_->setPlaceholderText(tr("Find in article"));
  // The screen's last search words are put back, though the bar itself starts hidden.
  findField_->setText(toQString(state_->screen().findText()));
  auto* findButton = new QPushButton(tr("Find"), findBar_);
  findButton->setObjectName(QStringLiteral("findButton"));
  auto* closeButton = new QToolButton(findBar_);
  closeButton->setObjectName(QStringLiteral("closeFindButton"));
  closeButton->setIcon(icon("xmark"));
  closeButton->setAutoRaise(true);
  closeButton->setAccessibleName(tr("Close find"));
  closeButton->setToolTip(tr("Close find"));
  findRow->addWidget(findField_, 1);
  findRow->addWidget(findButton);
  findRow->addWidget(closeButton);
  findColumn->addLayout(findRow);
  findColumn->addWidget(divider(findBar_));
  findBar_->setVisible(false);
  column->addWidget(findBar_);
  // Typing hands the words to the screen; the search is asked for by Return or the Find button,
  // both through state_->find().
  connect(findField_, &QLineEdit::textEdited, this,
          [this](const QString& value) { state_->screen().setFindText(value.toStdString()); });
  connect(findField_, &QLineEdit::returnPressed, this, [this] { state_->find(); });
  connect(findButton, &QPushButton::clicked, this, [this] { state_->find(); });
  connect(closeButton, &QToolButton::clicked, this, [this] {
    findBar_->setVisible(false);
    // A closed find leaves no marked match behind in the article.
    if (webView_) webView_->page()->findText(QString());
  });

  detailStack_ = new QStackedWidget(pane);
  // The busy bar made below is the lasting content of this page. ensureWebView adds the web view
  // under it in the same layout, and dropWebView takes it away again.
  articlePage_ = new QWidget(detailStack_);
  auto* articleLayout = new QVBoxLayout(articlePage_);
  articleLayout->setContentsMargins(0, 0, 0, 0);
  articleLayout->setSpacing(0);
  // A first article can take seconds to come: a thin running bar says it is on its way.
  articleProgress_ = new QProgressBar(articlePage_);
  articleProgress_->setObjectName(QStringLiteral("articleLoading"));
  articleProgress_->setRange(0, 0);
  articleProgress_->setTextVisible(false);
  articleProgress_->setFixedHeight(4);
  articleProgress_->setAccessibleName(tr("Loading the article"));
  articleProgress_->setVisible(false);
  articleLayout->addWidget(articleProgress_);
  startingPage_ = new QWidget(detailStack_);
  auto* startingColumn = new QVBoxLayout(startingPage_);
  auto* startingProgress = new QProgressBar(startingPage_);
  startingProgress->setRange(0, 0);
  startingProgress->setTextVisible(false);
  startingProgress->setMaximumWidth(160);
  auto* startingLabel = new QLabel(tr("Starting the reference library…"), startingPage_);
  setTextColor(startingLabel, secondaryColor(startingLabel->palette()));
  // Equal stretches above and below keep the bar and its label in the middle of the pane.
  startingColumn->addStretch();
  startingColumn->addWidget(startingProgress, 0, Qt::AlignHCenter);
  startingColumn->addWidget(startingLabel, 0, Qt::AlignHCenter);
  startingColumn->addStretch();
  detailEmpty_ = new EmptyState(detailStack_);
  detailEmpty_->setObjectName(QStringLiteral("readerEmptyState"));
  detailStack_->addWidget(articlePage_);
  detailStack_->addWidget(startingPage_);
  detailStack_->addWidget(detailEmpty_);
  column->addWidget(detailStack_, 1);
  return pane;
}

void LibraryView::makeToolBarActions() {
  backAction_ = makeAction(this, "actionBack", "chevron.left", tr("Back"), tr("Back"));
  forwardAction_ = makeAction(this, "actionForward", "chevron.right", tr("Forward"), tr("Forward"));
  findAction_ = makeAction(this, "actionFindInArticle", "doc.text.magnifyingglass",
                           tr("Find in Article"), tr("Find in article"));
  smallerAction_ = makeAction(this, "actionSmaller", "", tr("Smaller"), {});
  actualSizeAction_ = makeAction(this, "actionActualSize", "", tr("Actual Size"), {});
  largerAction_ = makeAction(this, "actionLarger", "", tr("Larger"), {});
  printAction_ = makeAction(this, "actionPrint", "printer", tr("Print"), tr("Print or save as PDF"));
  printAction_->setShortcut(QKeySequence::Print);
  // Together with addAction on the view itself, this context makes the print shortcut work while
  // the focus is on the view or a widget inside it, and not elsewhere in the window. The shortcut
  // does nothing while updateStatus has the action disabled.
  printAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(printAction_);
  copyLinkAction_ = makeAction(this, "actionCopyLink", "link", tr("Copy Link"), {});

  connect(backAction_, &QAction::triggered, this, [this] { state_->goBack(); });
  connect(forwardAction_, &QAction::triggered, this, [this] { state_->goForward(); });
  connect(findAction_, &QAction::triggered, this, [this] {
    findBar_->setVisible(!findBar_->isVisible());
    // The focus comes after the bar is shown, and is left alone when the bar has just been hidden.
    if (findBar_->isVisible()) findField_->setFocus();
  });
  connect(smallerAction_, &QAction::triggered, this, [this] { state_->zoomSmaller(); });
  connect(actualSizeAction_, &QAction::triggered, this, [this] { state_->zoomToActualSize(); });
  connect(largerAction_, &QAction::triggered, this, [this] { state_->zoomLarger(); });
  connect(printAction_, &QAction::triggered, this, [this] { state_->print(); });
  connect(copyLinkAction_, &QAction::triggered, this, &LibraryView::copyLink);
}

void LibraryView::focusSearch() {
  searchField_->setFocus(Qt::ShortcutFocusReason);
  // With the old query selected, the first character typed replaces it.
  searchField_->selectAll();
}

void LibraryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt also sends a show event when a minimised window is restored, so shown() can be called
  // several times in the life of one view.
  state_->shown();
}

void LibraryView::updateList() {
  const LibraryScreen& screen = state_->screen();
  // Compared first, because setText moves the cursor to the end and clears the undo history even
  // when the text is the same, which would disturb someone typing in the middle of a word.
  if (searchField_->text().toStdString() != screen.query()) {
    searchField_->setText(toQString(screen.query()));
  }
  searchProgress_->setVisible(screen.searching());
  switch (state_->listContent()) {
    case ReferenceReaderState::ListContent::hits:
      listStack_->setCurrentWidget(hitList_);
      break;
    case ReferenceReaderState::ListContent::noArticlesFound:
      listStack_->setCurrentWidget(noArticles_);
      break;
    case ReferenceReaderState::ListContent::noBooks:
      listStack_->setCurrentWidget(noBooks_);
      break;
    case ReferenceReaderState::ListContent::books:
      listStack_->setCurrentWidget(bookList_);
      break;
  }
}

void LibraryView::updateBooks() {
  // The model's reset drops the view's selection, and the guard keeps that from being taken for
  // the user clearing the choice. It must be off again before syncSelection, which returns at once
  // while it is set.
  selectingBook_ = true;
  bookModel_->setBooks(state_->bookSections(), model_.damagedBooks());
  selectingBook_ = false;
  syncSelection();
}

void LibraryView::syncSelection() {
  if (selectingBook_) return;
  selectingBook_ = true;
  const auto& selected = state_->screen().selectedBook();
  // A selected book that is not among the rows gives -1, and the list then shows no selection. The
  // screen's own choice stays as it was, because the guard keeps the clearing from reaching
  // selectBook.
  const int row = selected ? bookModel_->rowOf(selected->name) : -1;
  if (row >= 0) {
    bookList_->selectionModel()->select(bookModel_->index(row),
                                        QItemSelectionModel::ClearAndSelect);
  } else {
    bookList_->selectionModel()->clearSelection();
  }
  selectingBook_ = false;
}

// Chooses what the right pane shows. An article or a failed load needs the web view; the other
// states drop it before their panel appears. The content is read once at the start, so it can be
// out of date after ensureWebView has replaced the view, and the failure is looked up again for
// that reason.
void LibraryView::updateDetail() {
  using Content = ReferenceReaderState::DetailContent;
  const Content content = state_->detailContent();
  if (content == Content::article || content == Content::loadFailed) {
    // A failed load keeps its web view: opening the article again, back and forward load in it.
    ensureWebView();
    webView_->setZoom(state_->screen().zoom());
    // The URL is dereferenced without a test: the article and loadFailed states have to come with
    // an article URL.
    webView_->setAddress(QUrl(toQString(*state_->screen().articleURL())));
    // A web view made afresh for a new port has forgotten the old one's failure: it loads again.
    if (content == Content::article || !state_->loadFailure()) {
      detailStack_->setCurrentWidget(articlePage_);
      return;
    }
    const UserFacingError& failure = *state_->loadFailure();
    QString message = toQString(failure.message());
    // A message "A." with the recovery "B." reads "A. B."; without a recovery the message stands
    // alone.
    if (failure.recovery()) message += QLatin1Char(' ') + toQString(*failure.recovery());
    detailEmpty_->setContent("exclamationmark.triangle", toQString(failure.title()), message);
    detailStack_->setCurrentWidget(detailEmpty_);
    return;
  }
  dropWebView();
  switch (content) {
    // Both have already returned above. They are named here in place of a default, so that a
    // compiler can warn when a value of the enum is left out.
    case Content::article:
    case Content::loadFailed:
      break;
    // This state has a page of its own, so it returns before the last line, which shows
    // detailEmpty_.
    case Content::starting:
      detailStack_->setCurrentWidget(startingPage_);
      return;
    case Content::rosettaMissing:
      showEmulatorMissing();
      break;
    case Content::chooseBook:
      detailEmpty_->setContent("text.book.closed", tr("Choose a book or search"),
                               tr("Articles open here and work with no internet. Click a source "
                                  "in Chat to jump straight to the cited article."));
      break;
    case Content::notRunning:
      detailEmpty_->setContent("text.book.closed", tr("Reference library not running"),
                               toQString(state_->kiwixState().description()));
      break;
  }
  detailStack_->setCurrentWidget(detailEmpty_);
}

// Fills detailEmpty_ for one of three cases, tested in this order: the app cannot install the
// emulator, an installation is running, or it can be offered. updateDetail then shows the panel. A
// rosettaChanged signal leads back here, which turns the offer into the progress text.
void LibraryView::showEmulatorMissing() {
  const QString title = tr("Reference books need a processor emulator");
  const QString why = tr("kiwix-serve is built for another processor, and the emulator that runs "
                         "it (qemu-user-binfmt) can only be installed from the internet.");
  if (!AppModel::canInstallRosetta()) {
    // No way to ask for the administrator from here: the user runs the command.
    const QString command = toQString(RosettaStatus::installCommandLine());
    // The lambda keeps its own copy of the command, as the button can be pressed long after this
    // method has returned.
    detailEmpty_->setContent(
        "exclamationmark.triangle", title,
        why + QLatin1Char(' ') +
            tr("Run this in a terminal now so your books work in an outage: %1").arg(command),
        ViewAction{tr("Copy Command"),
                   [command] { QGuiApplication::clipboard()->setText(command); }});
    return;
  }
  // The explanation stays until the installer has a status text to put in its place. The button's
  // handler is empty, so pressing it does not start a second installation.
  if (model_.installingRosetta()) {
    const auto& status = model_.rosettaInstallStatus();
    detailEmpty_->setContent("exclamationmark.triangle", title,
                             status.empty() ? why : toQString(status),
                             ViewAction{tr("Installing…"), {}});
    return;
  }
  detailEmpty_->setContent(
      "exclamationmark.triangle", title,
      why + QLatin1Char(' ') + tr("Install it now so your books work in an outage."),
      ViewAction{tr("Install Emulator…"), [this] { model_.installRosetta(); }});
}

void LibraryView::updateStatus() {
  statusLabel_->setText(toQString(state_->statusText()));
  restartButton_->setVisible(state_->canRestart());
  titleLabel_->setText(toQString(state_->navigationTitle()));
  const QString subtitle = toQString(state_->navigationSubtitle());
  subtitleLabel_->setText(subtitle);
  // An empty subtitle is hidden, so that it leaves no blank line under the title.
  subtitleLabel_->setVisible(!subtitle.isEmpty());
  setWindowTitle(titleLabel_->text());
  const bool article = state_->articleActionsEnabled();
  for (QAction* action : {findAction_, smallerAction_, actualSizeAction_, largerAction_,
                          printAction_, copyLinkAction_}) {
    action->setEnabled(article);
  }
  textSizeButton_->setEnabled(article);
  // Back and forward stand outside the group above: they follow the screen's canGoBack and
  // canGoForward instead of articleActionsEnabled.
  backAction_->setEnabled(state_->screen().canGoBack());
  forwardAction_->setEnabled(state_->screen().canGoForward());
}

void LibraryView::updateLoading() { articleProgress_->setVisible(state_->articleLoading()); }

// Leaves webView_ set and bound to the server's current address. With an unchanged base it returns
// at once and the loaded page survives; a base that moves from port 8080 to 8081 gives another
// mode, so the old view is dropped and a new one made.
void LibraryView::ensureWebView() {
  const auto mode = WebViewMode::localServer(QUrl(toQString(state_->serverBase())));
  if (webView_ && webView_->mode() == mode) return;
  // kiwix-serve moved to another port: a view that admits only the old one could not show it.
  dropWebView();
  auto* view = new WebView(mode, articlePage_);
  view->setObjectName(QStringLiteral("articleWebView"));
  view->setLoadTimeout(loadTimeout_);
  articlePage_->layout()->addWidget(view);
  webView_ = view;
  connect(view, &WebView::loadingStateChanged, state_,
          &ReferenceReaderState::articleLoadingChanged);
  connect(view, &WebView::loadTimedOut, state_, [this] { state_->articleLoadTimedOut(); });
  connect(view, &WebView::titleReported, this,
          [this](const QString& title) { state_->pageTitleReported(title.toStdString()); });
  connect(view, &WebView::navigationReported, this,
          [this](const QUrl& url, bool canGoBack, bool canGoForward) {
            // FullyEncoded keeps the percent escapes: a space in the path reaches the state as
            // %20.
            state_->navigationFinished(url.toString(QUrl::FullyEncoded).toStdString(), canGoBack,
                                       canGoForward);
          });
  // Installed anew with each web view and removed by dropWebView and the destructor. The lambda
  // looks webView_ up when it is called instead of capturing the view, so it acts on the current
  // one and returns when there is none.
  state_->screen().webCommand = [this](const LibraryScreen::ReaderCommand& command) {
    if (!webView_) return;
    using Kind = LibraryScreen::ReaderCommand::Kind;
    switch (command.kind) {
      case Kind::find:
        webView_->find(toQString(command.text));
        break;
      case Kind::zoom:
        webView_->setZoom(command.factor);
        break;
      case Kind::back:
        // Through the history itself: the view's own back() did not move this page here.
        webView_->page()->history()->back();
        break;
      case Kind::forward:
        webView_->page()->history()->forward();
        break;
      case Kind::print:
        webView_->print();
        break;
    }
  };
}

// Does nothing without a view, so callers need not test for one. The command callback is removed
// before the state hears webViewClosed, so a command sent in reply does not reach the closing
// page.
void LibraryView::dropWebView() {
  if (!webView_) return;
  state_->screen().webCommand = nullptr;
  state_->webViewClosed();
  // webView_ is cleared at once, so the rest of the class sees no view, but the deletion waits for
  // the event loop. Should this method be running inside a signal of that very view, it returns to
  // an object that still exists.
  WebView* view = webView_;
  webView_ = nullptr;
  view->hide();
  view->deleteLater();
}

void LibraryView::copyLink() {
  const auto link = state_->linkToCopy();
  // Returns before clear(), so without a link the clipboard keeps what the user had in it.
  if (!link) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(toQString(*link));
}

void LibraryView::updateCatalogueBadge() {
  // Emptied first, so that the badge of a new check replaces the old one instead of joining it.
  clearLayout(badgeSlot_);
  if (const auto& check = model_.updateCheck()) {
    badgeSlot_->addWidget(new CatalogueBadge(check->trust, check->manifest.version, this));
  }
}

}  // namespace lh
