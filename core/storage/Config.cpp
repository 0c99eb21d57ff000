/*
 * Picks the update service's address from the command line, the environment, the user defaults and
 * a built-in fallback, then builds the manifest address from it. The overloads without parameters
 * gather the process's arguments and the standard defaults, then hand them to the overloads that
 * decide. The environment is read inside those, so passing both parameters does not shut it out.
 * URL checks and path joins both go through one libcurl parser, whose handles and strings are
 * released by the owning pointers declared first.
 */
#include "core/storage/Config.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/storage/UserDefaults.h"

#ifndef LH_UPDATES_HOST
#define LH_UPDATES_HOST "updates.larkspurhold.org"
#endif
#ifndef LH_APP_VERSION
#define LH_APP_VERSION ""
#endif

namespace lh::Config {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Null means either that libcurl gave no handle or that it refused the text. The view is copied
// because libcurl needs a terminated string. With flags 0 a scheme is required, so "example.org/x"
// is refused.
UrlHandle parse(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

// A variable set to nothing yields an empty string, not nullopt; parsesAsURL() then turns it down.
// The value is copied, since a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

const std::string& defaultUpdatesBaseURL() {
  static const std::string address = std::string("https://") + LH_UPDATES_HOST + "/updates/";
  return address;
}

const std::map<std::string, std::string>& contentKeyRing() {
  static const std::map<std::string, std::string> ring = {
      {"content-2026-10", "iK/Mn0L763V74Q9FR3ws3ImxhiR3nEig1tuKFtFN0eY="},
  };
  return ring;
}

Instant buildDate() {
  static const Instant date = *parseISO8601("2026-10-11T00:00:00Z");
  return date;
}

std::vector<std::string> processArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  // Each argument ends in a NUL: "app\0-x\0" gives 0 to 3, then 4 to 6, and stops at 7. Empty
  // arguments are kept, and an unreadable file gives an empty list.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool parsesAsURL(std::string_view text) { return !text.empty() && parse(text) != nullptr; }

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  const auto url = parse(base);
  char* path = nullptr;
  if (!url || curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || !path) {
    const bool slash = !base.empty() && base.back() == '/';
    return std::string(base) + (slash ? "" : "/") + std::string(component);
  }
  std::string newPath;
  {
    const std::unique_ptr<char, CurlTextDeleter> owned(path);
    newPath = path;
  }
  if (newPath.empty() || newPath.back() != '/') newPath += '/';
  newPath += component;
  char* full = nullptr;
  if (curl_url_set(url.get(), CURLUPART_PATH, newPath.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) {
    return std::string(base) + "/" + std::string(component);
  }
  const std::unique_ptr<char, CurlTextDeleter> owned(full);
  return full;
}

bool useFixtureServer(const std::vector<std::string>& arguments, const UserDefaults& defaults) {
  for (const auto& argument : arguments) {
    if (argument == "--use-fixture-server") return true;
  }
  if (environment("LARKSPURHOLD_FIXTURE") == "1") return true;
  return defaults.boolean("useFixtureServer");
}

bool useFixtureServer() { return useFixtureServer(processArguments(), UserDefaults::standard()); }

std::string updatesBaseURL(const std::vector<std::string>& arguments,
                           const UserDefaults& defaults) {
  if (useFixtureServer(arguments, defaults)) return std::string(fixtureBaseURL);
  // A value that does not parse is passed over silently, and the next source is tried.
  if (const auto fromEnvironment = environment("LARKSPURHOLD_UPDATES_URL");
      fromEnvironment && parsesAsURL(*fromEnvironment)) {
    return *fromEnvironment;
  }
  if (const auto fromSettings = defaults.string("updatesBaseURL");
      fromSettings && parsesAsURL(*fromSettings)) {
    return *fromSettings;
  }
  return defaultUpdatesBaseURL();
}

std::string updatesBaseURL() {
  return updatesBaseURL(processArguments(), UserDefaults::standard());
}

std::string manifestURL(const std::vector<std::string>& arguments, const UserDefaults& defaults) {
  return appendingPathComponent(updatesBaseURL(arguments, defaults), manifestFileName);
}

std::string manifestURL() { return manifestURL(processArguments(), UserDefaults::standard()); }

std::string appVersion(std::string_view builtVersion) {
  return builtVersion.empty() ? "1.0.0" : std::string(builtVersion);
}

std::string appVersion() { return appVersion(LH_APP_VERSION); }

}  // namespace lh::Config
