#pragma once
// Prompt building: turns a question into the message list sent to the local model (one of three
// fixed system prompts, the recent conversation, and the question, in grounded mode after a
// numbered "SOURCES:" block of library passages the model is told to cite as [n]), and reads the
// citations back out of an answer.
//
// The high-stakes replies that never reach the model live beside this, in HighStakes.h.
// Everything here is a pure function of its arguments, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/LLMClient.h"
#include "core/assistant/RetrievedPassage.h"

namespace lh::Prompting {

// Library search on and something to search for: answer from the numbered sources.
extern const std::string_view groundedSystemPrompt;
// Library search off: answer from the model's own knowledge, citing nothing.
extern const std::string_view offlineSystemPrompt;
// Library search on but the question holds no search term (a greeting, thanks).
extern const std::string_view smallTalkSystemPrompt;

// The SOURCES block when nothing matched: one line that tells the model to say so first.
extern const std::string_view noSourcesBlock;

// The message list for one answer, in the order the model receives it:
// 1. ("system", the prompt of the mode): grounded when library search is on and there are
//    passages or the question has search terms (RetrievalCoordinator::terms); small talk when it
//    is on with neither; offline when it is off, whatever the passages.
// 2. The history without system messages and empty ones, of which only the last 2 × `maxTurns`
//    are kept, oldest first; an assistant message is cut to its first 2000 characters, without
//    a mark (user messages stay whole).
// 3. ("user", the question unchanged), in grounded mode preceded by the SOURCES block, two line
//    feeds and "QUESTION: ".
// `leadingLabel` is the label of the field-guide passage shown above the answer, if any.
std::vector<PromptMessage> messages(const std::vector<ChatMessage>& history,
                                    std::string_view question,
                                    const std::vector<RetrievedPassage>& passages, bool libraryOn,
                                    std::size_t maxTurns,
                                    std::optional<std::int64_t> leadingLabel = std::nullopt);

// The numbered sources, as the model reads them:
//   SOURCES:
//
//   [1] Burns (human-checked field guide procedure in fieldguide)
//   Cool the burn …
//
// one entry per passage in the given order (text trimmed, an empty line before each, a line feed
// after each). The kind in parentheses says where the text comes from; the reference passage
// whose label is `leadingLabel` also says ", shown to the user above your answer". With no
// passages it is `noSourcesBlock` alone.
std::string sourcesBlock(const std::vector<RetrievedPassage>& passages,
                         std::optional<std::int64_t> leadingLabel = std::nullopt);

// The labels an answer cites as "[n]", "[n][m]" or "[n, m]" (one or two digits each), every
// label once, in order of first citation. "[123]", "[a]" and "[1,,2]" cite nothing.
std::vector<std::int64_t> citedLabels(std::string_view answer);

// For each cited label in that order, the first passage that carries it; labels no passage
// carries are skipped.
std::vector<RetrievedPassage> citedPassages(std::string_view answer,
                                            const std::vector<RetrievedPassage>& passages);

}  // namespace lh::Prompting
