/*
 * Checks how the update address is picked from the arguments, the environment and the settings,
 * how the manifest's address is built from it, and the built-in constants and content key. The
 * environment and the standard store belong to the whole process and are not restored afterwards,
 * so the tests that depend on the two variables set or clear them first.
 */
#include "core/storage/Config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include "core/storage/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// A null value removes the variable, while "" sets it to an empty text; the address has to cope
// with both. The final 1 lets a case overwrite what the previous one set.
void setOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(Config, UpdateAddressFollowsTheOrderOfItsSources) {
  struct Case {
    bool fixtureArgument;
    const char* fixtureVariable;
    bool fixtureSetting;
    const char* urlVariable;
    const char* urlSetting;
    std::string expected;
  };
  const std::string builtIn = Config::defaultUpdatesBaseURL();
  // The fixture server wins if the argument, the variable or the setting asks for it, and of the
  // variable's values tried here only "1" counts. After it come the address variable, the address
  // setting and the built-in address. An empty or malformed address is passed over rather than
  // treated as an error: "not a url" in the variable gives way to the setting.
  const Case cases[] = {
      {false, nullptr, false, nullptr, nullptr, builtIn},
      {true, nullptr, false, "https://env.example.org/u/", "https://set.example.org/u/",
       "http://127.0.0.1:8787/"},
      {false, "1", false, "https://env.example.org/u/", nullptr, "http://127.0.0.1:8787/"},
      {false, "true", false, nullptr, nullptr, builtIn},
      {false, "yes", false, nullptr, nullptr, builtIn},
      {false, nullptr, true, "https://env.example.org/u/", nullptr, "http://127.0.0.1:8787/"},
      {false, nullptr, false, "https://env.example.org/u/", "https://set.example.org/u/",
       "https://env.example.org/u/"},
      {false, nullptr, false, "", "https://set.example.org/u/", "https://set.example.org/u/"},
      {false, nullptr, false, "not a url", "https://set.example.org/u/",
       "https://set.example.org/u/"},
      {false, nullptr, false, nullptr, "", builtIn},
      {false, nullptr, false, nullptr, "mirror without scheme", builtIn},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    UserDefaults defaults(folder / "settings.json");
    // All cases share one settings file, so both keys are cleared before the case adds its own;
    // otherwise an earlier fixture setting would decide later cases.
    defaults.remove("useFixtureServer");
    defaults.remove("updatesBaseURL");
    if (c.fixtureSetting) defaults.set("useFixtureServer", true);
    if (c.urlSetting) defaults.set("updatesBaseURL", std::string(c.urlSetting));
    setOrUnset("LARKSPURHOLD_FIXTURE", c.fixtureVariable);
    setOrUnset("LARKSPURHOLD_UPDATES_URL", c.urlVariable);
    std::vector<std::string> arguments = {"larkspurhold", "--verbose"};
    if (c.fixtureArgument) arguments.push_back("--use-fixture-server");

    // Missing texts print as a dash because a null char pointer must not be streamed.
    EXPECT_EQ(Config::updatesBaseURL(arguments, defaults), c.expected)
        << c.fixtureArgument << " " << (c.fixtureVariable ? c.fixtureVariable : "-") << " "
        << c.fixtureSetting << " " << (c.urlVariable ? c.urlVariable : "-") << " "
        << (c.urlSetting ? c.urlSetting : "-");
  }
}

TEST(Config, TheProcessWideFormsReadTheStandardStoreAndEnvironment) {
  unsetenv("LARKSPURHOLD_FIXTURE");
  unsetenv("LARKSPURHOLD_UPDATES_URL");
  // Needs a standard store with neither key set, so this has to come before the address is stored
  // below.
  EXPECT_FALSE(Config::useFixtureServer());
  EXPECT_EQ(Config::updatesBaseURL(), Config::defaultUpdatesBaseURL());
  UserDefaults::standard().set("updatesBaseURL", std::string("https://mirror.example.org/lib"));
  EXPECT_EQ(Config::manifestURL(), "https://mirror.example.org/lib/manifest.json");
  // The mirror stays stored while the variable is set, so the last check also shows the fixture
  // server outranking a saved address.
  setenv("LARKSPURHOLD_FIXTURE", "1", 1);
  EXPECT_TRUE(Config::useFixtureServer());
  EXPECT_EQ(Config::manifestURL(), "http://127.0.0.1:8787/manifest.json");
}

TEST(Config, ManifestIsAppendedAsOnePathComponent) {
  struct Case {
    const char* base;
    const char* expected;
  };
  // Exactly one slash separates the base from the name, whether or not the base ends in one. A
  // query stays at the end: the name goes between "lib" and "?token=1".
  const Case cases[] = {
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787/manifest.json"},
      {"https://updates.example.org/updates/", "https://updates.example.org/updates/manifest.json"},
      {"https://mirror.example.org/lib", "https://mirror.example.org/lib/manifest.json"},
      {"https://mirror.example.org", "https://mirror.example.org/manifest.json"},
      {"https://mirror.example.org/lib?token=1",
       "https://mirror.example.org/lib/manifest.json?token=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Config::appendingPathComponent(c.base, "manifest.json"), c.expected) << c.base;
  }
}

TEST(Config, Constants) {
  EXPECT_TRUE(Config::defaultUpdatesBaseURL().starts_with("https://"));
  EXPECT_TRUE(Config::defaultUpdatesBaseURL().ends_with("/updates/"));
  EXPECT_EQ(formatISO8601(Config::buildDate()), "2026-10-11T00:00:00Z");
  // An empty version falls back to 1.0.0, and any other text tried here is passed through as it
  // is.
  EXPECT_EQ(Config::appVersion(""), "1.0.0");
  EXPECT_EQ(Config::appVersion("2.3.1"), "2.3.1");
  EXPECT_FALSE(Config::appVersion().empty());
  // The ULL suffix keeps the shift in 64 bits; 16 << 30 does not fit in a 32-bit int. These are
  // binary gigabytes, so 16 of them are 17,179,869,184 bytes.
  EXPECT_EQ(Config::model8BMinimumMemory, 16ULL << 30);
  EXPECT_EQ(Config::model30BMinimumMemory, 32ULL << 30);
}

TEST(Config, TheBuiltInContentKeyIsAnEd25519PublicKey) {
  const auto& ring = Config::contentKeyRing();
  ASSERT_EQ(ring.size(), 1u);
  const std::string& base64 = ring.at("content-2026-10");
  ASSERT_EQ(base64.size(), 44u);
  // A 32-byte key takes 44 base64 characters, one of them padding. EVP_DecodeBlock counts the
  // padding as a zero byte, giving 44 / 4 * 3 = 33, so the buffer needs 33 bytes and only the
  // first 32 are the key.
  unsigned char raw[33] = {};
  ASSERT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(base64.data()), 44), 33);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, 32);
  EXPECT_NE(key, nullptr);
  EVP_PKEY_free(key);
}

TEST(Config, ProcessArgumentsBeginWithTheProgram) {
  const auto arguments = Config::processArguments();
  // Stops the test here if the list is empty, since front() on an empty vector is undefined.
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments.front().find("test_core_storage"), std::string::npos);
}

}  // namespace
}  // namespace lh
