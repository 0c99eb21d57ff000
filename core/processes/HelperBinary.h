#pragma once
// The helper programs the app launches, and where each one's executable is found.
//
// Helpers are looked up in the folder named by LARKSPURHOLD_BIN_DIR when it is set and not
// empty, otherwise in the "bin" folder of the app's resources (never both: the variable
// replaces the app's folder). `llama-server` lies in the subfolder "llama", next to its
// libraries. `yt-dlp` and `ffmpeg` may also come from the system's package folders,
// "/usr/local/bin" then "/usr/bin"; the search path of the environment is never consulted.
// An installed app (core/storage/Resources.h) without the variable carries `llama-server` in
// its libexec folder and takes the other helpers from the Debian packages its package depends
// on, in the system's package folders.
// Nothing is cached: every call looks at the file system again. Callable from any thread.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace lh {

enum class HelperBinary { kiwixServe, llamaServer, ytDlp, ffmpeg };

inline constexpr std::array<HelperBinary, 4> allHelperBinaries = {
    HelperBinary::kiwixServe, HelperBinary::llamaServer, HelperBinary::ytDlp, HelperBinary::ffmpeg};

// "kiwix-serve", "llama-server", "yt-dlp", "ffmpeg".
std::string_view rawValue(HelperBinary helper);
// Exactly the four raw values; anything else gives nothing.
std::optional<HelperBinary> parseHelperBinary(std::string_view text);
// "kiwix-serve (reference library)", "llama-server (local AI)", …
std::string_view displayName(HelperBinary helper);
// The executable's path below the bin folder ("llama/llama-server" for the model server).
std::filesystem::path pathInBinFolder(HelperBinary helper);
// True for the helpers that may come from a system package folder (yt-dlp, ffmpeg).
bool mayComeFromSystemFolder(HelperBinary helper);

// Where a helper was found.
struct HelperBinaryLocation {
  std::filesystem::path url;  // the executable file
  bool isSystemFallback;      // found in a system package folder, not in the bin folder
  bool operator==(const HelperBinaryLocation&) const = default;
};

// LARKSPURHOLD_BIN_DIR when set and not empty (its existence is not tested), else the "bin"
// folder of the app's resources when it exists, else nothing.
std::optional<std::filesystem::path> binDirectory();

// The system package folders searched for yt-dlp and ffmpeg, in order.
std::span<const std::filesystem::path> systemFolders();

// The helper's executable in the bin folder, else (yt-dlp and ffmpeg only) in the first system
// folder that holds it. A file counts only when it is an executable file for this user.
std::optional<HelperBinaryLocation> locate(HelperBinary helper);
// The same rule over the folders given.
std::optional<HelperBinaryLocation> locate(HelperBinary helper,
                                           const std::optional<std::filesystem::path>& binFolder,
                                           std::span<const std::filesystem::path> systemFolders);

// The installed app's rule, for the app installed under `prefix`.
std::optional<HelperBinaryLocation> locateInstalled(
    HelperBinary helper, const std::filesystem::path& prefix,
    std::span<const std::filesystem::path> systemFolders);

// The executable's path; throws UserFacingError "<name> is missing" when it is not found.
std::filesystem::path require(HelperBinary helper);

}  // namespace lh
