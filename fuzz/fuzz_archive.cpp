// Unpacks arbitrary bytes as an archive into a sandbox, with small limits so that bombs and
// crowds are reached within the input sizes a fuzzer tries. Beyond not crashing, hanging or
// reading out of bounds, it checks: nothing appears in the sandbox outside the destination;
// the destination holds only regular files and folders, and no more of them and no more bytes
// than the limits allow beside what it held before; a failed unpacking leaves the destination
// exactly as it was; and every failure is the one user-facing "Could not unpack". The
// destination starts each run holding a file and a folder that seed archives also name, so
// that replacing and merging into what is there are tried too.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/storage/Archive.h"
#include "core/storage/UserFacingError.h"

namespace {

namespace fs = std::filesystem;

constexpr lh::Archive::Limits limits{.maximumBytes = 256 * 1024, .maximumEntries = 32};

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A private folder for this process: the input file beside a sandbox that holds only the
// destination.
struct Sandbox {
  fs::path root;
  fs::path input;
  fs::path sandbox;
  fs::path destination;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-archive-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a private folder can be made");
    root = pattern;
    input = root / "input";
    sandbox = root / "sandbox";
    destination = sandbox / "books";
    fs::create_directories(destination);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// What the destination holds before each run.
void seedDestination(const fs::path& destination) {
  fs::create_directories(destination / "shelf");
  std::ofstream(destination / "shelf" / "kept.txt") << "kept";
  std::ofstream(destination / "notes.txt") << "old";
}
constexpr std::int64_t seededEntries = 3;
constexpr std::int64_t seededBytes = 7;

// Every file and folder below `root` (folders end in "/") with the contents of the files.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      contents[name + "/"] = "";
    } else {
      std::ostringstream text;
      text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      contents[name] = text.str();
    }
  }
  return contents;
}

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  for (const auto& entry : fs::directory_iterator(box.destination)) fs::remove_all(entry.path());
  seedDestination(box.destination);
  static const std::map<std::string, std::string> seeded = snapshot(box.destination);
  {
    std::ofstream out(box.input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bool unpacked = true;
  try {
    lh::Archive::extract(box.input, box.destination, limits);
  } catch (const lh::UserFacingError& error) {
    require(error.title() == "Could not unpack", "every failure is \"Could not unpack\"");
    unpacked = false;
  }

  for (const auto& entry : fs::directory_iterator(box.sandbox)) {
    require(entry.path() == box.destination, "nothing appears beside the destination");
  }
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(box.destination)) {
    const fs::file_status status = entry.symlink_status();
    require(fs::is_regular_file(status) || fs::is_directory(status),
            "only regular files and folders are unpacked");
    ++entries;
    if (fs::is_regular_file(status)) bytes += static_cast<std::int64_t>(entry.file_size());
  }
  require(unpacked || snapshot(box.destination) == seeded,
          "a failure leaves the destination as it was");
  require(entries <= limits.maximumEntries + seededEntries, "the entry limit holds");
  require(bytes <= limits.maximumBytes + seededBytes, "the byte limit holds");
  return 0;
}
