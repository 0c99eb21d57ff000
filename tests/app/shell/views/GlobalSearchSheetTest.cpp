// The search-everything sheet over a library whose retrievers the test makes (the documents,
// pages and videos services come later): results of every kind with their labels, Return opening
// the first, the hints, and a search without a library.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/GlobalSearchSheet.h"
#include "app/shell/GlobalSearchState.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

// The order matters: the sheet must keep it, so the video comes first and Return opens it. The
// line break in the video's text is there to show that the list puts a snippet on one line.
const std::vector<RetrievedPassage> found = {
    test::passage("videos", SourceRef::video("v1", "Water filters", 125),
                  "Pour the water\nslowly."),
    test::passage("documents", SourceRef::document("d1", "Field manual", 12), "Boil water."),
    test::passage("pages", SourceRef::page("p1", "Storing water", "https://x"), "Rotate it."),
};

// Members are destroyed in reverse order, so the sheet goes before the model it was built on. The
// field and the list belong to the sheet and are null until openSheet() has run.
class SearchSheet : public testing::Test {
 protected:
  // Builds a new sheet over the same model and looks its parts up again. A second call destroys
  // the first sheet, so pointers kept from before it no longer hold.
  void openSheet() {
    sheet = std::make_unique<GlobalSearchSheet>(model);
    sheet->show();
    field = sheet->findChild<QLineEdit*>("globalSearchField");
    list = sheet->findChild<QListView*>("globalSearchResults");
  }

  QString hint() const { return sheet->findChild<QLabel*>("globalSearchHint")->text(); }

  test::TestSettings settings;
  test::ChatLibrary library;
  AppModel model{*settings, test::freePorts()};
  std::unique_ptr<GlobalSearchSheet> sheet;
  QLineEdit* field = nullptr;
  QListView* list = nullptr;
};

TEST_F(SearchSheet, ResultsOfEveryKindOpenInTheirOwnScreen) {
  // One retriever double hands back all three passages, whatever their kind, so the kinds and the
  // order in the list come from the passages themselves.
  model.chat().attach(
      library.store(),
      test::coordinatorOver({std::make_shared<test::RetrieverDouble>("pages", found)}));
  openSheet();
  EXPECT_EQ(hint(),
            "Type to search reference books, manuals (by page), saved pages and video "
            "transcripts at once.");
  QTest::keyClick(field, Qt::Key_Return);  // nothing to open yet
  EXPECT_TRUE(sheet->isVisible());

  QTest::keyClicks(field, "water");
  EXPECT_EQ(hint(), "Searching…");
  // The search ends on a later turn of the event loop, so the rows can be counted only once
  // searching() is false.
  ASSERT_TRUE(test::waitForEvents([&] { return !model.globalSearch().searching(); }));
  ASSERT_EQ(list->model()->rowCount(), 3);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Water filters");
  EXPECT_EQ(list->model()->index(0, 0).data(Qt::UserRole + 1).toString(), "Pour the water slowly.");

  // The test makes the sheet itself, so nothing has marked the search as presented. Without this
  // line the check that opening a result takes the mark away would prove nothing.
  model.globalSearch().setPresented(true);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(model.globalSearch().isPresented());
  EXPECT_EQ(model.section(), Section::videos);
  EXPECT_EQ(model.pendingVideo(), (PendingVideo{"v1", 125}));

  // Reopened, it shows the last query and results.
  openSheet();
  // The sheet is a new one, so the query and the results must have come from the search state the
  // model keeps.
  EXPECT_EQ(field->text(), "water");
  EXPECT_EQ(list->model()->rowCount(), 3);
}

TEST_F(SearchSheet, KindLabelsNameTheBookThePageAndTheMoment) {
  ZimBook titled;
  titled.name = "fieldguide";
  titled.title = "Field Guide";
  ZimBook untitled;
  untitled.name = "encyclopedia";
  untitled.fileName = "encyclopedia.zim";
  const std::vector<ZimBook> books = {titled, untitled};
  struct Case {
    SourceRef source;
    const char* label;
    const char* icon;
  };
  // A book goes by its title, else by its file name, and by the name in the source when no such
  // book is listed. A moment is given in seconds: 125 is 2 × 60 + 5, shown as 2:05, and a video
  // without one has no time in its label.
  const Case cases[] = {
      {SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"), "Reference · Field Guide",
       "books.vertical"},
      {SourceRef::zimArticle("encyclopedia", "A/Fire", "Fire"), "Reference · encyclopedia.zim",
       "books.vertical"},
      {SourceRef::zimArticle("gone", "A/X", "X"), "Reference · gone", "books.vertical"},
      {SourceRef::page("p", "Page", "https://x"), "Saved page", "doc.text"},
      {SourceRef::video("v", "Video", std::nullopt), "Video", "play.rectangle"},
      {SourceRef::video("v", "Video", 125), "Video · 2:05", "play.rectangle"},
      {SourceRef::document("d", "Doc", 12), "Document · page 12", "doc.richtext"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobalSearchSheet::kindLabel(c.source, books), QString::fromUtf8(c.label));
    EXPECT_STREQ(GlobalSearchSheet::iconName(c.source), c.icon);
  }
}

TEST_F(SearchSheet, WithoutALibraryEverySearchEndsWithNoMatches) {
  openSheet();
  // One character is not yet a query, so the hint still invites typing; the four letters that
  // follow make it "water".
  QTest::keyClicks(field, "w");
  EXPECT_TRUE(hint().startsWith("Type to search"));
  QTest::keyClicks(field, "ater");
  ASSERT_TRUE(test::waitForEvents([&] { return !model.globalSearch().searching(); }));
  EXPECT_EQ(hint(), "No matches.");
  EXPECT_FALSE(list->isVisible());
  // A blank and a letter are two characters as typed, though too short to search.
  field->clear();
  // The hint goes by the length as typed: " a" counts as two, so it reads "No matches." and no
  // longer invites typing.
  QTest::keyClicks(field, " a");
  EXPECT_EQ(hint(), "No matches.");
}

}  // namespace
}  // namespace lh
