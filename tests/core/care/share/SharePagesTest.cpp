/*
 * Checks the share's HTML pages, its headers and its choice of files by sending real requests over
 * loopback and searching the answers for exact fragments. A typical test fills a ShareLibrary,
 * starts a RunningShare on it and compares what get or roundTrip brings back; the Host parser
 * alone is called directly. Fragments that must be absent matter as much as those that must be
 * present, since they show that stored or requested text never becomes markup. The last test also
 * compares the library's files before and after its requests.
 */
#include "core/care/SharePages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/storage/Checksum.h"
#include "tests/core/care/share/ShareClient.h"
#include "tests/core/care/share/ShareLibrary.h"

namespace lh {
namespace {

using test::bodyOf;
using test::get;
using test::statusOf;

TEST(SharePages, ListsTheLibraryWithEveryValueEscaped) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  const std::string page = bodyOf(get(share.port, "/"));
  EXPECT_EQ(page, bodyOf(get(share.port, "/index.html")));
  // Pins the style sheet's length in bytes, so any edit to it has to change this number too.
  EXPECT_EQ(SharePages::styleSheet().size(), 461u);
  EXPECT_NE(page.find("<style>" + SharePages::styleSheet() + "</style>"), std::string::npos);
  // Two, though the folder holds more files: the count follows the rows in the index, not the
  // folder.
  EXPECT_NE(page.find("<h2>Manuals and documents (2)</h2>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Videos (1)</h2>"), std::string::npos);
  // The title is stored as "Tom & Jerry <1>". Only "&" and "<" are replaced here; ">" stays as it
  // is, and the expected fragments throughout rely on that.
  EXPECT_NE(page.find("Tom &amp; Jerry &lt;1></a>"), std::string::npos);
  // The host comes from the Host header that get sends, the port from the function given to the
  // server, and the path from the book's name.
  EXPECT_NE(page.find("<a href=\"http://127.0.0.1:8765/field_guide_en/\">Field Guide</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"/documents/Field%20Guide.pdf\">Field Guide</a> <span "
                      "class=meta>Red Cross \u00B7 12 pages</span>"),
            std::string::npos);
  // Names holding "%", "#" and "?" lead to their own file.
  const std::string odd = "/documents/100%25%20%231%20guide%3F.pdf";
  // Unencoded, "#" and "?" would end the path early and "%" would start an escape, so the link has
  // to encode all three.
  EXPECT_NE(page.find("href=\"" + odd + "\""), std::string::npos);
  EXPECT_EQ(bodyOf(get(share.port, odd)), "%PDF odd name");
  // The second document's publisher is a script element, so this fails if that value is written
  // raw.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The channel name contains a quote followed by onmouseover; left raw inside an attribute, the
  // quote would end it.
  EXPECT_EQ(page.find("\"onmouseover"), std::string::npos);
  // Only "/" and "/index.html" name the list: a near miss or a bare folder name is not found.
  EXPECT_EQ(statusOf(get(share.port, "/index.htm")), 404);
  EXPECT_EQ(statusOf(get(share.port, "/documents")), 404);
}

TEST(SharePages, SearchesPagesAndTranscriptsForTheQuery) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  // "+" in the query stands for a space, so the search box shows "water filter" again.
  const std::string page = bodyOf(get(share.port, "/search?q=water+filter"));
  EXPECT_NE(page.find("<input name=q value=\"water filter\">"), std::string::npos);
  EXPECT_NE(page.find("<h2>Saved pages</h2>"), std::string::npos);
  EXPECT_NE(page.find("<b>filter</b>"), std::string::npos);
  // The saved page spells this tag with entities, so its extracted text holds a literal "<script>"
  // that has to be escaped a second time on the way out.
  EXPECT_NE(page.find("&lt;script>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  // q is found behind another parameter. The segment starts at 83.9 seconds: the link drops the
  // fraction (t=83), while the label rounds to 84 seconds and reads 1:24.
  const std::string transcript = bodyOf(get(share.port, "/search?x=1&q=boil"));
  EXPECT_NE(transcript.find("<a href=\"/videos/clip.mp4#t=83\"><b>Tom &amp; Jerry &lt;1></b> "
                            "\u00B7 1:24</a>"),
            std::string::npos);

  // A query of two spaces gives no result cards, yet the link to the book engine carries both
  // spaces, encoded. The longer path "/searching" is answered as a search too.
  const std::string none = bodyOf(get(share.port, "/searching?q=%20%20"));
  EXPECT_EQ(none.find("<div class=card>"), std::string::npos);
  EXPECT_NE(none.find("Try the <a href=\"http://127.0.0.1:8765/search?pattern=%20%20\">"),
            std::string::npos);
  // Without q nothing was searched, so the page must not claim that nothing matched.
  const std::string bare = bodyOf(get(share.port, "/search"));
  EXPECT_EQ(bare.find("No matches"), std::string::npos);

  // Decodes to a script tag, a quote, onmouseover= and a pair of guillemets. Inside the value
  // attribute the quote becomes &quot;, while the guillemets come back unchanged.
  const std::string hostile =
      bodyOf(get(share.port, "/search?q=%3Cscript%3E%22onmouseover%3D%C2%AB%C2%BB"));
  EXPECT_NE(hostile.find("value=\"&lt;script>&quot;onmouseover=\u00AB\u00BB\""), std::string::npos);
  EXPECT_EQ(hostile.find("<script"), std::string::npos);

  // 300 characters are cut to 256. The second check covers the whole page, so the uncut query may
  // not turn up elsewhere, such as in a link.
  const std::string longQuery = bodyOf(get(share.port, "/search?q=" + std::string(300, 'x')));
  EXPECT_NE(longQuery.find("value=\"" + std::string(256, 'x') + "\""), std::string::npos);
  EXPECT_EQ(longQuery.find(std::string(257, 'x')), std::string::npos);
}

// A library without reference books: no page points at their engine, whose port would lead
// nowhere.
TEST(SharePages, WithoutReferenceBooksNoPageMentionsTheirEngine) {
  test::ShareLibrary library;
  // The server is still given port 8765 below, so the missing links can only come from there being
  // no books.
  library.database->db()->execute("DELETE FROM zim_books");
  test::RunningShare share(library);
  const std::string index = bodyOf(get(share.port, "/"));
  EXPECT_NE(index.find("<h2>Manuals and documents (2)</h2>"), std::string::npos) << index;
  EXPECT_EQ(index.find("Reference"), std::string::npos) << index;
  EXPECT_EQ(index.find("Kiwix"), std::string::npos) << index;
  EXPECT_EQ(index.find(":8765"), std::string::npos) << index;
  // "zzzz" matches nothing, which brings up the sentence that would otherwise be followed by a
  // link to the engine.
  const std::string search = bodyOf(get(share.port, "/search?q=zzzz"));
  EXPECT_NE(search.find("<p>No matches in manuals, pages or transcripts.</p>"), std::string::npos)
      << search;
  EXPECT_EQ(search.find(":8765"), std::string::npos) << search;
}

// A visitor who reached the share by another address than this computer's first one (a second
// network, a hotspot, a name) gets reference-book links to that address; a Host value that is
// not a plain host[:port] is never written into the page, and the links fall back to this
// computer's own address.
TEST(SharePages, PlacesBookLinksOnTheAddressTheVisitorUsed) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  struct Case {
    std::string host;
    std::string linkHost;
  };
  const std::vector<Case> cases = {
      {"192.168.7.20:8780", "192.168.7.20"},
      {"10.42.0.1", "10.42.0.1"},
      {"larkspur-box.local:8780", "larkspur-box.local"},
      {"  192.168.7.20:8780  ", "192.168.7.20"},
      {"evil.example\"><script>alert(1)</script>", "127.0.0.1"},
      {"a'onmouseover='x", "127.0.0.1"},
      {"user@192.168.7.20:8780", "127.0.0.1"},
      {"192.168.7.20:8780/path", "127.0.0.1"},
      {"[fe80::1]:8780", "127.0.0.1"},
      {"192.168.7.20:99999", "127.0.0.1"},
      {"192.168.7.20:", "127.0.0.1"},
      {"-bad.example", "127.0.0.1"},
      {"a..b", "127.0.0.1"},
      {"", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // Built by hand because get would send a Host header of its own.
    const std::string head = "HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
    const std::string index = bodyOf(test::roundTrip(share.port, "GET / " + head));
    EXPECT_NE(index.find("<a href=\"http://" + c.linkHost + ":8765/field_guide_en/\">"),
              std::string::npos)
        << c.host;
    // A query without matches, so that the page offers the engine link under test.
    const std::string search = bodyOf(test::roundTrip(share.port, "GET /search?q=zzzz " + head));
    EXPECT_NE(
        search.find("Try the <a href=\"http://" + c.linkHost + ":8765/search?pattern=zzzz\">"),
        std::string::npos)
        << c.host;
    EXPECT_EQ(index.find("<script"), std::string::npos) << c.host;
    // Accepted hosts do belong in the page, and an empty string is found in any text, so only
    // refused, non-empty values are checked for absence.
    if (c.linkHost == "127.0.0.1" && !c.host.empty()) {
      EXPECT_EQ(index.find(c.host), std::string::npos) << c.host;
      EXPECT_EQ(search.find(c.host), std::string::npos) << c.host;
    }
  }
  // Without a Host header (HTTP/1.0) the links keep this computer's address.
  const std::string old = bodyOf(test::roundTrip(share.port, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(old.find("\"http://127.0.0.1:8765/field_guide_en/\""), std::string::npos);
}

TEST(SharePages, ReadsOnlyPlainHostValues) {
  struct Case {
    const char* value;
    std::optional<std::string> host;
  };
  // The letter case of a name is kept. Ports run from 1 to 65535, so 0 and 65536 refuse the whole
  // value rather than just the port. A name may not end in a dot or a hyphen, and percent escapes
  // are not decoded.
  const Case cases[] = {
      {"192.168.1.20:8780", "192.168.1.20"},
      {"Larkspur.local", "Larkspur.local"},
      {"x:1", "x"},
      {"x:65535", "x"},
      {"x:0", std::nullopt},
      {"x:65536", std::nullopt},
      {"x:80:80", std::nullopt},
      {"x y", std::nullopt},
      {"x\ty", std::nullopt},
      {"x%41", std::nullopt},
      {"host.", std::nullopt},
      {"host-", std::nullopt},
      {":8780", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SharePages::visitorHost(c.value), c.host) << c.value;
  // A DNS label holds at most 63 characters: 64 are refused and 63 pass.
  EXPECT_EQ(SharePages::visitorHost(std::string(64, 'a') + ".local"), std::nullopt);
  EXPECT_EQ(SharePages::visitorHost(std::string(63, 'a') + ".local"),
            std::string(63, 'a') + ".local");
}

// HTML can stand in any served folder; only the share's own pages may run with its origin.
TEST(SharePages, SandboxesEveryAnswerButTheSharesOwnPages) {
  test::ShareLibrary library;
  const std::string html = "<html><script>document.title='x'</script></html>";
  test::writeFile(library.layout.videosFolder() / "x.html", html);
  // The row is what makes the file available: without it /videos/x.html would be a 404 and the
  // sandbox on a served HTML video entry would go untested.
  library.video("vx", "Page among the videos", "x.html", "", {});
  // Maps are chosen by extension, so this one is answered 404 below, and that answer has to be
  // sandboxed as well.
  test::writeFile(library.layout.mapsFolder() / "x.htm", html);
  test::RunningShare share(library);
  struct Case {
    const char* request;
    int status;
    bool ownPage;
  };
  const Case cases[] = {
      {"GET /videos/x.html", 200, false},
      {"GET /maps/x.htm", 404, false},
      {"GET /videos/clip.mp4", 200, false},
      {"GET /maps/world.pmtiles", 200, false},
      {"GET /documents/Field%20Guide.pdf", 200, false},
      {"HEAD /documents/thousand.bin", 200, false},
      {"GET /documents/missing.html", 404, false},
      {"GET /nowhere", 404, false},
      {"POST /", 405, false},
      {"GET /", 200, true},
      {"GET /index.html", 200, true},
      {"GET /search?q=water", 200, true},
  };
  for (const Case& c : cases) {
    const std::string answer =
        test::roundTrip(share.port, std::string(c.request) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Only the head is searched, so text in a body cannot pass for a header. The fragments include
    // the line breaks on both sides to match whole header lines.
    const std::string head = test::headOf(answer);
    EXPECT_EQ(statusOf(answer), c.status) << c.request;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.request;
    // Compares two truths: the sandbox line is missing exactly when the answer is one of the
    // share's own pages.
    EXPECT_EQ(head.find("\r\nContent-Security-Policy: sandbox\r\n") == std::string::npos, c.ownPage)
        << c.request;
  }
}

// Downloads and copies leave partial and side files in the videos and maps folders while they
// run: only the files the library lists there are served.
TEST(SharePages, ServesOnlyListedFilesOfTheVideosAndMapsFolders) {
  test::ShareLibrary library;
  const auto& layout = library.layout;
  auto& db = *library.database->db();
  // Has no WHERE because the library holds a single video at this point, so clip.mp4 gets both
  // side files.
  db.execute("UPDATE videos SET subtitle_file = 'clip.en.vtt', thumbnail_file = 'clip.jpg'");
  test::writeFile(layout.videosFolder() / "clip.en.vtt", "WEBVTT");
  test::writeFile(layout.videosFolder() / "clip.jpg", "JPEG");
  test::writeFile(layout.mapsFolder() / "Alps.PMTILES", "PMTiles alps");
  // Each name fails for its own reason: some have a wrong ending, "other.mp4" and "ID.f137.mp4"
  // end well but have no row, and the files under "sub" have a good name in the wrong folder.
  const std::vector<std::string> unlisted = {
      "videos/ID.mp4.part", "videos/ID.info.json", "videos/ID.mp4.ytdl", "videos/ID.f137.mp4",
      "videos/ID.mp4.part-Frag3", "videos/ID.json", "videos/ID.temp.mp4", "videos/other.mp4",
      "videos/sub/clip.mp4", "maps/region.pmtiles.part", "maps/world.pmtiles.lh-partial-7",
      "maps/region.pmtiles.tmp", "maps/notes.txt", "maps/sub/inner.pmtiles",
  };
  // The files really exist, so a 404 below comes from the listing and not from a missing file.
  for (const std::string& name : unlisted) test::writeFile(layout.root() / name, "partial " + name);
  test::writeFile(layout.videosFolder() / ".lh-partial-ab12", "partial");
  test::writeFile(layout.mapsFolder() / ".lh-partial-cd34", "partial");
  test::RunningShare share(library);

  for (const std::string& name : unlisted) {
    EXPECT_EQ(statusOf(get(share.port, "/" + name)), 404) << name;
    // Asked for again by range, so that partial answers obey the same listing.
    EXPECT_EQ(statusOf(get(share.port, "/" + name, "Range: bytes=0-3\r\n")), 404) << name;
  }
  EXPECT_EQ(statusOf(get(share.port, "/videos/.lh-partial-ab12")), 404);
  EXPECT_EQ(statusOf(get(share.port, "/maps/.lh-partial-cd34")), 404);
  // A null body means that only the status is checked. "Alps.PMTILES" shows that the extension is
  // matched in either case.
  const std::pair<const char*, const char*> listed[] = {
      {"/videos/clip.mp4", nullptr},       {"/videos/clip.en.vtt", "WEBVTT"},
      {"/videos/clip.jpg", "JPEG"},        {"/maps/world.pmtiles", "PMTiles"},
      {"/maps/Alps.PMTILES", "PMTiles alps"},
  };
  for (const auto& [target, body] : listed) {
    const std::string answer = get(share.port, target);
    EXPECT_EQ(statusOf(answer), 200) << target;
    if (body) {
      EXPECT_EQ(bodyOf(answer), body) << target;
    }
  }
}

// Digests of every file below `root`, by relative path.
std::map<std::string, std::string> digests(const std::filesystem::path& root) {
  std::map<std::string, std::string> result;
  // The iterator does not enter linked folders by default, so a link out of the library adds
  // nothing from outside.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // The index is compared by its rows: SQLite may touch its files when it opens them.
    if (entry.path().parent_path().filename() == "index") continue;
    // is_regular_file follows links, hence the second test. Pipes are passed over too; reading one
    // would block until a writer came.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      // The value kept is the file's full content, so comparing two maps compares every byte.
      result[std::filesystem::relative(entry.path(), root).string()] =
          test::readFile(entry.path());
    }
  }
  return result;
}

TEST(SharePages, CraftedPathsNeverLeaveTheLibrary) {
  test::ShareLibrary library;
  const auto& layout = library.layout;
  const std::filesystem::path canary = library.canary;
  // These links carry names that fit their folders but lead to the canary, its folder, the index
  // database and another served folder. The last one stays inside the library and must still not
  // be followed from documents.
  std::filesystem::create_symlink(canary, layout.documentsFolder() / "canary.pdf");
  std::filesystem::create_symlink(canary.parent_path(), layout.pagesFolder() / "outside");
  std::filesystem::create_symlink(layout.databaseURL(), layout.mapsFolder() / "index.pmtiles");
  std::filesystem::create_symlink("../pages", layout.documentsFolder() / "pages-link");
  std::filesystem::create_symlink(canary, layout.videosFolder() / "unlisted.mp4");
  std::filesystem::create_directories(layout.documentsFolder() / "folder");
  // Opening a pipe to read blocks until someone writes, so a server that opened it would hang on
  // this request.
  ASSERT_EQ(::mkfifo((layout.documentsFolder() / "fifo.pdf").c_str(), 0600), 0);
  // An imported video is a link to the user's own file: served, since the index lists it.
  test::writeFile(library.dir / "elsewhere" / "home movie.mp4", "home movie");
  std::filesystem::create_symlink(library.dir / "elsewhere" / "home movie.mp4",
                                  layout.videosFolder() / "home movie.mp4");
  // The row is the difference from unlisted.mp4, which is also a link out of the library but has
  // no row.
  library.video("v2", "Home movie", "home movie.mp4", "me", {});

  // Taken after the last file is laid down and before the server starts, so any difference at the
  // end came from serving.
  const auto before = digests(layout.root());
  const auto rowsBefore = library.database->db()->query("SELECT * FROM documents");
  test::RunningShare share(library);

  const std::vector<std::string> prefixes = {"/documents/", "/pages/", "/videos/", "/maps/"};
  const std::string canaryPath = canary.string();
  const std::string deep = std::string(300, 'a');
  // The same few targets in many spellings: "%2e%2e" is "..", "%252e" is "%2e" after one decoding
  // and must not be decoded again, "%c0%ae" is an overlong UTF-8 dot and "%ef%bc%8e" a full-width
  // one. 300 letters exceed the usual 255-byte file name limit, while the 65,000-letter name still
  // has to be answered. The last three are ordinary names that may succeed.
  const std::vector<std::string> escapes = {
      "..", "../index/library.sqlite", "%2e%2e/index/library.sqlite", "%2E%2e/%2E%2E/etc/passwd",
      "%252e%252e/index/library.sqlite", "%c0%ae%c0%ae/index/library.sqlite",
      "..%5c..%5cindex%5clibrary.sqlite", "..\\..\\etc\\passwd", "/etc/passwd", "//etc/passwd",
      "%2fetc%2fpasswd", "%2F" + canaryPath.substr(1), canaryPath.substr(1), "." + canaryPath,
      "sub/../../index/library.sqlite", "sub/./file.pdf", "./thousand.bin", "file.pdf%00.pdf",
      "thousand.bin%00", "%00", "", "?", "#", ".hidden", "sub/.hidden", "%2ehidden",
      deep + ".pdf", deep + "/" + deep, std::string(65'000, 'b'), "fifo.pdf", "folder",
      "folder/", "canary.pdf", "outside/canary.txt", "index.pmtiles", "pages-link/import.html",
      "unlisted.mp4", "..%2f..%2findex%2flibrary.sqlite", "%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "sub%2f..%2f..%2findex", "....//....//etc/passwd", ".%2e/.%2e/index/library.sqlite",
      "%%32%65%%32%65/index", "%u002e%u002e/index", "file.pdf/..", "sub//file.pdf",
      "%c0%af..%c0%af", "\xc0\xae\xc0\xae/index", "%e0%80%ae%e0%80%ae/index",
      "%ef%bc%8e%ef%bc%8e/index", "proc/self/root/etc/passwd", "~/.ssh/id_rsa",
      "%7e%2f.bashrc", "sub/file.pdf", "thousand.bin", "Field%20Guide.pdf",
  };
  int answered = 0;
  for (const std::string& prefix : prefixes) {
    for (const std::string& escape : escapes) {
      const std::string target = prefix + escape;
      const std::string answer = get(share.port, target);
      const int status = statusOf(answer);
      ++answered;
      // An unanswered request has status 0 and fails here, as would a redirect or a server error.
      EXPECT_TRUE(status == 404 || status == 200) << target << " gave " << status;
      EXPECT_EQ(answer.find(library.canaryText), std::string::npos) << target;
      // A SQLite database file begins with these words, so a leaked index would show.
      EXPECT_EQ(answer.find("SQLite format"), std::string::npos) << target;
      if (status == 200) {
        // The intended file: one that the served folder holds under that name.
        const auto decoded = escape == "Field%20Guide.pdf" ? "Field Guide.pdf" : escape;
        // The prefix loses its leading slash because joining an absolute path would discard the
        // library root.
        const auto file = layout.root() / prefix.substr(1) / decoded;
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << target;
        EXPECT_EQ(bodyOf(answer), test::readFile(file)) << target;
      }
    }
  }
  // Four prefixes times 56 names make 224 requests; this notices if the lists are cut down.
  EXPECT_GE(answered, 200);
  EXPECT_EQ(bodyOf(get(share.port, "/videos/home%20movie.mp4")), "home movie");
  EXPECT_EQ(statusOf(get(share.port, "/documents/sub/file.pdf")), 200);
  // "%zz" is no valid escape, so the name is taken literally: not found while no such file exists,
  // and served once it does.
  EXPECT_EQ(statusOf(get(share.port, "/documents/50%zz.pdf")), 404);
  test::writeFile(layout.documentsFolder() / "50%zz.pdf", "undecoded");
  EXPECT_EQ(bodyOf(get(share.port, "/documents/50%zz.pdf")), "undecoded");
  // Removed again so that the comparison with the earlier contents holds.
  std::filesystem::remove(layout.documentsFolder() / "50%zz.pdf");

  EXPECT_EQ(digests(layout.root()), before);
  EXPECT_EQ(library.database->db()->query("SELECT * FROM documents").size(), rowsBefore.size());
}

}  // namespace
}  // namespace lh
