// Feeds arbitrary bytes to the settings store as its settings.json. Beyond not crashing or
// hanging (a deep file once overflowed the stack), it checks: a file is either kept byte for
// byte or moved aside whole to settings.json.damaged, and a damaged one leaves an empty store;
// a flat JSON object, the only form the app writes, is always kept; and after a set, every
// value (the new one and every one read before) reads back the same from a fresh store.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/UserDefaults.h"
#include "core/text/Utf8.h"

namespace {

// Standard error as it was at the start: reports must get through while the store's own log
// lines are silenced.
int reportFd = STDERR_FILENO;

void require(bool condition, const char* what) {
  if (!condition) {
    dprintf(reportFd, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A folder for the runs, in memory when the system has one, so that the store's flushes to
// the disk cost nothing.
const std::filesystem::path& workFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::exists("/dev/shm") ? std::string("/dev/shm")
                                             : std::filesystem::temp_directory_path().string()) +
        "/fuzz_settings.XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "a work folder can be made");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The store logs every damaged file; thousands of runs a second would only fill the log. Its
// lines go to /dev/null, and everything that must be seen to reportFd.
class QuietStandardError {
 public:
  QuietStandardError() {
    if (reportFd == STDERR_FILENO) reportFd = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStandardError() { ::dup2(reportFd, STDERR_FILENO); }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
};

// Whether the text is a JSON object whose members are all plain values (no array or object
// inside): what the app itself writes, apart from dates.
bool isFlatObject(std::string_view text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return false;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_structured()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = workFolder() / "settings.json";
  const std::filesystem::path damaged = workFolder() / "settings.json.damaged";
  std::filesystem::remove(damaged);
  writeBytes(file, bytes);

  std::vector<std::pair<std::string, std::optional<lh::UserDefaults::Value>>> before;
  {
    std::optional<lh::UserDefaults> opened;
    {
      const QuietStandardError quiet;
      opened.emplace(file);
    }
    lh::UserDefaults& defaults = *opened;
    const bool kept = std::filesystem::exists(file);
    if (kept) {
      require(!std::filesystem::exists(damaged), "a kept file is not also moved aside");
      require(readBytes(file) == bytes, "a kept file is not changed by reading it");
      const nlohmann::json parsed = nlohmann::json::parse(bytes);
      for (const auto& [key, value] : parsed.items()) {
        before.emplace_back(key, defaults.object(key));
      }
    } else {
      require(readBytes(damaged) == bytes, "a damaged file is moved aside whole");
      require(size > 1024 * 1024 || !isFlatObject(bytes), "a flat JSON object is never damaged");
    }

    // A value made from the input, of the type its first byte picks, under a key that is kept
    // apart from the keys read above.
    const std::string text = lh::utf8Repairing(bytes.substr(0, 64));
    const std::int64_t integer = size >= 8 ? *reinterpret_cast<const std::int64_t*>(data) : 7;
    lh::UserDefaults::Value value;
    switch (size == 0 ? 0 : data[0] % 5) {
      case 0:
        value = text;
        break;
      case 1:
        value = size % 2 == 0;
        break;
      case 2:
        value = integer;
        break;
      case 3:
        value = static_cast<double>(integer) / 3.0;
        break;
      default:
        value = lh::instantFromSeconds(static_cast<double>(integer % 4'000'000'000));
        break;
    }
    const std::string key = "fuzz.written\x01";
    before.erase(std::remove_if(before.begin(), before.end(),
                                [&](const auto& entry) { return entry.first == key; }),
                 before.end());
    defaults.set(key, value);
    before.emplace_back(key, value);

    std::filesystem::remove(damaged);
    std::optional<lh::UserDefaults> reopenedStore;
    {
      const QuietStandardError quiet;
      reopenedStore.emplace(file);
    }
    const lh::UserDefaults& reopened = *reopenedStore;
    require(!std::filesystem::exists(damaged), "a file the store wrote is never damaged");
    for (const auto& [name, expected] : before) {
      require(reopened.object(name) == expected, "every value reads back as it was");
    }
  }
  std::filesystem::remove(file);
  return 0;
}
