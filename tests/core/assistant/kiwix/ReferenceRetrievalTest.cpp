// The standard coordinator's reference retrievers against the real kiwix-serve over the test
// books: the field guide (first-aid procedures) and the pocket encyclopedia.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/assistant/Prompting.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/reference/KiwixServeService.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"

namespace lh {
namespace {

// Runs kiwix-serve over two small books and checks which passages come back for a question, in
// what order and under which retriever. The fixture starts the server once per test, while
// coordinator() builds a new coordinator for each call and hands it a callback that returns
// catalogue_. A test can therefore describe the same two served books differently by replacing
// catalogue_ before it asks, without restarting the server. Answers are then looked up by
// retriever name and article path.
ZimBook book(std::string name, std::optional<std::string> artefactId, BookRole role) {
  ZimBook zim;
  zim.name = std::move(name);
  zim.artefactId = std::move(artefactId);
  zim.fileName = zim.name + ".zim";
  zim.role = role;
  return zim;
}

class ReferenceRetrievalTest : public testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test asks a server that did
  // not start.
  void SetUp() override {
    service_->start({test::TestZims::fieldGuide(), test::TestZims::encyclopedia()});
    ASSERT_TRUE(service_->isRunning());
  }

  // The callback holds `this` and copies catalogue_ when it is called, so a coordinator must not
  // outlive its fixture.
  RetrievalCoordinator coordinator() {
    return RetrievalCoordinator::standard(
        service_, [this] { return catalogue_; }, PassageStyle::procedure(3700, 4800));
  }

  // Gives a pointer into `passages`, or null when nothing matches. It dangles once the vector is
  // gone or changed, so keep the vector in a variable.
  static const RetrievedPassage* find(const std::vector<RetrievedPassage>& passages,
                                      std::string_view retriever, std::string_view path) {
    const auto found = std::find_if(passages.begin(), passages.end(), [&](const auto& p) {
      // The name is compared first, so std::get, which throws on another kind of source, sees just
      // the passages of the wanted retriever.
      return p.retriever == retriever &&
             std::get<SourceRef::ZimArticle>(p.source.value).path == path;
    });
    return found == passages.end() ? nullptr : &*found;
  }

  test::BinFolder bin_{test::onSearchPath("kiwix-serve")};
  std::shared_ptr<KiwixServeService> service_ =
      std::make_shared<KiwixServeService>(test::unusedPort());
  std::vector<ZimBook> catalogue_ = {
      book("encyclopedia", "zim-encyclopedia-en", BookRole::encyclopaedic),
      book("fieldguide", "zim-fieldguide-en", BookRole::procedural),
  };
};

TEST_F(ReferenceRetrievalTest, FieldGuideProcedureLeadsTheAnswerToABurn) {
  const std::string question = "What should I do for a burn on my hand?";
  const auto passages = coordinator().retrieve(question);
  ASSERT_FALSE(passages.empty());
  // Labels count from 1 in list order: passages[0] carries 1, the number that the sources block
  // below prints as [1].
  for (std::size_t i = 0; i < passages.size(); ++i) EXPECT_EQ(passages[i].label, i + 1);

  const RetrievedPassage& first = passages.front();
  EXPECT_EQ(first.retriever, "fieldguide");
  EXPECT_EQ(first.source, SourceRef::zimArticle("fieldguide", "A/Burns.html", "Burns"));
  EXPECT_TRUE(first.text.starts_with("1. Move the person away from the source of heat"))
      << first.text;
  // The other names for a burn come back in `keywords`, so the text must not carry them as an
  // "Also:" line.
  EXPECT_EQ(first.text.find("Also:"), std::string::npos);
  EXPECT_EQ(first.keywords, (std::vector<std::string>{"scald", "scalds", "sunburn", "burned skin",
                                                      "chemical burn"}));
  EXPECT_EQ(first.score, 1.0);

  // The encyclopedia's article on fire mentions burns: a window of it, from the other retriever.
  const RetrievedPassage* fire = find(passages, "reference", "A/Fire.html");
  ASSERT_NE(fire, nullptr);
  EXPECT_NE(fire->text.find("burns"), std::string::npos);
  // No keyword list at all, which is not the same as an empty one.
  EXPECT_EQ(fire->keywords, std::nullopt);
  // The same article is never given twice.
  EXPECT_EQ(find(passages, "reference", "A/Burns.html"), nullptr);

  const auto lead = RetrievalCoordinator::fieldGuideLead(passages, question);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->label, first.label);
  const std::string block = Prompting::sourcesBlock(passages, lead->label);
  EXPECT_TRUE(
      block.starts_with("SOURCES:\n\n[1] Burns (human-checked field guide procedure in "
                        "fieldguide, shown to the user above your answer)\n1. Move"));
}

TEST_F(ReferenceRetrievalTest, SafetyCriticalQuestionPutsTheProcedureSecondAmongReferences) {
  // Both books are searched by the all-books retriever; for bleeding the procedure comes no
  // lower than second there too.
  catalogue_ = {book("encyclopedia", std::nullopt, BookRole::encyclopaedic),
                book("fieldguide", std::nullopt, BookRole::procedural)};
  const auto passages = coordinator().retrieve("water pressure on a bleeding wound");
  // Two passages are needed before passages[1] may be read below.
  ASSERT_GE(passages.size(), 2u);
  EXPECT_TRUE(std::none_of(passages.begin(), passages.end(),
                           [](const auto& p) { return p.retriever == "fieldguide"; }));
  const auto& second = std::get<SourceRef::ZimArticle>(passages[1].source.value);
  const auto& first = std::get<SourceRef::ZimArticle>(passages[0].source.value);
  // Either of the first two places will do: the procedure may lead or follow one encyclopedia
  // article.
  EXPECT_TRUE(first.book == "fieldguide" || second.book == "fieldguide");
  const RetrievedPassage* bleeding = find(passages, "reference", "A/Severe_bleeding.html");
  ASSERT_NE(bleeding, nullptr);
  EXPECT_NE(bleeding->text.find("Press firmly on the wound"), std::string::npos);
}

TEST_F(ReferenceRetrievalTest, NothingIsFoundWithoutTermsOrWithoutTheServer) {
  EXPECT_TRUE(coordinator().retrieve("how do i do it?").empty());
  EXPECT_TRUE(coordinator().retrieve("zyxwvut qqqq").empty());
  service_->stop();
  // A burn question does find passages while the server runs, so the empty list here comes from
  // the stopped server, and retrieve() must return it rather than throw.
  EXPECT_TRUE(coordinator().retrieve("How do I treat a burn?").empty());
}

}  // namespace
}  // namespace lh
