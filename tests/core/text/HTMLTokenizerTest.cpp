/*
 * Runs short HTML strings through the tokenizer and compares the result with hand-written
 * expectations. One test checks the exact token list, others check comments without an end and the
 * HTML that tokens turn back into, and the last checks that the callback form delivers the same
 * tokens as the list form. Small builders make the expected tokens, and a printer shows the actual
 * list when a comparison fails.
 */
#include "core/text/HTMLTokenizer.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

using Attribute = HTMLToken::Attribute;
using Tokens = std::vector<HTMLToken>;

HTMLToken text(std::string t) { return HTMLToken::makeText(std::move(t)); }
HTMLToken start(std::string name, std::vector<Attribute> attributes = {},
                bool selfClosing = false) {
  return HTMLToken::makeStartTag(std::move(name), std::move(attributes), selfClosing);
}
HTMLToken end(std::string name) { return HTMLToken::makeEndTag(std::move(name)); }

// An attribute without a value prints as its bare name and one with an empty value as the name
// plus "=", so a failure shows which of the two was produced.
std::string describe(const Tokens& tokens) {
  std::string out;
  for (const HTMLToken& token : tokens) {
    out += "[" + std::to_string(static_cast<int>(token.kind)) + " name=" + token.name +
           " text=" + token.text;
    for (const Attribute& attribute : token.attributes) {
      out += " " + attribute.name + (attribute.value ? "=" + *attribute.value : "");
    }
    out += token.selfClosing ? " /]" : "]";
  }
  return out;
}

TEST(HTMLTokenizer, ReadsEveryKindOfMarkup) {
  struct Case {
    const char* html;
    Tokens tokens;
  };
  // br and input come out self-closing even without a slash, so their expected tokens pass true.
  // Tag and attribute names are lower-cased, beyond ASCII too (É becomes é), while values keep
  // their case. Markup that never closes, such as "text <b class=x", stays in one text token with
  // what precedes it. Raw text ends only at its own end tag: "</titlex>" is content of title.
  const Case cases[] = {
      {"", {}},
      {"a < b", {text("a < b")}},
      {"x<", {text("x<")}},
      {"<P CLASS=Intro>Hi</P>", {start("p", {{"class", "Intro"}}), text("Hi"), end("p")}},
      {"<br>", {start("br", {}, true)}},
      {"<br/>", {start("br", {}, true)}},
      {"<input disabled value=''>",
       {start("input", {{"disabled", std::nullopt}, {"value", ""}}, true)}},
      {"<a href=/x/y title='a &amp; b'>", {start("a", {{"href", "/x/y"}, {"title", "a & b"}})}},
      {"<script>if (a<b) x()</SCRIPT >rest",
       {start("script"), HTMLToken::makeRawText("script", "if (a<b) x()"), end("script"),
        text("rest")}},
      {"<script src=x />", {start("script", {{"src", "x"}}, true)}},
      {"<style>p{}", {start("style"), HTMLToken::makeRawText("style", "p{}")}},
      {"<title></titlex></title>",
       {start("title"), HTMLToken::makeRawText("title", "</titlex>"), end("title")}},
      {"<!DOCTYPE html>", {HTMLToken::makeDoctype("DOCTYPE html")}},
      {"<?xml version='1.0'?>", {HTMLToken::makeDoctype("xml version='1.0'?")}},
      {"<!-- a -->b", {HTMLToken::makeComment(" a "), text("b")}},
      {"</ p>", {text("</ p>")}},
      {"</p x=1>", {end("p")}},
      {"text <b class=x", {text("text <b class=x")}},
      {"<a = 'v' href=x>", {start("a", {{"href", "x"}})}},
      {"<a title=\"unclosed>more", {text("<a title=\"unclosed>more")}},
      {"<p/ id=1>", {start("p", {{"id", "1"}}, true)}},
      {"<p DATA-\xC3\x89=1>", {start("p", {{"data-\xC3\xA9", "1"}})}},
      {"a\xFF<b>\xE2\x82</b>", {text("a\xEF\xBF\xBD"), start("b"), text("\xEF\xBF\xBD"), end("b")}},
  };
  for (const Case& c : cases) {
    const Tokens tokens = HTMLTokenizer::tokenize(c.html);
    EXPECT_EQ(tokens, c.tokens) << c.html << "\n got " << describe(tokens);
  }
}

TEST(HTMLTokenizer, UnterminatedCommentKeepsAllItsText) {
  struct Case {
    const char* html;
    const char* comment;
  };
  const Case cases[] = {{"x<!-- abc", " abc"}, {"<!--ab", "ab"}, {"<!--", ""}};
  for (const Case& c : cases) {
    const Tokens tokens = HTMLTokenizer::tokenize(c.html);
    // back() on an empty vector is undefined, so an empty list has to stop the test here.
    ASSERT_FALSE(tokens.empty()) << c.html;
    EXPECT_EQ(tokens.back(), HTMLToken::makeComment(c.comment)) << c.html;
  }
  // The serializer writes the closing "-->" that the input lacked, so this round trip adds three
  // characters.
  EXPECT_EQ(HTMLTokenizer::serialize(HTMLTokenizer::tokenize("x<!-- abc")), "x<!-- abc-->");
}

TEST(HTMLTokenizer, SerializesTokensBackToHTML) {
  struct Case {
    const char* html;
    const char* serialized;
  };
  // Attribute values are always written in double quotes, with the double quote, "<" and "&"
  // escaped but ">" and the apostrophe left bare. In text "&" is escaped and "<" is not, and
  // script content is copied unchanged. The slash is dropped for br but kept for div.
  const Case cases[] = {
      {"<br/>", "<br>"},
      {"<div/>", "<div/>"},
      {"<input disabled value=''>", "<input disabled value=\"\">"},
      {"<a href=/x/y title='a &amp; b'>", "<a href=\"/x/y\" title=\"a &amp; b\">"},
      {"<a title='say \"hi\" <now> it&#39;s'>", "<a title=\"say &quot;hi&quot; &lt;now> it's\">"},
      {"<?xml version='1.0'?>", "<!xml version='1.0'?>"},
      {"<p>a &amp; b</p><!-- c --><script>x<y</script>",
       "<p>a &amp; b</p><!-- c --><script>x<y</script>"},
      {"a < b <3 text <b class=x", "a < b <3 text <b class=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTMLTokenizer::serialize(HTMLTokenizer::tokenize(c.html)), c.serialized) << c.html;
  }
}

TEST(HTMLTokenizer, StreamsTheSameTokensItLists) {
  const std::string html = "<p class=a>one<!--c--><script>s</script>two";
  Tokens streamed;
  HTMLTokenizer::tokenize(html, [&](HTMLToken&& token) { streamed.push_back(std::move(token)); });
  EXPECT_EQ(streamed, HTMLTokenizer::tokenize(html));
}

}  // namespace
}  // namespace lh
