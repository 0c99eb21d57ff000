// Feeds arbitrary bytes as the JSON of stored sources and passages (what is kept with every chat
// answer): a list of passages, one passage and one source. Beyond not crashing, it checks that
// whatever decodes survives a round trip: writing it and reading it back gives the same value,
// and writing that again gives the same text. Writing may refuse only a number that is not
// finite, which JSON cannot hold.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/assistant/SourceRef.h"
#include "core/storage/JSONCoding.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool isFinite(const lh::SourceRef& source) {
  const auto* video = std::get_if<lh::SourceRef::Video>(&source.value);
  return !video || !video->startSeconds || std::isfinite(*video->startSeconds);
}

bool isFinite(const lh::RetrievedPassage& passage) {
  return std::isfinite(passage.score) && isFinite(passage.source);
}

void checkPassages(std::string_view text) {
  std::vector<lh::RetrievedPassage> passages;
  try {
    passages = lh::decodePassages(text);
  } catch (const lh::Error&) {
    return;  // not a list of passages
  }
  bool finite = true;
  for (const auto& passage : passages) finite = finite && isFinite(passage);
  std::string written;
  try {
    written = lh::encodePassages(passages);
  } catch (const lh::EncodingError&) {
    require(!finite, "only a number that is not finite is refused");
    return;
  }
  require(finite, "a number that is not finite is never written");
  const std::vector<lh::RetrievedPassage> reread = lh::decodePassages(written);
  require(reread == passages, "passages read back as written");
  require(lh::encodePassages(reread) == written, "passages write the same text again");
}

template <typename Value>
void checkRoundTrip(const nlohmann::json& json,
                    Value (*decode)(const nlohmann::json&, std::string_view)) {
  Value value;
  try {
    value = decode(json, {});
  } catch (const lh::Error&) {
    return;
  }
  nlohmann::json written;
  try {
    written = lh::toJSON(value);
    lh::JSONCoding::dumpCompact(written);
  } catch (const lh::EncodingError&) {
    require(!isFinite(value), "only a number that is not finite is refused");
    return;
  }
  require(isFinite(value), "a number that is not finite is never written");
  const nlohmann::json text = nlohmann::json::parse(lh::JSONCoding::dumpCompact(written));
  const Value reread = decode(text, {});
  require(reread == value, "a value reads back as written");
  require(lh::toJSON(reread) == written, "a value writes the same JSON again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkPassages(text);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  checkRoundTrip<lh::RetrievedPassage>(json, lh::retrievedPassageFromJSON);
  checkRoundTrip<lh::SourceRef>(json, lh::sourceRefFromJSON);
  return 0;
}
