/*
 * Identifies where a passage comes from and converts that identity to keys, JSON and a hash. The
 * value is a variant of four kinds, and most functions visit it with one overload per kind, so a
 * new kind fails to compile there until it is handled; reading JSON instead goes by the names in
 * caseNames. The merge relies on the two keys: originKey groups passages for the cap per source,
 * and passageKey decides which passages count as the same.
 */
#include "core/assistant/SourceRef.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>

#include "core/storage/HashCombine.h"
#include "core/storage/JSONCoding.h"

namespace lh {

namespace {

using nlohmann::json;

// These are the JSON keys that name the kind. They must match the keys toJSON writes and the
// branches of sourceRefFromJSON.
constexpr std::array<std::string_view, 4> caseNames = {"zimArticle", "page", "video", "document"};

// Minutes of a start in seconds, -1 when absent, truncated toward zero; a start that is not a
// finite number counts as absent, and one beyond any real video is held at the integer range.
std::int64_t minuteOf(const std::optional<double>& startSeconds) {
  // An absent start becomes -1 second, and -1/60 truncates to 0. A video without a start therefore
  // gets the same minute as one starting within the first 60 seconds.
  const double seconds = startSeconds && std::isfinite(*startSeconds) ? *startSeconds : -1.0;
  const double minutes = std::trunc(seconds / 60.0);
  constexpr double limit = 9.0e18;
  // Converting a double outside the integer's range is undefined, so the limit lies just below the
  // largest 64-bit value, about 9.22e18.
  if (minutes >= limit) return static_cast<std::int64_t>(limit);
  if (minutes <= -limit) return -static_cast<std::int64_t>(limit);
  return static_cast<std::int64_t>(minutes);
}

}  // namespace

SourceRef SourceRef::zimArticle(std::string book, std::string path, std::string title) {
  return {ZimArticle{std::move(book), std::move(path), std::move(title)}};
}

SourceRef SourceRef::page(std::string id, std::string title, std::string url) {
  return {Page{std::move(id), std::move(title), std::move(url)}};
}

SourceRef SourceRef::video(std::string id, std::string title, std::optional<double> startSeconds) {
  return {Video{std::move(id), std::move(title), startSeconds}};
}

SourceRef SourceRef::document(std::string id, std::string title, std::int64_t page) {
  return {Document{std::move(id), std::move(title), page}};
}

// The prefix keeps equal ids of different kinds apart. For an article the key is the book alone,
// so different articles of one book share one cap.
std::string SourceRef::originKey() const {
  struct Key {
    std::string operator()(const ZimArticle& a) const { return "zim:" + a.book; }
    std::string operator()(const Page& p) const { return "page:" + p.id; }
    std::string operator()(const Video& v) const { return "video:" + v.id; }
    std::string operator()(const Document& d) const { return "doc:" + d.id; }
  };
  return std::visit(Key{}, value);
}

// Finer than originKey where a source has parts: the article's path, the video's minute or the
// document's page. A saved page has the same key in both, so one merge takes at most one passage
// from it.
std::string SourceRef::passageKey() const {
  struct Key {
    std::string operator()(const ZimArticle& a) const { return "zim:" + a.book + "/" + a.path; }
    std::string operator()(const Page& p) const { return "page:" + p.id; }
    std::string operator()(const Video& v) const {
      // Starts at 130 and 170 seconds both fall in minute 2 and count as one passage; a start at
      // 180 gives minute 3 and a new key.
      return fmt::format("video:{}@{}", v.id, minuteOf(v.startSeconds));
    }
    std::string operator()(const Document& d) const {
      return fmt::format("doc:{}#{}", d.id, d.page);
    }
  };
  return std::visit(Key{}, value);
}

// Needs a title member in each kind. The lambda's return type is spelled out because a plain auto
// would return a copy, and the function would hand out a reference to a temporary.
const std::string& SourceRef::title() const {
  return std::visit([](const auto& source) -> const std::string& { return source.title; }, value);
}

json toJSON(const SourceRef& source) {
  struct Encode {
    json operator()(const SourceRef::ZimArticle& a) const {
      return {{"zimArticle", {{"book", a.book}, {"path", a.path}, {"title", a.title}}}};
    }
    json operator()(const SourceRef::Page& p) const {
      return {{"page", {{"id", p.id}, {"title", p.title}, {"url", p.url}}}};
    }
    json operator()(const SourceRef::Video& v) const {
      json inner = {{"id", v.id}, {"title", v.title}};
      // The member is left out when there is no start, so a missing start is not confused with a
      // start at 0.
      if (v.startSeconds)
        inner["startSeconds"] = JSONCoding::finiteNumber(*v.startSeconds, "startSeconds");
      return {{"video", std::move(inner)}};
    }
    json operator()(const SourceRef::Document& d) const {
      return {{"document", {{"id", d.id}, {"title", d.title}, {"page", d.page}}}};
    }
  };
  return std::visit(Encode{}, source.value);
}

SourceRef sourceRefFromJSON(const json& object, std::string_view path) {
  JSONCoding::requireObject(object, path);
  std::optional<std::string_view> found;
  int count = 0;
  for (const auto name : caseNames) {
    if (object.contains(name)) {
      found = name;
      ++count;
    }
  }
  // Only the four known names are counted, so unknown members are ignored. No known name, or two
  // of them, leaves the kind undecided and is an error.
  if (count != 1) {
    throw DecodingError("Invalid number of keys found, expected one.", std::string(path));
  }
  const json& inner = object.at(*found);
  const std::string innerPath = JSONCoding::memberPath(path, *found);
  JSONCoding::requireObject(inner, innerPath);
  const auto text = [&](std::string_view key) { return JSONCoding::string(inner, key, innerPath); };
  if (*found == "zimArticle")
    return SourceRef::zimArticle(text("book"), text("path"), text("title"));
  if (*found == "page") return SourceRef::page(text("id"), text("title"), text("url"));
  if (*found == "video") {
    return SourceRef::video(text("id"), text("title"),
                            JSONCoding::optionalNumber(inner, "startSeconds", innerPath));
  }
  // Reached only for "document", the one name left. A name added to caseNames without its own
  // branch above would end up here and be read as a document.
  return SourceRef::document(text("id"), text("title"),
                             JSONCoding::int64(inner, "page", innerPath));
}

}  // namespace lh

std::size_t std::hash<lh::SourceRef>::operator()(const lh::SourceRef& source) const noexcept {
  const std::hash<std::string> text;
  std::size_t seed = 0;
  // The kind goes in first, so that a page and a video with the same id and title start from
  // different seeds.
  lh::hashCombine(seed, source.value.index());
  struct Fields {
    std::size_t& seed;
    const std::hash<std::string>& text;
    void operator()(const lh::SourceRef::ZimArticle& a) const {
      lh::hashCombine(seed, text(a.book));
      lh::hashCombine(seed, text(a.path));
      lh::hashCombine(seed, text(a.title));
    }
    void operator()(const lh::SourceRef::Page& p) const {
      lh::hashCombine(seed, text(p.id));
      lh::hashCombine(seed, text(p.title));
      lh::hashCombine(seed, text(p.url));
    }
    void operator()(const lh::SourceRef::Video& v) const {
      lh::hashCombine(seed, text(v.id));
      lh::hashCombine(seed, text(v.title));
      // Tells an absent start from a start at 0, which are different values for the comparison.
      lh::hashCombine(seed, v.startSeconds ? 1 : 0);
      if (v.startSeconds) {
        // Maps -0.0 to 0.0, as the two compare equal and must hash alike. The hash uses the exact
        // start, not the minute, so two sources with the same passageKey can still hash
        // differently.
        const double start = *v.startSeconds == 0.0 ? 0.0 : *v.startSeconds;
        lh::hashCombine(seed, std::hash<double>{}(start));
      }
    }
    void operator()(const lh::SourceRef::Document& d) const {
      lh::hashCombine(seed, text(d.id));
      lh::hashCombine(seed, text(d.title));
      lh::hashCombine(seed, std::hash<std::int64_t>{}(d.page));
    }
  };
  std::visit(Fields{seed, text}, source.value);
  return seed;
}
