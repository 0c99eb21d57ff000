/*
 * Maps each helper to its names and finds its executable on disk. `locate(helper)` picks the rule:
 * the folder of the environment variable when that is set, else the installed layout when the
 * resources report a prefix, else the resources' "bin" folder. The first and last cases share the
 * three-argument `locate`, and `require` turns an empty result into an error for the user. Nothing
 * is remembered between calls, so a path describes the file system only at the moment of the
 * search.
 */
#include "core/processes/HelperBinary.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/storage/Resources.h"
#include "core/storage/UserFacingError.h"

namespace lh {

namespace {

// The regular-file test comes first because folders usually pass X_OK too. With the error_code
// overload a missing or unreadable path gives false instead of an exception, so a search simply
// goes on to its next candidate.
bool isExecutableFile(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::string_view rawValue(HelperBinary helper) {
  switch (helper) {
    case HelperBinary::kiwixServe:
      return "kiwix-serve";
    case HelperBinary::llamaServer:
      return "llama-server";
    case HelperBinary::ytDlp:
      return "yt-dlp";
    case HelperBinary::ffmpeg:
      return "ffmpeg";
  }
  return "";
}

std::optional<HelperBinary> parseHelperBinary(std::string_view text) {
  // Going through rawValue keeps the spelling in one place. The match is exact, so "FFmpeg" gives
  // nothing, and a helper left out of allHelperBinaries would never be recognised.
  for (const auto helper : allHelperBinaries) {
    if (rawValue(helper) == text) return helper;
  }
  return std::nullopt;
}

std::string_view displayName(HelperBinary helper) {
  switch (helper) {
    case HelperBinary::kiwixServe:
      return "kiwix-serve (reference library)";
    case HelperBinary::llamaServer:
      return "llama-server (local AI)";
    case HelperBinary::ytDlp:
      return "yt-dlp (video indexer/downloader)";
    case HelperBinary::ffmpeg:
      return "ffmpeg (media processing)";
  }
  return "";
}

std::filesystem::path pathInBinFolder(HelperBinary helper) {
  if (helper == HelperBinary::llamaServer) return "llama/llama-server";
  return std::string(rawValue(helper));
}

bool mayComeFromSystemFolder(HelperBinary helper) {
  return helper == HelperBinary::ytDlp || helper == HelperBinary::ffmpeg;
}

namespace {

std::optional<std::filesystem::path> binDirVariable() {
  // An empty value counts as unset; taken as a folder it would make the candidates relative to the
  // working directory.
  if (const char* folder = std::getenv("LARKSPURHOLD_BIN_DIR"); folder && *folder) {
    return std::filesystem::path(folder);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> binDirectory() {
  if (auto folder = binDirVariable()) return folder;
  const auto bundled = Resources::folder() / "bin";
  std::error_code error;
  if (std::filesystem::is_directory(bundled, error)) return bundled;
  return std::nullopt;
}

std::span<const std::filesystem::path> systemFolders() {
  static const std::filesystem::path folders[] = {"/usr/local/bin", "/usr/bin"};
  return folders;
}

std::optional<HelperBinaryLocation> locate(HelperBinary helper) {
  // The variable replaces only the bin folder. If ffmpeg is neither there nor in /usr/local/bin
  // but is in /usr/bin, the result is /usr/bin/ffmpeg with isSystemFallback true.
  if (auto folder = binDirVariable()) return locate(helper, folder, systemFolders());
  if (const auto prefix = Resources::installedPrefix()) {
    return locateInstalled(helper, *prefix, systemFolders());
  }
  return locate(helper, binDirectory(), systemFolders());
}

std::optional<HelperBinaryLocation> locateInstalled(
    HelperBinary helper, const std::filesystem::path& prefix,
    std::span<const std::filesystem::path> systemFolders) {
  if (helper == HelperBinary::llamaServer) {
    // Built from the raw value, not pathInBinFolder, since this layout has no "llama" subfolder:
    // prefix /usr gives /usr/libexec/larkspurhold/llama-server.
    auto candidate = prefix / "libexec" / "larkspurhold" / std::string(rawValue(helper));
    if (isExecutableFile(candidate)) return HelperBinaryLocation{std::move(candidate), false};
    return std::nullopt;
  }
  // The package depends on the Debian packages of the other helpers: their copies are the
  // app's own, not a fall-back.
  for (const auto& folder : systemFolders) {
    auto candidate = folder / std::string(rawValue(helper));
    if (isExecutableFile(candidate)) return HelperBinaryLocation{std::move(candidate), false};
  }
  return std::nullopt;
}

std::optional<HelperBinaryLocation> locate(HelperBinary helper,
                                           const std::optional<std::filesystem::path>& binFolder,
                                           std::span<const std::filesystem::path> systemFolders) {
  if (binFolder) {
    auto candidate = *binFolder / pathInBinFolder(helper);
    if (isExecutableFile(candidate)) return HelperBinaryLocation{std::move(candidate), false};
  }
  // Stops here for kiwix-serve and llama-server, so a copy in a system folder is not picked up in
  // their place.
  if (!mayComeFromSystemFolder(helper)) return std::nullopt;
  for (const auto& folder : systemFolders) {
    auto candidate = folder / std::string(rawValue(helper));
    if (isExecutableFile(candidate)) return HelperBinaryLocation{std::move(candidate), true};
  }
  return std::nullopt;
}

std::filesystem::path require(HelperBinary helper) {
  if (auto location = locate(helper)) return location->url;
  const std::string name(rawValue(helper));
  throw UserFacingError(name + " is missing",
                        "The helper program " + name + " is not bundled with this build.",
                        "Run scripts/fetch_binaries.sh and rebuild, or reinstall Larkspurhold.");
}

}  // namespace lh
