// The reference catalogue file is read whole or not at all: a reader that got a partial
// catalogue would describe books with another book's data, or none.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/updates/Catalogue.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

TEST(Catalogue, LoadsWholeFilesOnly) {
  struct Case {
    std::string name;
    std::string text;
    // The default lets a refused case leave the function out. An empty std::function tests as
    // false, which the loop below uses to tell the two kinds of case apart.
    std::function<void(const Catalogue&)> check{};  // none: nothing loads
  };
  // Keys the catalogue does not know, such as "extra" and "unknown", are ignored, but a missing
  // title or version or a value of the wrong type refuses everything. In "one entry without a
  // title" the first entry is complete and is still not returned.
  const std::vector<Case> cases = {
      {"every field",
       R"({"catalogueVersion": "c-7", "entries": [{"artefactId": "zim-fieldguide",
           "title": "Field Guide", "description": "First aid.", "language": "en",
           "licence": "CC BY", "attribution": "Field medics", "articleCount": 120,
           "fileName": "fieldguide.zim", "role": "procedural", "tier": "free",
           "publisher": "Larkspurhold", "sourceURL": "https://example.org", "extra": [1]}],
           "unknown": true})",
       [](const Catalogue& c) {
         EXPECT_EQ(c.catalogueVersion, "c-7");
         // A failed ASSERT leaves only this lambda, so the remaining cases still run. It guards
         // the access to the first entry below.
         ASSERT_EQ(c.entries.size(), 1U);
         const auto& e = c.entries[0];
         EXPECT_EQ(e.title, "Field Guide");
         EXPECT_EQ(e.articleCount, 120);
         EXPECT_EQ(e.fileName, "fieldguide.zim");
         EXPECT_EQ(e.bookRole(), BookRole::procedural);
         EXPECT_EQ(e.sourceURL, "https://example.org");
       }},
      {"empty entries", R"({"catalogueVersion": "c-1", "entries": []})",
       [](const Catalogue& c) { EXPECT_TRUE(c.entries.empty()); }},
      {"article count null or absent",
       R"({"catalogueVersion": "c", "entries": [{"artefactId": "a", "title": "A",
           "articleCount": null}, {"artefactId": "b", "title": "B"}]})",
       [](const Catalogue& c) {
         // Null and absent both give an empty count, unlike the text "120", which makes the whole
         // load fail.
         EXPECT_FALSE(c.entries[0].articleCount);
         EXPECT_FALSE(c.entries[1].articleCount);
       }},
      {"one entry without a title",
       R"({"catalogueVersion": "c", "entries": [{"artefactId": "a", "title": "A"},
           {"artefactId": "b"}]})"},
      {"article count as text",
       R"({"catalogueVersion": "c", "entries": [{"artefactId": "a", "title": "A",
           "articleCount": "120"}]})"},
      {"no catalogue version", R"({"entries": []})"},
      {"entries not a list", R"({"catalogueVersion": "c", "entries": {}})"},
      {"an entry that is not an object", R"({"catalogueVersion": "c", "entries": ["a"]})"},
      {"not JSON", "catalogue"},
      {"a bare string", R"("catalogue")"},
      {"empty file", ""},
  };
  const test::TempDir dir;
  for (const auto& c : cases) {
    // Each case overwrites the same file, so every load has to read the current content.
    test::writeFile(dir / "catalogue.json", c.text);
    const auto catalogue = Catalogue::load(dir / "catalogue.json");
    if (c.check) {
      // Stops before an empty result is dereferenced in the call to the check.
      ASSERT_TRUE(catalogue) << c.name;
      c.check(*catalogue);
    } else {
      EXPECT_FALSE(catalogue) << c.name;
    }
  }
  // A path that cannot be read as a file, whether missing or a folder, gives an empty result just
  // as bad content does.
  EXPECT_FALSE(Catalogue::load(dir / "missing.json"));
  EXPECT_FALSE(Catalogue::load(dir.path()));
}

TEST(Catalogue, LooksUpTheFirstEntryAndDefaultsTheRole) {
  const auto catalogue = Catalogue::decode(
      R"({"catalogueVersion": "c", "entries": [
          {"artefactId": "zim-a", "title": "First", "role": "Procedural"},
          {"artefactId": "zim-a", "title": "Second", "role": "reference"},
          {"artefactId": "zim-b", "title": "No role"}]})");
  ASSERT_TRUE(catalogue);
  // Both entries with the id "zim-a" are kept in the list, but a lookup by id returns the earlier
  // one. The second is reached by index below.
  EXPECT_EQ(catalogue->entry("zim-a")->title, "First");
  // Role names are case-sensitive: "Procedural" is not recognised, so the entry still loads and
  // takes the same default role as one that names none.
  EXPECT_EQ(catalogue->entry("zim-a")->bookRole(), BookRole::encyclopaedic);
  EXPECT_EQ(catalogue->entries[1].bookRole(), BookRole::reference);
  EXPECT_EQ(catalogue->entry("zim-b")->bookRole(), BookRole::encyclopaedic);
  // Ids are compared with their case, and an unknown id gives an empty result.
  EXPECT_FALSE(catalogue->entry("ZIM-A"));
  EXPECT_FALSE(catalogue->entry("zim-c"));
  // Parsing alone reports an unrecognised name as empty, so a caller can tell it from a real
  // encyclopaedic role, which bookRole() does not show.
  EXPECT_EQ(parseBookRole("Procedural"), std::nullopt);
}

}  // namespace
}  // namespace lh
