#pragma once
// One numbered library passage: what the retrievers find, the coordinator numbers, the prompt
// sends to the model as a numbered source, the chat store keeps with the answer and the
// transcript shows as a citation.
//
// JSON form: {"label": 3, "source": {…SourceRef…}, "text": …, "score": 0.8, "retriever": …,
// "keywords": [...]}; "keywords" only when the passage has a list (an empty list is written as
// []). A list of passages, as stored with a chat message, is a JSON array of these objects.
// A plain value, safe to copy between threads.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/SourceRef.h"

namespace lh {

struct RetrievedPassage {
  // The number the answer cites as "[n]": 0 while a retriever builds it, 1…n after the
  // coordinator's merge (distinct within one answer).
  std::int64_t label = 0;
  SourceRef source;
  // The excerpt sent to the model and shown to the user.
  std::string text;
  // Relevance: the retriever's raw score before the merge, 0.5 to 1.0 after it.
  double score = 0;
  // "fieldguide", "reference", "documents", "pages" or "videos".
  std::string retriever;
  // Extra topic words; only field-guide procedure passages carry them (the article's "Also:"
  // items). Absent differs from an empty list.
  std::optional<std::vector<std::string>> keywords;

  // The label in decimal, ":" and the source's passage key ("3:doc:ab12#12").
  std::string id() const;

  bool operator==(const RetrievedPassage&) const = default;
};

// How a reference-book retriever cuts an article into a passage: a window of at most `maxChars`
// characters around the question's terms, or a field-guide procedure of at most `maxChars`
// characters per passage and `budget` for all passages of one search together.
struct PassageStyle {
  struct Window {
    std::int64_t maxChars = 0;
    bool operator==(const Window&) const = default;
  };
  struct Procedure {
    std::int64_t maxChars = 0;
    std::int64_t budget = 0;
    bool operator==(const Procedure&) const = default;
  };
  std::variant<Window, Procedure> value;

  static PassageStyle window(std::int64_t maxChars) { return {Window{maxChars}}; }
  static PassageStyle procedure(std::int64_t maxChars, std::int64_t budget) {
    return {Procedure{maxChars, budget}};
  }
  bool operator==(const PassageStyle&) const = default;
};

// The JSON object above. Throws EncodingError when the score is not a finite number.
nlohmann::json toJSON(const RetrievedPassage& passage);

// Reads the JSON object above: "label", "source", "text", "score" and "retriever" are required,
// "keywords" may be missing or null; unknown members are ignored. Throws DecodingError.
RetrievedPassage retrievedPassageFromJSON(const nlohmann::json& json, std::string_view path = {});

// A list of passages as a JSON array, and back. The text form is compact UTF-8.
nlohmann::json toJSON(const std::vector<RetrievedPassage>& passages);
std::vector<RetrievedPassage> passagesFromJSON(const nlohmann::json& json);
std::string encodePassages(const std::vector<RetrievedPassage>& passages);
std::vector<RetrievedPassage> decodePassages(std::string_view text);

}  // namespace lh

// Combines the six fields in order; -0.0 hashes as 0.0, absent keywords differ from an empty list.
template <>
struct std::hash<lh::RetrievedPassage> {
  std::size_t operator()(const lh::RetrievedPassage& passage) const noexcept;
};
