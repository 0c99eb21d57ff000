// Feeds arbitrary bytes to what a download reads from outside: the first byte chooses the
// Content-Range parser (a server's header) or the download state file (left on the disk by an
// earlier run, perhaps torn or edited). Beyond not crashing: a parsed range start is never
// negative, a state file that loads saves and loads back to the same state (to the second), and
// resolving a loaded state never continues from more bytes than the artefact has.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloadState.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "lh-fuzz-state-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto start = lh::parseContentRange(rest);
    if (start && *start < 0) broken("a Content-Range start below 0");
    return 0;
  }
  const auto partial = folder() / "artefact.part";
  {
    std::ofstream out(lh::ResumableDownloadState::fileURL(partial),
                      std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  const auto loaded = lh::ResumableDownloadState::load(partial);
  if (!loaded) return 0;
  const auto copy = folder() / "copy.part";
  loaded->save(copy);
  auto again = lh::ResumableDownloadState::load(copy);
  if (!again) broken("a loaded state does not load back once saved");
  // The file keeps whole seconds only.
  const auto wholeSeconds = [](lh::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  };
  if (wholeSeconds(again->updatedAt) != wholeSeconds(loaded->updatedAt)) {
    broken("a saved date does not load back");
  }
  again->updatedAt = loaded->updatedAt;
  if (!(*again == *loaded)) broken("a loaded state does not save and load back");

  lh::Artefact artefact;
  artefact.path = "artefact";
  artefact.sizeBytes = loaded->expectedSize;
  artefact.sha256 = loaded->expectedSHA256;
  const auto resolved = lh::ResumableDownloadState::resolve(loaded, loaded->bytesReceived, artefact,
                                                            loaded->sourceURL, loaded->updatedAt);
  if (resolved.bytesReceived < 0 ||
      (resolved.bytesReceived > 0 && resolved.bytesReceived > artefact.sizeBytes)) {
    broken("a resolved state continues past the artefact's size");
  }
  return 0;
}
