/*
 * Lays out a temporary library on disk and in its SQLite index, then runs a LocalShareServer over
 * it. ShareLibrary creates the folders, opens the index, and writes files and rows; RunningShare
 * passes its layout and shared database to the server, starts it and records the port. Tests
 * declare the library first, so it is destroyed after the server that uses it. Several stored
 * values hold markup characters, which a page showing them has to escape.
 */
#pragma once
// A small real library for the share server's tests: files in the four served folders, an
// index with documents, saved pages, videos with transcripts and a reference book, and a
// canary file outside the library that no answer may ever carry.

#include <filesystem>
#include <memory>
#include <string>

#include "core/care/LocalShareServer.h"
#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/Instant.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/ZimBook.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

// 251 is prime and does not divide 131, so the bytes repeat only every 251 positions: a slice
// taken at a wrong offset differs unless it is off by a multiple of 251. With seed 7 the first
// bytes are 7, 138 and 18 (269 % 251).
inline std::string patternBytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

struct ShareLibrary {
  // Must stay the first member: layout and canary are built from it in declaration order.
  TempDir dir;
  LibraryLayout layout{dir / "library"};
  std::shared_ptr<IndexDatabase> database;
  std::filesystem::path canary = dir / "outside" / "canary.txt";
  static constexpr const char* canaryText = "CANARY-3f9a-SECRET-OUTSIDE";

  ShareLibrary() {
    layout.createIfNeeded();
    database = std::make_shared<IndexDatabase>(layout.databaseURL());
    writeFile(canary, canaryText);
    writeFile(layout.documentsFolder() / "Field Guide.pdf", "%PDF field guide");
    writeFile(layout.documentsFolder() / "sub" / "file.pdf", "%PDF sub");
    writeFile(layout.documentsFolder() / "100% #1 guide?.pdf", "%PDF odd name");
    writeFile(layout.documentsFolder() / ".hidden", "hidden");
    // thousand.bin and empty.bin, like sub/file.pdf, get no row in the index: they can be fetched
    // by path but are not counted in the list of documents.
    writeFile(layout.documentsFolder() / "thousand.bin", patternBytes(1000));
    writeFile(layout.documentsFolder() / "empty.bin", "");
    writeFile(layout.mapsFolder() / "world.pmtiles", "PMTiles");
    writeFile(layout.videosFolder() / "clip.mp4", patternBytes(5000));
    auto& db = *database->db();
    using V = SQLiteDatabase::Value;
    // Values are bound rather than spliced into the SQL, so quotes and markup reach the index
    // unchanged.
    const auto document = [&](const std::string& id, const std::string& file,
                              const std::string& title, const std::string& publisher) {
      db.execute(
          "INSERT INTO documents(id, file_name, title, publisher, page_count, added_at) VALUES "
          "(?, ?, ?, ?, 12, 0)",
          {V::text(id), V::text(file), V::text(title), V::text(publisher)});
    };
    document("d1", "Field Guide.pdf", "Field Guide", "Red Cross");
    document("d2", "100% #1 guide?.pdf", "Odd <name> & \"quotes\"", "<script>alert(1)</script>");
    video("v1", "Tom & Jerry <1>", "clip.mp4", "Cartoons \"onmouseover=alert(1)",
          {{83.9, "boil the water for one minute before drinking"}});
    const PageService pages(layout, database, PageArchiver());
    writeFile(layout.pagesFolder() / "import.html",
              "<html><head><title>Water filter notes</title></head><body><p>Build a water "
              "filter from sand. &lt;script&gt;alert('x')&lt;/script&gt; Boil too.</p></body>"
              "</html>");
    pages.importHTMLFile(layout.pagesFolder() / "import.html", "https://example.org/filter",
                         std::nullopt, std::chrono::system_clock::now());
    // Only a row: no .zim file is written, and the pages build the book's link from its name.
    database->upsertZimBook(ZimBook{.name = "field_guide_en",
                                    .fileName = "field_guide.zim",
                                    .title = std::string("Field Guide")});
  }

  // Adds rows only; the file itself is written by the caller.
  void video(const std::string& id, const std::string& title, const std::string& file,
             const std::string& channel,
             std::initializer_list<std::pair<double, std::string>> segments) {
    auto& db = *database->db();
    using V = SQLiteDatabase::Value;
    db.execute(
        "INSERT INTO videos(id, title, channel, file_name, status) VALUES (?, ?, ?, ?, "
        "'downloaded')",
        {V::text(id), V::text(title), V::text(channel), V::text(file)});
    for (const auto& [start, text] : segments) {
      db.execute("INSERT INTO transcript_segments(video_id, start_seconds, text) VALUES (?, ?, ?)",
                 {V::text(id), V::real(start), V::text(text)});
      // last_insert_rowid() still names the segment inserted just above and ties the search entry
      // to it; another insert in between would break that link.
      db.execute(
          "INSERT INTO transcript_fts(rowid, segment_id, video_id, text) VALUES "
          "(last_insert_rowid(), last_insert_rowid(), ?, ?)",
          {V::text(id), V::text(text)});
    }
  }
};

// A running server over the library on a free loopback port, listening on loopback only.
struct RunningShare {
  LocalShareServer server;
  // The port in use: another test may have taken the one preferred meanwhile.
  std::uint16_t port = 0;

  // The library is a non-const reference, so a temporary cannot be passed. 8765 is the port that
  // links to reference books carry.
  explicit RunningShare(ShareLibrary& library, LocalShareServer::Options options = {})
      : server(
            library.layout, library.database, [] { return 8765; }, unusedPort(),
            withLoopbackOnly(std::move(options))) {
    server.start();
    port = server.port();
  }

  static LocalShareServer::Options withLoopbackOnly(LocalShareServer::Options options) {
    // An empty list adds nothing to loopback; a list the test supplies is kept.
    if (!options.addresses) options.addresses = [] { return std::vector<std::string>(); };
    return options;
  }
};

}  // namespace lh::test
