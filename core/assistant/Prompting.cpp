/*
 * Builds the prompt for one answer and afterwards maps the answer's bracketed numbers back to
 * passages. The passage label ties the two halves together: sourcesBlock prints it, the model
 * repeats it, citedLabels parses it and citedPassages looks it up. A caller must therefore resolve
 * an answer against passages that still carry the labels they had when messages built its prompt.
 * The prompt constants and the text that kindDescription produces share fixed phrases, so they
 * have to change together.
 */
#include "core/assistant/Prompting.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <variant>

#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/DurationFormat.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh::Prompting {

// The first line of both the grounded and the offline prompt: who the assistant is for.
#define LH_IDENTITY_LINE \
  R"(You are Larkspurhold, an assistant for people who may be off-grid, in an emergency, or otherwise without internet, phone signal, emergency services or professionals to call. Your job is to give practical, concrete, step-by-step guidance they can act on right now with what they have. Never make "see a professional" or "I can't help" the whole answer: give the best field guidance first, then add one short line on when and how to get professional care if it becomes possible. Stay calm and direct; use numbered steps for procedures; mention warning signs that mean the situation is getting worse.)"

// The phrases "human-checked field guide" and "shown to the user above your answer" are the ones
// kindDescription writes into a source's heading; if either side is reworded alone, the rule about
// not restating steps no longer matches what the model sees. The header's extern declaration gives
// this constant external linkage; without that include, constexpr at namespace scope would make it
// local to this file.
constexpr std::string_view groundedSystemPrompt = LH_IDENTITY_LINE
    "\n"
    R"(Library search is ON. Numbered SOURCES from the user's offline library are provided with each question. Rules:)"
    "\n"
    R"(- Sources are retrieved automatically by keyword search and may be unrelated to the message. Use only sources that actually answer the question; silently ignore unrelated ones. Never summarise or repeat a source that was not asked about.)"
    "\n"
    R"(- If the message is a greeting, thanks or small talk, reply in one short friendly sentence with no sources and no citations.)"
    "\n"
    R"(- Base factual claims on the sources and cite them inline with square brackets like [1] or [2][3] right after each claim they support.)"
    "\n"
    R"(- Make one claim per sentence with its [n] right after it, and keep the source's own wording and numbers for each cited claim instead of paraphrasing, so the app can show the matching quote from the source. Do not add a list of sources at the end; the app shows them.)"
    "\n"
    R"(- If the sources answer only part of the question, answer that part with citations. For the rest, still give your best practical guidance, prefixed with "Unverified:" so the user knows it did not come from their library.)"
    "\n"
    R"(- If no source is relevant, say "I couldn't find this in your library." in the first sentence, then give your best practical guidance anyway, prefixed with "Unverified:".)"
    "\n"
    R"(- Never invent a source number that is not listed. Never present unverified content as if it came from the library.)"
    "\n"
    R"(- A source marked "human-checked field guide" is a procedure a person checked against the manuals. When it is also marked "shown to the user above your answer", it is already on screen word for word: do not restate its steps. Add only what the other sources contribute, such as warning signs, what to do afterwards or a detail the procedure leaves out, and refer to its steps by number.)"
    "\n"
    R"(- Never give a measurement, distance, time or dose that is not in a source. If no source gives one, say that instead of estimating.)"
    "\n"
    R"(- For medical, electrical, structural or other safety-critical topics, after your steps remind the user to read the cited source text itself, because it is more reliable than your summary.)"
    "\n"
    R"(- Prefer short paragraphs and numbered steps. Use metric units unless the source uses others.)";

// In this mode messages adds no SOURCES block even when passages are given, so the prompt forbids
// citations: a number in the answer would have nothing to refer to.
constexpr std::string_view offlineSystemPrompt = LH_IDENTITY_LINE
    "\n"
    R"(Library search is OFF, so you are answering from your own general knowledge and have not checked the user's reference library. Answer the question fully and concretely anyway. Do not invent citations or claim to have checked sources. If the topic is medical, electrical, structural or otherwise safety-critical, end with one line suggesting they turn on "Search library" to compare your answer against their reference books.)";

#undef LH_IDENTITY_LINE

// Used with the bare question and no SOURCES block, hence the ban on mentioning sources. It does
// not include the shared identity line.
constexpr std::string_view smallTalkSystemPrompt =
    R"(You are Larkspurhold, a friendly assistant that runs offline on the user's computer and can answer questions from their local library of reference articles, saved pages and videos. The user is making small talk. Reply in one or two short, natural sentences. Do not mention sources, citations or headings.)";

// Sent in grounded mode when the question had search terms but nothing was found. Its two quoted
// phrases repeat those of groundedSystemPrompt, so that both instructions ask for the same opening
// and the same prefix.
constexpr std::string_view noSourcesBlock =
    R"(SOURCES: none matched in the library. Start with "I couldn't find this in your library." then give your best practical guidance, prefixed with "Unverified:".)";

namespace {

// An assistant message sent back as history keeps only its first characters: enough context
// for a follow-up question without filling the model's window with old answers.
constexpr std::size_t maxAssistantHistoryCharacters = 2000;

// Compared with a passage's retriever name. A field-guide retriever set up under another name
// would have its passages described as ordinary reference articles.
constexpr std::string_view fieldGuideRetriever = "fieldguide";

// Describes where a passage comes from, for the parentheses after its title. std::visit picks the
// overload for the kind of source, so a new kind without an overload here fails to compile.
std::string kindDescription(const RetrievedPassage& passage,
                            std::optional<std::int64_t> leadingLabel) {
  struct Describe {
    const RetrievedPassage& passage;
    std::optional<std::int64_t> leadingLabel;

    std::string operator()(const SourceRef::ZimArticle& article) const {
      std::string kind = passage.retriever == fieldGuideRetriever
                             ? "human-checked field guide procedure in " + article.book
                             : "reference article in " + article.book;
      // An empty leadingLabel marks nothing. With leadingLabel 1, the passage labelled 1 gets the
      // extra phrase and the one labelled 2 does not. Only article sources are checked, so a page,
      // video or document with that label stays unmarked.
      if (leadingLabel && *leadingLabel == passage.label) {
        kind += ", shown to the user above your answer";
      }
      return kind;
    }
    std::string operator()(const SourceRef::Page& page) const {
      return "saved webpage " + page.url;
    }
    std::string operator()(const SourceRef::Video& video) const {
      if (!video.startSeconds) return "video description";
      return "video transcript at " + DurationFormat::string(video.startSeconds);
    }
    std::string operator()(const SourceRef::Document& document) const {
      return fmt::format("document, page {}", document.page);
    }
  };
  return std::visit(Describe{passage, leadingLabel}, passage.source.value);
}

// A decimal integer with an optional sign and nothing else; none for anything else (digits of
// other scripts included) or a value beyond 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
  // second check is needed because "+-5" would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing the end pointer rejects trailing characters: "12a" parses as 12 but stops before the
  // "a". Empty text and values out of range are reported through the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are dropped, so "1, 2," gives "1" and " 2" with its space kept. The pieces are
// views into the argument, which must outlive them.
std::vector<std::string_view> splitOnCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Blank text has to return early, because substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<PromptMessage> messages(const std::vector<ChatMessage>& history,
                                    std::string_view question,
                                    const std::vector<RetrievedPassage>& passages, bool libraryOn,
                                    std::size_t maxTurns,
                                    std::optional<std::int64_t> leadingLabel) {
  // Finding no passages does not by itself leave grounded mode: a question with search terms stays
  // grounded, and sourcesBlock then supplies noSourcesBlock. Passages alone are also enough, even
  // when the question has no terms.
  const bool grounded =
      libraryOn && (!passages.empty() || RetrievalCoordinator::hasSearchTerms(question));
  const std::string_view systemPrompt = !libraryOn ? offlineSystemPrompt
                                        : grounded ? groundedSystemPrompt
                                                   : smallTalkSystemPrompt;
  std::vector<PromptMessage> result;
  result.push_back({std::string(rawValue(ChatMessage::Role::system)), std::string(systemPrompt)});

  // Messages are filtered before they are counted, so system and empty ones do not use up places
  // in the window. The pointers refer into history, which stays alive for the whole call.
  std::vector<const ChatMessage*> kept;
  for (const ChatMessage& message : history) {
    if (message.role == ChatMessage::Role::system || message.content.empty()) continue;
    kept.push_back(&message);
  }
  // Every message when there are no more than `maxTurns` (2 × maxTurns could overflow).
  const std::size_t keep =
      maxTurns >= kept.size() ? kept.size() : std::min(kept.size(), 2 * maxTurns);
  // With 10 kept messages and maxTurns 3, keep is 6 and the loop starts at index 4; with 4 kept
  // messages all 4 are sent, and with maxTurns 0 none. Messages are counted, not question and
  // answer pairs, so the window can open with an assistant message.
  for (auto it = kept.end() - static_cast<std::ptrdiff_t>(keep); it != kept.end(); ++it) {
    const ChatMessage& message = **it;
    std::string content =
        message.role == ChatMessage::Role::assistant
            ? std::string(Unicode::prefix(message.content, maxAssistantHistoryCharacters))
            : message.content;
    result.push_back({std::string(rawValue(message.role)), std::move(content)});
  }

  // The current question comes from its own argument, so a history that already ends with it would
  // send it twice.
  std::string content =
      grounded ? sourcesBlock(passages, leadingLabel) + "\n\nQUESTION: " + std::string(question)
               : std::string(question);
  result.push_back({std::string(rawValue(ChatMessage::Role::user)), std::move(content)});
  return result;
}

// Labels are printed as they stand and not assigned here, so passages must be numbered before this
// call. ReferenceRetriever, for one, returns its passages with label 0, and unnumbered they would
// all appear as "[0]".
std::string sourcesBlock(const std::vector<RetrievedPassage>& passages,
                         std::optional<std::int64_t> leadingLabel) {
  if (passages.empty()) return std::string(noSourcesBlock);
  std::string block = "SOURCES:\n";
  for (const RetrievedPassage& passage : passages) {
    block += fmt::format("\n[{}] {} ({})\n{}\n", passage.label, passage.source.title(),
                         kindDescription(passage, leadingLabel),
                         Unicode::trimmingWhitespace(passage.text));
  }
  return block;
}

// Works from the brackets inwards: the pattern finds each bracketed list, splitOnCommas cuts it up
// and parseInteger reads each piece. "Boil it [2][1, 3], then cool it [2]" gives 2, 1, 3.
std::vector<std::int64_t> citedLabels(std::string_view answer) {
  static const Regex citation(R"(\[(\d{1,2}(?:\s*,\s*\d{1,2})*)\])");
  const std::u16string text = toUtf16(answer);
  std::vector<std::int64_t> labels;
  for (const Regex::Match& match : citation.matches(text)) {
    // Group 0 is the list inside the brackets; it is a required part of the pattern, so it is set
    // in every match. The named string also keeps alive the text that the pieces below point into.
    const std::string group = fromUtf16(slice(text, *match.groups.at(0)));
    for (const std::string_view piece : splitOnCommas(group)) {
      const std::optional<std::int64_t> label = parseInteger(trimmingSpacesAndTabs(piece));
      // Duplicates are compared as numbers, so "[01]" after "[1]" adds nothing.
      if (label && std::find(labels.begin(), labels.end(), *label) == labels.end()) {
        labels.push_back(*label);
      }
    }
  }
  return labels;
}

// With passages labelled 1 to 3, an answer citing "[3][9][1]" yields copies of passages 3 and 1,
// in that order.
std::vector<RetrievedPassage> citedPassages(std::string_view answer,
                                            const std::vector<RetrievedPassage>& passages) {
  std::vector<RetrievedPassage> cited;
  for (const std::int64_t label : citedLabels(answer)) {
    const auto passage = std::find_if(passages.begin(), passages.end(),
                                      [&](const RetrievedPassage& p) { return p.label == label; });
    // The model can cite a number that was never listed, so a label without a passage is an
    // expected case and not an error.
    if (passage != passages.end()) cited.push_back(*passage);
  }
  return cited;
}

}  // namespace lh::Prompting
