/*
 * Drives the state behind the documents screen against a real library: listing, filtering,
 * searching, opening cited pages, link downloads, trash and drops. The body and the app model
 * share the screen's state, so a test changes one of them and reads the outcome from either. Much
 * of the work finishes through the event loop, so a test starts it, runs events until a condition
 * holds, and only then checks the rest. Downloads come from a local test server, and the last test
 * uses the link fetcher on its own to check how a fetch ends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/documents/DocumentsBody.h"
#include "app/documents/DocumentsScreen.h"
#include "app/documents/LinkFetcher.h"
#include "tests/app/documents/DocumentsTestModel.h"
#include "tests/fixtures/TestMaps.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/fixtures/documents/LinkServer.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

using namespace std::chrono_literals;

// Shared body text for the imported files. It contains "fracture", which the search test looks for
// by its first letters.
const std::string sentence =
    "Splint the fracture before moving the injured person, then check the pulse below it.";

class DocumentsBodyTest : public ::testing::Test {
 protected:
  // The body is built on the model and the fetcher, so both must be declared before body_: members
  // are constructed in that order and destroyed in reverse.
  DocumentsBodyTest() : body_(*model_, fetcher_) {}

  // Writes the file beside the library folder, not in it, and imports it directly through the
  // service. The call returns the finished document without going through the body, so a test has
  // to reload before the body lists it.
  LibraryDocument importText(const std::string& name, const std::string& text) {
    test::writeFile(model_.folder() / "sources" / name, text);
    return model_.documents().importDocument(model_.folder() / "sources" / name);
  }
  // Looks at the title alone among the banners present, so a banner left from an earlier step with
  // the same title would also match.
  bool hasBanner(const std::string& title) const {
    for (const auto& banner : model_->banners()) {
      if (banner.title() == title) return true;
    }
    return false;
  }

  test::DocumentsTestModel model_;
  LinkFetcher fetcher_;
  DocumentsBody body_;
};

TEST_F(DocumentsBodyTest, ListsFiltersAndSearchesTheLibrary) {
  importText("aid.txt", "First aid for a fracture and wound care. " + sentence);
  importText("plain.txt", "A plain note about nothing in particular, long enough to index.");
  body_.reload();
  ASSERT_TRUE(test::whileEventsRun([&] { return body_.documents().size() == 2; }));
  EXPECT_EQ(body_.subtitle(), "2 documents");
  EXPECT_EQ(body_.counts().at(Subject::medical), 1);

  // The filter narrows filteredDocuments() to one, but the subtitle goes on counting the whole
  // library and only adds the subject's name.
  model_->documentsScreen().setSubjectFilter(Subject::general);
  ASSERT_EQ(body_.filteredDocuments().size(), 1u);
  EXPECT_EQ(body_.filteredDocuments()[0].title, "plain");
  EXPECT_EQ(body_.subtitle(), "2 documents \u00b7 General");

  // A query of nothing but blanks counts as no search, so the list of documents stays in view.
  model_->documentsScreen().setQuery("  \t");
  EXPECT_FALSE(body_.showsHits());
  // Setting the query switches to the hits at once, before there are results; those arrive later
  // through the event loop. "fract" also checks that the beginning of a word is enough to find
  // "fracture".
  model_->documentsScreen().setQuery("fract");
  EXPECT_TRUE(body_.showsHits());
  body_.runSearch();
  ASSERT_TRUE(test::whileEventsRun([&] { return model_->documentsScreen().hits().size() == 1; }));
  EXPECT_EQ(model_->documentsScreen().hits()[0].document.title, "aid");

  // A new library generation reloads.
  importText("third.txt", "Another note with enough words to be indexed as a page.");
  model_->reloadLibrary();
  EXPECT_TRUE(test::whileEventsRun([&] { return body_.documents().size() == 3; }));
}

TEST_F(DocumentsBodyTest, DescribesRowsInTheMetaLine) {
  // The parts have fixed places, and one that is missing stays as an empty optional instead of
  // moving the others up. The unit follows the kind, chapters for an EPUB, and 2'000 bytes read as
  // 2 KB because sizes count in thousands.
  LibraryDocument epub{.pageCount = 12, .sizeBytes = 2'000, .kind = LibraryDocument::Kind::epub};
  EXPECT_EQ(DocumentsBody::metaParts(epub),
            (std::vector<std::optional<std::string>>{std::nullopt, "12 chapters", "2 KB", "EPUB"}));
  LibraryDocument text{.publisher = "FEMA", .pageCount = 1, .kind = LibraryDocument::Kind::text};
  EXPECT_EQ(DocumentsBody::metaParts(text)[1], "1 pages");
  EXPECT_EQ(DocumentsBody::metaParts(LibraryDocument{}).back(), std::nullopt);
}

TEST_F(DocumentsBodyTest, OpensACitedPageOnceTheDocumentExistsAndJumpsAgainWhenAskedAgain) {
  // No document has this id, so the request must stay pending rather than be dropped.
  model_->setPendingDocument(PendingDocument{.id = "0000000000000000", .page = 3});
  body_.openPendingDocument();
  // That something does not happen cannot be waited for, so the events run for a limited time
  // instead: 20 rounds of at most 10 ms.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(model_->pendingDocument().has_value());

  const LibraryDocument document = importText("cited.txt", sentence);
  model_->setPendingDocument(PendingDocument{.id = document.id, .page = 1});
  // Nothing calls openPendingDocument() here: setting the request on the model is enough for the
  // body to act. The request being cleared is the sign that the page was opened.
  ASSERT_TRUE(test::whileEventsRun([&] { return !model_->pendingDocument().has_value(); }));
  EXPECT_EQ(model_->documentsScreen().selected()->id, document.id);
  EXPECT_EQ(model_->documentsScreen().targetUnit(), 1);
  // Asking for the same page again leaves the selection and the target unit as they were, so those
  // cannot signal a second jump. The counter has to grow for it to be noticed.
  const auto jump = model_->documentsScreen().jumpRequest();
  model_->setPendingDocument(PendingDocument{.id = document.id, .page = 1});
  ASSERT_TRUE(test::whileEventsRun([&] { return !model_->pendingDocument().has_value(); }));
  EXPECT_GT(model_->documentsScreen().jumpRequest(), jump);
}

TEST_F(DocumentsBodyTest, DownloadsALinkedPDFAndRecordsTheLinkAsItsSource) {
  // The PDF must exist before the server is started with its path.
  test::writePDF(model_.folder() / "real.pdf", {{sentence}}, "Linked manual");
  test::LinkServer server({"--pdf", (model_.folder() / "real.pdf").string()});
  body_.showLinkBar();
  // The field starts with the scheme filled in, and that alone already enables the download
  // button; a shorter beginning such as "http:/" does not.
  EXPECT_EQ(body_.urlField(), "https://");
  EXPECT_TRUE(body_.canDownload());
  body_.setUrlField("http:/");
  EXPECT_FALSE(body_.canDownload());
  EXPECT_EQ(model_->documentsScreen().importStatus(), "");

  const std::string link = server.url("/manual.pdf");
  body_.setUrlField(link);
  body_.startLinkDownload();
  // The flag must be set before startLinkDownload() returns. Otherwise the wait below could end at
  // once, before the download had begun.
  EXPECT_TRUE(model_->documentsScreen().importing());
  ASSERT_TRUE(test::whileEventsRun([&] { return !model_->documentsScreen().importing(); }));
  ASSERT_TRUE(model_->documentsScreen().selected().has_value());
  const LibraryDocument document = *model_->documentsScreen().selected();
  EXPECT_EQ(document.sourceURL, link);
  // Success empties the field and takes the status from an empty text to none at all.
  EXPECT_EQ(body_.urlField(), "");
  EXPECT_EQ(model_->documentsScreen().importStatus(), std::nullopt);
  // The staging file is gone once imported.
  for (const auto& entry : fs::recursive_directory_iterator(model_->layout()->stagingFolder())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }

  body_.setUrlField(server.url("/gone.pdf"));
  body_.startLinkDownload();
  ASSERT_TRUE(test::whileEventsRun([&] { return !model_->documentsScreen().importing(); }));
  EXPECT_TRUE(hasBanner("Not found"));
  // After a failure the link stays in the field, so the user can correct it or try again.
  EXPECT_EQ(body_.urlField(), server.url("/gone.pdf"));

  body_.setUrlField("not a link");
  // A malformed link is turned down before any download starts, so the banner is there without
  // running events.
  body_.startLinkDownload();
  EXPECT_TRUE(hasBanner("Not a valid link"));
}

TEST_F(DocumentsBodyTest, MovesDocumentsToTheTrashAndChangesSubjects) {
  const LibraryDocument document = importText("gone.txt", sentence);
  body_.reload();
  ASSERT_TRUE(test::whileEventsRun([&] { return body_.documents().size() == 1; }));
  body_.changeSubject(Subject::water, document);
  ASSERT_TRUE(test::whileEventsRun([&] { return body_.counts().contains(Subject::water); }));

  // The document is selected first, to check that moving it to the trash also clears the selection
  // and does not leave the reader on a file that is gone.
  model_->documentsScreen().setSelected(document);
  body_.moveToTrash(document);
  ASSERT_TRUE(test::whileEventsRun([&] { return body_.documents().empty(); }));
  EXPECT_FALSE(model_->documentsScreen().selected().has_value());
  EXPECT_FALSE(fs::exists(model_->layout()->documentsFolder() / "gone.txt"));
}

TEST_F(DocumentsBodyTest, RoutesDropsToTheFileAndFolderImports) {
  test::writeFile(model_.folder() / "drop" / "a.txt", sentence);
  test::writeFile(model_.folder() / "drop" / "b.txt", sentence + " Another one.");
  // An empty drop is refused. Files are imported straight away, while a folder only opens the
  // import sheet with that folder filled in.
  EXPECT_FALSE(body_.acceptDrop({}));
  EXPECT_TRUE(
      body_.acceptDrop({model_.folder() / "drop" / "a.txt", model_.folder() / "drop" / "b.txt"}));
  ASSERT_TRUE(test::whileEventsRun([&] { return model_.documents().allDocuments().size() == 2; }));
  EXPECT_TRUE(body_.acceptDrop({model_.folder() / "drop"}));
  EXPECT_TRUE(model_->showImportSheet());
  EXPECT_EQ(model_->pendingImportFolder(), model_.folder() / "drop");

  // The same file again: a summary says it was there already.
  model_->importDocuments({model_.folder() / "drop" / "a.txt"});
  ASSERT_TRUE(test::whileEventsRun([&] { return hasBanner("Import finished"); }));
  EXPECT_EQ(model_->banners().front().message(), "0 added, 1 already in the library.");

  // A map dropped here is installed among the maps, not refused as no document.
  fs::copy_file(test::TestMaps::region(), model_.folder() / "Denver.pmtiles");
  EXPECT_TRUE(body_.acceptDrop({model_.folder() / "Denver.pmtiles"}));
  ASSERT_TRUE(test::whileEventsRun([&] { return model_->section() == Section::maps; }));
  EXPECT_TRUE(fs::exists(model_->layout()->mapsFolder() / "Denver.pmtiles"));
  EXPECT_FALSE(hasBanner("Unsupported file"));
}

TEST(LinkFetcherTest, EndsOnceAtTheTimeLimitOrWhenCancelled) {
  test::LinkServer server;
  test::TempDir staging;
  LinkFetcher fetcher;
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  // Reads the error without checking for a success first, so it fits only fetches that are
  // expected to fail, as those here are.
  const auto record = [&](Outcome<fs::path>& outcome) {
    const UserFacingError error = UserFacingError::from(outcome.error());
    titles.push_back(error.title());
    messages.push_back(error.message());
  };
  // Without a browser engine a page never yields its link: the time limit ends the fetch.
  fetcher.download(server.url("/landing"), staging.path(), 1500ms, record);
  ASSERT_TRUE(test::whileEventsRun([&] { return titles.size() == 1; }));
  EXPECT_EQ(titles[0], "Download timed out");
  EXPECT_EQ(messages[0], "127.0.0.1 did not deliver a file within 1 seconds.");

  fetcher.download(server.url("/hang"), staging.path(), 60s, record);
  // Both fetches report through the same callback. Starting the second cancels the first, which
  // adds the second title while the new fetch keeps running.
  fetcher.download(server.url("/hang"), staging.path(), 60s, record);  // ends the first
  ASSERT_TRUE(test::whileEventsRun([&] { return titles.size() == 2; }));
  fetcher.fail(UserFacingError("Cancelled", "The download was cancelled."));
  // The fetch has already ended with the call before, so this one must not report again. The count
  // of three and the last title, "Cancelled" rather than "Twice", show that it was dropped.
  fetcher.fail(UserFacingError("Twice", "ignored"));
  ASSERT_TRUE(test::whileEventsRun([&] { return titles.size() == 3; }));
  EXPECT_EQ(titles[1], "Cancelled");
  EXPECT_EQ(titles[2], "Cancelled");
  EXPECT_FALSE(fetcher.isRunning());
}

}  // namespace
}  // namespace lh
