#include "core/updates/ResumableDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/storage/DownloadRoom.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Error.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/ArrivingBytesHasher.h"
#include "core/updates/Artefact.h"
#include "core/updates/WebAddress.h"

namespace lh {

namespace {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

// Re-requests allowed before a short body, or a redirect to a place that cannot be reached,
// fails the call.
constexpr int rerequestBudget = 18;
constexpr int rangeFailureBudget = 1;
// Short bodies in a row that leave the partial as it was before they were asked for: the server
// has nothing more to give, however often it is asked.
constexpr int unchangedShortBodyLimit = 2;
constexpr auto reportInterval = std::chrono::milliseconds(250);
constexpr auto saveInterval = std::chrono::seconds(2);

// The partial file open for writing; closed on every way out.
class PartialWriter {
 public:
  PartialWriter(const fs::path& file, std::int64_t position) : file_(file), position_(position) {
    if (position == 0) {
      // A new file, never an old one cut to nothing: ext4 writes out a file that was truncated
      // to zero and filled again as a whole when it is closed (auto_da_alloc), which holds a
      // large download for a second or more at its very end.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw FileError("remove", file, errno);
      fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ < 0) throw FileError("open", file, errno);
      return;
    }
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileError("open", file, errno);
    // Anything past the write position belongs to an answer that no longer counts.
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || status.st_size > position) {
      if (::ftruncate(fd_, position) != 0) {
        const int error = errno;
        ::close(fd_);
        throw FileError("write", file, error);
      }
    }
  }
  ~PartialWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const auto written = ::pwrite(fd_, data, size, position_);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw FileError("write", file_, errno);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      position_ += written;
    }
  }

  void close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) throw FileError("close", file_, errno);
  }

 private:
  fs::path file_;
  int fd_ = -1;
  std::int64_t position_ = 0;
};

std::optional<std::int64_t> fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

void createEmpty(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);  // a failure shows when the body is written
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string messageName(const Artefact& artefact) {
  if (artefact.title) return *artefact.title;
  return artefact.fileName();
}

UserFacingError downloadFailed(const std::string& name, std::string_view reason) {
  return UserFacingError("Download failed", fmt::format("{}: {}", name, reason),
                         "Check for updates again later.");
}

// An answer that does not continue the partial: a 206 starting elsewhere, or a 416.
struct RangeFailure {};

bool isOutOfSpace(const FileError& error) {
  return error.errorNumber() == ENOSPC || error.errorNumber() == EDQUOT;
}

// The partial and its state file go, and the drive's rule is told: a file larger than the drive
// (FAT32) or this process may write fails again at the same byte however often it is resumed.
[[noreturn]] void refuseAsTooLarge(const fs::path& partial) {
  ResumableDownloader::discardPartial(partial);
  throw DriveRefusal::tooLarge(partial);
}

std::int64_t availableBytes(const fs::path& folder) {
  return LibraryLayout(folder).volumeCapacity().available;
}

bool isUnreachable(const NetworkError& error) {
  const int code = error.curlCode();
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_COULDNT_RESOLVE_PROXY;
}

// Waits `interval` unless the stop token is triggered first; throws Cancelled then.
void pause(std::chrono::milliseconds interval, std::stop_token stopToken) {
  std::mutex mutex;
  std::condition_variable_any condition;
  std::unique_lock lock(mutex);
  if (condition.wait_for(lock, stopToken, interval, [] { return false; }) ||
      stopToken.stop_requested()) {
    throw Cancelled();
  }
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One call of download(): its working state and steps.
class Call : private ChunkedBody::Consumer {
 public:
  Call(const ResumableDownloader::Configuration& configuration, const Artefact& artefact,
       std::string sourceURL, fs::path partial, const ResumableDownloader::Progress& progress,
       const ResumableDownloader::Verifying& verifying, std::stop_token stopToken)
      : configuration_(configuration),
        artefact_(artefact),
        sourceURL_(std::move(sourceURL)),
        partial_(std::move(partial)),
        name_(messageName(artefact)),
        progress_(progress),
        verifying_(verifying),
        stopToken_(std::move(stopToken)),
        started_(now()) {}

  fs::path run() {
    for (;;) {
      if (stopToken_.stop_requested()) throw Cancelled();
      prepare();
      if (artefact_.sizeBytes > 0 && offset_ >= artefact_.sizeBytes) return finish();
      switch (request()) {
        case Outcome::complete:
          return finish();
        case Outcome::shortBody:
          // A connection that drops leaves a little more each time; an answer that is simply
          // shorter than the file leaves the partial exactly as long as the last one did.
          unchangedShortBodies_ = received_ == offset_ ? unchangedShortBodies_ + 1 : 0;
          if (unchangedShortBodies_ >= unchangedShortBodyLimit) {
            throw downloadFailed(name_, "The server sent less than the catalogue says.");
          }
          if (rerequests_ > rerequestBudget) {
            throw UserFacingError(
                "Download failed",
                fmt::format("The connection kept dropping while downloading {}.", name_),
                "Resume the download when you have a stable connection.");
          }
          ++rerequests_;
          break;
        case Outcome::rangeFailure:
          if (rerequests_ > rangeFailureBudget) {
            throw UserFacingError(
                "Download failed",
                fmt::format("The server kept returning inconsistent range responses for {}.",
                            name_),
                "Try again later.");
          }
          ResumableDownloader::discardPartial(partial_);
          ++rerequests_;
          break;
      }
    }
  }

 private:
  enum class Outcome { complete, shortBody, rangeFailure };

  SteadyTime now() const {
    return configuration_.clock ? configuration_.clock() : std::chrono::steady_clock::now();
  }

  void prepare() {
    const auto partSize = fileSize(partial_);
    state_ = ResumableDownloadState::resolve(ResumableDownloadState::load(partial_), partSize,
                                             artefact_, sourceURL_);
    offset_ = state_.bytesReceived;
    if (offset_ == 0 || !partSize) createEmpty(partial_);
  }

  // Sends one request and writes its body; retries while the server cannot be reached.
  Outcome request() {
    for (;;) {
      writer_.reset();
      ChunkedBody body(configuration_.transfer);
      ChunkedBody::Request request{.url = sourceURL_};
      if (offset_ > 0) request.range = fmt::format("{}-", offset_);
      try {
        body.run(request, *this, stopToken_);
      } catch (const RangeFailure&) {
        return Outcome::rangeFailure;
      } catch (const RedirectRefused& refused) {
        throw downloadFailed(
            name_, fmt::format("The server redirected the download to {}, an address on this "
                               "computer or a private network, which a download from {} may "
                               "not reach.",
                               WebAddress::hostLabel(refused.target()),
                               WebAddress::hostLabel(refused.source())));
      } catch (const FileError& error) {
        if (writer_) failWhileWriting();
        if (isOutOfSpace(error)) keepPartialOnlyWithReserve();
        if (error.errorNumber() == EFBIG) refuseAsTooLarge(partial_);
        throw;
      } catch (const RedirectUnreachable& unreachable) {
        // The source answered, so the network works: the place it sent the download to is
        // given the same budget as any other re-request, not a day of waiting.
        if (rerequests_ > rerequestBudget)
          throw downloadFailed(name_, unreachableText(unreachable));
        ++rerequests_;
        waitFor(unreachable.target());
        continue;
      } catch (const NetworkError& error) {
        if (writer_) failWhileWriting();
        if (!isUnreachable(error) || !canWaitForConnectivity()) throw;
        waitFor(sourceURL_);
        continue;
      } catch (...) {
        if (writer_) failWhileWriting();
        throw;
      }
      return endOfBody();
    }
  }

  // Says which place the download waits for, then waits before it is asked again.
  void waitFor(const std::string& url) {
    progress_(DownloadProgress{.bytesReceived = offset_,
                               .totalBytes = artefact_.sizeBytes,
                               .waitingFor = WebAddress::hostLabel(url)});
    pause(configuration_.connectivityRetryInterval, stopToken_);
  }

  static std::string unreachableText(const RedirectUnreachable& unreachable) {
    const auto host = WebAddress::hostLabel(unreachable.target());
    if (unreachable.nameNotFound()) {
      return fmt::format(
          "The server redirected the download to {}, a name that could not be "
          "found.",
          host);
    }
    return fmt::format("The server redirected the download to {}, which could not be reached.",
                       host);
  }

  bool canWaitForConnectivity() const {
    const auto limit = std::chrono::seconds(configuration_.transfer.resourceSeconds);
    return now() + configuration_.connectivityRetryInterval - started_ < limit;
  }

  void head(const ChunkedBody::Head& head) override {
    if (!head.isHTTP) {
      throw UserFacingError("Download failed", "The server returned a non-HTTP response.");
    }
    const auto decision =
        ResumeDecision::classify(head.statusCode, offset_, artefact_.sizeBytes,
                                 head.header("content-range"), state_.etag, head.header("etag"));
    std::int64_t position = 0;
    switch (decision.kind) {
      case ResumeDecision::Case::append:
        position = offset_;
        break;
      case ResumeDecision::Case::restart:
        if (head.statusCode != 200) return rangeFailure();
        createEmpty(partial_);
        state_.bytesReceived = 0;
        break;
      case ResumeDecision::Case::alreadyComplete:
        // A request is only sent while the partial is short of its size, so the server and
        // the partial disagree.
        return rangeFailure();
      case ResumeDecision::Case::fail:
        throw downloadFailed(name_, decision.reason);
    }
    if (artefact_.sizeBytes <= 0) refuseStatedSizeWithoutRoom(head, position);
    state_.etag = head.header("etag");
    state_.lastModified = head.header("last-modified");
    writer_.emplace(partial_, position);
    startHashingAt(position);
    received_ = position;
    // Saved at once, not only after the first interval: a process killed in its first seconds
    // then still leaves a state that lets the next run continue the partial.
    state_.bytesReceived = position;
    saveState();
    lastReport_ = lastSave_ = now();
    bytesAtLastReport_ = position;
    progress_(DownloadProgress{position, artefact_.sizeBytes, 0});
  }

  // A catalogue that gives no size leaves the server's word: the length it states is weighed
  // against the drive before a byte is written, as a size from the catalogue is before the
  // request. A body that states none is written as it comes.
  void refuseStatedSizeWithoutRoom(const ChunkedBody::Head& head, std::int64_t position) {
    const auto size = statedSize(head, position);
    if (!size) return;
    const auto folder = partial_.parent_path();
    if (DownloadRoom::overLargestFile(folder, *size)) refuseAsTooLarge(partial_);
    const auto available = configuration_.availableBytes ? configuration_.availableBytes(folder)
                                                         : availableBytes(folder);
    if (!LibraryLayout::fits(*size - position, available)) {
      ResumableDownloader::discardPartial(partial_);
      throw DownloadRoom::notEnoughSpace(name_, *size, available,
                                         "Free up space or move the library to a larger drive.");
    }
  }

  // The whole file's length as the answer states it: the total of a 206's Content-Range, else
  // the position the body is written from plus its Content-Length.
  static std::optional<std::int64_t> statedSize(const ChunkedBody::Head& head,
                                                std::int64_t position) {
    if (const auto range = head.header("content-range"); head.statusCode == 206 && range) {
      const auto slash = range->rfind('/');
      if (slash != std::string::npos) {
        if (const auto total = parseInt64(std::string_view(*range).substr(slash + 1))) {
          if (*total > 0) return total;
        }
      }
    }
    const auto length = head.header("content-length");
    const auto value = length ? parseInt64(*length) : std::nullopt;
    if (!value || *value <= 0) return std::nullopt;
    return position + *value;
  }

  // Makes the hasher cover the partial's first `position` bytes, where the body goes on. One
  // that has hashed just those continues; any other is replaced by one that reads them from
  // the partial (a resumed download, or a body that starts again from 0).
  void startHashingAt(std::int64_t position) {
    if (artefact_.sha256.empty()) return;
    if (hasher_ && hasher_->position() == position) return;
    hasher_.reset();
    hasher_.emplace(partial_, position);
  }

  [[noreturn]] void rangeFailure() {
    createEmpty(partial_);
    state_.bytesReceived = 0;
    throw RangeFailure();
  }

  void chunk(const char* data, std::size_t size) override {
    writer_->write(data, size);
    if (hasher_) hasher_->add(data, size);
    received_ += static_cast<std::int64_t>(size);
    const auto time = now();
    if (time - lastReport_ >= reportInterval) {
      const double seconds = std::chrono::duration<double>(time - lastReport_).count();
      progress_(DownloadProgress{received_, artefact_.sizeBytes,
                                 static_cast<double>(received_ - bytesAtLastReport_) / seconds});
      lastReport_ = time;
      bytesAtLastReport_ = received_;
    }
    if (time - lastSave_ >= saveInterval) {
      state_.bytesReceived = received_;
      state_.updatedAt = std::chrono::system_clock::now();
      saveState();
      lastSave_ = time;
    }
    if (artefact_.sizeBytes > 0 && received_ > artefact_.sizeBytes) {
      throw UserFacingError(
          "Download failed",
          fmt::format("{} is larger than the manifest says. The service may be mid-publish.",
                      name_),
          "Check for updates again later.");
    }
  }

  // The body failed after writing began: record what reached the partial, so the next call
  // continues from there.
  void failWhileWriting() {
    state_.bytesReceived = received_;
    state_.updatedAt = std::chrono::system_clock::now();
    saveState();
    try {
      writer_->close();
    } catch (const FileError&) {
      // The error that ended the body is the one worth reporting.
    }
    writer_.reset();
  }

  Outcome endOfBody() {
    state_.bytesReceived = received_;
    saveState();
    progress_(DownloadProgress{received_, artefact_.sizeBytes, 0});
    try {
      // Some file systems report a full drive only when the file is closed.
      writer_->close();
    } catch (const FileError& error) {
      writer_.reset();
      if (isOutOfSpace(error)) keepPartialOnlyWithReserve();
      if (error.errorNumber() == EFBIG) refuseAsTooLarge(partial_);
      throw;
    }
    writer_.reset();
    return received_ >= artefact_.sizeBytes ? Outcome::complete : Outcome::shortBody;
  }

  // A write failed because the drive is full. The partial is worth keeping for the next call
  // only while the volume still has the room the library needs to go on working (its index
  // must be written); otherwise it goes, and the call says so.
  void keepPartialOnlyWithReserve() {
    const auto folder = partial_.parent_path();
    const auto available = configuration_.availableBytes ? configuration_.availableBytes(folder)
                                                         : availableBytes(folder);
    if (LibraryLayout::fits(0, available)) return;
    ResumableDownloader::discardPartial(partial_);
    throw UserFacingError(
        "Not enough space",
        fmt::format("The library drive filled up while downloading {}. The partial download "
                    "was removed so that the library keeps the free space it needs.",
                    name_),
        "Free up space or move the library to a larger drive, then download it again.");
  }

  void saveState() {
    try {
      state_.save(partial_);
    } catch (const Error&) {
      // Without a state file the next call starts afresh; the download itself goes on.
    }
  }

  fs::path finish() {
    std::error_code ignored;
    if (artefact_.sha256.empty()) {
      fs::remove(ResumableDownloadState::fileURL(partial_), ignored);
      return partial_;
    }
    if (stopToken_.stop_requested()) throw Cancelled();
    // A partial that was already whole when the call began has had no body, so nothing of it
    // is hashed yet.
    startHashingAt(fileSize(partial_).value_or(0));
    const double whole = static_cast<double>(std::max<std::int64_t>(artefact_.sizeBytes, 1));
    std::string digest;
    try {
      digest = hasher_->finish(
          [&](std::int64_t hashed) {
            if (verifying_) verifying_(std::min(1.0, static_cast<double>(hashed) / whole));
          },
          stopToken_);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      hasher_.reset();
      ResumableDownloader::discardPartial(partial_);
      throw;
    }
    hasher_.reset();
    if (digest != lowercased(artefact_.sha256)) {
      ResumableDownloader::discardPartial(partial_);
      if (artefact_.external) throw artefact_.external->checksumMismatchError(name_);
      throw UserFacingError(
          "Checksum mismatch",
          fmt::format("{} did not match the checksum published in the manifest. The download is "
                      "corrupt or the service is mid-publish.",
                      name_),
          "The partial file has been discarded. Check for updates again to retry the download.");
    }
    fs::remove(ResumableDownloadState::fileURL(partial_), ignored);
    return partial_;
  }

  const ResumableDownloader::Configuration& configuration_;
  const Artefact& artefact_;
  const std::string sourceURL_;
  const fs::path partial_;
  const std::string name_;
  const ResumableDownloader::Progress progress_;
  const ResumableDownloader::Verifying verifying_;
  std::stop_token stopToken_;
  const SteadyTime started_;
  int rerequests_ = 0;
  int unchangedShortBodies_ = 0;
  ResumableDownloadState state_;
  std::int64_t offset_ = 0;
  std::optional<PartialWriter> writer_;
  std::int64_t received_ = 0;
  SteadyTime lastReport_{};
  SteadyTime lastSave_{};
  std::int64_t bytesAtLastReport_ = 0;
  // Last, so that its thread is stopped and joined first on every way out of the call.
  std::optional<ArrivingBytesHasher> hasher_;
};

// Collects the head of a size probe; the body, if any, is ignored.
class HeadOnly : public ChunkedBody::Consumer {
 public:
  void head(const ChunkedBody::Head& head) override { head_ = head; }
  void chunk(const char*, std::size_t) override {}
  const ChunkedBody::Head& result() const { return head_; }

 private:
  ChunkedBody::Head head_;
};

std::string lastPathComponent(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

ResumableDownloader::ResumableDownloader() : ResumableDownloader(Configuration{}) {}

ResumableDownloader::ResumableDownloader(Configuration configuration)
    : configuration_(std::move(configuration)) {}

fs::path ResumableDownloader::download(const Artefact& artefact, const std::string& baseURL,
                                       const fs::path& directory, const Progress& progress,
                                       const Verifying& verifying,
                                       std::stop_token stopToken) const {
  // Only the folder itself: when its parent is gone (a library drive that went away), nothing
  // must be written where the drive used to be. A folder that is a link to another place (a
  // stranger's drive with "staging" pointing at the user's Downloads) is refused: partials
  // are written and removed there.
  LibraryTree(directory.parent_path()).createFolders(directory.filename());
  const auto partial = partialURL(artefact, directory);
  refuseIfTooLarge(artefact, directory);
  const auto noProgress = [](const DownloadProgress&) {};
  Call call(configuration_, artefact, artefact.downloadURL(baseURL), partial,
            progress ? progress : Progress(noProgress), verifying, std::move(stopToken));
  return call.run();
}

void ResumableDownloader::refuseIfTooLarge(const Artefact& artefact, const fs::path& directory) {
  if (DownloadRoom::overLargestFile(directory, artefact.sizeBytes)) {
    refuseAsTooLarge(partialURL(artefact, directory));
  }
}

std::int64_t ResumableDownloader::remoteSize(const std::string& url, std::stop_token stopToken) {
  {
    ChunkedBody probe({.idleSeconds = 30, .resourceSeconds = 30});
    HeadOnly consumer;
    probe.run({.url = url, .headOnly = true}, consumer, stopToken);
    const auto& head = consumer.result();
    if (head.isHTTP && head.statusCode == 200) {
      const auto length = head.header("content-length");
      const auto size = length ? parseInt64(*length) : std::nullopt;
      if (size && *size > 0) return *size;
    }
  }
  ChunkedBody probe({.idleSeconds = 60, .resourceSeconds = 60});
  HeadOnly consumer;
  probe.run({.url = url, .range = "0-0"}, consumer, stopToken);
  const auto& head = consumer.result();
  if (const auto range = head.header("content-range"); head.isHTTP && range) {
    std::string_view rest = *range;
    std::string_view last;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const auto piece = rest.substr(0, slash);
      if (!piece.empty()) last = piece;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // A negative total is no size, whatever else the answer says.
    if (const auto size = parseInt64(last); size && *size >= 0) return *size;
  }
  throw UserFacingError(
      "Could not read file size",
      fmt::format("The server did not report the size of {}.",
                  lastPathComponent(std::string_view(url).substr(0, url.find_first_of("?#")))));
}

fs::path ResumableDownloader::partialURL(const Artefact& artefact, const fs::path& directory) {
  // The last piece of the path text as written, a trailing "/" ignored.
  return directory / fmt::format("{}-{}.part", artefact.id, lastPathComponent(artefact.path));
}

void ResumableDownloader::discardPartial(const fs::path& partial) {
  std::error_code ignored;
  fs::remove(ResumableDownloadState::fileURL(partial), ignored);
  fs::remove(partial, ignored);
}

}  // namespace lh
