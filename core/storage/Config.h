#pragma once
// Built-in constants, and the rules that decide at run time which update service the app talks
// to and which version it reports. The operations read the command line, the environment and
// the user defaults at every call (nothing is cached), so a changed setting counts at once; none
// of them fails, and all may be called from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/Instant.h"

namespace lh {
class UserDefaults;
}

namespace lh::Config {

// The maker's update service; the host is a build setting (LH_UPDATES_HOST).
const std::string& defaultUpdatesBaseURL();
inline constexpr std::string_view fixtureBaseURL = "http://127.0.0.1:8787/";
inline constexpr std::string_view manifestFileName = "manifest.json";
inline constexpr int kiwixPort = 8765;
inline constexpr int llamaPort = 8766;

// The video site, named in one place: the host of its watch pages ("https://" + host +
// "/watch?v=" + id), its main domain (channel links on any of its subdomains are tidied) and
// its short-link domain (whose links are always single videos).
inline constexpr std::string_view videoSiteWebHost = "www.youtube.com";
inline constexpr std::string_view videoSiteDomain = "youtube.com";
inline constexpr std::string_view videoSiteShortLinkDomain = "youtu.be";

// Key id -> Base64 text of a raw 32-byte Ed25519 public key, verifying the signed catalogue.
const std::map<std::string, std::string>& contentKeyRing();

inline constexpr std::string_view defaultModelArtefactID = "model-qwen3-4b-q4_k_m";
inline constexpr std::string_view model8BArtefactID = "model-qwen3-8b-q4_k_m";
inline constexpr std::string_view model30BArtefactID = "model-muse-glimmer-30b-q4_k_m";
inline constexpr std::string_view drafterArtefactID = "model-muse-glimmer-dflash";
inline constexpr std::uint64_t model8BMinimumMemory = 17'179'869'184ULL;
inline constexpr std::uint64_t model30BMinimumMemory = 34'359'738'368ULL;

// The app's fixed build instant, 2026-10-11T00:00:00Z: the clock check warns when the system
// clock is more than a day before it.
Instant buildDate();

// The process's command-line arguments, program name first (read from /proc/self/cmdline).
std::vector<std::string> processArguments();

// Whether the local development update service is used: an argument that is exactly
// "--use-fixture-server", else LARKSPURHOLD_FIXTURE exactly "1", else the boolean reading of
// the user default "useFixtureServer".
bool useFixtureServer();
bool useFixtureServer(const std::vector<std::string>& arguments, const UserDefaults& defaults);

// The update service's base address, first match: the fixture address when the fixture service
// is used; LARKSPURHOLD_UPDATES_URL when it parses as a URL; the user default "updatesBaseURL"
// when not empty and it parses as a URL; the built-in address. Nothing else is checked.
std::string updatesBaseURL();
std::string updatesBaseURL(const std::vector<std::string>& arguments, const UserDefaults& defaults);

// updatesBaseURL() with "manifest.json" appended as a path component.
std::string manifestURL();
std::string manifestURL(const std::vector<std::string>& arguments, const UserDefaults& defaults);

// The app's version text (the build's project version), or "1.0.0" when the build gave none.
std::string appVersion();
std::string appVersion(std::string_view builtVersion);

// `base` with `component` appended as one path component: a "/" is added between them unless
// the base's path already ends in one; a base that is not a URL is returned with the component
// appended after a "/".
std::string appendingPathComponent(std::string_view base, std::string_view component);

// Whether the text parses as an absolute URL with a scheme libcurl knows (curl_url).
bool parsesAsURL(std::string_view text);

}  // namespace lh::Config
