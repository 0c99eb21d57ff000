/*
 * Tests how text from imported documents reaches the assistant as scored passages. The search
 * tests import a PDF through the fixture's service and query a retriever built on that same
 * service, so its results can be checked against the service's own search and page text. Another
 * test fixes the order in which the standard coordinator holds its retrievers.
 */
#include <gtest/gtest.h>

#include "core/assistant/DocumentRetriever.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "tests/core/documents/DocumentsFixture.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace lh {
namespace {

using DocumentRetrieverTest = DocumentsFixture;

TEST_F(DocumentRetrieverTest, TurnsPageHitsIntoDocumentPassages) {
  test::writePDF(sources_ / "aid.pdf",
                 {{"Introduction to the manual and how to read it carefully."},
                  {"Apply a tourniquet above the wound when bleeding will not stop."}},
                 "Field first aid");
  const LibraryDocument document = service_->importDocument(sources_ / "aid.pdf");
  const DocumentRetriever retriever("documents", service_);
  const auto plain = retriever.search("Apply?", 6, {});
  ASSERT_EQ(plain.size(), 1u);
  // Pages count from 1, so the second list of lines given to writePDF is page 2.
  EXPECT_EQ(plain[0].source, SourceRef::document(document.id, "Field first aid", 2));
  EXPECT_EQ(plain[0].retriever, "documents");
  EXPECT_EQ(plain[0].label, 0);
  EXPECT_NE(plain[0].text.find("tourniquet"), std::string::npos);
  // With whole words only, the service's score must come through unscaled for an ordinary
  // question.
  const auto hits = service_->search("apply", 6, true);
  EXPECT_DOUBLE_EQ(plain[0].score, hits.at(0).score);

  // A safety-critical question raises the scores.
  const auto critical = retriever.search("tourniquet for severe bleeding", 6, {});
  ASSERT_EQ(critical.size(), 1u);
  // The expected score comes from the query without "for", times 1.35: a service score of 2.0
  // would have to become 2.7.
  EXPECT_DOUBLE_EQ(critical[0].score,
                   service_->search("tourniquet severe bleeding", 6, true).at(0).score * 1.35);
}

TEST_F(DocumentRetrieverTest, StandsBetweenTheReferenceBooksAndTheRest) {
  const auto coordinator = RetrievalCoordinator::standard(
      nullptr, [] { return std::vector<ZimBook>(); }, PassageStyle::window(100), nullptr, nullptr,
      service_);
  // Positions matter here: documents must come last, directly after reference.
  ASSERT_EQ(coordinator.retrievers.size(), 3u);
  EXPECT_EQ(coordinator.retrievers[1]->name(), "reference");
  EXPECT_EQ(coordinator.retrievers[2]->name(), "documents");
}

TEST_F(DocumentRetrieverTest, FindsAPhraseOfARealManualOnItsPage) {
  const auto gnuplot = test::debianDocument("gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf");
  if (!gnuplot) GTEST_SKIP() << "run scripts/fetch_test_documents.sh";
  const LibraryDocument manual = service_->importDocument(*gnuplot);
  const DocumentRetriever retriever("documents", service_);
  const auto passages = retriever.search("How do I set the samples and isosamples?", 6, {});
  ASSERT_FALSE(passages.empty());
  // std::get throws if the passage came from another kind of source, which fails the test.
  const auto& source = std::get<SourceRef::Document>(passages[0].source.value);
  EXPECT_EQ(source.id, manual.id);
  // Comparing only the first 40 bytes ties the passage to its cited page without needing all of it
  // to match.
  EXPECT_NE(service_->pageText(manual.id, source.page).find(passages[0].text.substr(0, 40)),
            std::string::npos);
}

}  // namespace
}  // namespace lh
