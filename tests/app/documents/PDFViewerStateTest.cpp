#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/documents/PDFViewerState.h"

namespace lh {
namespace {

TEST(PDFViewerStateTest, ThePageFieldTakesWholeNumbersClampedToTheDocument) {
  PDFViewerState state;
  state.reset(60);
  const struct {
    QString typed;
    std::optional<int> page;
  } cases[] = {
      {"47", 47},
      {" 12 ", 12},
      {"1", 1},
      {"60", 60},
      {"61", 60},
      {"0", 1},
      {"000", 1},
      {"99999999999999999999", 60},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-3", std::nullopt},
      {"4.5", std::nullopt},
      {"12a", std::nullopt},
      {"twelve", std::nullopt},
      {"+5", std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(state.parsePage(testCase.typed), testCase.page) << testCase.typed.toStdString();
  }
  PDFViewerState empty;
  EXPECT_EQ(empty.parsePage("1"), std::nullopt);
  EXPECT_EQ(empty.pageFieldText(), "");
}

TEST(PDFViewerStateTest, StepsThroughPagesWithinTheDocument) {
  PDFViewerState state;
  state.reset(3);
  EXPECT_EQ(state.page(), 1);
  EXPECT_EQ(state.pageFieldText(), "1");
  EXPECT_EQ(state.pageCountText(), "of 3");
  EXPECT_EQ(state.previousPage(), std::nullopt);
  EXPECT_EQ(state.nextPage(), 2);
  state.setPage(3);
  EXPECT_EQ(state.previousPage(), 2);
  EXPECT_EQ(state.nextPage(), std::nullopt);
  // A page the view reports outside the document (while it loads) is not taken.
  state.setPage(0);
  state.setPage(4);
  EXPECT_EQ(state.page(), 3);
}

TEST(PDFViewerStateTest, ZoomStepsFromWhatTheViewShows) {
  PDFViewerState state;
  state.reset(5);
  EXPECT_TRUE(state.fitsWidth());
  // A fitted width between two steps goes to the step beyond it; one on a step moves a step.
  EXPECT_EQ(state.zoomInFrom(1.37), 1.5);
  EXPECT_EQ(state.zoomOutFrom(1.37), 1.25);
  EXPECT_EQ(state.zoomInFrom(1.0), 1.1);
  EXPECT_EQ(state.zoomInFrom(0.995), 1.1);
  EXPECT_EQ(state.zoomOutFrom(1.0), 0.9);
  EXPECT_EQ(state.zoomInFrom(4.0), std::nullopt);
  EXPECT_EQ(state.zoomOutFrom(0.25), std::nullopt);
  EXPECT_EQ(state.zoomInFrom(0.1), 0.25);
  state.setZoom(1.5);
  EXPECT_FALSE(state.fitsWidth());
  EXPECT_EQ(state.zoom(), 1.5);
  state.fitWidth();
  EXPECT_TRUE(state.fitsWidth());
  state.setZoom(1.5);
  state.reset(5);
  EXPECT_TRUE(state.fitsWidth());
}

TEST(PDFViewerStateTest, FindShowsTheFirstMatchFromTheReadersPageAndGoesRoundThem) {
  PDFViewerState state;
  state.reset(10);
  std::vector<int> chosen;
  QObject::connect(&state, &PDFViewerState::resultChosen,
                   [&chosen](int index) { chosen.push_back(index); });
  EXPECT_EQ(state.resultText(), "");
  state.setSearchTerm(" water ", 4);
  EXPECT_EQ(state.searchTerm(), "water");
  EXPECT_EQ(state.resultText(), QString::fromUtf8("Searching…"));
  // Matches before the reader's page are counted but not shown; the first one from it is.
  state.addResults(1, 2);
  state.addResults(2, 0);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(state.resultText(), QString::fromUtf8("Searching…"));
  state.addResults(5, 3);
  EXPECT_EQ(chosen, std::vector<int>{2});
  state.addResults(9, 7);
  EXPECT_EQ(chosen, std::vector<int>{2});
  state.setSearchFinished();
  EXPECT_EQ(state.resultText(), "3 of 12");

  state.nextResult();
  state.nextResult();
  EXPECT_EQ(state.resultText(), "5 of 12");
  EXPECT_EQ(chosen.back(), 4);
  for (int i = 0; i < 5; ++i) state.previousResult();
  EXPECT_EQ(state.resultIndex(), 11);
  state.nextResult();
  EXPECT_EQ(state.resultIndex(), 0);

  // Nothing from the reader's page on: the find goes round to the document's first match.
  state.setSearchTerm("bleach", 8);
  EXPECT_EQ(state.resultIndex(), std::nullopt);
  state.addResults(3, 1);
  state.setSearchFinished();
  EXPECT_EQ(state.resultIndex(), 0);
  EXPECT_EQ(chosen.back(), 0);
  EXPECT_EQ(state.resultText(), "1 of 1");

  state.setSearchTerm("chlorine");
  state.setSearchFinished();
  EXPECT_EQ(state.resultText(), "No matches");
  const auto before = chosen.size();
  state.nextResult();
  state.previousResult();
  EXPECT_EQ(chosen.size(), before);

  state.setSearchTerm("");
  EXPECT_FALSE(state.searching());
  EXPECT_EQ(state.resultText(), "");
}

// Pages of two sizes, one under another as the view lays them out: rounded to whole pixels at
// the shown scale, each centred across the widest.
TEST(PDFViewerStateTest, PagesAndMatchesArePlacedAsTheViewDrawsThem) {
  PDFViewerState::PageLayout layout;
  layout.pagePoints = {{612, 792}, {842, 595}, {612, 792}};
  layout.pixelsPerPoint = 96.0 / 72.0;
  layout.viewportWidth = 700;
  layout.margins = QMargins(6, 6, 6, 6);
  layout.pageSpacing = 3;
  const struct {
    std::optional<double> zoom;
    std::vector<QRect> pages;
  } cases[] = {
      {1.0, {{159, 6, 816, 1056}, {6, 1065, 1123, 793}, {159, 1861, 816, 1056}}},
      {std::nullopt, {{6, 6, 688, 890}, {6, 899, 688, 486}, {6, 1388, 688, 890}}},
  };
  for (const auto& c : cases) {
    layout.zoom = c.zoom;
    for (int page = 0; page < 3; ++page) {
      EXPECT_EQ(PDFViewerState::pageRect(layout, page), c.pages[page])
          << (c.zoom ? "zoom 1" : "fitted") << ", page " << page;
    }
  }
  EXPECT_TRUE(PDFViewerState::pageRect(layout, 3).isEmpty());

  // A match in points on the landscape page, the width fitted.
  const QList<QRectF> placed = PDFViewerState::placeOnPage(layout, 1, {QRectF(72, 72, 144, 36)});
  ASSERT_EQ(placed.size(), 1);
  EXPECT_NEAR(placed[0].x(), 6 + 72 * 688.0 / 842, 0.01);
  EXPECT_NEAR(placed[0].y(), 899 + 72 * 486.0 / 595, 0.01);
  EXPECT_NEAR(placed[0].width(), 144 * 688.0 / 842, 0.01);
  EXPECT_NEAR(placed[0].height(), 36 * 486.0 / 595, 0.01);
  EXPECT_TRUE(PDFViewerState::placeOnPage(layout, 7, {QRectF(1, 1, 1, 1)}).isEmpty());
}

}  // namespace
}  // namespace lh
