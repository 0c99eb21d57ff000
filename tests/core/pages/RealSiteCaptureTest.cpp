// Captures of real pages (Debian's ghostscript manual with its Sphinx theme, the Debian
// administrator's handbook) served over loopback by a server nobody here wrote.

#include <gtest/gtest.h>

#include "core/pages/PageArchiver.h"
#include "core/text/HTMLTokenizer.h"
#include "tests/core/pages/BrowserReading.h"
#include "tests/core/pages/PageSite.h"

namespace lh {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What no saved page may hold, checked token by token rather than by searching the text (the
// manual's prose mentions "javascript" and "onload" as words).
void expectScriptFree(const std::string& html) {
  for (const auto& token : HTMLTokenizer::tokenize(html)) {
    if (token.kind == HTMLToken::Kind::comment) ADD_FAILURE() << "a comment";
    if (token.kind != HTMLToken::Kind::startTag) continue;
    for (const char* element : {"script", "iframe", "object", "embed", "base", "link"}) {
      if (token.name == element && !(token.name == "link" && token.attributes.size() > 0 &&
                                     contains(token.attributes[0].value.value_or(""), "icon"))) {
        ADD_FAILURE() << "a " << element << " element";
      }
    }
    for (const auto& attribute : token.attributes) {
      EXPECT_FALSE(attribute.name.starts_with("on")) << attribute.name;
      EXPECT_FALSE(contains(attribute.value.value_or(""), "javascript:")) << attribute.name;
    }
  }
  // And as a browser builds the page's tree.
  EXPECT_EQ(test::browserFindings(html), "");
}

TEST(RealSiteCapture, TheGhostscriptManualBecomesOneScriptFreeFile) {
  const auto tree = test::siteFixtures();
  if (tree.empty()) GTEST_SKIP() << "run scripts/setup.sh to fetch the real-site fixtures";
  const test::StaticSiteServer server(tree);
  const PageArchiver archiver;
  const auto capture = archiver.capture(server.url("/doc/ghostscript/html/Use.html"));

  expectScriptFree(capture.html);
  EXPECT_TRUE(contains(capture.html, "@font-face"));
  EXPECT_TRUE(contains(capture.html, "url(data:font/woff2;base64,"));
  EXPECT_TRUE(contains(capture.html, "data:image/png;base64,"));
  EXPECT_TRUE(contains(capture.html, "<style"));
  EXPECT_TRUE(contains(capture.html, "href=\"" + server.url("/doc/ghostscript/html/")));
  EXPECT_GE(capture.assetCount, 5);
  EXPECT_TRUE(contains(capture.title, "Ghostscript"));
  EXPECT_TRUE(contains(capture.text, "Ghostscript"));
}

TEST(RealSiteCapture, AHandbookChapterBringsItsImportedSheetsAndFigures) {
  const auto tree = test::siteFixtures();
  if (tree.empty()) GTEST_SKIP() << "run scripts/setup.sh to fetch the real-site fixtures";
  const test::StaticSiteServer server(tree);
  const PageArchiver archiver;
  const auto capture =
      archiver.capture(server.url("/doc/debian-handbook/html/en-US/sect.apt-get.html"));
  expectScriptFree(capture.html);
  EXPECT_TRUE(contains(capture.html, "@import url(data:text/css;base64,"));
  EXPECT_GE(capture.assetCount, 2);
}

}  // namespace
}  // namespace lh
