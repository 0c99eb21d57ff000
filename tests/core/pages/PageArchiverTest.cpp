/*
 * Runs pages through the archiver against a loopback test server and checks the saved document,
 * the counts of inlined assets and the errors. There are two ways in: archive rewrites HTML it is
 * handed and fetches only the assets, while capture first downloads the page. The fixture's
 * fetcher counts requests, so a test can also prove that something was not fetched. Size limits
 * are tested at the exact value and one byte above it, with separate archivers built where options
 * differ.
 */
#include "core/pages/PageArchiver.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/pages/BrowserReading.h"
#include "tests/core/pages/PageSite.h"
#include "tests/support/Ports.h"

namespace lh {
namespace {

using test::PageSite;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The members are built in the order they are declared: archiver takes its fetcher from counter,
// so counter has to stay above it. Each test gets fresh ones, so counts start at zero.
class PageArchiverTest : public ::testing::Test {
 protected:
  // Gives the HTML the address of page.html on the test server, so relative names such as dot.png
  // lead to files served there. pageIsPrivate is true by default because the server is on this
  // computer, and its assets would otherwise be left as links.
  PageArchiver::Capture archive(const std::string& html, bool pageIsPrivate = true) {
    return archiver.archive(html, site.file("page.html"), pageIsPrivate);
  }
  PageSite site;
  test::CountingFetcher counter;
  PageArchiver archiver{PageArchiver::Options{}, counter.fetcher()};
};

// Each page goes through the rewrite with its assets served over loopback; the saved document
// must hold every `present` text and none of the `absent` ones.
TEST_F(PageArchiverTest, RewriteRulesKeepPagesWholeAndScriptFree) {
  const std::string dot = site.file("dot.png");
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The tab written as a character reference inside the word javascript has to be seen through,
  // since browsers drop tabs from addresses and would run the rest. Removing the iframe would put
  // a lone less-than sign directly before the word script, so that sign must come out escaped. In
  // the base case sub/ is resolved against page.html, so ../dot.png is the file beside the page
  // and x becomes sub/x.
  const std::vector<Case> cases = {
      {"a self-closing script keeps what follows; a script with content goes whole",
       "<p>a</p><script src=\"x.js\"/><p>b</p><script>alert(1)</script><p>c</p>",
       {"<p>a</p>", "<p>b</p>", "<p>c</p>"},
       {"<script", "alert"}},
      {"an embed (a void element) does not swallow the rest of the page",
       "<p>a</p><embed src=x.swf><p>b</p></body>",
       {"<p>b</p>", "</body>"},
       {"<embed"}},
      {"frames, objects and templates go with their contents",
       "<iframe src=x>in</iframe><object>o</object><template>t</template><noscript>n</noscript>ok",
       {"ok"},
       {"iframe", "object", "template", "noscript", ">in<"}},
      {"script addresses go however they are disguised",
       "<a href=\"java&#9;script:alert(1)\">1</a><a href=\"&#10;javascript:x\">2</a>"
       "<a href=\"JavaScript:x\">3</a><img src=\" javascript:x\">",
       {">1</a>", ">2</a>", ">3</a>"},
       {"script:", "href="}},
      {"event attributes go, and so does any attribute beginning with on",
       "<div onclick=\"x()\" one=\"1\" class=\"k\">d</div>",
       {"<div class=\"k\">"},
       {"onclick", "one="}},
      {"refresh, policy and referrer metas go; a charset stays",
       "<head><meta http-equiv=\"Refresh\" content=\"0;url=x\"><meta "
       "http-equiv=\"content-security-policy\" content=\"x\"><meta name=\"Referrer\" "
       "content=\"no\"><meta charset=\"utf-8\"></head>",
       {"<meta charset=\"utf-8\">"},
       {"Refresh", "content=\"x\"", "Referrer"}},
      {"links become absolute, fragments stay, pings go",
       "<a href=\"#top\">t</a><a href=\"other.html\" ping=\"/track\">o</a>",
       {"href=\"#top\"", "href=\"" + site.file("other.html") + "\""},
       {"ping"}},
      {"preload and failed icons go; a working icon is inlined",
       "<head><link rel=preload href=dot.png><link rel=icon href=missing.ico>"
       "<link rel=\"shortcut icon\" href=icon.svg onload=\"x()\"></head>",
       {"<link rel=\"shortcut icon\" href=\"data:image/svg+xml;base64,"},
       {"preload", "missing.ico", "onload"}},
      {"srcset and sizes go, src is inlined",
       "<img srcset=\"dot2.png 2x\" sizes=\"10vw\" src=\"dot.png\">",
       {"<img src=\"data:image/png;base64,"},
       {"srcset", "sizes", "dot2.png"}},
      {"a lazily loaded image gains a src and keeps data-src",
       "<img data-src=\"dot.png\">",
       {"data-src=\"dot.png\" src=\"data:image/png;base64,"},
       {}},
      {"a video keeps an absolute source and gets an inlined poster",
       "<video src=\"clip.mp4\" poster=\"dot.png\"></video>",
       {"src=\"" + site.file("clip.mp4") + "\"", "poster=\"data:image/png;base64,"},
       {}},
      {"a linked sheet becomes a style element with its media, its resources inlined",
       "<head><link rel=stylesheet media=print href=site.css></head>",
       {"<style media=\"print\">", "/* imported from " + site.file("extra.css") + " */",
        "p { color: red; }", "url(data:font/woff2;base64,", "url(data:image/png;base64,",
        "fill: url(about:blank)", "URL(dot.png)"},
       {"<link", "@import"}},
      {"a sheet cannot close its style element",
       "<head><link rel=stylesheet href=breakout.css></head>",
       {"p{}<\\/style>< script>"},
       {"</style><script>"}},
      {"a base element moves every relative address and leaves no trace",
       "<head><base href=\"sub/\"></head><img src=\"../dot.png\"><a href=\"x\">x</a>",
       {"name=\"larkspurhold-source\" content=\"" + site.file("sub/") + "\"",
        "<img src=\"data:image/png;base64,", "href=\"" + site.file("sub/x") + "\""},
       {"<base"}},
      {"a base that is not a web address is ignored",
       "<head><base href=javascript:><base href=\"sub/\"></head><a href=\"x\">x</a>",
       {"name=\"larkspurhold-source\" content=\"" + site.file("page.html") + "\""},
       {"javascript:", "<base"}},
      {"a style attribute's resources are inlined",
       "<div style=\"background:url('dot.png')\">s</div>",
       {"style=\"background:url(data:image/png;base64,"},
       {}},
      {"text around a dropped element cannot join into a tag",
       "<p><<iframe></iframe>script>alert(1)</script></p>",
       {"&lt;script>alert(1)"},
       {"<script"}},
      {"forms lose where they would send",
       "<form action=\"/post\" method=post><input name=q></form>",
       {"<form method=\"post\">"},
       {"action="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto capture = archive(c.html);
    for (const auto& part : c.present) EXPECT_TRUE(contains(capture.html, part)) << capture.html;
    for (const auto& part : c.absent) EXPECT_FALSE(contains(capture.html, part)) << capture.html;
    EXPECT_FALSE(contains(capture.html, "<!--"));
  }
}

// Style, title, textarea and xmp hold raw text only in the HTML body: inside svg or math a
// browser reads their contents as markup, and it ends them at an end tag with attributes. Each
// saved page is read back by an independent parser that builds the tree as a browser does;
// nothing in it may be live (an event attribute, a script address, a script element, a policy
// outside the head), and the `present` texts show the contents kept their meaning.
TEST_F(PageArchiverTest, RawTextIsInertHoweverABrowserReadsIt) {
  // There is no list of absent texts here: what counts as live depends on how a browser parses the
  // result, which a text search cannot tell.
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> present;
  };
  // A less-than sign must not open a tag, yet the text must keep its meaning. In CSS strings and
  // comments it becomes the escape \3c and a space; without the space, the b in the escaped case
  // would be read as another hex digit, giving 3cb. The range query gets a space after the sign
  // instead. The pre element needs a second line break because a parser drops the first one after
  // its start tag, and the ampersand from xmp is escaped again because xmp shows it literally.
  const std::vector<Case> cases = {
      {"a style element inside svg", "<svg><style><img src=x onerror=alert(1)></style></svg>", {}},
      {"a title element inside svg", "<svg><title><a href=\"javascript:alert(3)\">", {}},
      {"a style element inside math", "<math><style><img src=x onerror=alert(2)></style></math>",
       {}},
      {"a textarea inside svg", "<svg><textarea><img src=x onerror=alert(4)></textarea></svg>", {}},
      {"an xmp inside math", "<math><xmp><img src=x onerror=alert(5)></xmp></math>", {}},
      {"a title ended by an end tag with attributes",
       "<title>a</title x><img src=x onerror=alert(6)>",
       {}},
      {"an xmp ended by an end tag with attributes",
       "<xmp>a</xmp x><img src=x onerror=alert(7)></xmp>",
       {}},
      {"markup in a CSS string inside svg",
       "<svg><style>a::before{content:\"<img src=x onerror=alert(8)>\"}</style></svg>",
       {"content:\"\\3c img src=x onerror=alert(8)>\""}},
      {"markup in a CSS comment and an escaped < inside svg",
       "<svg><style>/*<img src=x onerror=alert(9)>*/p{content:'\\<b'}</style></svg>",
       {"/*\\3c img", "content:'\\3c b'"}},
      {"a range query keeps its comparison and a CDO, which CSS ignores, goes",
       "<style><!-- @media (400px<width){p{color:red}} --></style>",
       {"<style>  @media (400px< width){p{color:red}} --></style>"}},
      {"a dropped CDO does not join a '<' to what follows",
       "<svg><style>p{}<<!--/style><img src=x onerror=alert(10)>", {"p{}< "}},
      {"title text keeps its characters", "<title>a<b &amp; c</title>",
       {"<title>a&lt;b &amp; c</title>"}},
      {"xmp text is shown by a pre element", "<xmp>\n<b>&amp;</xmp>",
       {"<pre>\n\n&lt;b>&amp;amp;</pre>"}},
      {"a head that is not at the top of the page", "<p>x</p><head><title>t</title></head>", {}},
      {"data: addresses of documents and scripts",
       "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>"
       "<a href=\" DATA:text/javascript;base64,YQ==\">y</a><img src=\"data:image/png;base64,AA==\">",
       {">x</a>", ">y</a>", "<img src=\"data:image/png;base64,AA==\">"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto capture = archive(c.html);
    // Starts the Python checker once per case. The helper throws when the checker cannot run, so a
    // missing html5lib fails the test instead of looking like a page with no findings.
    EXPECT_EQ(test::browserFindings(capture.html), "") << capture.html;
    for (const auto& part : c.present) EXPECT_TRUE(contains(capture.html, part)) << capture.html;
  }
}

TEST_F(PageArchiverTest, HeadGetsThePolicyAndOriginAndAHeadlessPageStartsWithThePolicy) {
  // The policy stands directly behind the head's start tag because a policy in a meta element
  // governs only what follows it. The expected text stops at the opening quote of the last value,
  // which is left unchecked.
  const auto withHead = archive("<!doctype html><html><head lang=en><title>T</title></head></html>");
  EXPECT_TRUE(contains(withHead.html,
                       "<head lang=\"en\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(PageArchiver::contentSecurityPolicy) +
                           "\"><meta name=\"larkspurhold-source\" content=\"" +
                           site.file("page.html") +
                           "\"><meta name=\"larkspurhold-captured\" content=\""));
  EXPECT_EQ(withHead.title, "T");

  // Without a head element the source entry is left out, but the policy is still put at the very
  // start, before whatever the page began with.
  const auto headless = archive("<!doctype html><p>text</p>");
  EXPECT_TRUE(headless.html.starts_with("<meta http-equiv=\"Content-Security-Policy\""));
  EXPECT_FALSE(contains(headless.html, "larkspurhold-source"));

  // An empty page is not an error: it saves as the bare policy, and with no title to take, the
  // host of its address stands in.
  const auto empty = archive("");
  EXPECT_EQ(empty.html, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            std::string(PageArchiver::contentSecurityPolicy) + "\">");
  EXPECT_EQ(empty.title, "127.0.0.1");
  EXPECT_EQ(empty.text, "");
}

TEST_F(PageArchiverTest, AnAssetUsedThreeTimesIsFetchedOnceAndTheBudgetStopsLaterDownloads) {
  // Both spellings resolve to one address, so there is one request, and its 60 bytes are counted
  // once, not three times.
  const auto capture = archive("<img src=dot.png><img src=dot.png><img src=\"./dot.png\">");
  EXPECT_EQ(counter.count(site.file("dot.png")), 1);
  EXPECT_EQ(capture.assetCount, 1);
  EXPECT_EQ(capture.assetBytes, 60);

  test::CountingFetcher budgetCounter;
  PageArchiver::Options options;
  // The budget is compared with the bytes taken so far, before a download starts: 0 and 60 are
  // under 100, so dot.png and dot2.png are fetched and the total reaches 120. Then dot3.png is not
  // requested and keeps its absolute address. The total can thus end above the budget.
  options.maxTotalAssetBytes = 100;
  const PageArchiver tight(options, budgetCounter.fetcher());
  const auto budgeted = tight.archive("<img src=dot.png><img src=dot2.png><img src=dot3.png>",
                                      site.file("page.html"), true);
  EXPECT_EQ(budgeted.assetCount, 2);
  EXPECT_EQ(budgeted.assetBytes, 120);
  EXPECT_EQ(budgetCounter.count(site.file("dot3.png")), 0);
  EXPECT_TRUE(contains(budgeted.html, "src=\"" + site.file("dot3.png") + "\""));
}

TEST_F(PageArchiverTest, AnAssetOfExactlyTheLimitIsInlinedAndOneByteMoreIsNot) {
  site.addFile("exact.png", test::pngBytes(1000));
  site.addFile("over.png", test::pngBytes(1001));
  PageArchiver::Options options;
  // The limit is inclusive. An asset over it does not fail the page: its absolute address stays in
  // the document.
  options.maxAssetBytes = 1000;
  const PageArchiver limited(options);
  const auto capture = limited.archive("<img src=exact.png><img src=over.png>",
                                       site.file("page.html"), true);
  EXPECT_EQ(capture.assetCount, 1);
  EXPECT_TRUE(contains(capture.html, "src=\"" + site.file("over.png") + "\""));
}

TEST_F(PageArchiverTest, AssetsOnThisComputerAreFetchedOnlyForAPageFromThisComputer) {
  // Only the flag differs between the two calls: with it off, an asset on this computer is not
  // taken into the document and its absolute address stays.
  const auto fromPublicPage = archive("<img src=dot.png>", false);
  EXPECT_EQ(fromPublicPage.assetCount, 0);
  EXPECT_TRUE(contains(fromPublicPage.html, "src=\"" + site.file("dot.png") + "\""));
  EXPECT_EQ(archive("<img src=dot.png>", true).assetCount, 1);
}

TEST(PageArchiverResolve, ResolvesLikeABrowser) {
  const std::string base = "https://example.com/dir/page.html";
  // No value is given for fragments, empty text and data, javascript and blob addresses; mailto
  // passes unchanged. Relative ones are trimmed, joined to the base's folder and percent-encoded:
  // ../a b.png climbs from /dir/ to the root and its space becomes %20.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  img/a.png \n", "https://example.com/dir/img/a.png"},
      {"../a b.png", "https://example.com/a%20b.png"},
      {"//cdn.example.org/x.css", "https://cdn.example.org/x.css"},
      {"/root.png?q=1#f", "https://example.com/root.png?q=1#f"},
      {"mailto:me@example.com", "mailto:me@example.com"},
      {"#top", std::nullopt},
      {"", std::nullopt},
      {"data:image/png;base64,AA", std::nullopt},
      {"javascript:x", std::nullopt},
      {"blob:https://example.com/1", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(PageArchiver::resolve(raw, base), expected) << raw;
  }
  // An address without a scheme takes the base's, here http, not a fixed https.
  EXPECT_EQ(PageArchiver::resolve("//h/x", "http://example.com/"), "http://h/x");
}

TEST(PageArchiverMimeType, UsesAPlainServerTypeElseTheExtension) {
  const auto typed = [](std::optional<std::string> header, const std::string& url) {
    WebResponse response;
    if (header) response.headers["content-type"] = *header;
    return PageArchiver::mimeType(response, url);
  };
  EXPECT_EQ(typed("image/PNG; charset=x", "https://e.com/a"), "image/PNG");
  // This server type says nothing about the content, so the extension decides; it is matched
  // without regard to case and with the query cut off.
  EXPECT_EQ(typed("application/octet-stream", "https://e.com/f/Icon.WOFF2?v=1"), "font/woff2");
  EXPECT_EQ(typed(std::nullopt, "https://e.com/readme"), "application/octet-stream");
  // The dot here belongs to the host, and com must not be taken for a file extension.
  EXPECT_EQ(typed(std::nullopt, "https://e.com"), "application/octet-stream");
  // Markup from a header must not come through in the type. Here the leading part of the header
  // and the extension would both give text/css.
  EXPECT_EQ(typed("text/css</style><script>", "https://e.com/s.css"), "text/css");
  EXPECT_EQ(typed("text/css;charset=utf-8", "https://e.com/s"), "text/css");
}

TEST_F(PageArchiverTest, ChoosesTheCharsetFromTheHeaderOrTheFirstBytes) {
  struct Case {
    std::string type;
    std::string extra;
    std::string body;
    std::string expected;
  };
  // The extra part tells the test server how to encode the body, apart from what the type header
  // claims. In the third case the header says utf-8 but the bytes are Latin-1: 0xEF followed by v
  // is not valid UTF-8, so the header cannot be followed and the text must still come out right.
  // The fourth names no charset, and its 0xE9 before t is not valid UTF-8 either.
  const std::vector<Case> cases = {
      {"text/html; charset=ISO-8859-1", "&encoding=latin1", "<p>caf\u00e9</p>", "caf\u00e9"},
      {"text/html; charset=\"windows-1252\"", "&encoding=cp1252", "<p>\u201cq\u201d</p>",
       "\u201cq\u201d"},
      {"text/html; charset=utf-8", "&encoding=latin1",
       "<meta charset=iso-8859-1><p>na\u00efve</p>", "na\u00efve"},
      {"text/html", "&encoding=latin1", "<p>\u00e9t\u00e9</p>", "\u00e9t\u00e9"},
      {"text/html", "&encoding=gzip", "<p>packed</p>", "packed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + c.extra);
    const auto capture = archiver.capture(site.made(c.body, c.type, c.extra));
    EXPECT_TRUE(contains(capture.text, c.expected)) << capture.text;
  }
}

TEST_F(PageArchiverTest, FailuresKeepTheirTexts) {
  for (const int status : {403, 404, 429}) {
    try {
      archiver.capture(site.url("/status/" + std::to_string(status)));
      ADD_FAILURE() << status;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Capture failed");
      EXPECT_EQ(error.message(), "127.0.0.1 answered HTTP " + std::to_string(status) + ".");
      EXPECT_EQ(error.recovery(), "Check the address opens in a browser, then try again.");
    }
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
  EXPECT_THROW(archiver.capture(closed), NetworkError);
  EXPECT_THROW(archiver.capture("file:///etc/passwd"), NetworkError);
  EXPECT_THROW(archiver.capture("ftp://example.com/x"), NetworkError);
  // A redirect may not lead out of the web either.
  EXPECT_THROW(archiver.capture(site.url("/redirect/1?to=" + test::urlEncoded("file:///etc/passwd"))),
               NetworkError);
  // Three statuses, the closed port and the redirect make 5. The file and ftp addresses are turned
  // down before the fetcher is called, and no failure is tried again.
  EXPECT_EQ(counter.total(), 5);
}

TEST_F(PageArchiverTest, AStalledServerTimesOutAndAStopEndsACapture) {
  PageArchiver::Options options;
  options.timeout = 1;
  try {
    PageArchiver(options).capture(site.url("/stall"));
    ADD_FAILURE();
  } catch (const NetworkError& error) {
    EXPECT_EQ(error.urlErrorCode(), URLErrorCode::timedOut);
  }

  std::stop_source stop;
  // Waits until the server has the request before stopping, so the stop hits a capture in progress
  // and not one yet to start. The thread joins when it goes out of scope, and stop is declared
  // first so that it outlives the thread.
  std::jthread canceller([&] {
    site.server().received("/hang");
    stop.request_stop();
  });
  // A stop is reported as Cancelled, not as a network error, so a caller can tell the two apart.
  EXPECT_THROW(archiver.capture(site.url("/hang"), stop.get_token()), Cancelled);
}

TEST_F(PageArchiverTest, RedirectsArriveAtTheFinalAddress) {
  const auto capture = archiver.capture(site.url("/redirect/3?to=/files/page.html"));
  EXPECT_EQ(capture.finalURL, site.file("page.html"));
}

TEST_F(PageArchiverTest, APageOverItsLimitFails) {
  PageArchiver::Options options;
  options.maxPageBytes = 1000;
  // A download over the limit ends as a network error, unlike the rewrite's own check in the next
  // test, which raises a UserFacingError.
  EXPECT_THROW(PageArchiver(options).capture(site.url("/bytes/1001")), NetworkError);
  EXPECT_NO_THROW(PageArchiver(options).capture(site.url("/bytes/1000")));
}

// A text handed to the rewrite directly (an imported file) has the capture's page limit too.
TEST_F(PageArchiverTest, TheRewriteRefusesATextOverThePageLimit) {
  // These 100 * 1024 * 1024 bytes are reported as 100.0 MB, so the message counts in units of 1024
  // * 1024.
  const std::string huge(std::size_t{100} * 1024 * 1024, 'a');
  try {
    archiver.archive(huge, "https://example.com/huge.html");
    ADD_FAILURE() << "a 100 MB page was rewritten";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Page too large");
    EXPECT_EQ(error.message(), "The page is 100.0 MB; a saved page can be at most 32 MB.");
  }
  PageArchiver::Options options;
  options.maxPageBytes = 1000;
  const PageArchiver small(options, counter.fetcher());
  EXPECT_THROW(small.archive(std::string(1001, 'a'), "https://example.com/"), UserFacingError);
  EXPECT_NE(small.archive(std::string(1000, 'a'), "https://example.com/").html.find("aaa"),
            std::string::npos);
}

}  // namespace
}  // namespace lh
