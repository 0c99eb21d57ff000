#include "app/documents/DocumentViewers.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfPageNavigator>
#include <QPdfSearchModel>
#include <QPdfView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/documents/FlowLayout.h"
#include "app/shell/Icons.h"
#include "app/shell/PrintModule.h"
#include "app/shell/SmallViews.h"
#include "core/documents/DocumentService.h"

namespace lh {

namespace {

// Pages searched between two turns of the event loop: a few milliseconds of work.
constexpr int kPagesPerSearchStep = 4;
// A result lower than this share of the view is scrolled up to a third of its height.
constexpr double kResultLowestPlace = 0.75;

QToolButton* toolButton(QWidget* parent, const QString& name, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// The mark over the match shown: a pane over the view's viewport, as large as it, that lets
// every input through and draws the match's rectangles where the view draws its pages now.
class PDFViewer::MatchMark : public QWidget {
 public:
  explicit MatchMark(QPdfView* view) : QWidget(view->viewport()), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("pdfMatchMark"));
    resize(view->viewport()->size());
    for (QScrollBar* bar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
      connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
  }

  // In the document area's pixels (PDFViewerState::placeOnPage).
  void setRectangles(QList<QRectF> rectangles) {
    if (rectangles == rectangles_) return;
    rectangles_ = std::move(rectangles);
    update();
  }

  QList<QRectF> shown() const {
    QList<QRectF> placed;
    const QPointF offset(view_->horizontalScrollBar()->value(),
                         view_->verticalScrollBar()->value());
    for (const QRectF& rectangle : rectangles_) placed.append(rectangle.translated(-offset));
    return placed;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (rectangles_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    QColor edge = fill.darker(130);
    fill.setAlpha(90);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // A little room around the glyphs, as readers mark a match.
    for (const QRectF& rectangle : shown()) painter.drawRect(rectangle.adjusted(-1, -1, 1, 1));
  }

 private:
  QPdfView* view_;
  QList<QRectF> rectangles_;
};

PDFViewer::PDFViewer(QWidget* parent)
    : QWidget(parent),
      state_(new PDFViewerState(this)),
      view_(new QPdfView(this)),
      document_(new QPdfDocument(this)),
      search_(new QPdfSearchModel(this)),
      searchTimer_(new QTimer(this)),
      matchMark_(new MatchMark(view_)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeToolbar());
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  layout->addWidget(view_, 1);
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  view_->setDocument(document_);
  view_->setAccessibleName(tr("Document"));
  view_->setObjectName(QStringLiteral("pdfView"));
  view_->viewport()->installEventFilter(this);
  search_->setDocument(document_);
  searchTimer_->setInterval(0);
  connect(searchTimer_, &QTimer::timeout, this, &PDFViewer::searchSomePages);

  connect(document_, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
    if (status != QPdfDocument::Status::Ready) return;
    state_->reset(document_->pageCount());
    // A large file may finish loading after show() asked for its page: the jump waits for it.
    if (pendingJump_) QTimer::singleShot(0, this, &PDFViewer::runPendingJump);
  });
  // The reader scrolling (wheel, keys, the scroll bar) leaves the page last jumped to.
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (jumping_) return;
    anchor_.reset();
    state_->setPage(currentPage());
  });
  connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
          [this] { state_->setPage(currentPage()); });
  connect(state_, &PDFViewerState::changed, this, &PDFViewer::refreshToolbar);
  connect(state_, &PDFViewerState::changed, this, &PDFViewer::markResult);
  connect(view_, &QPdfView::zoomFactorChanged, this, &PDFViewer::markResult);
  connect(view_, &QPdfView::zoomModeChanged, this, &PDFViewer::markResult);
  connect(state_, &PDFViewerState::resultChosen, this, &PDFViewer::showResult);
  refreshToolbar();
}

PDFViewer::~PDFViewer() {
  pageField_->disconnect(this);
  findField_->disconnect(this);
}

QWidget* PDFViewer::makeToolbar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pdfToolbar"));
  // Three groups that wrap onto a second row in a narrow pane instead of squeezing each other.
  auto* frame = new QVBoxLayout(bar);
  frame->setContentsMargins(8, 4, 8, 4);
  auto* groups = new QWidget(bar);
  frame->addWidget(groups);
  auto* flow = new FlowLayout(8, groups);
  const auto group = [groups, flow] {
    auto* box = new QWidget(groups);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    flow->addWidget(box);
    return row;
  };
  QHBoxLayout* row = group();

  previousPage_ = toolButton(bar, QStringLiteral("previousPage"), tr("Previous Page"));
  previousPage_->setIcon(icon("chevron.left"));
  nextPage_ = toolButton(bar, QStringLiteral("nextPage"), tr("Next Page"));
  nextPage_->setIcon(icon("chevron.right"));
  auto* pageWord = new QLabel(tr("Page"), bar);
  pageField_ = new QLineEdit(bar);
  pageField_->setObjectName(QStringLiteral("pageField"));
  pageField_->setAccessibleName(tr("Page"));
  pageField_->setAlignment(Qt::AlignRight);
  pageField_->setMaxLength(6);
  pageField_->setFixedWidth(pageField_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
                            16);
  pageCountLabel_ = new QLabel(bar);
  pageCountLabel_->setObjectName(QStringLiteral("pageCount"));
  row->addWidget(previousPage_);
  row->addWidget(nextPage_);
  row->addWidget(pageWord);
  row->addWidget(pageField_);
  row->addWidget(pageCountLabel_);

  zoomOut_ = toolButton(bar, QStringLiteral("zoomOut"), tr("Zoom Out"));
  zoomOut_->setText(QStringLiteral("\u2212"));
  zoomIn_ = toolButton(bar, QStringLiteral("zoomIn"), tr("Zoom In"));
  zoomIn_->setText(QStringLiteral("+"));
  fitWidth_ = toolButton(bar, QStringLiteral("fitWidth"), tr("Fit Width"));
  fitWidth_->setText(tr("Fit Width"));
  fitWidth_->setCheckable(true);
  QHBoxLayout* zoomRow = group();
  zoomRow->addWidget(zoomOut_);
  zoomRow->addWidget(zoomIn_);
  zoomRow->addWidget(fitWidth_);

  findField_ = new QLineEdit(bar);
  findField_->setObjectName(QStringLiteral("pdfFindField"));
  findField_->setPlaceholderText(tr("Find in document"));
  findField_->setAccessibleName(tr("Find in document"));
  findField_->setClearButtonEnabled(true);
  findField_->setFixedWidth(180);
  previousResult_ = toolButton(bar, QStringLiteral("previousResult"), tr("Previous Match"));
  previousResult_->setArrowType(Qt::UpArrow);
  nextResult_ = toolButton(bar, QStringLiteral("nextResult"), tr("Next Match"));
  nextResult_->setArrowType(Qt::DownArrow);
  resultLabel_ = new QLabel(bar);
  resultLabel_->setObjectName(QStringLiteral("resultCount"));
  setTextColor(resultLabel_, secondaryColor(resultLabel_->palette()));
  // Wide enough for every count it shows, so the group keeps its size as matches come in.
  int countWidth = 0;
  for (const QString& sample :
       {tr("%1 of %2").arg(888).arg(888), tr("No matches"), tr("Searching\u2026")}) {
    countWidth = std::max(countWidth, resultLabel_->fontMetrics().horizontalAdvance(sample));
  }
  resultLabel_->setMinimumWidth(countWidth);
  QHBoxLayout* findRow = group();
  findRow->addWidget(findField_);
  findRow->addWidget(previousResult_);
  findRow->addWidget(nextResult_);
  findRow->addWidget(resultLabel_);

  connect(previousPage_, &QToolButton::clicked, this, [this] {
    if (const auto page = state_->previousPage()) goToPage(*page);
  });
  connect(nextPage_, &QToolButton::clicked, this, [this] {
    if (const auto page = state_->nextPage()) goToPage(*page);
  });
  connect(pageField_, &QLineEdit::editingFinished, this, &PDFViewer::takePageField);
  connect(zoomIn_, &QToolButton::clicked, this, [this] {
    if (const auto factor = state_->zoomInFrom(shownZoom())) {
      state_->setZoom(*factor);
      applyZoom();
    }
  });
  connect(zoomOut_, &QToolButton::clicked, this, [this] {
    if (const auto factor = state_->zoomOutFrom(shownZoom())) {
      state_->setZoom(*factor);
      applyZoom();
    }
  });
  connect(fitWidth_, &QToolButton::clicked, this, [this] {
    state_->fitWidth();
    applyZoom();
  });
  // Return finds the term, then goes on to the next match; Shift+Return (seen by the event
  // filter) goes back.
  findField_->installEventFilter(this);
  connect(findField_, &QLineEdit::returnPressed, this, [this] {
    if (findField_->text().trimmed() != state_->searchTerm()) {
      startSearch();
    } else {
      state_->nextResult();
    }
  });
  connect(findField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Clearing the field ends the find at once; a new term waits for Return.
    if (text.trimmed().isEmpty() && !state_->searchTerm().isEmpty()) startSearch();
  });
  connect(previousResult_, &QToolButton::clicked, this, [this] { state_->previousResult(); });
  connect(nextResult_, &QToolButton::clicked, this, [this] {
    if (findField_->text().trimmed() != state_->searchTerm()) {
      startSearch();
    } else {
      state_->nextResult();
    }
  });
  return bar;
}

void PDFViewer::refreshToolbar() {
  const bool ready = state_->pageCount() > 0;
  if (!pageField_->hasFocus()) pageField_->setText(state_->pageFieldText());
  pageField_->setEnabled(ready);
  pageCountLabel_->setText(ready ? state_->pageCountText() : QString());
  previousPage_->setEnabled(state_->previousPage().has_value());
  nextPage_->setEnabled(state_->nextPage().has_value());
  const double shown = ready ? shownZoom() : 1.0;
  zoomIn_->setEnabled(ready && state_->zoomInFrom(shown).has_value());
  zoomOut_->setEnabled(ready && state_->zoomOutFrom(shown).has_value());
  fitWidth_->setEnabled(ready);
  fitWidth_->setChecked(state_->fitsWidth());
  findField_->setEnabled(ready);
  previousResult_->setEnabled(state_->resultCount() > 0);
  nextResult_->setEnabled(ready);
  resultLabel_->setText(state_->resultText());
}

void PDFViewer::takePageField() {
  if (const auto page = state_->parsePage(pageField_->text())) goToPage(*page);
  // Whatever was typed, the field shows the page now shown.
  pageField_->setText(state_->pageFieldText());
}

double PDFViewer::shownZoom() const {
  if (view_->zoomMode() != QPdfView::ZoomMode::FitToWidth) return view_->zoomFactor();
  const int index = std::clamp(currentPage(), 1, std::max(document_->pageCount(), 1)) - 1;
  const qreal pointWidth = document_->pagePointSize(index).width();
  if (pointWidth <= 0) return 1.0;
  // The view draws a page at its printed size (zoom 1) at the screen's logical resolution.
  const qreal pixelsPerPoint = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
  const QMargins margins = view_->documentMargins();
  const int width = view_->viewport()->width() - margins.left() - margins.right();
  return width / (pointWidth * pixelsPerPoint);
}

void PDFViewer::applyZoom() {
  const int page = currentPage();
  if (const auto factor = state_->zoom()) {
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(*factor);
  } else {
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  }
  // The view keeps its scroll offset over pages of a new size: the reader stays on their page.
  if (page >= 1) goToPage(page);
  refreshToolbar();
}

void PDFViewer::goToPage(int page) {
  if (document_->status() != QPdfDocument::Status::Ready || page < 1 ||
      page > document_->pageCount()) {
    return;
  }
  QPdfPageNavigator* navigator = view_->pageNavigator();
  const qreal zoom = navigator->currentZoom();
  jumping_ = true;
  // The view scrolls to a page's top only when the navigator's page changes, and the navigator
  // ignores a jump to the page it holds already: the page across the upper part of the view,
  // whose top may be far above. Passing first through "no page", unseen by the view (its
  // scroll bar quiet), makes every jump a change of page.
  {
    const QSignalBlocker quiet(view_->verticalScrollBar());
    navigator->update(-1, {}, zoom);
  }
  navigator->jump(page - 1, {}, zoom);
  jumping_ = false;
  anchor_ = page;
  state_->setPage(page);
}

void PDFViewer::jump(int page, std::uint64_t request) {
  // The view places pages only once it has a size: a jump before that would be undone by its
  // first layout, so it waits for the document and for the view to be laid out.
  if (document_->status() != QPdfDocument::Status::Ready || !view_->isVisible() ||
      view_->viewport()->width() <= 0) {
    pendingJump_ = std::pair(page, request);
    return;
  }
  if (page < 1 || page > document_->pageCount()) return;
  goToPage(page);
  lastRequest_ = request;
}

void PDFViewer::runPendingJump() {
  if (!pendingJump_) return;
  const auto [page, request] = *pendingJump_;
  pendingJump_.reset();
  jump(page, request);
}

bool PDFViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == findField_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && key->modifiers().testFlag(Qt::ShiftModifier) &&
        findField_->text().trimmed() == state_->searchTerm()) {
      state_->previousResult();
      return true;
    }
  }
  if (watched == view_->viewport() && event->type() == QEvent::Resize) {
    matchMark_->resize(view_->viewport()->size());
    markResult();
    if (pendingJump_) {
      QTimer::singleShot(0, this, &PDFViewer::runPendingJump);
    } else if (anchor_) {
      // Fitting the width again rescales the pages under an unchanged scroll offset: once the
      // view has laid them out anew, the page jumped to is put back at the top.
      QTimer::singleShot(0, this, [this, page = *anchor_, file = lastURL_] {
        if (lastURL_ == file) goToPage(page);
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PDFViewer::startSearch() {
  searchTimer_->stop();
  const QString term = findField_->text().trimmed();
  search_->setSearchString(term);
  nextPageToSearch_ = 0;
  state_->setSearchTerm(term, currentPage());
  if (state_->searching()) searchTimer_->start();
}

void PDFViewer::searchSomePages() {
  const int last = std::min(nextPageToSearch_ + kPagesPerSearchStep, document_->pageCount());
  for (; nextPageToSearch_ < last; ++nextPageToSearch_) {
    const auto found = search_->resultsOnPage(nextPageToSearch_).size();
    state_->addResults(nextPageToSearch_ + 1, static_cast<int>(found));
  }
  if (nextPageToSearch_ >= document_->pageCount()) {
    searchTimer_->stop();
    state_->setSearchFinished();
  }
}

void PDFViewer::showResult(int index) {
  const QPdfLink result = search_->resultAtIndex(index);
  if (!result.isValid()) return;
  goToPage(result.page() + 1);
  markResult();
  const QList<QRectF> rectangles = result.rectangles();
  if (rectangles.isEmpty()) return;
  // The match lies below the page's top by its distance in points at the shown scale.
  const qreal pixelsPerPoint =
      shownZoom() * QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
  const int below = static_cast<int>(rectangles.first().bottom() * pixelsPerPoint);
  const int height = view_->viewport()->height();
  if (below > height * kResultLowestPlace) {
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->value() + below - height / 3);
  }
}

void PDFViewer::markResult() {
  const auto index = state_->resultIndex();
  const QPdfLink result =
      index && !state_->searchTerm().isEmpty() ? search_->resultAtIndex(*index) : QPdfLink();
  if (!result.isValid() || document_->status() != QPdfDocument::Status::Ready) {
    markedFor_.reset();
    matchMark_->setRectangles({});
    return;
  }
  // The layout is read from every page: only again when what it depends on changed, not at
  // each step of a scroll.
  const QString file = lastURL_ ? QString::fromStdString(lastURL_->string()) : QString();
  MarkKey key{file,
              state_->searchTerm(),
              *index,
              view_->zoomMode() == QPdfView::ZoomMode::FitToWidth,
              view_->zoomFactor(),
              view_->viewport()->width()};
  if (markedFor_ == key) return;
  markedFor_ = std::move(key);
  PDFViewerState::PageLayout layout;
  for (int page = 0; page < document_->pageCount(); ++page) {
    layout.pagePoints.push_back(document_->pagePointSize(page));
  }
  layout.pixelsPerPoint = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
  if (view_->zoomMode() != QPdfView::ZoomMode::FitToWidth) layout.zoom = view_->zoomFactor();
  layout.viewportWidth = view_->viewport()->width();
  layout.margins = view_->documentMargins();
  layout.pageSpacing = view_->pageSpacing();
  matchMark_->setRectangles(
      PDFViewerState::placeOnPage(layout, result.page(), result.rectangles()));
}

QList<QRectF> PDFViewer::markedMatch() const { return matchMark_->shown(); }

void PDFViewer::show(const std::filesystem::path& file, std::optional<int> page,
                     std::uint64_t request) {
  if (lastURL_ != file) {
    pendingJump_.reset();
    lastRequest_.reset();
    anchor_.reset();
    searchTimer_->stop();
    search_->setSearchString(QString());
    findField_->clear();
    lastURL_ = file;
    if (document_->load(QString::fromStdString(file.string())) != QPdfDocument::Error::None) {
      state_->reset(0);
    }
  }
  if (!page || lastRequest_ == request) return;
  jump(*page, request);
}

int PDFViewer::pageCount() const { return document_->pageCount(); }

bool PDFViewer::isLoaded() const { return document_->status() == QPdfDocument::Status::Ready; }

int PDFViewer::currentPage() const {
  if (anchor_) return *anchor_;
  return view_->pageNavigator()->currentPage() + 1;
}

TextDocumentViewer::TextDocumentViewer(QWidget* parent)
    : QWidget(parent),
      pages_(new QListWidget(this)),
      title_(new QLabel(this)),
      body_(new QLabel(this)),
      print_(new QPushButton(icon("printer"), tr("Print / Save PDF"), this)),
      scroll_(new QScrollArea(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  layout->addWidget(splitter);
  pages_->setObjectName(QStringLiteral("pageList"));
  pages_->setMinimumWidth(140);
  pages_->setMaximumWidth(220);
  // A long chapter title is cut at the list's edge; its tooltip holds the whole of it.
  pages_->setTextElideMode(Qt::ElideRight);
  pages_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  splitter->addWidget(pages_);

  auto* reading = new QWidget;
  auto* column = new QVBoxLayout(reading);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  auto* heading = new QHBoxLayout;
  QFont titleFont = textFont(TextStyle::title3);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setWordWrap(true);
  heading->addWidget(title_, 1);
  print_->setShortcut(QKeySequence::Print);
  print_->setObjectName(QStringLiteral("printButton"));
  heading->addWidget(print_, 0, Qt::AlignTop);
  column->addLayout(heading);
  body_->setObjectName(QStringLiteral("pageText"));
  body_->setWordWrap(true);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body_->setFont(textFont(TextStyle::body));
  body_->setMaximumWidth(720);
  body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(body_);
  column->addStretch(1);
  scroll_->setWidget(reading);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  splitter->addWidget(scroll_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({160, 600});

  connect(pages_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) setCurrent(row + 1);
  });
  connect(print_, &QPushButton::clicked, this, &TextDocumentViewer::printPage);
}

void TextDocumentViewer::show(const LibraryDocument& document,
                              std::shared_ptr<const DocumentService> service,
                              std::optional<int> unit, std::uint64_t request) {
  service_ = std::move(service);
  const bool sameDocument = document_ && document_->id == document.id;
  if (sameDocument && lastRequest_ == request) return;
  lastRequest_ = request;
  if (sameDocument && !unit) return;
  document_ = document;
  title_->setText(toQString(document.title));
  if (!sameDocument) {
    const QSignalBlocker blocker(pages_);
    pages_->clear();
    const QString word = toQString(document.unitName());
    const QString capitalised = word.left(1).toUpper() + word.mid(1);
    for (std::int64_t page = 1; page <= document.pageCount; ++page) {
      pages_->addItem(capitalised + QStringLiteral(" ") + QString::number(page));
    }
    pages_->setVisible(document.pageCount >= 2);
    loadChapterTitles();
  }
  current_ = 0;
  setCurrent(unit.value_or(1));
}

// The rows name the chapters once the book is read; the numbers stay, since citations and search
// hits name chapters by number.
void TextDocumentViewer::loadChapterTitles() {
  if (!document_ || !service_ || document_->kind != LibraryDocument::Kind::epub ||
      document_->pageCount < 2) {
    titles_ = {};
    return;
  }
  titles_ = runInBackground(
      this,
      [service = service_, document = *document_](std::stop_token stop) {
        return service->chapterTitles(document, stop);
      },
      [this, id = document_->id](Outcome<std::vector<std::string>>& outcome) {
        if (!outcome.ok() || !document_ || document_->id != id) return;
        const auto& titles = outcome.value();
        if (static_cast<int>(titles.size()) != pages_->count()) return;
        for (int row = 0; row < pages_->count(); ++row) {
          QListWidgetItem* item = pages_->item(row);
          const QString title = toQString(titles[static_cast<std::size_t>(row)]);
          item->setToolTip(title);
          if (title != item->text())
            item->setText(QStringLiteral("%1. %2").arg(row + 1).arg(title));
        }
      });
}

QStringList TextDocumentViewer::pageListRows() const {
  QStringList rows;
  for (int row = 0; row < pages_->count(); ++row) rows << pages_->item(row)->text();
  return rows;
}

void TextDocumentViewer::setCurrent(int page) {
  if (page == current_) return;
  current_ = page;
  {
    const QSignalBlocker blocker(pages_);
    pages_->setCurrentRow(page - 1);
  }
  loadPage();
}

void TextDocumentViewer::loadPage() {
  if (!document_ || !service_) return;
  load_ = runInBackground(
      this,
      [service = service_, id = document_->id, page = current_](std::stop_token) {
        return service->pageText(id, page);
      },
      [this](Outcome<std::string>& outcome) {
        text_ = toQString(outcome.value());
        body_->setText(text_.isEmpty()
                           ? tr("(no text in this %1)").arg(toQString(document_->unitName()))
                           : text_);
        scroll_->verticalScrollBar()->setValue(0);
        emit pageLoaded();
      });
}

QString TextDocumentViewer::text() const { return body_->text(); }
bool TextDocumentViewer::showsPageList() const { return !pages_->isHidden(); }

void TextDocumentViewer::printPage() {
  if (!document_) return;
  // The app's one way of printing text: its font, margins and the print settings of the last
  // job.
  printWithDialog(toQString(document_->title) + QStringLiteral("\n\n") + text_,
                  toQString(document_->title), this);
}

}  // namespace lh
