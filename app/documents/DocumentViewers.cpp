#include "app/documents/DocumentViewers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/documents/DocumentService.h"

namespace lh {

PDFViewer::PDFViewer(QWidget* parent)
    : QWidget(parent), view_(new QPdfView(this)), document_(new QPdfDocument(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  view_->setDocument(document_);
  view_->setAccessibleName(tr("Document"));
  view_->setObjectName(QStringLiteral("pdfView"));
  view_->viewport()->installEventFilter(this);
  // A large file may finish loading after show() asked for its page: the jump waits for it.
  connect(document_, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
    if (status == QPdfDocument::Status::Ready && pendingJump_) {
      QTimer::singleShot(0, this, [this] {
        if (!pendingJump_) return;
        const auto [page, request] = *pendingJump_;
        pendingJump_.reset();
        jump(page, request);
      });
    }
  });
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
  view_->pageNavigator()->jump(page - 1, {}, view_->pageNavigator()->currentZoom());
  lastRequest_ = request;
  anchor_ = page;
  anchorClock_.start();
}

bool PDFViewer::eventFilter(QObject* watched, QEvent* event) {
  // Fitting the width again (the first layouts, a scroll bar coming or going) rescales the
  // pages under an unchanged scroll offset: shortly after a jump, the page is found again.
  if (watched == view_->viewport() && event->type() == QEvent::Resize && !pendingJump_ && anchor_ &&
      anchorClock_.isValid() && anchorClock_.elapsed() < 1500) {
    QTimer::singleShot(0, this, [this] {
      if (anchor_)
        view_->pageNavigator()->jump(*anchor_ - 1, {}, view_->pageNavigator()->currentZoom());
    });
  }
  if (watched == view_->viewport() && event->type() == QEvent::Resize && pendingJump_) {
    QTimer::singleShot(0, this, [this] {
      if (!pendingJump_) return;
      const auto [page, request] = *pendingJump_;
      pendingJump_.reset();
      jump(page, request);
    });
  }
  return QWidget::eventFilter(watched, event);
}

void PDFViewer::show(const std::filesystem::path& file, std::optional<int> page,
                     std::uint64_t request) {
  if (lastURL_ != file) {
    pendingJump_.reset();
    lastRequest_.reset();
    anchor_.reset();
    lastURL_ = file;
    document_->load(QString::fromStdString(file.string()));
  }
  if (!page || lastRequest_ == request) return;
  jump(*page, request);
}

int PDFViewer::pageCount() const { return document_->pageCount(); }
int PDFViewer::currentPage() const { return view_->pageNavigator()->currentPage() + 1; }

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
  }
  current_ = 0;
  setCurrent(unit.value_or(1));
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
  QPrinter printer;
  printer.setDocName(toQString(document_->title));
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  QTextDocument page;
  page.setPlainText(toQString(document_->title) + QStringLiteral("\n\n") + text_);
  page.print(&printer);
}

}  // namespace lh
