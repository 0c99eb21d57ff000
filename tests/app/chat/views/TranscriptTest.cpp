// The transcript's rendering, read back from its QTextDocument (text, link targets, quote-box
// runs), and the transcript view's updates: in place while an answer streams, rebuilt
// otherwise, a selection and a reader's scroll position kept, citation clicks opening sources.
// The answers are written by the tests with correct citations: the tiny model writes random
// text and cannot produce a grounded answer.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrlQuery>

#include "app/chat/TranscriptRendering.h"
#include "app/chat/TranscriptView.h"
#include "core/assistant/HighStakes.h"

namespace lh {
namespace {

constexpr const char* answerId = "6F1C2D4E-0A1B-4C3D-8E9F-00112233AABB";

// Fills the remaining fields with fixed values by position, so the order must match the fields of
// RetrievedPassage. Tests that need a Field Guide passage overwrite retriever on the result.
RetrievedPassage passage(std::int64_t label, SourceRef source, std::string text) {
  return {label, std::move(source), std::move(text), 0.9, "documents", std::nullopt};
}

// The three shared passages carry the labels 1, 2 and 3, so they can sit together in one message,
// and a marker such as [2] in an answer refers to the label, not to the place in the list. Their
// wording matters: "Boil water for 1 minute [1]" is borne out by this text, while "Let it cool
// [2]" finds no support in the fuel passage, which is how one answer yields both a quote and an
// Unverified badge.
const RetrievedPassage boil = passage(1, SourceRef::document("d1", "Field manual", 4),
                                      "Boil the water for at least 1 minute.");
const RetrievedPassage fuel = passage(2, SourceRef::page("p1", "Fuel storage", "https://x"),
                                      "Store fuel in a sealed can away from the stove.");
const RetrievedPassage fire =
    passage(3, SourceRef::zimArticle("encyclopedia", "A/Fire.html", "Fire"), "Fire needs air.");

// The id comes last because most tests keep the default. The view tests pass their own, since
// several messages in one transcript need distinct ids.
ChatMessage message(ChatMessage::Role role, std::string content,
                    std::vector<RetrievedPassage> sources = {}, std::string id = answerId) {
  ChatMessage m;
  m.id = std::move(id);
  m.role = role;
  m.content = std::move(content);
  m.sources = std::move(sources);
  return m;
}

// The rendered document of one message.
struct Rendered {
  // Renders during construction, into the still empty document, so the readers below see the
  // finished result and can be const.
  explicit Rendered(const ChatMessage& m, bool first = true,
                    const std::vector<ZimBook>& books = {}) {
    QTextCursor cursor(&document);
    Transcript::render(cursor, m, first, books);
  }
  std::string text() const { return document.toPlainText().toStdString(); }

  // Each run of text with a link: (its text, its target).
  std::vector<std::pair<std::string, std::string>> links() const {
    std::vector<std::pair<std::string, std::string>> found;
    // True while the fragment just visited was a link. It is set after every fragment, so plain
    // text between two links keeps them apart even when both have the same target.
    bool inLink = false;
    forEachFragment([&](const QTextFragment& f) {
      const bool link = f.charFormat().isAnchor();
      const std::string href = f.charFormat().anchorHref().toStdString();
      // Text with one target can be split into several fragments, because a fragment ends wherever
      // the character format changes; such neighbours are joined into one entry. found.back()
      // exists here, as inLink is true only after an entry was added.
      if (link && inLink && found.back().second == href) {
        found.back().first += f.text().toStdString();
      } else if (link) {
        found.emplace_back(f.text().toStdString(), href);
      }
      inLink = link;
    });
    return found;
  }

  // The quote boxes: each run of the quote-box property as (its text, its value).
  std::vector<std::pair<std::string, std::string>> boxes() const {
    std::vector<std::pair<std::string, std::string>> found;
    QTextBlock previousBlock;
    // Walks the blocks itself rather than through forEachFragment, because it has to know when a
    // fragment opens a new block in order to put the line break back.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QString value = f.charFormat().property(Transcript::quoteBoxProperty).toString();
        // Text outside a box is skipped without ending the run: a later fragment with the same
        // value still joins the last entry. Two neighbouring boxes are therefore told apart by
        // their values alone.
        if (value.isEmpty()) continue;
        const bool continues = !found.empty() && found.back().second == value.toStdString();
        // A block's end is not part of any fragment's text. When a box goes on into the next
        // block, the "\n" is added before that block's first fragment, so a box of two blocks "a"
        // and "b" reads "a\nb".
        const std::string piece =
            (continues && it == block.begin() ? "\n" : "") + f.text().toStdString();
        if (continues) {
          found.back().first += piece;
        } else {
          found.emplace_back(f.text().toStdString(), value.toStdString());
        }
      }
    }
    return found;
  }

  // Visits the fragments in document order, across blocks. The visitor is not told where a block
  // ends, and an empty block gives it nothing.
  template <class Fn>
  void forEachFragment(Fn fn) const {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) fn(it.fragment());
    }
  }

  QTextDocument document;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Markdown marks and a bracketed number stay literal in a question, where an answer would have
// them formatted or linked. The "YOU" heading is the one thing added before the text.
TEST(TranscriptRendering, AQuestionIsShownAsTyped) {
  const Rendered r(message(ChatMessage::Role::user, "Is **this** [1] safe?"));
  EXPECT_EQ(r.text(), "YOU\nIs **this** [1] safe?\n");
  EXPECT_TRUE(r.links().empty());
}

// While streaming, inline Markdown is already applied, so the asterisks and backquotes are gone
// from the text, and "▍" marks the growing end. The marker [1, 2] becomes a single link to its
// first label, 1. No passage has the label 7, so [7] remains plain text.
TEST(TranscriptRendering, AStreamingAnswerHasLinkedMarkersAndNoChecks) {
  ChatMessage m =
      message(ChatMessage::Role::assistant,
              "Boil *it* for **one** minute [1, 2]. Not [7]. Use `pots`.", {boil, fuel});
  m.isStreaming = true;
  const Rendered r(m);
  EXPECT_EQ(r.text(), "LARKSPURHOLD\nBoil it for one minute [1, 2]. Not [7]. Use pots. ▍\n");
  const auto links = r.links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (std::pair<std::string, std::string>{
                          "[1, 2]", std::string("lhcite://") + answerId + "/1"}));
  // Quotes and the list of other sources depend on the complete answer, so neither may appear yet
  // even though both passages are attached.
  EXPECT_TRUE(r.boxes().empty());
  EXPECT_FALSE(contains(r.text(), "Also considered"));
}

// The first sentence is supported by passage 1: its marker disappears and the quote follows in a
// box. The second is not supported by passage 2 and gets the badge instead. Passage 2 then counts
// as an other source although the answer cited it, next to passage 3, which was not cited.
TEST(TranscriptRendering, AFinishedAnswerShowsItsQuotesBadgesAndTheOtherSources) {
  const Rendered r(message(ChatMessage::Role::assistant,
                           "Boil water for 1 minute [1]. Let it cool [2].", {boil, fuel, fire}));
  const std::string text = r.text();
  EXPECT_TRUE(contains(text, "LARKSPURHOLD\nBoil water for 1 minute.\n")) << text;
  EXPECT_TRUE(contains(text, "“Boil the water for at least 1 minute.”\n")) << text;
  EXPECT_TRUE(contains(text, " Unverified  Let it cool")) << text;
  EXPECT_TRUE(contains(text, "Also considered: [2] Fuel storage  ·  [3] Fire\n")) << text;
  EXPECT_FALSE(contains(text, "No library sources"));

  const auto boxes = r.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(contains(boxes[0].first, "Field manual  Document · page 4   Open ↗"))
      << boxes[0].first;
  EXPECT_TRUE(contains(boxes[0].first, "“Boil the water for at least 1 minute.”"));
  // The value stored on the box is itself a citation link, with the quoted words in its "q" item.
  // FullyDecoded is needed to get the plain words back for the comparison; the default decoding
  // may leave some characters percent-encoded.
  const QUrl box(QString::fromStdString(boxes[0].second));
  EXPECT_EQ(box.scheme(), "lhcite");
  EXPECT_EQ(QUrlQuery(box).queryItemValue("q", QUrl::FullyDecoded),
            "Boil the water for at least 1 minute.");

  std::vector<std::string> targets;
  for (const auto& [linkText, href] : r.links()) targets.push_back(linkText + " -> " + href);
  const std::string base = std::string("lhcite://") + answerId;
  // Comparing the whole list checks the order and also that no further link exists, such as one
  // for the replaced marker [1]. The title and "Open ↗" share one target but are two entries,
  // because the unlinked "Document · page 4" stands between them. The links to other sources carry
  // no quote.
  const std::vector<std::string> expected = {
      "Field manual -> " + boxes[0].second, "   Open ↗ -> " + boxes[0].second,
      "[2] Fuel storage -> " + base + "/2", "[3] Fire -> " + base + "/3"};
  EXPECT_EQ(targets, expected);
}

// One marker with two labels, both supporting the sentence, gives two boxes directly after one
// another. The video position of 95 seconds is shown as 1:35, that is 60 + 35.
TEST(TranscriptRendering, ConsecutiveQuotesGetABoxEach) {
  const auto boilAgain =
      passage(2, SourceRef::video("v1", "Water video", 95), "Boil the water for 1 minute first.");
  const Rendered r(
      message(ChatMessage::Role::assistant, "Boil water for 1 minute [1, 2].", {boil, boilAgain}));
  const auto boxes = r.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The values must differ, since equal ones would make the two boxes one run and join them into
  // one. Here the labels and the quoted words both differ.
  EXPECT_NE(boxes[0].second, boxes[1].second);
  EXPECT_TRUE(contains(boxes[1].first, "Water video  Video · 1:35")) << boxes[1].first;
  EXPECT_FALSE(contains(r.text(), "Also considered"));
}

// The note depends on usedLibrary and on what the answer says. A factual answer is marked as model
// only when the library was not used, and as unmatched when it was. Small talk gets no note
// despite usedLibrary being true, and neither does a refusal with usedLibrary false.
TEST(TranscriptRendering, NotesSayWhereAnAnswerWithoutSourcesComesFrom) {
  struct Case {
    const char* name;
    std::string content;
    bool usedLibrary;
    std::optional<std::string> error;
    std::string expected;
  };
  // The refusal's expected text is derived from Prompting::refusal itself, with the "**" marks
  // removed because rendering turns them into bold. A change of its wording therefore does not
  // break this case.
  const Case cases[] = {
      {"model only", "Water boils at 100 degrees.", false, std::nullopt,
       "LARKSPURHOLD\nWater boils at 100 degrees.\nAnswered from the model only — unverified.\n"},
      {"nothing matched", "Water boils at 100 degrees.", true, std::nullopt,
       "LARKSPURHOLD\nWater boils at 100 degrees.\nNo library sources matched this question.\n"},
      {"small talk", "Thanks!", true, std::nullopt, "LARKSPURHOLD\nThanks!\n"},
      {"an error", "", true, "No AI model is loaded.",
       "LARKSPURHOLD\n⚠︎ No AI model is loaded.\n\n"},
      {"the refusal", Prompting::refusal(Prompting::HighStakes::plantIdentification, false), false,
       std::nullopt,
       "LARKSPURHOLD\n" +
           QString::fromStdString(
               Prompting::refusal(Prompting::HighStakes::plantIdentification, false))
               .remove(QStringLiteral("**"))
               .toStdString() +
           "\n"},
  };
  for (const auto& c : cases) {
    ChatMessage m = message(ChatMessage::Role::assistant, c.content);
    m.usedLibrary = c.usedLibrary;
    m.error = c.error;
    EXPECT_EQ(Rendered(m).text(), c.expected) << c.name;
  }
}

// leadingPassageLabel picks the passage that is shown ahead of the model's own words, under its
// own heading, although the answer has no marker for it. The line "The assistant adds:" divides
// the two, and the safety warning follows that line.
TEST(TranscriptRendering, TheFieldGuideProcedureStandsAboveASafetyCriticalAnswer) {
  auto procedure = passage(1, SourceRef::zimArticle("fieldguide", "A/Burns.html", "Burns"),
                           "1. Cool the burn.\n2. Cover it.");
  procedure.retriever = "fieldguide";
  ChatMessage m =
      message(ChatMessage::Role::assistant, "Keep the burn under cool water.", {procedure, fire});
  m.leadingPassageLabel = 1;
  const Rendered r(m, false);
  const std::string text = r.text();
  EXPECT_TRUE(text.starts_with("LARKSPURHOLD\nFrom the Field Guide, human-checked: Burns\n"))
      << text;
  EXPECT_TRUE(contains(
      text, "“1. Cool the burn.\n2. Cover it.”\nThe assistant adds:\n⚠︎ Safety-critical"))
      << text;
  // The leading passage has been shown in full, so it is left out of the list below. The other
  // passage keeps its label 3 and is not renumbered.
  EXPECT_TRUE(contains(text, "Also considered: [3] Fire\n"));
  EXPECT_FALSE(contains(text, "[1] Burns"));
  ASSERT_EQ(r.boxes().size(), 1u);
  EXPECT_TRUE(contains(r.boxes()[0].first, "Burns  Reference · fieldguide"));
}

// The book is looked up by the name stored in the passage's source. A title that is set and not
// empty is shown; otherwise the file name stands in; without a matching book the stored name
// itself is shown. The first case puts another book in front, so taking the first entry would
// fail.
TEST(TranscriptRendering, AQuoteNamesTheBookByItsTitleWhereTheLibraryKnowsIt) {
  const auto book = [](std::string name, std::optional<std::string> title, std::string file) {
    ZimBook entry;
    entry.name = std::move(name);
    entry.title = std::move(title);
    entry.fileName = std::move(file);
    return entry;
  };
  struct Case {
    std::vector<ZimBook> books;
    std::string expected;
  };
  const Case cases[] = {
      {{book("other", "Other Book", "other.zim"), book("fieldguide", "Field Guide", "fg.zim")},
       "Reference · Field Guide"},
      {{book("fieldguide", std::nullopt, "fieldguide_2026-01.zim")},
       "Reference · fieldguide_2026-01.zim"},
      {{book("fieldguide", "", "fg.zim")}, "Reference · fg.zim"},
      // A book removed since the answer keeps the name the answer recorded.
      {{book("other", "Other Book", "other.zim")}, "Reference · fieldguide"},
      {{}, "Reference · fieldguide"},
  };
  auto procedure = passage(1, SourceRef::zimArticle("fieldguide", "A/Burns.html", "Burns"),
                           "1. Cool the burn.\n2. Cover it.");
  procedure.retriever = "fieldguide";
  ChatMessage m =
      message(ChatMessage::Role::assistant, "Keep the burn under cool water.", {procedure});
  m.leadingPassageLabel = 1;
  // The message stays the same and only the list of books changes, so any difference in the box
  // comes from the lookup at rendering time.
  for (const auto& c : cases) {
    const Rendered r(m, false, c.books);
    ASSERT_EQ(r.boxes().size(), 1u);
    EXPECT_TRUE(contains(r.boxes()[0].first, "Burns  " + c.expected)) << r.boxes()[0].first;
  }
}

// The limit is 80 characters. "water " is 6 characters long, so the 20 repeats make 120 and the
// spaces sit at 5, 11, 17 and so on. The last one at or before index 79 is at 77, which leaves 77
// characters: 13 whole words without a trailing space.
TEST(TranscriptRendering, HighlightTextsAreCutAtASpace) {
  std::string words;
  while (words.size() < 120) words += "water ";
  words.resize(120);
  const std::string hundred(100, 'x');
  EXPECT_EQ(Transcript::highlightText(words), words.substr(0, words.rfind(' ', 79)));
  // With no space to cut at, the text is cut hard at the limit.
  EXPECT_EQ(Transcript::highlightText(hundred), std::string(80, 'x'));
  EXPECT_EQ(Transcript::highlightText("short one"), "short one");
}

TEST(TranscriptRendering, CitationLinksReadBack) {
  // The text holds characters that have a meaning in a URL: "&" would end the query item, "#"
  // would start the fragment, and "%" and "+" could be read as encodings. The quote comes back
  // whole only if quoteURL encodes them; the curly quotes and "ü" test the same for non-ASCII
  // text.
  const Quote quote{2, "Mix 1 part & 2 parts = 50% #a+b “ü”", {}, 1.0};
  const QUrl url(Transcript::quoteURL(answerId, quote));
  const auto link = Transcript::readCiteLink(url);
  ASSERT_TRUE(link);
  // QUrl lower-cases the host: ids are compared without regard to case.
  EXPECT_EQ(QString::fromStdString(link->messageId).toUpper().toStdString(), answerId);
  EXPECT_EQ(link->label, 2);
  EXPECT_EQ(link->highlight, quote.text);

  // A link made without a quote reads back with no highlight at all, rather than an empty one.
  const auto plain = Transcript::readCiteLink(QUrl(Transcript::citeURL(answerId, 7)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->label, 7);
  EXPECT_FALSE(plain->highlight);
  // Two kinds of bad link are told apart: the right scheme with a label that is not a number still
  // gives a link, with label -1, while another scheme gives no link.
  EXPECT_EQ(Transcript::readCiteLink(QUrl("lhcite://abc/x"))->label, -1);
  EXPECT_FALSE(Transcript::readCiteLink(QUrl("https://example.org/1")));
}

// The flags in a run are emphasis, strong and code, in that order, and those not given are false.
// Headings and list marks are left as typed, a link keeps its words and loses its target, and an
// asterisk that is unclosed or has spaces on both sides stays literal. Inside backquotes asterisks
// are literal too. Neighbouring text of the same format must come out as one run, or the
// comparison fails.
TEST(TranscriptRendering, InlineMarkdownKeepsBlocksLiteral) {
  using Run = Transcript::InlineRun;
  struct Case {
    const char* text;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      {"# Title\n- item", {{"# Title\n- item"}}},
      {"a *b* **c** `d`",
       {{"a "}, {"b", true}, {" "}, {"c", false, true}, {" "}, {"d", false, false, true}}},
      {"see [the guide](https://x.org) now", {{"see the guide now"}}},
      {"snake_case_name and 2 * 3 * 4", {{"snake_case_name and 2 * 3 * 4"}}},
      {"intra*word*", {{"intra"}, {"word", true}}},
      {"an *open emphasis", {{"an *open emphasis"}}},
      {"`a*b*` \\*not\\*", {{"a*b*", false, false, true}, {" *not*"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Transcript::inlineMarkdown(QString::fromUtf8(c.text)), c.runs) << c.text;
  }
}

// --- The view --------------------------------------------------------------------------------

class TranscriptViewTest : public testing::Test {
 protected:
  // The fixed, small size gives the text a known width to wrap in and a height that a longer
  // conversation overflows, which the scroll tests rely on.
  void SetUp() override {
    view.resize(500, 300);
    view.show();
  }

  // Makes pairs of a question and a finished answer with the ids Q0, A0, Q1, A1 and so on, so that
  // no two messages of a conversation share an id.
  std::vector<ChatMessage> conversation(int exchanges) {
    std::vector<ChatMessage> messages;
    for (int i = 0; i < exchanges; ++i) {
      messages.push_back(message(ChatMessage::Role::user, "Question " + std::to_string(i), {},
                                 "Q" + std::to_string(i)));
      messages.push_back(message(ChatMessage::Role::assistant,
                                 "Boil water for 1 minute [1]. Let it cool [2].", {boil, fuel},
                                 "A" + std::to_string(i)));
    }
    return messages;
  }

  TranscriptView view;
};

TEST_F(TranscriptViewTest, AStreamingAnswerChangesOnlyItsOwnText) {
  auto messages = conversation(3);
  ChatMessage streaming = message(ChatMessage::Role::assistant, "Boil", {boil}, "S");
  streaming.isStreaming = true;
  messages.push_back(streaming);
  view.setMessages(messages);
  // The range's first position is where the streaming answer begins. Everything before it is
  // recorded here and must stay untouched by the updates.
  const auto range = view.streamingRange();
  ASSERT_TRUE(range);
  const QString before = view.document()->toPlainText().left(range->first);
  // Equal text alone would not rule out a rebuild that wrote the same words again. An edit to a
  // block changes its revision, so an unchanged revision shows that the block was left alone.
  const int firstRevision = view.document()->firstBlock().revision();

  QTextCursor selection(view.document());
  // The heading "YOU" and its line break take positions 0 to 3, so 4 to 12 selects the eight
  // letters of "Question" in the first message, well before the streaming answer.
  selection.setPosition(4);
  selection.setPosition(12, QTextCursor::KeepAnchor);
  view.setTextCursor(selection);
  view.verticalScrollBar()->setValue(0);  // the reader scrolled up to the top

  // Each update passes the whole answer so far, not just the new part. The second also brings in a
  // citation marker, so its link has to be added in place as well.
  for (const char* more : {"Boil water", "Boil water for a minute [1]."}) {
    messages.back().content = more;
    view.setMessages(messages);
    EXPECT_EQ(view.streamingRange()->first, range->first);
    EXPECT_EQ(view.document()->toPlainText().left(range->first), before);
    EXPECT_EQ(view.document()->firstBlock().revision(), firstRevision);
    EXPECT_EQ(view.textCursor().selectionStart(), 4);
    EXPECT_EQ(view.textCursor().selectionEnd(), 12);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  }
  EXPECT_TRUE(
      view.document()->toPlainText().endsWith(QStringLiteral("Boil water for a minute [1]. ▍\n")));

  // Finished: the whole text is rebuilt, with its quote boxes; the selection still fits.
  messages.back().isStreaming = false;
  // The rebuild replaces the text that the selection was made in, so the selection and the scroll
  // position have to be put back afterwards by the view.
  view.setMessages(messages);
  EXPECT_EQ(view.textCursor().selectionStart(), 4);
  EXPECT_EQ(view.textCursor().selectionEnd(), 12);
  EXPECT_FALSE(view.document()->toPlainText().contains(QStringLiteral("▍")));
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST_F(TranscriptViewTest, AReaderAtTheBottomFollowsNewText) {
  auto messages = conversation(6);
  view.setMessages(messages);
  QScrollBar* bar = view.verticalScrollBar();
  // Without this the checks below would prove nothing: with no overflow the value and the maximum
  // are both 0 and always equal.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  ChatMessage streaming = message(ChatMessage::Role::assistant, "Boil", {}, "S");
  streaming.isStreaming = true;
  messages.push_back(streaming);
  view.setMessages(messages);
  // Every round adds a line and so lengthens the document. The bar has to be moved after each
  // update, as keeping its old value would leave it short of the new maximum.
  for (int i = 0; i < 8; ++i) {
    messages.back().content += "\nmore water, more lines";
    view.setMessages(messages);
    EXPECT_EQ(bar->value(), bar->maximum());
  }
}

TEST_F(TranscriptViewTest, ATextChangedBehindItsBackIsRebuilt) {
  auto messages = conversation(1);
  messages.back().isStreaming = true;
  view.setMessages(messages);
  // The new cursor stands at position 0, so the text lands before the streaming answer and shifts
  // its start. An in-place update would then leave the stray words standing and write at a stale
  // position; the view has to notice the foreign edit and rebuild.
  QTextCursor(view.document()).insertText(QStringLiteral("stray "));
  messages.back().content += " More.";
  view.setMessages(messages);
  EXPECT_FALSE(view.document()->toPlainText().contains(QStringLiteral("stray")));
  // An empty list must also clear the streaming range, which would otherwise point into text that
  // is gone.
  view.setMessages({});
  EXPECT_TRUE(view.document()->toPlainText().isEmpty());
  EXPECT_FALSE(view.streamingRange());
}

TEST_F(TranscriptViewTest, CitationLinksOpenTheirPassage) {
  std::vector<std::pair<SourceRef, std::optional<std::string>>> opened;
  view.setOnOpen([&](const SourceRef& source, const std::optional<std::string>& highlight) {
    opened.emplace_back(source, highlight);
  });
  // The passages have the labels 1 and 3. Only 1 is cited in the answer, but a link to 3 must open
  // as well, as the list of other sources links to passages without a marker.
  view.setMessages(
      {message(ChatMessage::Role::assistant, "Boil water for 1 minute [1].", {boil, fire})});
  const Quote quote{1, "Boil the water", {}, 1.0};
  view.openLink(QUrl(Transcript::quoteURL(answerId, quote)));
  view.openLink(QUrl(Transcript::quoteURL(answerId, quote)));  // the same citation again
  // The id is passed in lower case because a QUrl lower-cases its host anyway; the lookup among
  // the messages must ignore case to find the answer.
  view.openLink(QUrl(Transcript::citeURL(QString(answerId).toLower().toStdString(), 3)));
  view.openLink(QUrl(Transcript::citeURL(answerId, 9)));         // no such passage
  view.openLink(QUrl(Transcript::citeURL("OTHER-MESSAGE", 1)));  // no such message
  // Five links were opened and three calls arrive: the repeated click counts again, while an
  // unknown label and an unknown message are ignored without a call.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].first, boil.source);
  EXPECT_EQ(opened[0].second, "Boil the water");
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(opened[2].first, fire.source);
  EXPECT_FALSE(opened[2].second);
}

}  // namespace
}  // namespace lh
