#pragma once
// Turns a web address into one self-contained, script-free HTML document that reads offline.
//
// capture fetches the page, decodes it to text and hands it to archive, which rewrites it token
// by token: scripts, frames, objects and their contents, comments, base elements, event
// attributes and javascript: addresses are removed; links are made absolute; images, posters,
// icons, fonts and style sheets are fetched and inlined (as data: addresses, style sheets as
// style elements); a content-security policy that forbids every network load is inserted, with
// two meta elements naming the source address and the capture time. The page's title and plain
// text come from the HTML as fetched. The archiver writes no file and touches no database.
//
// The saved-page file format, which every reader may rely on:
// - right after every head start tag: a line feed, the policy element
//   <meta http-equiv="Content-Security-Policy" content="…">, then
//   <meta name="larkspurhold-source" content="ADDRESS"> (the base address in force, its "&", "\""
//   and "<" escaped as in every attribute) and <meta name="larkspurhold-captured"
//   content="2025-01-31T09:15:00Z">, and a line feed; a document without a head, or whose first
//   head start tag does not stand at its top (after nothing but a doctype, white space and the
//   html start tag, the only place a browser takes it as the head), starts with the policy
//   element alone;
// - never: script, iframe, object, embed, noscript, template or applet elements (with what they
//   hold), base elements, comments, attributes named on…, attribute values that are javascript:
//   addresses (white space and control characters inside them ignored, as browsers do) or data:
//   addresses of a document or script type (HTML, XHTML, JavaScript, ECMAScript), meta
//   elements for refresh, a security policy or a referrer policy, links other than inlined icons;
// - raw text that means the same and holds no markup whether a browser reads it as raw text
//   (in the HTML body) or as markup (inside svg or math, where style and title are ordinary
//   elements): style sheets as style elements in which every "</" is written "<\/" and no other
//   "<" comes before a letter, "!" or "?" (in CSS strings, url() and comments it is escaped as
//   "\3c "); title and textarea text with every "<" written "&lt;"; an xmp element written as
//   a pre element with its text escaped;
// - a "<" of the page's text written as "&lt;", so text cannot join what follows a removed
//   element into a tag;
// - a resource that could not be inlined keeps an absolute address (which the policy blocks) or
//   becomes url(about:blank) inside CSS.
//
// Only http and https are ever fetched, the scheme checked before each request. Resources on
// this computer or the local network are fetched only for a page that itself came from such an
// address.
//
// Every request of a capture goes through `fetcher`, one after another in document order, each
// awaited before the walk goes on. An asset that cannot be had (refused, too large, over the
// budget, failed) is never an error. A PageArchiver holds no mutable state: one archiver serves
// any number of captures at the same time, from any thread. A stop request ends a capture with
// lh::Cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/pages/WebFetcher.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLTokenizer.h"

namespace lh {

class PageArchiver {
 public:
  struct Options {
    // Largest body inlined as one asset; a body of exactly this size passes.
    std::size_t maxAssetBytes = 8'388'608;
    // Budget of inlined bytes for one capture, tested before each download, so the resource
    // that crosses it is still inlined.
    std::size_t maxTotalAssetBytes = 41'943'040;
    // Largest page body read.
    std::size_t maxPageBytes = 33'554'432;
    std::string userAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/17.0 Safari/605.1.15 Larkspurhold/1.0";
    // Idle time-out of every request, in seconds.
    double timeout = 30.0;

    bool operator==(const Options&) const = default;
  };

  // The result of one capture.
  struct Capture {
    std::string html;
    // The title of the HTML as fetched; when empty, the host of finalURL (its whole text when
    // it has no host).
    std::string title;
    std::string text;
    // The address the page was served from in the end, after redirects.
    std::string finalURL;
    std::int64_t assetCount = 0;
    std::int64_t assetBytes = 0;

    bool operator==(const Capture&) const = default;
  };

  // The archiver's only way onto the network.
  using Fetcher = std::function<WebResponse(const WebRequest&, std::stop_token)>;

  // The policy written into every saved page.
  static constexpr std::string_view contentSecurityPolicy =
      "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline' data:; font-src "
      "data:; media-src data: blob:; frame-src 'none'; connect-src 'none'; form-action 'none'";

  // The default options; no fetcher: WebFetcher::fetch.
  PageArchiver();
  explicit PageArchiver(Options options, Fetcher fetcher = {});

  const Options& options() const { return options_; }

  // Fetches `url` (http or https only) and rewrites it. Throws the fetcher's error unchanged
  // (NetworkError, lh::Cancelled) and UserFacingError "Capture failed" for a status outside
  // 200…299 ("HOST answered HTTP 404.", recovery "Check the address opens in a browser, then try
  // again.") or a body that cannot be decoded, and pageTooLarge for a body within the limit whose
  // decoded text is not (Latin-1 bytes above 127 take two bytes each in UTF-8).
  Capture capture(const std::string& url, std::stop_token stop = {}) const;

  // The rewrite of `html` served from `baseURL`. `pageIsPrivate`: the page came from this
  // computer or the local network, so its assets may too. Throws lh::Cancelled, and
  // pageTooLarge for a text longer than options().maxPageBytes (nothing of it is read).
  Capture archive(std::string_view html, const std::string& baseURL, bool pageIsPrivate = false,
                  std::stop_token stop = {}) const;

  // UserFacingError "Page too large": "WHAT is 100.0 MB; a saved page can be at most 32 MB."
  static UserFacingError pageTooLarge(std::string_view what, std::uint64_t size,
                                      std::size_t limit);

  // The request form of the page and of every asset: GET, User-Agent, Accept
  // "text/html,application/xhtml+xml,*/*;q=0.8", the idle time-out; the body limit is the
  // asset limit.
  WebRequest makeRequest(const std::string& url) const;

  // The value of the first href attribute of a base start tag (none when it has no value); none
  // for any other token.
  static std::optional<std::string> baseHref(const HTMLToken& token);

  // `raw` (an attribute value or a CSS reference) trimmed of white space and resolved against
  // `base`; none for an empty value or one beginning "data:", "javascript:", "blob:" or "#"
  // (case-sensitive), and for one that does not parse. "//host/x" takes the base's scheme.
  static std::optional<std::string> resolve(std::string_view raw, const std::string& base);

  // The type of a fetched resource: the Content-Type's "type/subtype" as sent, when it is one
  // plain token pair other than application/octet-stream; otherwise the type of the address's
  // extension (css, png, jpg, jpeg, gif, svg, webp, ico, woff, woff2, ttf; any case), else
  // application/octet-stream.
  static std::string mimeType(const WebResponse& response, const std::string& url);

  // The text encoding of a fetched page: ISO Latin-1, Windows code page 1252 or UTF-8, from the
  // Content-Type's charset, else from a "charset=iso-8859-1" in the first 2048 bytes.
  enum class Encoding { latin1, windows1252, utf8 };
  static Encoding chooseEncoding(const WebResponse& response);

  // `body` decoded as `encoding`; none when it is not valid in it (UTF-8 with a broken sequence,
  // a byte that code page 1252 leaves undefined).
  static std::optional<std::string> decode(const Bytes& body, Encoding encoding);

  // The CSS of a style element, a style attribute or a fetched sheet with its url() references
  // inlined and its @import rules replaced by the sheets they name. Counted into `run`.
  struct Run;
  std::string inlineCSS(std::string_view css, const std::string& base, Run& run) const;
  // One resource as its data: address (a style sheet as its processed text), from the run's
  // cache when it was fetched before; none when it cannot be had.
  std::optional<std::string> inlineAsset(std::string_view raw, Run& run) const;

  // The state of one archive call.
  struct Run {
    std::string base;
    std::map<std::string, std::string> cache;
    std::int64_t assetCount = 0;
    std::int64_t assetBytes = 0;
    bool pageIsPrivate = false;
    std::stop_token stop;
  };

 private:
  // Fetches one asset; none when the fetch fails, is refused or answers outside 200…299.
  std::optional<WebResponse> fetchAsset(const std::string& url, Run& run,
                                        bool limited = true) const;

  Options options_;
  Fetcher fetcher_;
};

}  // namespace lh
