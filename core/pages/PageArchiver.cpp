#include "core/pages/PageArchiver.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "core/pages/WebAddress.h"
#include "core/storage/Error.h"
#include "core/storage/Instant.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

using Attributes = std::vector<HTMLToken::Attribute>;

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first attribute named `name`, if any.
const HTMLToken::Attribute* firstAttribute(const Attributes& attributes, std::string_view name) {
  for (const auto& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

// The value of the first attribute named `name`, when that attribute has one.
std::optional<std::string> firstValue(const Attributes& attributes, std::string_view name) {
  const auto* attribute = firstAttribute(attributes, name);
  if (attribute == nullptr) return std::nullopt;
  return attribute->value;
}

void setEvery(Attributes& attributes, std::string_view name, const std::string& value) {
  for (auto& attribute : attributes) {
    if (attribute.name == name) attribute.value = value;
  }
}

void removeEvery(Attributes& attributes, std::string_view name) {
  std::erase_if(attributes, [&](const auto& attribute) { return attribute.name == name; });
}

// Browsers ignore ASCII white space and control characters inside a scheme and before it, so
// "java&#9;script:" and "\njavascript:" run script as surely as "javascript:" does. A data:
// address of a document or script type runs script too wherever it is opened or loaded.
bool isScriptAddress(std::string_view value) {
  std::string squeezed;
  squeezed.reserve(48);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) continue;
    squeezed.push_back(c);
    if (squeezed.size() >= 48) break;
  }
  squeezed = lowercasedASCII(squeezed);
  if (squeezed.starts_with("javascript:")) return true;
  if (!squeezed.starts_with("data:")) return false;
  static constexpr std::array<std::string_view, 6> scriptTypes = {
      "text/html",         "application/xhtml+xml",  "text/javascript",
      "application/javascript", "application/ecmascript", "text/ecmascript"};
  const std::string_view rest = std::string_view(squeezed).substr(5);
  const std::string_view type = rest.substr(0, rest.find_first_of(";,"));
  return std::find(scriptTypes.begin(), scriptTypes.end(), type) != scriptTypes.end();
}

// Removes event attributes and script addresses: what no attribute of a saved page may carry.
void removeActiveAttributes(Attributes& attributes) {
  std::erase_if(attributes, [](const auto& attribute) {
    return attribute.name.starts_with("on") ||
           (attribute.value && isScriptAddress(*attribute.value));
  });
}

// CSS placed inside a style element. In the body of an HTML document a browser reads the
// element's text as CSS up to the first "</style", but inside svg or math (foreign content) it
// reads the same text as markup, where a "<" that opens a tag, an end tag, a comment or a
// declaration is live; where the element stands is decided by the browser's tree building,
// which a token walk cannot follow. So the text is written to mean the same CSS either way
// and to hold no markup in either reading:
// - every "</" is written "<\/", so no fetched text can close the element;
// - a "<" before a letter, "!" or "?" inside a string, an unquoted url() or a comment becomes
//   the escape "\3c " (the same character to CSS), and so does an escaped "\<";
// - elsewhere such a "<" is a comparison of a range query or stray: a space follows it, and a
//   "<!--", which CSS ignores there, becomes a space.
std::string forStyleElement(std::string_view css) {
  const auto opensMarkup = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '?';
  };
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  std::string result;
  result.reserve(css.size());
  enum class State { plain, string, url, comment };
  State state = State::plain;
  char quote = 0;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    const char next = i + 1 < css.size() ? css[i + 1] : '\0';
    if (c == '<' && next == '/') {
      result += "<\\/";
      ++i;
      continue;
    }
    if (state == State::comment) {
      if (c == '*' && next == '/') {
        result += "*/";
        ++i;
        state = State::plain;
      } else if (c == '<' && opensMarkup(next)) {
        result += "\\3c ";
      } else {
        result.push_back(c);
      }
      continue;
    }
    if (c == '\\' && next == '<') {
      result += "\\3c ";
      ++i;
      continue;
    }
    if (c == '\\' && next != '\0') {
      result.push_back(c);
      result.push_back(next);
      ++i;
      continue;
    }
    if (c == '<' && opensMarkup(next)) {
      if (state != State::plain) {
        result += "\\3c ";
      } else if (css.substr(i, 4) == "<!--") {
        // A space, not nothing: a "<" written just before must not meet what follows.
        result.push_back(' ');
        i += 3;
      } else {
        result += "< ";
      }
      continue;
    }
    result.push_back(c);
    switch (state) {
      case State::string:
        if (c == quote || c == '\n') state = State::plain;
        break;
      case State::url:
        if (c == ')') state = State::plain;
        break;
      case State::plain:
        if (c == '"' || c == '\'') {
          state = State::string;
          quote = c;
        } else if (c == '/' && next == '*') {
          result.push_back('*');
          ++i;
          state = State::comment;
        } else if (c == '(' && i >= 3 && lowercasedASCII(css.substr(i - 3, 3)) == "url") {
          std::size_t at = i + 1;
          while (at < css.size() && isSpace(css[at])) ++at;
          if (at < css.size() && css[at] != '"' && css[at] != '\'') state = State::url;
        }
        break;
      case State::comment:
        break;
    }
  }
  return result;
}

std::string escapedLessThan(std::string text) {
  if (text.find('<') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '<') {
      result += "&lt;";
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// The raw text of an xmp element as the text of a pre element: the same characters shown. A
// pre drops one line feed right after its start tag, which xmp does not.
std::string plainTextForPre(std::string_view raw) {
  std::string result;
  result.reserve(raw.size() + 8);
  if (raw.starts_with('\n')) result.push_back('\n');
  for (const char c : raw) {
    if (c == '<') {
      result += "&lt;";
    } else if (c == '&') {
      result += "&amp;";
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string base64(const Bytes& body) {
  std::string encoded(4 * ((body.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     body.data(), static_cast<int>(body.size()));
  encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
  return encoded;
}

std::string dataAddress(const std::string& type, const Bytes& body) {
  return "data:" + type + ";base64," + base64(body);
}

// A plain "type/subtype" pair of token characters, nothing else.
bool isPlainMimeType(std::string_view type) {
  const auto isToken = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
  };
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  return std::all_of(type.begin(), type.begin() + static_cast<std::ptrdiff_t>(slash), isToken) &&
         std::all_of(type.begin() + static_cast<std::ptrdiff_t>(slash) + 1, type.end(), isToken);
}

// The lower-cased extension of the address's last path segment ("" when none).
std::string pathExtension(std::string_view url) {
  const auto schemeEnd = url.find("://");
  std::string_view rest = schemeEnd == std::string_view::npos ? url : url.substr(schemeEnd + 3);
  const auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  const auto pathStart = schemeEnd == std::string_view::npos ? 0 : rest.find('/');
  if (pathStart == std::string_view::npos) return "";
  const std::string_view path = rest.substr(pathStart);
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return lowercasedASCII(segment.substr(dot + 1));
}

std::string typeForExtension(const std::string& extension) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"css", "text/css"},      {"png", "image/png"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},   {"gif", "image/gif"},    {"svg", "image/svg+xml"},
      {"webp", "image/webp"},   {"ico", "image/x-icon"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},  {"ttf", "font/ttf"},
  };
  const auto found = table.find(extension);
  return found == table.end() ? "application/octet-stream" : found->second;
}

// Code page 1252's characters for 0x80…0x9F; 0 where it defines none.
constexpr std::array<char32_t, 32> windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string hostOrWhole(const std::string& url) {
  return WebAddress::host(url).value_or(url);
}

std::string u8(std::u16string_view text) { return fromUtf16(text); }

}  // namespace

PageArchiver::PageArchiver() : PageArchiver(Options{}) {}

PageArchiver::PageArchiver(Options options, Fetcher fetcher)
    : options_(std::move(options)), fetcher_(std::move(fetcher)) {
  if (!fetcher_) fetcher_ = [](const WebRequest& request, std::stop_token stop) {
    return WebFetcher::fetch(request, std::move(stop));
  };
}

WebRequest PageArchiver::makeRequest(const std::string& url) const {
  WebRequest request;
  request.url = url;
  request.headers = {{"User-Agent", options_.userAgent},
                     {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
  request.timeout = options_.timeout;
  request.bodyLimit = options_.maxAssetBytes;
  return request;
}

std::optional<std::string> PageArchiver::baseHref(const HTMLToken& token) {
  if (token.kind != HTMLToken::Kind::startTag || token.name != "base") return std::nullopt;
  return firstValue(token.attributes, "href");
}

std::optional<std::string> PageArchiver::resolve(std::string_view raw, const std::string& base) {
  const std::string_view text = Unicode::trimmingWhitespace(raw);
  if (text.empty() || text.starts_with("data:") || text.starts_with("javascript:") ||
      text.starts_with("blob:") || text.starts_with("#")) {
    return std::nullopt;
  }
  if (text.starts_with("//")) {
    const std::string scheme = WebAddress::scheme(base).value_or("https");
    return WebAddress::resolved(scheme + ":" + std::string(text), base);
  }
  return WebAddress::resolved(text, base);
}

std::string PageArchiver::mimeType(const WebResponse& response, const std::string& url) {
  if (const auto header = response.header("content-type")) {
    std::string_view first;
    std::string_view rest = *header;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      const std::string_view piece = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      if (!piece.empty()) {
        first = piece;
        break;
      }
    }
    first = trimmingSpacesAndTabs(first);
    if (!first.empty() && first != "application/octet-stream" && isPlainMimeType(first))
      return std::string(first);
  }
  return typeForExtension(pathExtension(url));
}

PageArchiver::Encoding PageArchiver::chooseEncoding(const WebResponse& response) {
  if (const auto header = response.header("content-type")) {
    const std::string lowered = lowercasedASCII(*header);
    const auto marker = lowered.find("charset=");
    if (marker != std::string::npos) {
      std::string_view rest = std::string_view(lowered).substr(marker + 8);
      std::string_view first;
      while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string_view piece = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (!piece.empty()) {
          first = piece;
          break;
        }
      }
      std::string value(trimmingSpacesAndTabs(first));
      std::erase(value, '"');
      if (value.find("8859-1") != std::string::npos || value == "latin1") return Encoding::latin1;
      if (value.find("1252") != std::string::npos) return Encoding::windows1252;
    }
  }
  const std::size_t prefix = std::min<std::size_t>(response.body.size(), 2048);
  const bool ascii = std::all_of(response.body.begin(),
                                 response.body.begin() + static_cast<std::ptrdiff_t>(prefix),
                                 [](std::uint8_t byte) { return byte < 128; });
  if (ascii) {
    const std::string head(response.body.begin(),
                           response.body.begin() + static_cast<std::ptrdiff_t>(prefix));
    if (lowercasedASCII(head).find("charset=iso-8859-1") != std::string::npos)
      return Encoding::latin1;
  }
  return Encoding::utf8;
}

std::optional<std::string> PageArchiver::decode(const Bytes& body, Encoding encoding) {
  if (encoding == Encoding::utf8) {
    std::string text(body.begin(), body.end());
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
  }
  std::string text;
  text.reserve(body.size() + body.size() / 4);
  for (const std::uint8_t byte : body) {
    char32_t codePoint = byte;
    if (encoding == Encoding::windows1252 && byte >= 0x80 && byte <= 0x9F) {
      codePoint = windows1252High[byte - 0x80];
      if (codePoint == 0) return std::nullopt;
    }
    Utf8::append(text, codePoint);
  }
  return text;
}

PageArchiver::Capture PageArchiver::capture(const std::string& url, std::stop_token stop) const {
  if (!WebAddress::isWebScheme(url)) {
    throw NetworkError(CURLE_UNSUPPORTED_PROTOCOL, false,
                       fmt::format("Only web addresses (http, https) are saved: {}", url));
  }
  WebRequest request = makeRequest(url);
  request.bodyLimit = options_.maxPageBytes;
  const WebResponse response = fetcher_(request, stop);
  if (response.statusCode < 200 || response.statusCode > 299) {
    const auto host = WebAddress::host(url);
    throw UserFacingError("Capture failed",
                          fmt::format("{} answered HTTP {}.", host.value_or("The site"),
                                      response.statusCode),
                          "Check the address opens in a browser, then try again.");
  }
  const std::string finalURL = response.url.empty() ? url : response.url;
  auto text = decode(response.body, chooseEncoding(response));
  if (!text) text = decode(response.body, Encoding::latin1);
  if (!text) throw UserFacingError("Capture failed", "The page could not be decoded as text.");

  const auto finalHost = WebAddress::host(finalURL);
  const bool pageIsPrivate = !response.connectedAddress.empty()
                                 ? WebFetcher::isPrivateAddress(response.connectedAddress)
                                 : finalHost && WebFetcher::isPrivateHost(*finalHost);
  return archive(*text, finalURL, pageIsPrivate, std::move(stop));
}

std::optional<WebResponse> PageArchiver::fetchAsset(const std::string& url, Run& run,
                                                    bool limited) const {
  if (run.stop.stop_requested() || !WebAddress::isWebScheme(url)) return std::nullopt;
  WebRequest request = makeRequest(url);
  request.allowPrivateAddresses = run.pageIsPrivate;
  if (!limited) request.bodyLimit = options_.maxPageBytes;
  try {
    WebResponse response = fetcher_(request, run.stop);
    if (response.statusCode < 200 || response.statusCode > 299) return std::nullopt;
    if (limited && response.body.size() > options_.maxAssetBytes) return std::nullopt;
    return response;
  } catch (const std::exception&) {
    // A resource that cannot be had leaves its reference as it was; the page is still saved.
    return std::nullopt;
  }
}

std::optional<std::string> PageArchiver::inlineAsset(std::string_view raw, Run& run) const {
  const auto url = resolve(raw, run.base);
  if (!url || !WebAddress::isWebScheme(*url)) return std::nullopt;
  if (const auto cached = run.cache.find(*url); cached != run.cache.end()) return cached->second;
  if (run.assetBytes >= static_cast<std::int64_t>(options_.maxTotalAssetBytes)) return std::nullopt;
  auto response = fetchAsset(*url, run);
  if (!response) return std::nullopt;
  const std::string type = mimeType(*response, *url);
  std::string result;
  if (type.starts_with("text/css")) {
    std::string sheet(response->body.begin(), response->body.end());
    if (!isValidUtf8(sheet)) sheet.clear();
    result = inlineCSS(sheet, *url, run);
  } else {
    result = dataAddress(type, response->body);
  }
  run.assetCount += 1;
  run.assetBytes += static_cast<std::int64_t>(response->body.size());
  run.cache[*url] = result;
  return result;
}

std::string PageArchiver::inlineCSS(std::string_view css, const std::string& base,
                                    Run& run) const {
  static const Regex referencePattern(R"(url\(\s*['"]?([^'")]+)['"]?\s*\))");
  static const Regex importPattern(R"(@import\s+(?:url\()?['"]?([^'");]+)['"]?\)?[^;]*;)");

  // The edits are in match order and do not overlap: the text is built once, front to back
  // (replacing in place would move the rest of a large sheet for every inlined font).
  const auto replaceAll = [](const std::u16string& text,
                             const std::vector<std::pair<Utf16Range, std::string>>& edits) {
    if (edits.empty()) return text;
    std::u16string result;
    std::size_t added = 0;
    for (const auto& edit : edits) added += edit.second.size();
    result.reserve(text.size() + added);
    std::size_t position = 0;
    for (const auto& [range, replacement] : edits) {
      result.append(text, position, static_cast<std::size_t>(range.lower) - position);
      result += toUtf16(replacement);
      position = static_cast<std::size_t>(range.upper);
    }
    result.append(text, position);
    return result;
  };

  std::u16string text = toUtf16(css);
  std::vector<std::pair<Utf16Range, std::string>> edits;
  for (const auto& match : referencePattern.matches(text)) {
    const std::string reference = u8(slice(text, *match.groups.at(0)));
    if (reference.starts_with("data:")) continue;
    std::string replacement = "url(about:blank)";
    const auto url = resolve(reference, base);
    if (url && WebAddress::isWebScheme(*url) &&
        run.assetBytes < static_cast<std::int64_t>(options_.maxTotalAssetBytes)) {
      if (const auto response = fetchAsset(*url, run)) {
        run.assetCount += 1;
        run.assetBytes += static_cast<std::int64_t>(response->body.size());
        replacement = "url(" + dataAddress(mimeType(*response, *url), response->body) + ")";
      }
    }
    edits.emplace_back(match.range, std::move(replacement));
  }
  text = replaceAll(text, edits);

  edits.clear();
  for (const auto& match : importPattern.matches(text)) {
    const std::string reference = u8(slice(text, *match.groups.at(0)));
    const auto url = resolve(reference, base);
    if (!url) continue;
    std::string replacement;
    if (const auto response = fetchAsset(*url, run)) {
      std::string sheet(response->body.begin(), response->body.end());
      if (isValidUtf8(sheet)) {
        run.assetCount += 1;
        run.assetBytes += static_cast<std::int64_t>(response->body.size());
        replacement = "/* imported from " + *url + " */\n" + sheet;
      }
    }
    edits.emplace_back(match.range, std::move(replacement));
  }
  return u8(replaceAll(text, edits));
}

UserFacingError PageArchiver::pageTooLarge(std::string_view what, std::uint64_t size,
                                           std::size_t limit) {
  constexpr double mebibyte = 1024.0 * 1024.0;
  return UserFacingError(
      "Page too large",
      fmt::format("{} is {:.1f} MB; a saved page can be at most {:.0f} MB.", what,
                  static_cast<double>(size) / mebibyte, static_cast<double>(limit) / mebibyte));
}

PageArchiver::Capture PageArchiver::archive(std::string_view html, const std::string& baseURL,
                                            bool pageIsPrivate, std::stop_token stop) const {
  // The rewrite holds the page, its tokens and their output at once, several times the page's
  // size: what a capture would not download is not rewritten either.
  if (html.size() > options_.maxPageBytes)
    throw pageTooLarge("The page", html.size(), options_.maxPageBytes);
  std::vector<HTMLToken> tokens = HTMLTokenizer::tokenize(html);
  Run run;
  run.base = baseURL;
  run.pageIsPrivate = pageIsPrivate;
  run.stop = std::move(stop);
  for (const auto& token : tokens) {
    if (const auto href = baseHref(token)) {
      // Only a web address can be a page's base: "javascript:" or "data:" would become the
      // saved page's source and every address resolved against it.
      const auto declared = WebAddress::resolved(*href, baseURL);
      if (declared && WebAddress::isWebScheme(*declared)) run.base = *declared;
      break;
    }
  }

  std::vector<HTMLToken> output;
  output.reserve(tokens.size());
  std::optional<std::string> skipping;
  // An xmp element's text was just written as a pre element's, so its end tag closes the pre.
  bool inPlainText = false;

  const auto policyElement = [] {
    return HTMLToken::makeStartTag(
        "meta",
        {{"http-equiv", "Content-Security-Policy"},
         {"content", std::string(contentSecurityPolicy)}},
        true);
  };

  // The last rules of every start tag: active attributes removed, a style attribute's
  // resources inlined, and after a head the policy and the page's origin.
  const auto commonTail = [&](HTMLToken tag) {
    removeActiveAttributes(tag.attributes);
    for (auto& attribute : tag.attributes) {
      if (attribute.name != "style") continue;
      if (attribute.value && attribute.value->find("url(") != std::string::npos)
        attribute.value = inlineCSS(*attribute.value, run.base, run);
      break;
    }
    const bool isHead = tag.name == "head";
    output.push_back(std::move(tag));
    if (!isHead) return;
    output.push_back(HTMLToken::makeText("\n"));
    output.push_back(policyElement());
    output.push_back(HTMLToken::makeStartTag(
        "meta", {{"name", "larkspurhold-source"}, {"content", run.base}}, true));
    output.push_back(HTMLToken::makeStartTag(
        "meta",
        {{"name", "larkspurhold-captured"},
         {"content", formatISO8601(std::chrono::system_clock::now())}},
        true));
    output.push_back(HTMLToken::makeText("\n"));
  };

  for (auto& token : tokens) {
    if (run.stop.stop_requested()) throw Cancelled();
    if (skipping) {
      if (token.kind == HTMLToken::Kind::endTag && token.name == *skipping) skipping.reset();
      continue;
    }
    // A browser opens a tag only at "<" and a letter: a tag the tokenizer read as named "3" or
    // "-x" is text to it, and so is what follows, attribute names holding "<" included. It is
    // written as the text a browser sees in it.
    if ((token.kind == HTMLToken::Kind::startTag || token.kind == HTMLToken::Kind::endTag) &&
        !(token.name.front() >= 'a' && token.name.front() <= 'z')) {
      output.push_back(HTMLToken::makeText(escapedLessThan(HTMLTokenizer::serialize({token}))));
      continue;
    }
    switch (token.kind) {
      case HTMLToken::Kind::comment:
        continue;
      case HTMLToken::Kind::text:
        // A "<" the tokenizer read as text could meet what follows a dropped element and
        // become a tag ("<" + "<iframe></iframe>" + "script>"): written as a reference it
        // stays text.
        token.text = escapedLessThan(std::move(token.text));
        output.push_back(std::move(token));
        continue;
      case HTMLToken::Kind::endTag:
        if (token.name == "xmp" && inPlainText) token.name = "pre";
        inPlainText = false;
        output.push_back(std::move(token));
        continue;
      case HTMLToken::Kind::doctype:
        // "<?--x>" is read as a declaration but would be written back as "<!--x>", a comment
        // that runs on to the next "-->"; a browser shows neither, so it goes.
        if (token.text.starts_with("--")) continue;
        output.push_back(std::move(token));
        continue;
      case HTMLToken::Kind::rawText:
        // The tokenizer read this text as raw, but inside svg or math a browser reads it as
        // markup (see forStyleElement), so no "<" in it may stay live. Title and textarea text
        // decodes references in both readings: "&lt;" is the same "<". Xmp text decodes none as
        // raw text, so it becomes the text of a pre element, which shows it the same way.
        if (token.name == "style") {
          token.text = forStyleElement(inlineCSS(token.text, run.base, run));
        } else if (token.name == "xmp") {
          token = HTMLToken::makeText(plainTextForPre(token.text));
          inPlainText = true;
        } else {
          token.text = escapedLessThan(std::move(token.text));
        }
        output.push_back(std::move(token));
        continue;
      case HTMLToken::Kind::startTag:
        break;
    }

    const std::string& name = token.name;
    if (name == "script" || name == "iframe" || name == "object" || name == "embed" ||
        name == "noscript" || name == "template" || name == "applet") {
      // A void element has no end tag to wait for: skipping after <embed> would drop the rest
      // of the page.
      if (!token.selfClosing && !HTMLTokenizer::isVoidElement(name)) skipping = name;
      continue;
    }
    if (name == "base") continue;

    if (name == "link") {
      const std::string rel = lowercasedASCII(firstValue(token.attributes, "rel").value_or(""));
      const auto href = firstValue(token.attributes, "href");
      if (rel.find("stylesheet") != std::string::npos && href) {
        const auto sheet = inlineAsset(*href, run);
        if (!sheet) continue;
        Attributes attributes;
        if (const auto media = firstValue(token.attributes, "media"))
          attributes.push_back({"media", *media});
        output.push_back(HTMLToken::makeStartTag("style", std::move(attributes), false));
        output.push_back(HTMLToken::makeRawText("style", forStyleElement(*sheet)));
        output.push_back(HTMLToken::makeEndTag("style"));
      } else if (rel.find("icon") != std::string::npos && href) {
        const auto icon = inlineAsset(*href, run);
        if (!icon) continue;
        setEvery(token.attributes, "href", *icon);
        removeActiveAttributes(token.attributes);
        token.selfClosing = true;
        output.push_back(std::move(token));
      }
      continue;
    }

    if (name == "meta") {
      const std::string equiv =
          lowercasedASCII(firstValue(token.attributes, "http-equiv").value_or(""));
      if (equiv == "refresh" || equiv == "content-security-policy") continue;
      const auto metaName = firstValue(token.attributes, "name");
      if (metaName && lowercasedASCII(*metaName) == "referrer") continue;
      commonTail(std::move(token));
      continue;
    }

    if (name == "img" || name == "source" || name == "video" || name == "audio" ||
        name == "track" || name == "input") {
      removeEvery(token.attributes, "srcset");
      removeEvery(token.attributes, "sizes");
      if (const auto source = firstValue(token.attributes, "src")) {
        const bool media = name == "video" || name == "audio";
        const auto inlined = media ? std::nullopt : inlineAsset(*source, run);
        if (inlined) {
          setEvery(token.attributes, "src", *inlined);
        } else if (const auto absolute = resolve(*source, run.base)) {
          setEvery(token.attributes, "src", *absolute);
        }
      }
      if (const auto poster = firstValue(token.attributes, "poster")) {
        if (const auto inlined = inlineAsset(*poster, run))
          setEvery(token.attributes, "poster", *inlined);
      }
      if (name == "img" && firstAttribute(token.attributes, "src") == nullptr) {
        if (const auto lazy = firstValue(token.attributes, "data-src")) {
          if (const auto inlined = inlineAsset(*lazy, run))
            token.attributes.push_back({"src", *inlined});
        }
      }
      commonTail(std::move(token));
      continue;
    }

    if (name == "a" || name == "area") {
      const auto href = firstValue(token.attributes, "href");
      if (href && !href->starts_with("#")) {
        if (const auto absolute = resolve(*href, run.base))
          setEvery(token.attributes, "href", *absolute);
      }
      removeEvery(token.attributes, "ping");
      commonTail(std::move(token));
      continue;
    }

    if (name == "form") removeEvery(token.attributes, "action");
    if (name == "xmp" && !token.selfClosing) token.name = "pre";
    commonTail(std::move(token));
  }
  if (run.stop.stop_requested()) throw Cancelled();

  // A browser makes a head start tag the document's head only at the top, after nothing but a
  // doctype, white space and the html start tag; anywhere else it ignores the tag, and the
  // policy written after it lands in the body, where it does nothing. Such a document starts
  // with the policy, as one without a head does.
  const bool headAtTop = [&] {
    for (const HTMLToken& token : output) {
      const bool isStart = token.kind == HTMLToken::Kind::startTag;
      if (isStart && token.name == "head") return true;
      const bool blank = token.kind == HTMLToken::Kind::text &&
                         token.text.find_first_not_of(" \t\n\r\f") == std::string::npos;
      if (!blank && token.kind != HTMLToken::Kind::doctype && !(isStart && token.name == "html"))
        return false;
    }
    return false;
  }();
  if (!headAtTop) output.insert(output.begin(), policyElement());

  const HTMLText::Extraction extraction = HTMLText::extract(html);
  Capture capture;
  capture.html = HTMLTokenizer::serialize(output);
  capture.title = extraction.title.empty() ? hostOrWhole(baseURL) : extraction.title;
  capture.text = extraction.body;
  capture.finalURL = baseURL;
  capture.assetCount = run.assetCount;
  capture.assetBytes = run.assetBytes;
  return capture;
}

}  // namespace lh
