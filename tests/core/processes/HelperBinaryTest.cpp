/*
 * Checks how helper programs are named and found, using folders of dummy executables built in a
 * temporary folder. One lookup takes a bin folder and then, for some helpers, the system folders;
 * another takes an installed app's prefix and the same kind of system list. Both give a path with
 * a flag, which is true only where a system copy stood in for one in the bin folder. Tests that
 * depend on LARKSPURHOLD_BIN_DIR set it themselves first, while the others pass their folders as
 * arguments.
 */
#include "core/processes/HelperBinary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/storage/UserFacingError.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// These tests look the file up but do not run it, so its content matters less than its execute
// permission.
void makeExecutable(const fs::path& file) {
  test::writeFile(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, fs::perms::owner_all);
}

TEST(HelperBinary, RawValuesRoundTripAndOthersAreRejected) {
  for (const auto helper : allHelperBinaries) {
    EXPECT_EQ(parseHelperBinary(rawValue(helper)), helper);
  }
  // Parsing is exact: an unknown name and a known one with a capital letter both give no value.
  EXPECT_EQ(parseHelperBinary("pmtiles"), std::nullopt);
  EXPECT_EQ(parseHelperBinary("Kiwix-serve"), std::nullopt);
  EXPECT_EQ(displayName(HelperBinary::llamaServer), "llama-server (local AI)");
  // This helper sits in a subfolder of the bin folder, so its path there differs from its raw
  // name.
  EXPECT_EQ(pathInBinFolder(HelperBinary::llamaServer), "llama/llama-server");
}

TEST(HelperBinary, EmptyBinDirVariableFallsBackToTheAppFolder) {
  test::TempDir dir;
  setenv("LARKSPURHOLD_BIN_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(binDirectory(), dir.path());
  // An empty value counts as not set. It must not be taken as an empty path, nor keep the folder
  // from the earlier call.
  setenv("LARKSPURHOLD_BIN_DIR", "", 1);
  const auto fallback = binDirectory();
  EXPECT_NE(fallback, std::optional<fs::path>(dir.path()));
  // The app folder may have no bin folder at all, so a missing result is accepted and only a
  // present one is checked.
  if (fallback) {
    EXPECT_EQ(fallback->filename(), "bin");
  }
}

TEST(HelperBinary, BinFolderWinsAndOnlyYtDlpAndFfmpegFallBackToSystemFolders) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  // The order is the search order. ffmpeg is in both folders and is expected from the first;
  // yt-dlp is only in the second, so the search must go on past a miss.
  const std::vector<fs::path> system{dir / "local", dir / "usr"};
  makeExecutable(bin / "kiwix-serve");
  makeExecutable(bin / "llama" / "llama-server");
  makeExecutable(system[0] / "ffmpeg");
  makeExecutable(system[1] / "ffmpeg");
  makeExecutable(system[1] / "yt-dlp");
  // A decoy: it must lose to the copy in the bin folder, and must stay unused when the bin folder
  // has none.
  makeExecutable(system[1] / "kiwix-serve");
  test::writeFile(bin / "yt-dlp", "not executable");  // exists but may not be run

  struct Case {
    HelperBinary helper;
    // No value means that there is no bin folder, which still leaves ffmpeg its system folders.
    std::optional<fs::path> binFolder;
    std::optional<HelperBinaryLocation> expected;
  };
  const Case cases[] = {
      {HelperBinary::kiwixServe, bin, HelperBinaryLocation{bin / "kiwix-serve", false}},
      {HelperBinary::llamaServer, bin, HelperBinaryLocation{bin / "llama/llama-server", false}},
      {HelperBinary::ffmpeg, bin, HelperBinaryLocation{system[0] / "ffmpeg", true}},
      {HelperBinary::ytDlp, bin, HelperBinaryLocation{system[1] / "yt-dlp", true}},
      // A bin folder without the programs: the servers are never taken from a system folder.
      {HelperBinary::kiwixServe, dir / "empty", std::nullopt},
      {HelperBinary::llamaServer, std::nullopt, std::nullopt},
      {HelperBinary::ffmpeg, std::nullopt, HelperBinaryLocation{system[0] / "ffmpeg", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.helper)));
    EXPECT_EQ(locate(c.helper, c.binFolder, system), c.expected);
  }
}

TEST(HelperBinary, AnInstalledAppCarriesLlamaServerAndTakesTheOthersFromItsDependencies) {
  test::TempDir dir;
  // The blank in the folder name checks that the prefix is handled as one path.
  const auto prefix = dir / "opt/Lark Spur";
  const std::vector<fs::path> system{dir / "local", dir / "usr"};
  makeExecutable(prefix / "libexec/larkspurhold/llama-server");
  makeExecutable(system[1] / "kiwix-serve");
  makeExecutable(system[1] / "llama-server");  // a system copy is never the app's
  makeExecutable(system[0] / "ffmpeg");

  struct Case {
    HelperBinary helper;
    std::optional<HelperBinaryLocation> expected;
  };
  // The flag is false even for system copies, since an installed app counts them as its regular
  // source. yt-dlp was put in neither folder and so has no location.
  const Case cases[] = {
      {HelperBinary::llamaServer,
       HelperBinaryLocation{prefix / "libexec/larkspurhold/llama-server", false}},
      {HelperBinary::kiwixServe, HelperBinaryLocation{system[1] / "kiwix-serve", false}},
      {HelperBinary::ffmpeg, HelperBinaryLocation{system[0] / "ffmpeg", false}},
      {HelperBinary::ytDlp, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.helper)));
    EXPECT_EQ(locateInstalled(c.helper, prefix, system), c.expected);
  }
  // With the app's own copy gone, the one in the second system folder is still there and must not
  // be picked.
  fs::remove(prefix / "libexec/larkspurhold/llama-server");
  EXPECT_EQ(locateInstalled(HelperBinary::llamaServer, prefix, system), std::nullopt);
}

TEST(HelperBinary, BinDirVariableReplacesTheAppFolder) {
  test::TempDir dir;
  makeExecutable(dir / "kiwix-serve");
  setenv("LARKSPURHOLD_BIN_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(locate(HelperBinary::kiwixServe), (HelperBinaryLocation{dir / "kiwix-serve", false}));
  EXPECT_EQ(require(HelperBinary::kiwixServe), dir / "kiwix-serve");
  // The folder named by the variable holds only kiwix-serve, so this lookup finds nothing and
  // turns to no other place.
  EXPECT_EQ(locate(HelperBinary::llamaServer), std::nullopt);
}

TEST(HelperBinary, RequireNamesTheMissingHelperAndTheFetchScript) {
  test::TempDir dir;
  setenv("LARKSPURHOLD_BIN_DIR", dir.path().c_str(), 1);
  try {
    // The folder is empty, so locating fails, and require turns that into an exception where
    // locate would return no value.
    require(HelperBinary::llamaServer);
    FAIL() << "a missing helper was found";
  } catch (const UserFacingError& error) {
    // The texts use the plain program name, not the display name with "(local AI)".
    EXPECT_EQ(error.title(), "llama-server is missing");
    EXPECT_EQ(error.message(), "The helper program llama-server is not bundled with this build.");
    EXPECT_EQ(error.recovery(),
              "Run scripts/fetch_binaries.sh and rebuild, or reinstall Larkspurhold.");
  }
}

}  // namespace
}  // namespace lh
