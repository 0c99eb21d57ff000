/*
 * Covers the records kept in the index: key-value pairs, string sets stored as JSON in the same
 * table, installed artefacts and ZIM books. The usual pattern writes through IndexDatabase, reads
 * back and compares whole records. Where a test needs contents that the typed methods would not
 * write, it inserts them with raw SQL through db() and checks the fallback. The final test looks
 * at ZimBook alone and needs no database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

#include "core/storage/IndexDatabase.h"

namespace lh {
namespace {

using Value = SQLiteDatabase::Value;

// set takes the value first and the key second, so swapped arguments compile without complaint
// when both are strings.
TEST(IndexKeyValues, SetReplaceReadAndRemove) {
  IndexDatabase index;
  EXPECT_EQ(index.string("readiness.last"), std::nullopt);
  index.set("2026-10-11T00:00:00Z|first", "readiness.last");
  index.set("2026-10-12T00:00:00Z|second", "readiness.last");
  EXPECT_EQ(index.string("readiness.last"), "2026-10-12T00:00:00Z|second");
  EXPECT_EQ(index.db()->scalar("SELECT count(*) FROM kv"), Value::integer(1));
  // Setting no value deletes the row instead of storing a null, as the count of 0 below confirms.
  index.set(std::nullopt, "readiness.last");
  EXPECT_EQ(index.string("readiness.last"), std::nullopt);
  EXPECT_EQ(index.db()->scalar("SELECT count(*) FROM kv"), Value::integer(0));
}

TEST(IndexKeyValues, ValuesStoredByOtherMeansReadAsText) {
  IndexDatabase index;
  // Numbers read back as SQLite writes them, so the real 2 becomes "2.0". Empty text stays
  // distinct from no value, and a blob is not turned into text but reads as absent.
  const struct {
    Value stored;
    std::optional<std::string> read;
  } cases[] = {
      {Value::integer(5), "5"},      {Value::real(1760140800.5), "1760140800.5"},
      {Value::real(2), "2.0"},       {Value::text(""), ""},
      {Value::null(), std::nullopt}, {Value::blob(Bytes{'a'}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case reuses the key 'k', so each value replaces the one before it.
    index.db()->execute("INSERT OR REPLACE INTO kv(key, value) VALUES ('k', ?)", {c.stored});
    EXPECT_EQ(index.string("k"), c.read);
  }
}

TEST(IndexKeyValues, StringSetsRoundTripSortedAndEscaped) {
  IndexDatabase index;
  const std::set<std::string> ticked = {"quake:water", "fire:exits", "flood:a/b",
                                        "quake:gas \"off\""};
  index.setStringSet(ticked, "scenarios.checked");
  EXPECT_EQ(index.stringSet("scenarios.checked"), ticked);
  // The order comes from std::set, not from the order of insertion. The slash is written as \/ in
  // the stored JSON, so text compared with it must be escaped in the same way.
  EXPECT_EQ(index.string("scenarios.checked"),
            R"(["fire:exits","flood:a\/b","quake:gas \"off\"","quake:water"])");

  // An empty set is stored as "[]" and keeps its row, unlike a missing value, which removes it.
  index.setStringSet({}, "scenarios.checked");
  EXPECT_EQ(index.string("scenarios.checked"), "[]");
  EXPECT_EQ(index.stringSet("scenarios.checked"), std::set<std::string>{});
}

// One wrong element spoils the whole list: ["a", 1] reads as empty, not as {"a"}. Duplicates in a
// valid list simply collapse.
TEST(IndexKeyValues, UnreadableStringSetsReadAsEmpty) {
  IndexDatabase index;
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"not json", {}},
      {R"({"a": 1})", {}},
      {R"(["a", 1])", {}},
      {"\"a\"", {}},
      {R"(["b", "a", "b"])", {"a", "b"}},
  };
  for (const auto& [text, expected] : cases) {
    index.set(text, "k");
    EXPECT_EQ(index.stringSet("k"), expected) << text;
  }
  EXPECT_EQ(index.stringSet("absent"), std::set<std::string>{});
}

// The size does not fit in 32 bits, so a narrowing conversion on the way to or from the table
// would show. The quarter second is exact in binary, which lets the time be compared for equality
// after the round trip.
InstalledArtefact sampleArtefact(std::string id, ArtefactKind kind) {
  return InstalledArtefact{
      .id = std::move(id),
      .kind = kind,
      .path = "/lib/zim/wiki.zim",
      .fileName = "wiki.zim",
      .sizeBytes = 5'000'000'000,
      .sha256 = std::string(64, 'a'),
      .installedAt = instantFromSeconds(1'760'140'800.25),
      .manifestVersion = "2026.10",
  };
}

TEST(IndexArtefacts, UpsertReplacesEveryFieldAndDeleteRemoves) {
  IndexDatabase index;
  auto wiki = sampleArtefact("zim-wiki", ArtefactKind::zim);
  index.upsertArtefact(wiki);
  EXPECT_EQ(index.artefact("zim-wiki"), wiki);

  wiki.path = "/lib/zim/wiki-2.zim";
  wiki.sizeBytes = 7;
  // Clearing a field must reach the table as well: here a missing value overwrites the stored one,
  // whereas upsertZimBook keeps it.
  wiki.manifestVersion = std::nullopt;
  index.upsertArtefact(wiki);
  EXPECT_EQ(index.artefact("zim-wiki"), wiki);

  // "model-b" goes in before "model-a", so the order expected below cannot be that of insertion.
  index.upsertArtefact(sampleArtefact("model-b", ArtefactKind::model));
  index.upsertArtefact(sampleArtefact("model-a", ArtefactKind::model));
  index.upsertArtefact(sampleArtefact("catalogue", ArtefactKind::catalogue));
  std::vector<std::string> ids;
  for (const auto& artefact : index.installedArtefacts()) ids.push_back(artefact.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"catalogue", "model-a", "model-b", "zim-wiki"}));

  index.deleteArtefact("zim-wiki");
  EXPECT_EQ(index.artefact("zim-wiki"), std::nullopt);
  EXPECT_EQ(index.installedArtefacts().size(), 3u);
}

TEST(IndexArtefacts, RowsWithUnexpectedContentsStillMap) {
  IndexDatabase index;
  // Without a column list the values must follow the table's column order. SQLite keeps text such
  // as 'lots' in a numeric column, so rows like the second can exist.
  index.db()->execute(
      "INSERT INTO installed_artefacts VALUES "
      "('packs', 'video-pack', '/v', 'v.tar', 10, 'ab', 1760140800, NULL),"
      "('future', 'hologram', '/h', 'h.bin', 'lots', 'cd', 'soon', NULL)");
  // Taken before the rows are read, because an installation time that is no number falls back to
  // the current time; the 'soon' row must then be no earlier than this.
  const auto before = std::chrono::system_clock::now();
  const auto packs = index.artefact("packs").value();
  EXPECT_EQ(packs.kind, ArtefactKind::videoPack);
  EXPECT_EQ(packs.installedAt, instantFromSeconds(1'760'140'800));
  EXPECT_EQ(packs.manifestVersion, std::nullopt);

  const auto future = index.artefact("future").value();
  // An unknown kind does not fail the read but becomes catalogue, and an unreadable size becomes
  // 0.
  EXPECT_EQ(future.kind, ArtefactKind::catalogue);
  EXPECT_EQ(future.sizeBytes, 0);
  EXPECT_GE(future.installedAt, before);

  // Only some columns read: the rest take their defaults.
  const auto partial = InstalledArtefact::fromRow(
      index.db()->query("SELECT id FROM installed_artefacts WHERE id = 'packs'").at(0));
  EXPECT_EQ(partial.id, "packs");
  EXPECT_EQ(partial.path, "");
  EXPECT_EQ(partial.kind, ArtefactKind::catalogue);
}

TEST(IndexZimBooks, UpsertKeepsWhatTheNewRecordDoesNotKnow) {
  IndexDatabase index;
  index.upsertZimBook(ZimBook{
      .name = "wiki",
      .artefactId = "zim-wiki",
      .fileName = "wiki.zim",
      .title = "Wikipedia",
      .articleCount = 6'000'000,
      .role = BookRole::encyclopaedic,
      .tier = ContentTier::full,
      .updatedAt = "2024-01-15",
      .isExternal = true,
  });
  // The folder sync knows only the name and the file.
  index.upsertZimBook(ZimBook{.name = "wiki", .fileName = "wiki_2024.zim"});

  const auto books = index.zimBooks();
  ASSERT_EQ(books.size(), 1u);
  // Only the file name has changed. Fields that the second record left out keep their stored
  // values, including isExternal, which stays true although that record did not set it.
  EXPECT_EQ(books[0], (ZimBook{
                          .name = "wiki",
                          .artefactId = "zim-wiki",
                          .fileName = "wiki_2024.zim",
                          .title = "Wikipedia",
                          .articleCount = 6'000'000,
                          .role = BookRole::encyclopaedic,
                          .tier = ContentTier::full,
                          .updatedAt = "2024-01-15",
                          .isExternal = true,
                      }));

  // A title that is given does replace the stored one; only absent fields are preserved.
  index.upsertZimBook(ZimBook{.name = "wiki", .fileName = "wiki_2024.zim", .title = "Wiki"});
  EXPECT_EQ(index.zimBooks().at(0).title, "Wiki");
}

TEST(IndexZimBooks, ListsUntitledBooksFirstThenTitlesInByteOrder) {
  IndexDatabase index;
  // Byte order puts capitals before small letters, giving "Apple", "Zebra", "apple". The untitled
  // book comes first and displays its file name, "d.zim", in place of a title.
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"b", "apple"}, {"c", "Zebra"}, {"d", std::nullopt}, {"e", "Apple"}}) {
    index.upsertZimBook(ZimBook{.name = name, .fileName = name + ".zim", .title = title});
  }
  std::vector<std::string> order;
  for (const auto& book : index.zimBooks()) order.push_back(book.displayTitle());
  EXPECT_EQ(order, (std::vector<std::string>{"d.zim", "Apple", "Zebra", "apple"}));

  index.deleteZimBook("c.zim");
  index.deleteZimBook("b");  // by file, not by name: nothing goes
  EXPECT_EQ(index.zimBooks().size(), 3u);
}

TEST(IndexZimBooks, UnknownRolesAndTiersReadAsAbsent) {
  IndexDatabase index;
  // The second row holds values of the wrong kind throughout: unknown names and a count that is no
  // number read as absent, and 'yes' does not count as external.
  index.db()->execute(
      "INSERT INTO zim_books(name, file_name, role, tier, article_count, external) VALUES "
      "('a', 'a.zim', 'procedural', 'complete', 12, 1),"
      "('b', 'b.zim', 'poetry', 'platinum', 'many', 'yes')");
  // Neither row has a title, and the checks below go by position, so they rely on 'a' being listed
  // before 'b'.
  const auto books = index.zimBooks();
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].role, BookRole::procedural);
  EXPECT_EQ(books[0].tier, ContentTier::complete);
  EXPECT_EQ(books[0].articleCount, 12);
  EXPECT_TRUE(books[0].isExternal);
  EXPECT_EQ(books[1].role, std::nullopt);
  EXPECT_EQ(books[1].tier, std::nullopt);
  EXPECT_EQ(books[1].articleCount, std::nullopt);
  EXPECT_FALSE(books[1].isExternal);
}

TEST(ZimBook, SnapshotLabelsAndFieldGuides) {
  // The boundary falls between 2022-11-29, still pre-LLM, and 2022-11-30, no longer so. The label
  // needs a full year and month: "2021-0" is too short for one, yet still counts as pre-LLM. An
  // empty or missing date gives neither.
  const struct {
    std::optional<std::string> updatedAt;
    bool isPreLLM;
    std::optional<std::string> label;
  } cases[] = {
      {"2021-06-01", true, "Snapshot 2021-06 \u00b7 pre-LLM"},
      {"2024-01-15", false, "Snapshot 2024-01"},
      {"2022-11-30", false, "Snapshot 2022-11"},
      {"2022-11-29", true, "Snapshot 2022-11 \u00b7 pre-LLM"},
      {"2021-0", true, std::nullopt},
      {"", false, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const ZimBook book{.name = "n", .fileName = "f.zim", .updatedAt = c.updatedAt};
    EXPECT_EQ(book.isPreLLM(), c.isPreLLM) << c.updatedAt.value_or("(none)");
    EXPECT_EQ(book.snapshotLabel(), c.label) << c.updatedAt.value_or("(none)");
  }
  EXPECT_TRUE((ZimBook{.artefactId = "zim-fieldguide-en"}).isFieldGuide());
  EXPECT_FALSE((ZimBook{.artefactId = "zim-wiki"}).isFieldGuide());
  EXPECT_FALSE(ZimBook{}.isFieldGuide());

  const ZimBook titled{.name = "n", .fileName = "f.zim", .title = "T"};
  // Equal books must hash alike, so the two copies of titled collapse into one. The third differs
  // only in its missing title and stays separate, which makes two.
  const std::unordered_set<ZimBook> set{titled, titled, ZimBook{.name = "n", .fileName = "f.zim"}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace lh
