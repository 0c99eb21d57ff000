// The manifest is outside input that names files and addresses: decoding must read what the
// service means and refuse, with the right text, anything that could put a file in the wrong
// place or fetch it from the wrong kind of address.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/Instant.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Manifest.h"
#include "core/updates/SemanticVersion.h"

namespace lh {
namespace {

using nlohmann::json;

const std::string sha = std::string(64, 'a');

// Builds an artefact that passes validation and leaves out the optional keys, so a row that alters
// one key fails for that key alone. The braces become an object because each inner list is a pair
// that starts with a string.
json artefactJSON(const std::string& id, const std::string& path = "zim/book.zim") {
  return {{"id", id},        {"kind", "zim"}, {"path", path},
          {"sizeBytes", 10}, {"sha256", sha}, {"minAppVersion", "1.0"}};
}

// The default is an explicit empty array because a default-constructed json is null, which is a
// different input from an empty list.
json manifestJSON(json artefacts = json::array()) {
  return {{"version", "2026.10"},
          {"publishedAt", "2026-10-01T12:00:00Z"},
          {"catalogueVersion", "c-7"},
          {"artefacts", std::move(artefacts)}};
}

// The loop in the first test recognises a read failure by the opening words of this text, so the
// two must be changed together.
std::string cannotRead(const std::string& why) {
  return "The update service returned a manifest the app cannot read (" + why + ").";
}

// One row: the manifest text, then either a check of what it decodes to or the message of the
// failure (a read failure carries the recovery; a validation failure has none).
struct Case {
  std::string name;
  std::string text;
  std::optional<std::string> message{};  // none: it decodes
  // May stay empty when it is enough that the text decodes. The loop tests it before the call,
  // since calling an empty std::function throws.
  std::function<void(const Manifest&)> check{};
};

// Applies one edit to the valid artefact and wraps it in a valid manifest. The id stays
// zim-fieldguide unless the edit changes it, which is why the expected messages name that id.
json withArtefact(const std::function<void(json&)>& change) {
  json artefact = artefactJSON("zim-fieldguide");
  change(artefact);
  // json::array is spelled out because plain braces around a single json value may be taken as a
  // copy of it rather than as a list of one.
  return manifestJSON(json::array({artefact}));
}

// Serves both kinds of failure: a text made by cannotRead for a field that cannot be decoded, or a
// plain sentence for a value that decodes but is refused.
Case invalid(std::string name, const std::function<void(json&)>& change, std::string message) {
  return {std::move(name), withArtefact(change).dump(), std::move(message)};
}

Case valid(std::string name, const std::function<void(json&)>& change,
           std::function<void(const Manifest&)> check = {}) {
  return {std::move(name), withArtefact(change).dump(), std::nullopt, std::move(check)};
}

TEST(Manifest, DecodesAndValidatesEachCase) {
  const std::string invalidPath = "Artefact 'zim-fieldguide' has an invalid path.";
  // Starts with the closing quote, so a row puts "Artefact id '" and the id in front of it.
  const std::string badId = "' is not a valid identifier.";
  // The inner lambda captures the path by value because it is returned and run after the parameter
  // of the outer one is gone.
  auto setPath = [](std::string path) { return [path](json& a) { a["path"] = path; }; };
  auto setId = [](std::string id) { return [id](json& a) { a["id"] = id; }; };
  json dated = manifestJSON();
  dated["publishedAt"] = "2026-10-01T12:00:00.250Z";
  json dayOnly = manifestJSON();
  dayOnly["publishedAt"] = "2026-10-01";
  json noZone = manifestJSON();
  noZone["publishedAt"] = "2026-10-01T12:00:00";
  json unknownKeys = manifestJSON(json::array({artefactJSON("a")}));
  // One stray key sits at the top level and one inside an artefact, so both levels are shown to
  // ignore keys they do not know.
  unknownKeys["signedBy"] = "someone";
  unknownKeys["artefacts"][0]["colour"] = "blue";
  json noArtefacts = manifestJSON();
  // Erasing the key differs from an empty array: the empty list decodes, the absent key is a read
  // failure.
  noArtefacts.erase("artefacts");

  const std::vector<Case> cases = {
      {"empty list", manifestJSON().dump(), std::nullopt,
       [](const Manifest& m) {
         EXPECT_TRUE(m.artefacts.empty());
         EXPECT_EQ(m.version, "2026.10");
         EXPECT_EQ(m.catalogueVersion, "c-7");
         EXPECT_EQ(m.publishedAt, *parseISO8601("2026-10-01T12:00:00Z"));
       }},
      {"date with a fraction", dated.dump(), std::nullopt,
       [](const Manifest& m) {
         // At about 1.8 billion seconds neighbouring doubles lie roughly 2.4e-7 apart, so the
         // quarter second is compared with a tolerance slightly above that step.
         EXPECT_NEAR(secondsSince1970(m.publishedAt),
                     secondsSince1970(*parseISO8601("2026-10-01T12:00:00Z")) + 0.25, 1e-6);
       }},
      {"date without time", dayOnly.dump(),
       cannotRead("Invalid ISO-8601 date: 2026-10-01 Path: publishedAt")},
      {"date without zone", noZone.dump(),
       cannotRead("Invalid ISO-8601 date: 2026-10-01T12:00:00 Path: publishedAt")},
      {"unknown keys ignored", unknownKeys.dump(), std::nullopt,
       [](const Manifest& m) { EXPECT_EQ(m.artefacts.size(), 1U); }},
      {"a repeated key: the last counts",
       R"({"version": "1", "publishedAt": "2026-10-01T12:00:00Z", "catalogueVersion": "c",
           "artefacts": [{"id": "a", "kind": "zim", "path": "zim/a.zim", "sizeBytes": 1,
           "sha256": ")" +
           sha + R"(", "minAppVersion": "1", "title": "Old", "title": "New"}],
           "version": "2"})",
       std::nullopt,
       [](const Manifest& m) {
         // The row is raw text because a json object holds one value per key and could not express
         // the repeat. Version stands first as 1 and last as 2; title repeats inside the artefact,
         // so the rule is checked at both levels.
         EXPECT_EQ(m.version, "2");
         EXPECT_EQ(m.artefacts[0].title, "New");
       }},
      {"not JSON", "<html>", cannotRead("The given data was not valid JSON.")},
      {"a bare string", R"("manifest")",
       cannotRead("Expected to decode an object but found a string instead.")},
      {"no artefacts key", noArtefacts.dump(),
       cannotRead("No value associated with key \"artefacts\". Path: artefacts")},
      valid(
          "no replaces", [](json&) {},
          [](const Manifest& m) {
            // An absent replaces becomes an empty list, whereas the other optional keys become
            // empty optionals.
            EXPECT_TRUE(m.artefacts[0].replaces.empty());
            EXPECT_FALSE(m.artefacts[0].title);
            EXPECT_FALSE(m.artefacts[0].external);
          }),
      valid(
          "null replaces and optionals",
          [](json& a) {
            // An explicit null has to read the same as an absent key.
            a["replaces"] = nullptr;
            a["title"] = nullptr;
            a["external"] = nullptr;
          },
          [](const Manifest& m) { EXPECT_TRUE(m.artefacts[0].replaces.empty()); }),
      valid(
          "every field",
          [](json& a) {
            a["kind"] = "video-pack";
            // Two plain strings in braces make a JSON array; the braces for external below make an
            // object, because their elements are key and value pairs.
            a["replaces"] = {"old-1", "old-2"};
            a["title"] = "Field Guide";
            a["summary"] = "First aid";
            a["tier"] = "free";
            a["external"] = {{"url", "https://download.kiwix.org/zim/x.zim"},
                             {"shaSource", "https://download.kiwix.org/zim/x.zim.sha256"},
                             {"licence", "CC BY-SA"}};
          },
          [](const Manifest& m) {
            const Artefact& a = m.artefacts[0];
            EXPECT_EQ(a.kind, ArtefactKind::videoPack);
            EXPECT_EQ(a.replaces, (std::vector<std::string>{"old-1", "old-2"}));
            EXPECT_EQ(a.title, "Field Guide");
            EXPECT_EQ(a.summary, "First aid");
            // Stops this check before the lines below dereference an empty optional. It leaves
            // just the lambda, so the loop goes on with the next row.
            ASSERT_TRUE(a.external);
            EXPECT_EQ(a.external->licence, "CC BY-SA");
            EXPECT_FALSE(a.external->attribution);
          }),
      invalid(
          "missing sha256", [](json& a) { a.erase("sha256"); },
          cannotRead("No value associated with key \"sha256\". Path: artefacts[0].sha256")),
      invalid(
          "unknown kind", [](json& a) { a["kind"] = "Zim"; },
          cannotRead("Cannot initialize ArtefactKind from invalid String value Zim Path: "
                     "artefacts[0].kind")),
      invalid(
          "size as text", [](json& a) { a["sizeBytes"] = "10"; },
          cannotRead("Expected to decode an integer but found a string instead. Path: "
                     "artefacts[0].sizeBytes")),
      invalid(
          "size beyond 64 bits",
          [](json& a) { a["sizeBytes"] = std::numeric_limits<std::uint64_t>::max(); },
          cannotRead("Parsed JSON number <18446744073709551615> does not fit in Int64. Path: "
                     "artefacts[0].sizeBytes")),
      invalid(
          "replaces holds a number", [](json& a) { a["replaces"] = {1}; },
          cannotRead("Expected to decode a string but found a number instead. Path: "
                     "artefacts[0].replaces[0]")),
      {"duplicate id",
       manifestJSON(
           json::array({artefactJSON("zim-a"), artefactJSON("zim-b"), artefactJSON("zim-a")}))
           .dump(),
       "Duplicate or empty artefact id 'zim-a'."},
      invalid("empty id", setId(""), "Duplicate or empty artefact id ''."),
      invalid("id climbing out", setId("../../x"), "Artefact id '../../x" + badId),
      invalid("id with a slash", setId("a/b"), "Artefact id 'a/b" + badId),
      invalid("id of two dots", setId(".."), "Artefact id '.." + badId),
      invalid("hidden id", setId(".extract"), "Artefact id '.extract" + badId),
      invalid("id starting with a dash", setId("-rf"), "Artefact id '-rf" + badId),
      invalid("id with a blank", setId("zim guide"), "Artefact id 'zim guide" + badId),
      invalid("id of 129 characters", setId(std::string(129, 'a')),
              "Artefact id '" + std::string(129, 'a') + badId),
      valid("id of 128 characters with dots and underscores",
            setId("Model_Qwen3.4b-q4_k_m" + std::string(107, 'x'))),
      valid("upper-case checksum", [](json& a) { a["sha256"] = std::string(64, 'F'); }),
      invalid(
          "63 hex digits", [](json& a) { a["sha256"] = std::string(63, 'a'); },
          "Artefact 'zim-fieldguide' has a malformed SHA-256."),
      invalid(
          "65 hex digits", [](json& a) { a["sha256"] = std::string(65, 'a'); },
          "Artefact 'zim-fieldguide' has a malformed SHA-256."),
      invalid(
          "a g among the digits", [](json& a) { a["sha256"] = std::string(63, 'a') + "g"; },
          "Artefact 'zim-fieldguide' has a malformed SHA-256."),
      invalid("empty path", setPath(""), invalidPath),
      invalid("path climbing out", setPath("a/../b"), invalidPath),
      invalid("absolute file path", setPath("/zim/x.zim"), invalidPath),
      invalid("two dots inside a name", setPath("zim/x..zim"), invalidPath),
      invalid("path naming the folder itself", setPath("zim/."), invalidPath),
      invalid("line feed in the file name", setPath("zim/a\nb.zim"), invalidPath),
      invalid("hidden file name", setPath("zim/.profile"), invalidPath),
      invalid("relative path that reads as a file address", setPath("file:/etc/passwd"),
              invalidPath),
      invalid("ftp address", setPath("ftp://h/x.zim"), invalidPath),
      invalid("file address", setPath("file:///etc/passwd"), invalidPath),
      invalid("address without a host", setPath("https:///x.zim"), invalidPath),
      invalid("address without a file name", setPath("https://cdn.example/"), invalidPath),
      valid("https address", setPath("https://cdn.example/zim/x.zim?dl=1"),
            [](const Manifest& m) { EXPECT_EQ(m.artefacts[0].fileName(), "x.zim"); }),
      valid("colon after the first piece", setPath("zim/a:b.zim")),
      invalid("path naming a folder", setPath("zim/"), invalidPath),
      invalid(
          "negative size", [](json& a) { a["sizeBytes"] = -1; },
          "Artefact 'zim-fieldguide' has a negative size."),
      invalid(
          "the first failing check wins",
          [](json& a) {
            // Both values are wrong on purpose. The expected message is the one about the path,
            // which fixes that the path is checked before the size.
            a["sizeBytes"] = -1;
            a["path"] = "/x";
          },
          invalidPath),
      invalid(
          "ftp external address",
          [](json& a) {
            a["external"] = {{"url", "ftp://kiwix.org/x.zim"}, {"shaSource", ""}};
          },
          "Artefact 'zim-fieldguide' has an invalid external URL."),
      invalid(
          "external address without a host",
          [](json& a) {
            // The scheme is right, but without the two slashes there is no host part, so the
            // prefix "https:" alone must not be enough.
            a["external"] = {{"url", "https:x.zim"}, {"shaSource", ""}};
          },
          "Artefact 'zim-fieldguide' has an invalid external URL."),
      invalid(
          "upper-case external scheme",
          [](json& a) {
            // The scheme is matched by case, so a spelling that URL rules treat as equal to https
            // is still refused here.
            a["external"] = {{"url", "HTTPS://kiwix.org/x.zim"}, {"shaSource", ""}};
          },
          "Artefact 'zim-fieldguide' has an invalid external URL."),
  };

  for (const Case& c : cases) {
    // Only UserFacingError is caught. An exception of another type leaves the loop and fails the
    // whole test, so malformed input has to surface as this type.
    try {
      const Manifest manifest = Manifest::decode(bytesOf(c.text));
      // Reached when decoding succeeded, so a row that expects a message fails here.
      EXPECT_FALSE(c.message) << c.name << ": decoded";
      if (c.check) c.check(manifest);
    } catch (const UserFacingError& error) {
      // This has to be an assertion that returns, because the message is dereferenced below. It
      // ends the whole test, so the rows after it do not run.
      ASSERT_TRUE(c.message) << c.name << ": " << error.what();
      EXPECT_EQ(error.title(), "Invalid manifest") << c.name;
      EXPECT_EQ(error.message(), *c.message) << c.name;
      // The kind of failure is read from the expected text, which saves each row a field for the
      // recovery.
      const bool readFailure = c.message->starts_with("The update service returned");
      // The explicit optional gives both branches of the conditional a common type; a string and
      // nullopt have none.
      EXPECT_EQ(error.recovery(),
                readFailure ? std::optional<std::string>(
                                  "Try again later; if it persists the service may be mid-publish.")
                            : std::nullopt)
          << c.name;
    }
  }
}

TEST(Manifest, WritesJSONThatDecodesToTheSameManifest) {
  // Sets some optional fields and leaves others out, so the round trip covers both present and
  // absent values, inside external too.
  Manifest manifest = Manifest::decode(
      bytesOf(withArtefact([](json& a) {
                a["replaces"] = {"zim-old"};
                a["tier"] = "full";
                a["external"] = {
                    {"url", "https://kiwix.org/x.zim"}, {"shaSource", "s"}, {"attribution", "K"}};
              }).dump()));
  EXPECT_EQ(Manifest::decode(bytesOf(toJSON(manifest).dump())), manifest);
  // Written before replaces is cleared below. Unset optionals must be left out as keys, not
  // written as null.
  const json written = toJSON(manifest.artefacts[0]);
  EXPECT_FALSE(written.contains("title"));
  EXPECT_FALSE(written["external"].contains("licence"));
  // An empty replaces is treated differently from an unset optional: the key stays, with an empty
  // array.
  manifest.artefacts[0].replaces.clear();
  EXPECT_EQ(toJSON(manifest.artefacts[0])["replaces"], json::array());
}

TEST(SemanticVersion, ReadsAndOrdersVersionTexts) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> components;
  };
  // The text is cut at dots and dashes and empty pieces are dropped, so "1..2" gives 1 and 2.
  // Letters ahead of a digit are passed over, as in "-rc1", which gives 1. A piece without a
  // usable number counts as 0, and so does one too large for 64 bits. A suffix after the dash,
  // such as beta, adds no component.
  const std::vector<Case> readings = {
      {"1.10", {1, 10}},
      {"2.1.0-beta", {2, 1, 0}},
      {"-rc1", {1}},
      {"1..2", {1, 2}},
      {"2a", {2}},
      {"1.x", {1, 0}},
      {"", {}},
      {"abc", {0}},
      {"99999999999999999999", {0}},
      {"\u0663.1", {0, 1}},  // an Arabic-Indic digit is not read as a number
  };
  for (const auto& [text, components] : readings) {
    EXPECT_EQ(SemanticVersion(text).components, components) << text;
  }
  // Components compare as numbers, 10 against 9; compared as text, "1.10" would sort before "1.9".
  EXPECT_GT(SemanticVersion("1.10"), SemanticVersion("1.9"));
  // The component lists differ, {2} against {2, 0, 0}, so equality has to treat missing trailing
  // components as zero. The empty text equals "0" below for the same reason.
  EXPECT_EQ(SemanticVersion("2"), SemanticVersion("2.0.0"));
  EXPECT_EQ(SemanticVersion("abc"), SemanticVersion("0"));
  EXPECT_EQ(SemanticVersion(""), SemanticVersion("0"));
  EXPECT_LT(SemanticVersion("1.9.3"), SemanticVersion("2.0"));
  // The text is rebuilt from the components, so the suffix is lost.
  EXPECT_EQ(SemanticVersion("2.1.0-beta").text(), "2.1.0");
  EXPECT_EQ(SemanticVersion("").text(), "");
}

TEST(Artefact, DerivesTitleTierFileNameAndDownloadAddress) {
  Artefact artefact{.id = "zim-a", .path = "zim/field guide.zim"};
  // Without a title, the last piece of the path is shown, with its extension and without escaping.
  EXPECT_EQ(artefact.displayTitle(), "field guide.zim");
  EXPECT_EQ(artefact.contentTier(), ContentTier::core);
  artefact.tier = "gold";
  // A tier text that is not recognised falls back to core, as an absent one does, instead of
  // failing.
  EXPECT_EQ(artefact.contentTier(), ContentTier::core);
  artefact.tier = "complete";
  EXPECT_EQ(artefact.contentTier(), ContentTier::complete);
  artefact.title = "";
  // A title that is set but empty still counts as a title, so there is no fallback to the file
  // name.
  EXPECT_EQ(artefact.displayTitle(), "");

  struct Case {
    std::string path;
    std::string base;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"zim/field guide.zim", "https://u.example/updates/",
       "https://u.example/updates/zim/field%20guide.zim"},
      {"zim/x.zim", "https://u.example/updates", "https://u.example/updates/zim/x.zim"},
      {"zim//x.zim", "http://127.0.0.1:8788/", "http://127.0.0.1:8788/zim/x.zim"},
      {"zim/caf\u00e9?.zim", "https://u.example/", "https://u.example/zim/caf%C3%A9%3F.zim"},
      {"file:/etc/passwd", "https://u.example/updates/",
       "https://u.example/updates/file:/etc/passwd"},
      {"https://cdn.example/a/b.zim", "https://u.example/", "https://cdn.example/a/b.zim"},
  };
  for (const auto& [path, base, url] : cases) {
    EXPECT_EQ(Artefact{.path = path}.downloadURL(base), url) << path;
  }
  const Artefact external{.path = "zim/x.zim",
                          .external = ExternalSource{.url = "https://download.kiwix.org/x.zim"}};
  // The external address wins over both the base and the artefact's own relative path.
  EXPECT_EQ(external.downloadURL("https://u.example/"), "https://download.kiwix.org/x.zim");
}

TEST(ExternalSource, NamesThePublisherHost) {
  // The port is part of the address on purpose: both texts below are expected to show it along
  // with the host.
  ExternalSource source{.url = "https://download.kiwix.org:8443/zim/x.zim", .shaSource = "s"};
  EXPECT_EQ(source.provenanceNote(),
            "Downloaded from download.kiwix.org:8443 and checked against the sha256 Kiwix "
            "publishes. Not verified by Larkspurhold: its licence does not let Larkspurhold "
            "redistribute it.");
  source.licence = "CC BY-NC";
  // With a licence set, its name takes the place of "its licence" in the sentence, so the search
  // includes the colon and the words after the name.
  EXPECT_NE(source.provenanceNote().find(": CC BY-NC does not let"), std::string::npos);
  // The file name passed in appears in the message alone; the title and the recovery do not depend
  // on it.
  EXPECT_EQ(source.checksumMismatchError("wikipedia.zim"),
            UserFacingError("Kiwix download did not match",
                            "wikipedia.zim did not match the sha256 Kiwix publishes for it. The "
                            "file on download.kiwix.org:8443 is corrupt, or Kiwix changed it "
                            "since this catalogue was published.",
                            "The partial file has been discarded. Try the download again later. "
                            "The Larkspurhold catalogue itself is unaffected."));
}

}  // namespace
}  // namespace lh
