/*
 * Converts passages to and from JSON and gives them an identity and a hash. The list functions
 * build on the single-passage ones, and encodePassages and decodePassages add only the step
 * between JSON and text. Reading hands a path down to each nested value, so that an error can name
 * the place where it occurred.
 */
#include "core/assistant/RetrievedPassage.h"

#include <fmt/format.h>

#include <functional>

#include "core/storage/HashCombine.h"
#include "core/storage/JSONCoding.h"

namespace lh {

using nlohmann::json;

std::string RetrievedPassage::id() const {
  return fmt::format("{}:{}", label, source.passageKey());
}

json toJSON(const RetrievedPassage& passage) {
  // The score goes through a check because JSON has no form for infinity or NaN.
  json object = {{"label", passage.label},
                 {"source", toJSON(passage.source)},
                 {"text", passage.text},
                 {"score", JSONCoding::finiteNumber(passage.score, "score")},
                 {"retriever", passage.retriever}};
  // Written for an empty list too, so that absent and empty keywords are still different after
  // reading back.
  if (passage.keywords) object["keywords"] = *passage.keywords;
  return object;
}

RetrievedPassage retrievedPassageFromJSON(const json& object, std::string_view path) {
  JSONCoding::requireObject(object, path);
  RetrievedPassage passage;
  passage.label = JSONCoding::int64(object, "label", path);
  // The source is read with its own extended path, so an error inside it points to the nested
  // member.
  passage.source = sourceRefFromJSON(JSONCoding::member(object, "source", path),
                                     JSONCoding::memberPath(path, "source"));
  passage.text = JSONCoding::string(object, "text", path);
  passage.score = JSONCoding::number(object, "score", path);
  passage.retriever = JSONCoding::string(object, "retriever", path);
  const auto keywords = object.find("keywords");
  // A missing member and an explicit null both leave the keywords absent; any other value must be
  // an array of strings.
  if (keywords != object.end() && !keywords->is_null()) {
    const std::string keywordsPath = JSONCoding::memberPath(path, "keywords");
    JSONCoding::requireArray(*keywords, keywordsPath);
    std::vector<std::string> words;
    words.reserve(keywords->size());
    for (std::size_t i = 0; i < keywords->size(); ++i) {
      words.push_back(
          JSONCoding::stringValue((*keywords)[i], JSONCoding::elementPath(keywordsPath, i)));
    }
    passage.keywords = std::move(words);
  }
  return passage;
}

json toJSON(const std::vector<RetrievedPassage>& passages) {
  json array = json::array();
  for (const auto& passage : passages) array.push_back(toJSON(passage));
  return array;
}

std::vector<RetrievedPassage> passagesFromJSON(const json& array) {
  JSONCoding::requireArray(array, "");
  std::vector<RetrievedPassage> passages;
  passages.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    // An error in one element is not caught here, so a single bad passage fails the whole list and
    // no partial result is returned.
    passages.push_back(retrievedPassageFromJSON(array[i], JSONCoding::elementPath("", i)));
  }
  return passages;
}

std::string encodePassages(const std::vector<RetrievedPassage>& passages) {
  return JSONCoding::dumpCompact(toJSON(passages));
}

std::vector<RetrievedPassage> decodePassages(std::string_view text) {
  return passagesFromJSON(JSONCoding::parse(text));
}

}  // namespace lh

std::size_t std::hash<lh::RetrievedPassage>::operator()(
    const lh::RetrievedPassage& passage) const noexcept {
  const std::hash<std::string> text;
  std::size_t seed = 0;
  lh::hashCombine(seed, std::hash<std::int64_t>{}(passage.label));
  lh::hashCombine(seed, std::hash<lh::SourceRef>{}(passage.source));
  lh::hashCombine(seed, text(passage.text));
  // -0.0 and 0.0 compare equal, so the passages do too, and equal passages must have equal hashes.
  lh::hashCombine(seed, std::hash<double>{}(passage.score == 0.0 ? 0.0 : passage.score));
  lh::hashCombine(seed, text(passage.retriever));
  // The flag separates absent keywords from an empty list, which operator== also tells apart. The
  // words are then hashed in order, as the comparison depends on order.
  lh::hashCombine(seed, passage.keywords ? 1 : 0);
  if (passage.keywords) {
    lh::hashCombine(seed, passage.keywords->size());
    for (const auto& word : *passage.keywords) lh::hashCombine(seed, text(word));
  }
  return seed;
}
