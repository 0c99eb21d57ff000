/*
 * Tests the JSON-backed UserDefaults store and the typed AppSettings on top of it. Values go
 * through a setter into the store, which writes the file at once; a second store opened on the
 * same file stands for a restart of the app. Getters fall back to defaults when the stored value
 * has the wrong type, and one default depends on the memory size given to the constructor. The
 * last tests cover the file itself: damaged, oversized, not UTF-8, or holding values the app does
 * not use.
 */
#include "core/storage/AppSettings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/storage/PhysicalMemory.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// The largest memory size at which loading the model on demand is still the default; the first
// test also tries one GiB more.
constexpr std::uint64_t eightGiB = 8 * gibibyte;

TEST(AppSettings, AFreshStoreGivesTheDefaultsAndStaysEmpty) {
  test::TempDir folder;
  const auto file = folder / "settings.json";
  UserDefaults defaults(file);
  const AppSettings settings(defaults, eightGiB);
  EXPECT_FALSE(settings.libraryPath());
  EXPECT_EQ(settings.defaultQuality(), VideoQuality::p480);
  // This is 2 GiB, 2 * 1024^3 bytes.
  EXPECT_EQ(settings.batchConfirmBytes(), 2'147'483'648);
  EXPECT_FALSE(settings.selectedModelFile());
  EXPECT_EQ(settings.updatesBaseURLOverride(), "");
  EXPECT_FALSE(settings.useFixtureServer());
  EXPECT_TRUE(settings.autoCheckUpdates());
  EXPECT_FALSE(settings.setupCompleted());
  EXPECT_EQ(settings.playbackSpeed(), 1.0);
  EXPECT_TRUE(settings.chatSearchesLibrary());
  EXPECT_TRUE(settings.loadModelOnDemand());
  EXPECT_FALSE(settings.lastVerifiedPublishedAt());
  EXPECT_FALSE(settings.libraryLayout());
  // Reading defaults must not write them. Otherwise a later change of a default would never reach
  // users who had not chosen a value.
  EXPECT_FALSE(std::filesystem::exists(file));

  // The same empty store gives another answer here, so the default follows the memory size and is
  // not stored.
  EXPECT_FALSE(AppSettings(defaults, eightGiB + gibibyte).loadModelOnDemand());
  EXPECT_TRUE(AppSettings(defaults, 4 * gibibyte).loadModelOnDemand());
}

TEST(AppSettings, SettingsSurviveARestartOfTheStore) {
  test::TempDir folder;
  const auto file = folder / "settings.json";
  // The half second can be held exactly in a double, so the comparisons below need no tolerance.
  const Instant published = instantFromSeconds(1'791'676'800.5);
  {
    // Both objects live only in this block and are gone before the file is opened again, so
    // nothing below can come from their memory.
    UserDefaults defaults(file);
    AppSettings settings(defaults, eightGiB);
    settings.setLibraryPath("/media/usb/Larkspurhold Library");
    // From here on, each value differs from its default, so a setting that was not saved would
    // show up after reopening.
    settings.setDefaultQuality(VideoQuality::p720);
    settings.setBatchConfirmBytes(5'000'000'000);
    settings.setSelectedModelFile("qwen3-4b.gguf");
    settings.setUpdatesBaseURLOverride("https://mirror.example.org/updates/");
    settings.setUseFixtureServer(true);
    settings.setAutoCheckUpdates(false);
    settings.setSetupCompleted(true);
    settings.setPlaybackSpeed(2.0);
    settings.setChatSearchesLibrary(false);
    settings.setLoadModelOnDemand(false);
    settings.setLastVerifiedPublishedAt(published);
  }
  UserDefaults reopened(file);
  const AppSettings settings(reopened, eightGiB);
  EXPECT_EQ(settings.libraryPath(), "/media/usb/Larkspurhold Library");
  EXPECT_EQ(settings.defaultQuality(), VideoQuality::p720);
  EXPECT_EQ(settings.batchConfirmBytes(), 5'000'000'000);
  EXPECT_EQ(settings.selectedModelFile(), "qwen3-4b.gguf");
  EXPECT_EQ(settings.updatesBaseURLOverride(), "https://mirror.example.org/updates/");
  EXPECT_TRUE(settings.useFixtureServer());
  EXPECT_FALSE(settings.autoCheckUpdates());
  EXPECT_TRUE(settings.setupCompleted());
  EXPECT_EQ(settings.playbackSpeed(), 2.0);
  EXPECT_FALSE(settings.chatSearchesLibrary());
  EXPECT_FALSE(settings.loadModelOnDemand());
  EXPECT_EQ(settings.lastVerifiedPublishedAt(), published);
  // Each value kept its type on disk; the date is seconds since 1970.
  const auto json = nlohmann::json::parse(test::readFile(file));
  // The speed 2.0 must stay a float in the file and not turn into the integer 2.
  EXPECT_TRUE(json["playbackSpeed"].is_number_float());
  EXPECT_TRUE(json["batchConfirmBytes"].is_number_integer());
  EXPECT_EQ(json["defaultQuality"], "720p");
  // A date is wrapped in an object with a "date" key, which tells it apart from a plain number
  // when read back.
  EXPECT_EQ(json["lastVerifiedPublishedAt"]["date"], 1'791'676'800.5);
}

// What each setting reads when the store holds a value of another type or an unknown text.
TEST(AppSettings, ReadingRulesForMissingAndDifferentlyTypedValues) {
  struct Case {
    const char* key;
    UserDefaults::Value stored;
    // Says what must be true of the settings once `stored` is in place, so getters of different
    // types fit in one table.
    std::function<bool(const AppSettings&)> holds;
    const char* description;
  };
  using S = const AppSettings&;
  // The settings read their values in two ways. autoCheckUpdates, chatSearchesLibrary and
  // loadModelOnDemand want a real boolean and otherwise keep their default. setupCompleted and
  // useFixtureServer also convert texts and numbers, so "yes", "TRUE", "12" and 1 are true while
  // "no", "0" and 0.0 are false. Switching a setting from one way to the other changes what
  // existing files mean.
  const Case cases[] = {
      {"defaultQuality", std::string("1080p"),
       [](S s) { return s.defaultQuality() == VideoQuality::p480; }, "unknown quality -> 480p"},
      {"defaultQuality", std::string(""),
       [](S s) { return s.defaultQuality() == VideoQuality::p480; }, "empty quality -> 480p"},
      {"defaultQuality", std::string("720P"),
       [](S s) { return s.defaultQuality() == VideoQuality::p480; }, "match is case-sensitive"},
      {"defaultQuality", std::string("720p"),
       [](S s) { return s.defaultQuality() == VideoQuality::p720; }, "720p"},
      {"autoCheckUpdates", std::string("no"), [](S s) { return s.autoCheckUpdates(); },
       "a text is no boolean object"},
      {"autoCheckUpdates", std::int64_t{0}, [](S s) { return s.autoCheckUpdates(); },
       "a number is no boolean object"},
      {"chatSearchesLibrary", false, [](S s) { return !s.chatSearchesLibrary(); }, "false"},
      {"loadModelOnDemand", std::string("false"), [](S s) { return s.loadModelOnDemand(); },
       "text -> memory default"},
      {"setupCompleted", std::string("yes"), [](S s) { return s.setupCompleted(); },
       "boolean reading of yes"},
      {"setupCompleted", std::string("TRUE"), [](S s) { return s.setupCompleted(); },
       "boolean reading of TRUE"},
      {"setupCompleted", std::string("12"), [](S s) { return s.setupCompleted(); },
       "boolean reading of 12"},
      {"setupCompleted", std::string("no"), [](S s) { return !s.setupCompleted(); },
       "boolean reading of no"},
      {"setupCompleted", std::string("0"), [](S s) { return !s.setupCompleted(); },
       "boolean reading of 0"},
      {"useFixtureServer", std::int64_t{1}, [](S s) { return s.useFixtureServer(); },
       "boolean reading of 1"},
      {"useFixtureServer", 0.0, [](S s) { return !s.useFixtureServer(); },
       "boolean reading of 0.0"},
      {"batchConfirmBytes", 5e9, [](S s) { return s.batchConfirmBytes() == 2'147'483'648; },
       "a double is no integer object"},
      {"batchConfirmBytes", std::string("100"),
       [](S s) { return s.batchConfirmBytes() == 2'147'483'648; }, "a text is no integer"},
      {"playbackSpeed", std::string("1.5"), [](S s) { return s.playbackSpeed() == 1.0; },
       "a text is no double"},
      {"playbackSpeed", std::int64_t{2}, [](S s) { return s.playbackSpeed() == 2.0; },
       "an integer is a double exactly"},
      {"libraryPath", std::int64_t{42}, [](S s) { return s.libraryPath() == "42"; },
       "text reading of a number"},
      {"libraryPath", instantFromSeconds(0), [](S s) { return !s.libraryPath(); },
       "a date has no text"},
      {"updatesBaseURL", true, [](S s) { return s.updatesBaseURLOverride() == "1"; },
       "text reading of a truth value"},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps a value stored by one case from reaching the next.
    test::TempDir folder;
    UserDefaults defaults(folder / "settings.json");
    // Written straight to the store, because the typed setters could not produce a value of the
    // wrong type. AppSettings is built only afterwards, so it finds the value at its start.
    defaults.set(c.key, c.stored);
    EXPECT_TRUE(c.holds(AppSettings(defaults, eightGiB))) << c.key << ": " << c.description;
  }
}

TEST(AppSettings, WritingBackStoresEverySetAndRemovesEmptyValues) {
  test::TempDir folder;
  UserDefaults defaults(folder / "settings.json");
  AppSettings settings(defaults, eightGiB);
  std::vector<std::string> told;
  // The callback asks the store whether the key exists at the moment it is told, which records the
  // order of notifying and saving.
  settings.addObserver([&](std::string_view key) {
    // Observers see the new value before the store has it.
    told.push_back(std::string(key) + (defaults.contains(key) ? " stored" : " not yet"));
  });

  // Setting the value it already had still notifies and saves; after that the speed is stored and
  // no longer follows the default.
  settings.setPlaybackSpeed(1.0);  // the value it already had
  EXPECT_EQ(defaults.doubleObject("playbackSpeed"), 1.0);

  settings.setUpdatesBaseURLOverride("https://mirror.example.org/");
  EXPECT_EQ(defaults.string("updatesBaseURL"), "https://mirror.example.org/");
  // An empty address removes the key instead of storing an empty text.
  settings.setUpdatesBaseURLOverride("");
  EXPECT_FALSE(defaults.contains("updatesBaseURL"));

  settings.setLibraryPath("/srv/library");
  settings.setLibraryPath(std::nullopt);
  EXPECT_FALSE(defaults.contains("libraryPath"));

  settings.setLastVerifiedPublishedAt(instantFromSeconds(10));
  EXPECT_TRUE(defaults.contains("lastVerifiedPublishedAt"));
  settings.setLastVerifiedPublishedAt(std::nullopt);
  EXPECT_FALSE(defaults.contains("lastVerifiedPublishedAt"));

  // Seven setter calls give five notifications, as the last verified date sends none. Clearing a
  // value reports "stored" because the old one is still in the store when observers are told.
  EXPECT_EQ(told, (std::vector<std::string>{"playbackSpeed not yet", "updatesBaseURL not yet",
                                            "updatesBaseURL stored", "libraryPath not yet",
                                            "libraryPath stored"}));
}

TEST(AppSettings, LastVerifiedDateAlwaysReadsTheStore) {
  test::TempDir folder;
  UserDefaults defaults(folder / "settings.json");
  // Built before either value is stored, so a getter that kept a copy from construction would miss
  // both changes.
  const AppSettings settings(defaults, eightGiB);
  defaults.set("lastVerifiedPublishedAt", std::string("2026-10-11T00:00:00Z"));
  EXPECT_FALSE(settings.lastVerifiedPublishedAt());  // a text is not a date
  defaults.set("lastVerifiedPublishedAt", instantFromSeconds(1'791'676'800));
  EXPECT_EQ(settings.lastVerifiedPublishedAt(), instantFromSeconds(1'791'676'800));
}

TEST(AppSettings, LibraryLayoutIsRootedAtTheResolvedFolder) {
  struct Case {
    const char* path;
    const char* root;
  };
  // None of these folders has to exist: "old/.." is dropped, and so are double slashes, "." and a
  // trailing slash, while the root stays "/".
  const Case cases[] = {{"/media/usb/old/../Library", "/media/usb/Library"},
                        {"/media//usb/./Library/", "/media/usb/Library"},
                        {"/", "/"}};
  for (const auto& c : cases) {
    test::TempDir folder;
    UserDefaults defaults(folder / "settings.json");
    defaults.set("libraryPath", std::string(c.path));
    const auto layout = AppSettings(defaults, eightGiB).libraryLayout();
    ASSERT_TRUE(layout) << c.path;
    EXPECT_EQ(layout->root(), std::filesystem::path(c.root)) << c.path;
  }
}

TEST(AppSettings, DefaultLibraryIsInTheHomeFolder) {
  // The last argument replaces a HOME that is already set. The change applies to the whole process
  // and is not undone here.
  setenv("HOME", "/home/ada", 1);
  EXPECT_EQ(AppSettings::defaultLibraryURL(), "/home/ada/Larkspurhold Library");
}

TEST(UserDefaults, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  test::TempDir folder;
  const auto file = folder / "settings.json";
  // The text ends inside a string, so it cannot be parsed as JSON.
  test::writeFile(file, "{\"libraryPath\": \"/srv/lib");  // cut off mid-write by another tool
  UserDefaults defaults(file);
  EXPECT_FALSE(defaults.contains("libraryPath"));
  // The damaged bytes are kept unchanged under a second name, so the user's settings can still be
  // recovered by hand.
  EXPECT_EQ(test::readFile(folder / "settings.json.damaged"), "{\"libraryPath\": \"/srv/lib");
  // The store must stay usable after the damage: this write creates a new settings.json, which the
  // next line reads through a fresh store.
  defaults.set("setupCompleted", true);
  EXPECT_TRUE(UserDefaults(file).boolean("setupCompleted"));
}

// A settings file with `levels` nested levels of values: the top object holds "setupCompleted"
// and "windowFrames", an array nested levels - 1 deep.
std::string nestedSettings(std::size_t levels) {
  // The top object is the first level, so 3 levels give "[[]]" inside it. The brackets are
  // balanced, which makes the text valid JSON at any depth.
  return "{\"setupCompleted\": true, \"windowFrames\": " + std::string(levels - 1, '[') +
         std::string(levels - 1, ']') + "}";
}

// A valid settings file of exactly `size` bytes, padded with a long text.
std::string settingsOfSize(std::size_t size) {
  const std::string head = "{\"setupCompleted\": true, \"note\": \"";
  const std::string tail = "\"}";
  // The size must be at least the length of head and tail together; below that the unsigned
  // subtraction wraps round to a huge count.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A file far deeper or larger than the app ever writes crashed the app when read, or made every
// save enormous; as valid JSON it was never moved aside, so the app failed at every start.
TEST(UserDefaults, AFileTooDeepOrTooLargeIsDamaged) {
  struct Case {
    const char* name;
    std::string contents;
    bool damaged;
  };
  // Both limits are tested on each side: 64 levels and 1,048,576 bytes are accepted, 65 levels and
  // 1,048,577 bytes are not.
  const Case cases[] = {
      {"100,000 levels (200 KB)", nestedSettings(100'000), true},
      {"10,000 levels (20 KB)", nestedSettings(10'000), true},
      {"65 levels", nestedSettings(65), true},
      {"64 levels", nestedSettings(64), false},
      {"1 MiB and one byte", settingsOfSize(1024 * 1024 + 1), true},
      {"1 MiB", settingsOfSize(1024 * 1024), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    const auto file = folder / "settings.json";
    test::writeFile(file, c.contents);
    ::testing::internal::CaptureStderr();
    // The file is read in the constructor, so standard error is captured around this line alone.
    UserDefaults defaults(file);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.damaged) {
      EXPECT_TRUE(defaults.boolean("setupCompleted"));
      EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.damaged"));
      // The remaining checks hold only for a file that was moved aside.
      continue;
    }
    EXPECT_FALSE(defaults.contains("setupCompleted"));
    // The file is moved, not copied; left in place, it would be found damaged again at the next
    // start.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::readFile(folder / "settings.json.damaged"), c.contents);
    EXPECT_NE(log.find("settings file " + file.string() + " is damaged"), std::string::npos) << log;
    defaults.set("playbackSpeed", 1.5);
    // The new file holds only the new setting; had the old contents been carried along, it would
    // be far larger than 100 bytes.
    EXPECT_LT(std::filesystem::file_size(file), 100u);
    EXPECT_EQ(UserDefaults(file).doubleObject("playbackSpeed"), 1.5);
  }
}

// A path from a disk formatted elsewhere need not be UTF-8, which JSON cannot hold; saving it
// threw out of the setter, and no later setting was saved.
TEST(UserDefaults, ATextThatIsNotUTF8IsSavedWithReplacementCharacters) {
  test::TempDir folder;
  const auto file = folder / "settings.json";
  UserDefaults defaults(file);
  // The byte E9 is é in Latin-1, but on its own it is an incomplete UTF-8 sequence.
  EXPECT_NO_THROW(defaults.set("libraryPath", std::string("/media/caf\xE9")));
  EXPECT_EQ(defaults.string("libraryPath"), "/media/caf\xE9");  // as given, until the next start
  // Saving writes the whole store, so the path that is not UTF-8 goes through the encoder again
  // and must not stop this later setting.
  defaults.set("setupCompleted", true);
  const UserDefaults reopened(file);
  EXPECT_TRUE(reopened.boolean("setupCompleted"));
  // EF BF BD is U+FFFD, the replacement character. The original byte is lost in the file, so after
  // a restart the path no longer names the same folder.
  EXPECT_EQ(reopened.string("libraryPath"), "/media/caf\xEF\xBF\xBD");
}

TEST(UserDefaults, ValuesOfOtherJSONFormsAreKeptWhenWriting) {
  test::TempDir folder;
  const auto file = folder / "settings.json";
  test::writeFile(file, R"({"windowFrames": [1, 2, 3], "note": null})");
  UserDefaults defaults(file);
  // An array is none of the types the store hands out, so it reads as absent although the key is
  // in the file.
  EXPECT_FALSE(defaults.object("windowFrames"));
  EXPECT_FALSE(defaults.string("note"));
  defaults.set("setupCompleted", true);
  const auto json = nlohmann::json::parse(test::readFile(file));
  // Saving an unrelated setting must write back what the store cannot interpret, or it would erase
  // data it did not create; the null must survive as well.
  EXPECT_EQ(json["windowFrames"], nlohmann::json({1, 2, 3}));
  EXPECT_TRUE(json.contains("note"));
}

TEST(UserDefaults, TheStandardStoreLivesInTheConfigFolder) {
  // The test environment has to set this variable. Without it the test stops here, before shared()
  // can write to a user's real settings.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(UserDefaults::standard().file(),
            std::filesystem::path(config) / "larkspurhold" / "settings.json");
  AppSettings::shared().setSetupCompleted(true);
  // Reading through a new store on the same path proves that shared() saves to the standard file
  // and does not just hold the value in memory.
  EXPECT_TRUE(UserDefaults(UserDefaults::standard().file()).boolean("setupCompleted"));
}

}  // namespace
}  // namespace lh
