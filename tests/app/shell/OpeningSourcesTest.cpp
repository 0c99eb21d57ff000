// Opening a cited source: the app model leaves a request in the pending field of the source's
// kind and shows the section whose screen serves it.

#include <gtest/gtest.h>

#include "app/shell/AppModel.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

class OpeningSources : public testing::Test {
 protected:
  OpeningSources() {
    QObject::connect(&model, &AppModel::sectionChanged, [this](Section s) { shown.push_back(s); });
  }
  test::TestSettings settings;
  AppModel model{*settings, test::freePorts()};
  std::vector<Section> shown;
};

TEST_F(OpeningSources, EachKindGoesToItsOwnScreen) {
  model.open(SourceRef::zimArticle("fieldguide", "A/Burns.html", "Burns"), "Cool the burn");
  EXPECT_EQ(model.pendingArticle(), (PendingArticle{"fieldguide", "A/Burns.html"}));
  EXPECT_EQ(model.pendingHighlight(), "Cool the burn");
  EXPECT_EQ(model.section(), Section::library);

  // A page keeps the article request; its own highlight replaces the article's.
  model.open(SourceRef::page("P1", "Water", "https://x"), "four litres");
  EXPECT_EQ(model.pendingPageId(), "P1");
  EXPECT_EQ(model.pendingHighlight(), "four litres");
  EXPECT_TRUE(model.pendingArticle());
  EXPECT_EQ(model.section(), Section::pages);

  // Videos and documents take no highlight and leave none pending.
  model.open(SourceRef::video("V1", "Knots", std::nullopt), "ignored");
  EXPECT_EQ(model.pendingVideo(), (PendingVideo{"V1", std::nullopt}));
  EXPECT_FALSE(model.pendingHighlight());
  EXPECT_EQ(model.section(), Section::videos);
  model.open(SourceRef::video("V1", "Knots", 95.5));
  EXPECT_EQ(model.pendingVideo(), (PendingVideo{"V1", 95.5}));

  model.open(SourceRef::document("D1", "Manual", 12), "ignored");
  EXPECT_EQ(model.pendingDocument(), (PendingDocument{"D1", 12}));
  EXPECT_FALSE(model.pendingHighlight());
  EXPECT_EQ(model.section(), Section::documents);
}

TEST_F(OpeningSources, ASectionAlreadyShownStillHearsOfTheRequest) {
  model.setSection(Section::library);
  shown.clear();
  int requests = 0;
  QObject::connect(&model, &AppModel::pendingArticleChanged, [&] { ++requests; });
  const auto article = SourceRef::zimArticle("fieldguide", "A/Burns.html", "Burns");
  model.open(article, "Cool");
  model.open(article, "Cool");
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(shown, (std::vector<Section>{Section::library, Section::library}));
}

}  // namespace
}  // namespace lh
