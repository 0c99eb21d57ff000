/*
 * Lets an interrupted download continue by keeping a small JSON record beside the partial and
 * deciding what that record and the server's answers allow. A downloader loads the record, passes
 * it with the partial's size to resolve, and requests the file from the resulting bytesReceived.
 * It gives the answer's status and headers to classify, which reads the Content-Range through
 * parseContentRange, and it saves the record again as bytes arrive. An unusable record is never an
 * error here: load gives none and resolve then starts from 0.
 */
#include "core/updates/ResumableDownloadState.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <thread>

#include "core/storage/FileError.h"
#include "core/text/Unicode.h"
#include "core/updates/Artefact.h"

namespace lh {

namespace {

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  // The parameter is unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// A state file is a few hundred bytes; staging may hold anything under its name (a pipe that
// would hold the download until a writer came, a file of gigabytes), which is not read.
constexpr std::size_t stateFileLimit = 64 * 1024;

std::optional<std::string> readStateFile(const std::filesystem::path& file) {
  // O_NONBLOCK makes opening a pipe return at once, and O_NOFOLLOW makes the open fail when the
  // name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // an error while closing a file only read is of no use
  } closer{fd};
  struct stat status {};
  // Checked on the open descriptor, not on the path, so the file that is judged is the one that is
  // read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > stateFileLimit) {
    return std::nullopt;
  }
  // One byte more than the limit, so a file that grows after the size check shows itself by
  // filling 65537 bytes and is refused instead of being cut short.
  std::string contents(stateFileLimit + 1, '\0');
  std::size_t filled = 0;
  // A read may return less than was asked for, so it repeats until the end of the file or a full
  // buffer; an interrupted read is tried again.
  while (filled < contents.size()) {
    const auto count = ::read(fd, contents.data() + filled, contents.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > stateFileLimit) return std::nullopt;
  contents.resize(filled);
  return contents;
}

}  // namespace

double DownloadProgress::fraction() const {
  if (totalBytes <= 0) return 0;
  return std::min(1.0, static_cast<double>(bytesReceived) / static_cast<double>(totalBytes));
}

std::filesystem::path ResumableDownloadState::fileURL(const std::filesystem::path& partial) {
  auto file = partial;
  file += ".state.json";
  return file;
}

void ResumableDownloadState::save(const std::filesystem::path& partial) const {
  nlohmann::json object = {
      {"sourceURL", sourceURL},
      {"expectedSize", expectedSize},
      {"expectedSHA256", expectedSHA256},
      {"bytesReceived", bytesReceived},
      {"updatedAt", formatISO8601(updatedAt)},
  };
  // An unknown value is left out, not written as null: load accepts a missing key but rejects the
  // whole record for one that holds no string.
  if (etag) object["etag"] = *etag;
  if (lastModified) object["lastModified"] = *lastModified;
  // Written beside the target and renamed over it, so a reader sees the old file or the new
  // one. Not flushed to the disk: on most file systems a flush here would also force out
  // every byte of the partial received so far, every two seconds, and after a power cut a
  // state file that is lost or stale only costs a fresh start or a shorter resume (the
  // partial's own size is what counts).
  const auto target = fileURL(partial);
  auto temporary = target;
  // The process and thread in the name keep concurrent writers off each other's temporary file.
  temporary +=
      fmt::format(".{}-{}", ::getpid(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
  const auto text = object.dump();
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("create", temporary, errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Kept now, since close and unlink may change errno before the error is reported.
  const int writeError = errno;
  ::close(fd);
  // The rename runs only after a complete write, so a failed save leaves the previous state file
  // as it was.
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = written ? errno : writeError;
    ::unlink(temporary.c_str());
    throw FileError("write", target, error);
  }
}

std::optional<ResumableDownloadState> ResumableDownloadState::load(
    const std::filesystem::path& partial) {
  const auto contents = readStateFile(fileURL(partial));
  if (!contents) return std::nullopt;
  // With exceptions turned off, broken JSON yields a discarded value, which the object check then
  // rejects.
  const auto object = nlohmann::json::parse(*contents, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  // The pointers these helpers return point into object, so they are valid only while it lives.
  const auto text = [&](const char* key) -> const nlohmann::json* {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &*found : nullptr;
  };
  const auto integer = [&](const char* key) -> const nlohmann::json* {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? &*found : nullptr;
  };
  // Tells a missing key, which is fine, from one of the wrong type, which clears ok and so makes
  // load refuse the record.
  const auto optionalText = [&](const char* key, bool& ok) -> std::optional<std::string> {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) ok = false;
    return ok ? std::optional(found->get<std::string>()) : std::nullopt;
  };
  const auto* source = text("sourceURL");
  const auto* size = integer("expectedSize");
  const auto* sha = text("expectedSHA256");
  const auto* received = integer("bytesReceived");
  const auto* updated = text("updatedAt");
  if (!source || !size || !sha || !received || !updated) return std::nullopt;
  const auto updatedAt = parseISO8601(updated->get<std::string>());
  if (!updatedAt) return std::nullopt;
  bool ok = true;
  ResumableDownloadState state{
      .sourceURL = source->get<std::string>(),
      .expectedSize = size->get<std::int64_t>(),
      .expectedSHA256 = sha->get<std::string>(),
      .bytesReceived = received->get<std::int64_t>(),
      .etag = optionalText("etag", ok),
      .lastModified = optionalText("lastModified", ok),
      .updatedAt = *updatedAt,
  };
  if (!ok) return std::nullopt;
  return state;
}

ResumableDownloadState ResumableDownloadState::resolve(
    const std::optional<ResumableDownloadState>& stored, std::optional<std::int64_t> partSize,
    const Artefact& artefact, const std::string& sourceURL, Instant now) {
  ResumableDownloadState fresh{
      .sourceURL = sourceURL,
      .expectedSize = artefact.sizeBytes,
      .expectedSHA256 = artefact.sha256,
      .updatedAt = now,
  };
  // A partial of exactly the expected size is reusable, and its caller can then finish without a
  // request. With an expected size of 0 or less no partial passes, because it would have to be
  // both non-empty and no larger than that.
  const bool reusable =
      stored && partSize && stored->sourceURL == sourceURL &&
      asciiLowercased(stored->expectedSHA256) == asciiLowercased(artefact.sha256) &&
      stored->expectedSize == artefact.sizeBytes && *partSize <= artefact.sizeBytes &&
      *partSize != 0;
  if (!reusable) return fresh;
  // The size on disk counts: the stored count may lag behind the last writes, or run ahead of
  // what reached the disk before a crash.
  auto state = *stored;
  // With 350 stored and 400 bytes on disk, the download goes on from 400. The stored ETag stays,
  // so classify can compare it with the next answer's.
  state.bytesReceived = *partSize;
  return state;
}

ResumeDecision ResumeDecision::classify(long status, std::int64_t offset, std::int64_t expectedSize,
                                        const std::optional<std::string>& contentRange,
                                        const std::optional<std::string>& storedETag,
                                        const std::optional<std::string>& responseETag) {
  switch (status) {
    case 200:
      return restart();
    case 206: {
      // Comes before the range check: even a range that starts at the right byte would join pieces
      // of two different files. When either ETag is unknown, the range alone decides.
      if (storedETag && responseETag && *storedETag != *responseETag) return restart();
      const auto start = contentRange ? parseContentRange(*contentRange) : std::nullopt;
      // With offset 100, "bytes 100-199/200" appends and "bytes 0-199/200" restarts.
      if (start) return *start == offset ? append(offset) : restart();
      if (offset == 0) return restart();
      // Without a start position nobody can tell where these bytes belong in a partial that
      // already holds some.
      return fail("Server returned a partial response without a Content-Range header.");
    }
    case 401:
    case 403:
      return fail(fmt::format("The update server refused the download (HTTP {}).", status));
    case 404:
      return fail(
          "The file is not on the update server (404). The manifest and the published files "
          "may be out of sync.");
    case 416:
      // An expected size of 0 or less cannot show that the partial is whole, so that case
      // restarts.
      if (expectedSize > 0 && offset >= expectedSize) return alreadyComplete();
      return restart();
    default:
      return fail(fmt::format("Unexpected server response (HTTP {}).", status));
  }
}

std::optional<std::int64_t> parseContentRange(std::string_view value) {
  const auto trimmed = Unicode::trimmingHorizontalWhitespace(value);
  if (!asciiLowercased(trimmed.substr(0, 5)).starts_with("bytes")) return std::nullopt;
  const auto rest = Unicode::trimmingHorizontalWhitespace(trimmed.substr(5));
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto number = rest.substr(0, dash);
  // std::from_chars accepts no plus sign, so one is removed first; a lone "+" leaves nothing and
  // gives none.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::int64_t start = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), start);
  // The whole text before the dash must be a number that fits 64 bits: "100-199/200" gives 100,
  // while "100x-199/200" gives none.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return start;
}

}  // namespace lh
