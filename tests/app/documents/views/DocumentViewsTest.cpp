/*
 * Checks the document viewers, the import sheet, the preview window and the browser download by
 * driving real widgets and reading back what they show. The files are generated on the spot: tests
 * on the shared fixture write them below the model's folder and often import them into its library
 * before a viewer opens them. Searches, text loading, imports and downloads finish in the event
 * loop, so tests start the work, run events until a condition holds, and only then compare. Modal
 * dialogs are answered by a handler set up before the action that opens them. Many steps build on
 * the state left by the step before, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPageLayout>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>

#include "app/documents/BrowserFetcher.h"
#include "app/documents/DocumentViewers.h"
#include "app/documents/DocumentsBody.h"
#include "app/documents/DocumentsScreen.h"
#include "app/documents/DocumentsView.h"
#include "app/documents/FlowLayout.h"
#include "app/documents/ImportHoardSheet.h"
#include "app/documents/ImportHoardState.h"
#include "app/documents/QuickLook.h"
#include "tests/app/documents/DocumentsTestModel.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/fixtures/documents/LinkServer.h"
#include "tests/support/ModalAnswer.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// The app chooses Qt Multimedia's ffmpeg backend before its application object exists (the
// preview window plays media through it); so do these tests, before main() makes theirs.
const bool ffmpegBackend = [] { return ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0) == 0; }();

// A child of a fixed ideal size.
class Box : public QWidget {
 public:
  Box(int width, int height) : size_(width, height) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

// With a gap of 6, two 80-wide children take 80 + 6 + 80 = 166 of 200. A third would need 252, so
// it starts a row at y = 20 + 6 = 26, and the total height is 26 + 30 = 56. In the 100-wide case
// the 250-wide child gets a row of its own and the last one lands at 16 + 12 + 6 = 34.
TEST(FlowLayoutTest, FillsRowsGreedilyAtIdealSizes) {
  const struct {
    int width;  // -1: none proposed
    std::vector<QSize> children;
    QSize size;
    // Top-left corners in the order the children were added, relative to a rectangle at the
    // origin.
    std::vector<QPoint> places;
  } cases[] = {
      {200, {{80, 20}, {80, 20}, {80, 30}}, {200, 56}, {{0, 0}, {86, 0}, {0, 26}}},
      {-1, {{80, 20}, {80, 20}, {80, 30}}, {600, 30}, {{0, 0}, {86, 0}, {172, 0}}},
      {100, {{40, 10}, {250, 12}, {40, 10}}, {100, 44}, {{0, 0}, {0, 16}, {0, 34}}},
      {300, {}, {300, 0}, {}},
  };
  for (const auto& testCase : cases) {
    QWidget host;
    auto* layout = new FlowLayout(6, &host);
    for (const QSize& size : testCase.children)
      layout->addWidget(new Box(size.width(), size.height()));
    EXPECT_EQ(layout->sizeThatFits(testCase.width), testCase.size) << testCase.width;
    // Placing needs a real width, so the case with none proposed uses the default one, matching
    // the 600 that its expected size reports.
    const int width = testCase.width < 0 ? FlowLayout::defaultWidth : testCase.width;
    const auto places = layout->placements(QRect(0, 0, width, 500));
    // Stops here on a count mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(places.size(), testCase.places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i].topLeft(), testCase.places[i]) << testCase.width << " child " << i;
      // Children are not shrunk to the row: the 250-wide one keeps its width in a layout of 100.
      EXPECT_EQ(places[i].size(), testCase.children[i]);
    }
  }
}

// GoogleTest builds a new fixture for each test, so each starts with its own model and imports do
// not carry over.
class DocumentViewsTest : public ::testing::Test {
 protected:
  // Writes a PDF with one numbered line per page, then imports it. The returned record's fileName,
  // joined to the library's documents folder, gives the path that the viewer tests open.
  LibraryDocument importPDF(const std::string& name, int pages) {
    std::vector<std::vector<std::string>> content;
    for (int i = 1; i <= pages; ++i)
      content.push_back({"Page " + std::to_string(i) + " of the manual."});
    test::writePDF(model_.folder() / name, content, "Manual");
    return model_.documents().importDocument(model_.folder() / name);
  }

  test::DocumentsTestModel model_;
};

// The last argument of show is a request number: the viewer jumps when it changes, not when the
// page argument alone does.
TEST_F(DocumentViewsTest, OpensAPDFAtTheAskedPageAndJumpsAgainOnlyWhenAskedAgain) {
  const LibraryDocument manual = importPDF("manual.pdf", 60);
  PDFViewer viewer;
  viewer.resize(600, 800);
  // Qualified because the viewer's own show, which takes a file, hides the one inherited from
  // QWidget.
  viewer.QWidget::show();
  const auto file = model_->layout()->documentsFolder() / manual.fileName;
  viewer.show(file, 47, 1);
  EXPECT_EQ(viewer.pageCount(), 60);
  EXPECT_EQ(viewer.currentPage(), 47);
  viewer.show(file, 50, 2);
  EXPECT_EQ(viewer.currentPage(), 50);
  // A refresh (the same request) does not move the reader; a new request to the same page does.
  viewer.show(file, 47, 3);
  // Request 3 was already answered with page 47, so page 10 is ignored here.
  viewer.show(file, 10, 3);
  EXPECT_EQ(viewer.currentPage(), 47);
  // Both requests are new, but 0 and 61 lie outside pages 1 to 60, so the reader stays on 47.
  viewer.show(file, 0, 4);
  viewer.show(file, 61, 5);
  EXPECT_EQ(viewer.currentPage(), 47);
}

// Where the top of each page of a PDF lies in the view: the document's margin, then one
// page height and the gap between pages for every page before. The pages of the test files are
// all of one size, so the distance is read from the first two pages.
struct PageTops {
  int margin;
  int pitch;
  // Pages count from 1: page 1 lies at the margin itself, and page 47 lies 46 pitches below it.
  int operator()(int page) const { return margin + (page - 1) * pitch; }
};

// Measures by jumping to pages 1 and 2 and reading the scroll bar, so the document needs at least
// two pages. It leaves the viewer on page 2: read any position you still need before calling it.
// The result holds only for the current zoom and view width.
PageTops measurePageTops(PDFViewer& viewer) {
  QScrollBar* bar = viewer.view()->verticalScrollBar();
  viewer.goToPage(1);
  const int first = bar->value();
  viewer.goToPage(2);
  return {first, bar->value() - first};
}

// Lets a resize of the viewer reach its view and the view's own follow-up work run.
void settleResize(PDFViewer& viewer, int oldWidth) {
  // A failed assertion here returns from this helper only; the calling test is marked as failed
  // but goes on.
  ASSERT_TRUE(test::whileEventsRun([&] { return viewer.view()->viewport()->width() != oldWidth; }));
  QCoreApplication::processEvents();
}

// Delivers the key straight to the widget, whether or not it has the focus, and its handlers have
// run by the time this returns.
void pressReturn(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, modifiers);
  QApplication::sendEvent(widget, &release);
}

// Positions are compared in scroll bar pixels, since the page number alone cannot tell the top of
// a page from its middle.
TEST_F(DocumentViewsTest, ACitedPageShowsItsTopAfterTheReaderScrolledAndAfterAResize) {
  const LibraryDocument manual = importPDF("manual.pdf", 60);
  PDFViewer viewer;
  viewer.resize(600, 800);
  viewer.QWidget::show();
  const auto file = model_->layout()->documentsFolder() / manual.fileName;
  // Opens without a page to jump to; the measuring below moves the viewer anyway.
  viewer.show(file, std::nullopt, 1);
  QScrollBar* bar = viewer.view()->verticalScrollBar();
  const PageTops tops = measurePageTops(viewer);
  EXPECT_EQ(tops.margin, viewer.view()->documentMargins().top());
  // A pitch of 0 would put every page at the same place and make the later comparisons
  // meaningless.
  ASSERT_GT(tops.pitch, 0);

  viewer.show(file, 47, 2);
  EXPECT_EQ(bar->value(), tops(47));
  // The reader scrolls a little, staying on page 47; the citation clicked again shows its top.
  bar->setValue(bar->value() + 150);
  EXPECT_EQ(viewer.currentPage(), 47);
  // Same page but a new request number, so the viewer scrolls back even though the current page is
  // already 47.
  viewer.show(file, 47, 3);
  EXPECT_EQ(bar->value(), tops(47));

  // A wider pane draws the fitted pages larger: the page jumped to keeps its top in view.
  const int oldWidth = viewer.view()->viewport()->width();
  viewer.resize(760, 800);
  settleResize(viewer, oldWidth);
  // Read before measuring again, which would scroll away to page 2.
  const int shown = bar->value();
  EXPECT_EQ(viewer.currentPage(), 47);
  // Fitted pages grow with the pane, so the tops measured at the old width no longer apply.
  const PageTops wider = measurePageTops(viewer);
  EXPECT_GT(wider.pitch, tops.pitch);
  EXPECT_EQ(shown, wider(47));
}

TEST_F(DocumentViewsTest, ThePDFToolbarMovesThroughPagesZoomsAndFindsWords) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 30; ++i) {
    std::vector<std::string> lines{"Page " + std::to_string(i) + " of the field manual."};
    // The word occurs four times in all: once on page 3, twice on page 7 and once on page 20. In
    // document order page 7 holds matches 2 and 3, and page 20 holds match 4.
    if (i == 3) lines.push_back("Treat the water with chlorine tablets.");
    if (i == 7) {
      // Far down the page, below what a view shows of it at first.
      for (int filler = 0; filler < 40; ++filler) lines.push_back("Keep containers clean.");
      lines.push_back("Unscented chlorine bleach works; too much chlorine tastes bad.");
    }
    if (i == 20) lines.push_back("Store chlorine away from heat.");
    pages.push_back(std::move(lines));
  }
  const auto file = model_.folder() / "field-manual.pdf";
  test::writePDF(file, pages, "Field manual");
  PDFViewer viewer;
  viewer.resize(700, 800);
  viewer.QWidget::show();
  viewer.show(file, std::nullopt, 1);
  QScrollBar* bar = viewer.view()->verticalScrollBar();
  auto* pageField = viewer.findChild<QLineEdit*>("pageField");
  auto* pageCount = viewer.findChild<QLabel*>("pageCount");
  EXPECT_EQ(pageField->text(), "1");
  EXPECT_EQ(pageCount->text(), "of 30");
  EXPECT_FALSE(viewer.findChild<QToolButton*>("previousPage")->isEnabled());
  const PageTops tops = measurePageTops(viewer);

  // The rows run in order on one viewer, and a rejected entry leaves the page of the row before.
  // So "abc", the empty text and "7.5" stay on 12, "99" is clamped to 30, "-4" stays there, "0" is
  // clamped to 1 and " 5 " is trimmed to 5.
  const struct {
    QString typed;
    int page;
  } typedPages[] = {{"12", 12}, {"abc", 12}, {"", 12}, {"7.5", 12},
                    {"99", 30}, {"-4", 30},  {"0", 1}, {" 5 ", 5}};
  for (const auto& typed : typedPages) {
    pageField->setFocus();
    pageField->setText(typed.typed);
    pressReturn(pageField);
    EXPECT_EQ(viewer.currentPage(), typed.page) << typed.typed.toStdString();
    // The field is rewritten after Return, so rejected text gives way to the page actually shown.
    EXPECT_EQ(pageField->text(), QString::number(typed.page)) << typed.typed.toStdString();
    // The top of the last page may lie beyond the furthest scroll position, in which case the bar
    // stops at its maximum.
    EXPECT_EQ(bar->value(), std::min(tops(typed.page), bar->maximum()))
        << typed.typed.toStdString();
  }

  // The typed pages ended on 5, so two steps forward reach 7.
  viewer.findChild<QToolButton*>("nextPage")->click();
  viewer.findChild<QToolButton*>("nextPage")->click();
  EXPECT_EQ(viewer.currentPage(), 7);
  EXPECT_EQ(bar->value(), tops(7));
  viewer.findChild<QToolButton*>("previousPage")->click();
  EXPECT_EQ(viewer.currentPage(), 6);
  EXPECT_EQ(pageField->text(), "6");

  // Zooming keeps the reader on their page; fitting the width again undoes it.
  auto* fitWidth = viewer.findChild<QToolButton*>("fitWidth");
  EXPECT_TRUE(fitWidth->isChecked());
  viewer.findChild<QToolButton*>("zoomIn")->click();
  EXPECT_EQ(viewer.view()->zoomMode(), QPdfView::ZoomMode::Custom);
  EXPECT_FALSE(fitWidth->isChecked());
  // Checked before the pitch is measured, which moves the viewer to page 2.
  EXPECT_EQ(viewer.currentPage(), 6);
  EXPECT_GT(measurePageTops(viewer).pitch, tops.pitch);
  fitWidth->click();
  EXPECT_EQ(viewer.view()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
  // The view's width has not changed, so fitting again must give exactly the pitch measured at the
  // start.
  EXPECT_EQ(measurePageTops(viewer).pitch, tops.pitch);

  auto* findField = viewer.findChild<QLineEdit*>("pdfFindField");
  auto* results = viewer.findChild<QLabel*>("resultCount");
  // The find starts from the reader's page and goes round the document.
  viewer.goToPage(10);
  findField->setText("chlorine");
  pressReturn(findField);
  // Matches arrive while events run, and the total is final only once the search has ended.
  ASSERT_TRUE(test::whileEventsRun([&] { return !viewer.state().searching(); }));
  EXPECT_EQ(results->text(), "4 of 4");
  EXPECT_EQ(viewer.currentPage(), 20);
  // Each row goes on from the one before. The first step leaves match 4 and wraps round to match
  // 1; matches 2 and 3 share page 7, so the count changes there while the page does not.
  const struct {
    const char* button;
    QString shown;
    int page;
  } steps[] = {{"nextResult", "1 of 4", 3},
               {"nextResult", "2 of 4", 7},
               {"nextResult", "3 of 4", 7},
               {"nextResult", "4 of 4", 20},
               {"previousResult", "3 of 4", 7}};
  for (const auto& step : steps) {
    viewer.findChild<QToolButton*>(step.button)->click();
    EXPECT_EQ(results->text(), step.shown) << step.button;
    EXPECT_EQ(viewer.currentPage(), step.page) << step.shown.toStdString();
  }
  // The matches low on page 7 are scrolled into view, still on page 7.
  EXPECT_GT(bar->value(), tops(7));
  EXPECT_LT(bar->value(), tops(8));
  // Return goes on to the next match, Shift+Return back.
  pressReturn(findField);
  EXPECT_EQ(results->text(), "4 of 4");
  pressReturn(findField, Qt::ShiftModifier);
  EXPECT_EQ(results->text(), "3 of 4");

  findField->setText("quicksand");
  pressReturn(findField);
  ASSERT_TRUE(test::whileEventsRun([&] { return results->text() == "No matches"; }))
      << results->text().toStdString();
  EXPECT_FALSE(viewer.findChild<QToolButton*>("previousResult")->isEnabled());
  // Emptying the field is enough to drop the result text; no Return is pressed.
  findField->clear();
  EXPECT_EQ(results->text(), "");
}

// The share of dark pixels (the glyphs) in `area` of what the view draws without the mark.
double inkIn(PDFViewer& viewer, const QRectF& area) {
  auto* mark = viewer.findChild<QWidget*>("pdfMatchMark");
  mark->hide();
  const QImage drawn = viewer.view()->viewport()->grab().toImage();
  mark->show();
  // Rounds the area outwards to whole pixels and cuts it to the image, so no pixel outside is
  // read.
  const QRect pixels = area.toAlignedRect().intersected(drawn.rect());
  // An area wholly outside the image counts as having no ink, which also avoids dividing by zero.
  if (pixels.isEmpty()) return 0;
  int dark = 0;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
    for (int x = pixels.left(); x <= pixels.right(); ++x) {
      if (qGray(drawn.pixel(x, y)) < 128) ++dark;
    }
  }
  return static_cast<double>(dark) / (pixels.width() * pixels.height());
}

// A mark may have the right size and still sit in the wrong place, so the drawn page is compared
// with it: there must be ink under the mark and none below it.
TEST_F(DocumentViewsTest, TheMatchShownIsMarkedOverItsWordAtEveryZoomAndScroll) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 6; ++i) {
    std::vector<std::string> lines{"Page " + std::to_string(i) + " of the field manual."};
    if (i == 2) lines.push_back("Keep containers clean.");
    if (i == 4) lines.push_back("Treat the water with chlorine tablets.");
    if (i == 5) lines.push_back("Store chlorine away from heat.");
    pages.push_back(std::move(lines));
  }
  const auto file = model_.folder() / "marked.pdf";
  test::writePDF(file, pages, "Marked");
  PDFViewer viewer;
  viewer.resize(700, 800);
  viewer.QWidget::show();
  viewer.show(file, std::nullopt, 1);
  EXPECT_TRUE(viewer.markedMatch().isEmpty());

  auto* findField = viewer.findChild<QLineEdit*>("pdfFindField");
  findField->setText("chlorine");
  pressReturn(findField);
  ASSERT_TRUE(test::whileEventsRun([&] { return !viewer.state().searching(); }));
  // The find starts on page 1, so the first of the two matches, on page 4, is the one shown.
  ASSERT_EQ(viewer.state().resultText(), "1 of 2");
  ASSERT_EQ(viewer.currentPage(), 4);

  // The assertion inside ends only this lambda; the test then goes on with its next step.
  const auto checkMarkOverTheWord = [&](const char* when) {
    SCOPED_TRACE(when);
    const QList<QRectF> marked = viewer.markedMatch();
    ASSERT_EQ(marked.size(), 1);
    const QRectF word = marked.front();
    EXPECT_TRUE(QRectF(viewer.view()->viewport()->rect()).contains(word));
    // Glyphs under the mark once the view has drawn the page at this scale; none the same size
    // lower down the nearly empty page.
    EXPECT_TRUE(test::whileEventsRun([&] { return inkIn(viewer, word) > 0.1; }, 20s))
        << inkIn(viewer, word);
    // Six mark heights further down the page is blank, which shows that the ink test can tell the
    // word from its surroundings.
    EXPECT_EQ(inkIn(viewer, word.translated(0, 6 * word.height())), 0);
  };
  checkMarkOverTheWord("found");
  // Kept to compare with the mark after zooming, when its width must have grown.
  const QRectF fitted = viewer.markedMatch().front();

  viewer.findChild<QToolButton*>("zoomIn")->click();
  QCoreApplication::processEvents();
  // Calling front on an empty list is undefined, so the test stops here if the mark is gone.
  ASSERT_GT(viewer.markedMatch().size(), 0);
  EXPECT_GT(viewer.markedMatch().front().width(), fitted.width());
  checkMarkOverTheWord("zoomed in");

  QScrollBar* bar = viewer.view()->verticalScrollBar();
  const QRectF before = viewer.markedMatch().front();
  bar->setValue(bar->value() + 40);
  // Scrolling down by 40 moves the content, and the mark with it, up by exactly 40 pixels.
  EXPECT_EQ(viewer.markedMatch().front(), before.translated(0, -40));
  checkMarkOverTheWord("scrolled");

  viewer.findChild<QToolButton*>("nextResult")->click();
  EXPECT_EQ(viewer.currentPage(), 5);
  checkMarkOverTheWord("next match");

  findField->clear();
  pressReturn(findField);
  EXPECT_TRUE(viewer.markedMatch().isEmpty());
}

// Each chapter of the book counts as one page, so page 3 is expected to hold the text of chapter
// 3.
TEST_F(DocumentViewsTest, ShowsTextDocumentsPageByPage) {
  std::vector<std::pair<std::string, std::string>> chapters;
  for (int i = 1; i <= 12; ++i) {
    chapters.emplace_back(
        "Chapter title " + std::to_string(i),
        "The text of chapter number " + std::to_string(i) + ", long enough to keep.");
  }
  test::writeZip(model_.folder() / "book.epub", test::epubEntries("Book", chapters));
  const LibraryDocument book = model_.documents().importDocument(model_.folder() / "book.epub");
  TextDocumentViewer viewer;
  viewer.show(book, model_->documentService(), 3, 1);
  // The text is not there as soon as show returns, so events run until it appears.
  ASSERT_TRUE(test::whileEventsRun([&] { return viewer.text().contains("chapter number 3"); }));
  EXPECT_TRUE(viewer.showsPageList());
  // The list names each chapter as the book does once it is read, keeping its number.
  ASSERT_TRUE(test::whileEventsRun(
      [&] { return viewer.pageListRows().value(11) == "12. Chapter title 12"; }));
  EXPECT_EQ(viewer.pageListRows().value(0), "1. Chapter title 1");
  viewer.setCurrent(5);
  ASSERT_TRUE(test::whileEventsRun([&] { return viewer.text().contains("chapter number 5"); }));

  // The page prints as every text of the app does: a job on the shared print settings with its
  // 36-point margins, named after the document.
  std::optional<QMarginsF> margins;
  QString jobTitle;
  // Must be in place before the click: the values are read right after it, so the dialog has to be
  // answered while the click is still being handled. Rejecting it means nothing is printed.
  test::ModalAnswer answer([&](QDialog& shown) {
    if (auto* dialog = qobject_cast<QPrintDialog*>(&shown)) {
      margins = dialog->printer()->pageLayout().margins(QPageLayout::Point);
      jobTitle = dialog->printer()->docName();
    }
    shown.reject();
  });
  viewer.findChild<QPushButton*>("printButton")->click();
  EXPECT_EQ(margins, QMarginsF(36, 36, 36, 36));
  EXPECT_EQ(jobTitle, "Book");

  // An empty file still opens, with a placeholder for its text and no page list.
  test::writeFile(model_.folder() / "note.txt", "");
  const LibraryDocument empty = model_.documents().importDocument(model_.folder() / "note.txt");
  viewer.show(empty, model_->documentService(), std::nullopt, 2);
  ASSERT_TRUE(test::whileEventsRun([&] { return viewer.text() == "(no text in this page)"; }));
  EXPECT_FALSE(viewer.showsPageList());
}

TEST_F(DocumentViewsTest, TheScreenShowsTheLibraryItsHitsAndTheChosenPage) {
  DocumentsView view(*model_);
  view.resize(1100, 700);
  view.show();
  EXPECT_NE(view.findChild<QWidget*>("noDocuments")->isVisible(), false);
  EXPECT_EQ(view.windowTitle(), "Documents");
  const LibraryDocument manual = importPDF("manual.pdf", 20);
  // The import went straight to the document store, so the model is told to reload before the list
  // is expected to show a row.
  model_->reloadLibrary();
  auto* list = view.findChild<QListView*>("documentList");
  ASSERT_TRUE(
      test::whileEventsRun([&] { return list->isVisible() && list->model()->rowCount() == 1; }));

  view.findChild<QLineEdit*>("documentsSearch")->setText("page 12");
  auto* hits = view.findChild<QListView*>("hitList");
  ASSERT_TRUE(
      test::whileEventsRun([&] { return hits->isVisible() && hits->model()->rowCount() > 0; }));
  // The page is opened through the model's pending document, not by clicking a hit in the list.
  model_->setPendingDocument(PendingDocument{.id = manual.id, .page = 12});
  auto* pdf = view.findChild<PDFViewer*>("pdfViewer");
  ASSERT_TRUE(test::whileEventsRun([&] { return pdf->isVisible() && pdf->currentPage() == 12; }));
  // The window takes the title of the document shown.
  EXPECT_EQ(view.windowTitle(), "Manual");

  // The link bar shows for a link download and while an import runs.
  view.body().showLinkBar();
  EXPECT_TRUE(view.findChild<QWidget*>("linkBar")->isVisible());
  EXPECT_TRUE(view.findChild<QPushButton*>("downloadLink")->isEnabled());
  view.body().closeLinkBar();
  EXPECT_FALSE(view.findChild<QWidget*>("linkBar")->isVisible());
}

TEST_F(DocumentViewsTest, TheImportFilesCommandRunsTheScreensOwnChooserAndOneImportOfAllChosen) {
  const auto picked = model_.folder() / "picked";
  test::writeFile(picked / "water.txt", "Boil water for one full minute before drinking it.");
  test::writeFile(picked / "fire.md", "# Fire\n\nKeep a fire small and watched.");
  test::writePDF(picked / "guide.pdf", {{"Splint a broken arm before moving."}}, "Guide");
  DocumentsView view(*model_);
  view.resize(1100, 700);
  view.show();
  QString instruction;
  QStringList filters;
  test::ModalAnswer answer([&](QDialog& shown) {
    auto* dialog = qobject_cast<QFileDialog*>(&shown);
    // Any other dialog is dismissed and the captured values stay empty, so the checks below fail
    // instead of the test hanging.
    if (!dialog) return shown.reject();
    if (auto* line = dialog->findChild<QLabel*>("fileDialogInstruction"))
      instruction = line->text();
    filters = dialog->nameFilters();
    // Set before the names are typed, since they are given without a folder and are looked up in
    // the open one.
    dialog->setDirectory(QString::fromStdString(picked.string()));
    // Quoting each name and separating them with spaces is how Qt's file dialog takes several
    // files in one field.
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(R"("water.txt" "fire.md" "guide.pdf")");
    // The dialog's own check of the typed names, as its Import button runs it.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // What the "Import Files…" command asks of the screen once it shows.
  model_->documentsScreen().requestFileImport();
  EXPECT_EQ(instruction, "Choose PDFs, EPUBs or text files to add to your library.");
  ASSERT_EQ(filters.size(), 1);
  for (const char* kind : {"*.pdf", "*.epub", "*.txt", "*.md"})
    EXPECT_TRUE(filters[0].contains(kind)) << kind;
  for (const char* kind : {"*.mp4", "*.html", "*.pmtiles"})
    EXPECT_FALSE(filters[0].contains(kind)) << kind;
  // One import of the three files: its status line stays until all are in, then one summary.
  EXPECT_TRUE(model_->documentsScreen().importing());
  ASSERT_TRUE(test::whileEventsRun([&] { return !model_->documentsScreen().importing(); }));
  // Three files give one banner, not one for each file.
  ASSERT_EQ(model_->banners().size(), 1u);
  EXPECT_EQ(model_->banners()[0].title(), "Import finished");
  EXPECT_EQ(model_->banners()[0].message(), "3 added.");
  EXPECT_EQ(model_.documents().allDocuments().size(), 3u);
}

TEST_F(DocumentViewsTest, TheSheetFollowsARun) {
  // The number makes each note's text different, in line with the 0 duplicates expected at the
  // end.
  for (int i = 1; i <= 5; ++i) {
    test::writeFile(
        model_.folder() / "hoard" / ("n" + std::to_string(i) + ".txt"),
        "Water purification note number " + std::to_string(i) + " with drinking water.");
  }
  // Requested before the sheet is built, so the sheet can start the import without a folder being
  // chosen in it.
  model_->requestFolderImport(model_.folder() / "hoard");
  ImportHoardSheet sheet(*model_);
  sheet.show();
  auto* status = sheet.findChild<QLabel*>("importStatus");
  EXPECT_FALSE(status->isVisible());
  sheet.findChild<QPushButton*>("importButton")->click();
  ASSERT_TRUE(test::whileEventsRun([&] { return !sheet.state().running(); }));
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), QString::fromUtf8("5 / 5 · 5 imported · 0 duplicates · 0 failed"));
  EXPECT_EQ(sheet.findChild<QPushButton*>("closeOrStop")->text(), "Close");
}

TEST_F(DocumentViewsTest, TheSheetsFolderChooserConfirmsWithImport) {
  const auto hoard = model_.folder() / "hoard";
  std::filesystem::create_directories(hoard);
  ImportHoardSheet sheet(*model_);
  sheet.show();
  QString prompt;
  test::ModalAnswer answer([&](QDialog& shown) {
    auto* dialog = qobject_cast<QFileDialog*>(&shown);
    if (!dialog) return shown.reject();
    prompt = dialog->labelText(QFileDialog::Accept);
    // Nothing picked inside the folder: the open folder is the choice.
    dialog->setDirectory(QString::fromStdString(hoard.string()));
    // A selected entry or a typed name would count as the choice instead of the open folder, so
    // both are cleared.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
      if (view->selectionModel()) view->selectionModel()->clear();
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->clear();
    // Calls the base class directly, which skips the file dialog's own handling of the now empty
    // name field.
    shown.QDialog::accept();
  });
  sheet.findChild<QPushButton*>("chooseFolder")->click();
  EXPECT_EQ(prompt, "Import");
  ASSERT_TRUE(sheet.state().folder());
  // Compares the folders themselves, so two spellings of the same path, such as one through a
  // symbolic link, still match.
  EXPECT_TRUE(std::filesystem::equivalent(*sheet.state().folder(), hoard));
}

TEST_F(DocumentViewsTest, QuickLookShowsEachKindAndStepsThroughSeveralFiles) {
  // True when the environment variable was set or already had a value, since setenv without
  // overwriting reports success in both cases.
  ASSERT_TRUE(ffmpegBackend);
  const auto folder = model_.folder() / "look";
  test::writePDF(folder / "guide.pdf", {{"First page."}, {"Second page."}}, "Guide");
  // Has a PDF header but no PDF structure, so the extension alone must not be enough for it to
  // show as a PDF.
  test::writeFile(folder / "damaged.pdf", "%PDF-1.4\nnot really a PDF");
  test::writeFile(folder / "notes.txt", std::string("Boil water \xff for one minute."));
  // The order of the rows is the order in which the window steps through the files. The last one
  // is never written and must show as an error.
  const struct {
    std::filesystem::path file;
    QString kind;
  } cases[] = {
      {folder / "guide.pdf", "pdf"},
      {folder / "damaged.pdf", "error"},
      {folder / "notes.txt", "text"},
      {folder / "gone.txt", "error"},
  };
  std::vector<std::filesystem::path> files;
  for (const auto& testCase : cases) files.push_back(testCase.file);
  QuickLook::show(files);
  QuickLook* window = QuickLook::shared();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(QuickLook::urls(), files);
  auto* next = window->findChild<QPushButton*>("quickLookNext");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(window->currentIndex(), i);
    EXPECT_EQ(window->currentKind(), cases[i].kind) << cases[i].file;
    // Enabled for the first three files and disabled on the fourth, where the click below does
    // nothing because Qt ignores clicks on a disabled button.
    EXPECT_EQ(next->isEnabled(), i + 1 < std::size(cases));
    next->click();
  }
  // Showing again reuses the same window, so the pointers taken above still serve. With a single
  // file the button is hidden, not just disabled.
  QuickLook::show({folder / "notes.txt"});
  EXPECT_EQ(window->currentKind(), "text");
  EXPECT_FALSE(next->isVisible());
  // The byte 0xFF can never occur in UTF-8, so it appears as the replacement character while the
  // text around it is kept.
  EXPECT_EQ(window->findChild<QPlainTextEdit*>("quickLookText")->toPlainText(),
            QString::fromUtf8("Boil water \uFFFD for one minute."));
  window->close();
}

TEST(BrowserFetcherTest, FindsTheLinkAPageAddsAfterLoading) {
  test::TempDir folder;
  test::writePDF(folder / "real.pdf", {{"The guide behind the landing page."}});
  test::LinkServer server({"--pdf", (folder / "real.pdf").string()});
  BrowserFetcher fetcher;
  // The callback fills one of these two, and the wait below ends as soon as either is set. They
  // are captured by reference, so they must outlive the download.
  std::optional<std::filesystem::path> file;
  std::optional<std::string> error;
  fetcher.download(server.url("/landing"), folder.path(), 60s,
                   [&](Outcome<std::filesystem::path>& outcome) {
                     if (outcome.ok()) {
                       file = outcome.value();
                     } else {
                       error = UserFacingError::from(outcome.error()).title();
                     }
                   });
  ASSERT_TRUE(test::whileEventsRun([&] { return file || error; }, 60s)) << "no answer";
  // The message is evaluated only when there is no file, and then the wait has already made sure
  // that an error is set.
  ASSERT_TRUE(file) << *error;
  // The saved file does not take the name real.pdf that the server was given.
  EXPECT_EQ(file->filename(), "Guide.PDF");
}

}  // namespace
}  // namespace lh
