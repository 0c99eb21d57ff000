#include "core/updates/ArrivingBytesHasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/storage/Checksum.h"
#include "core/storage/Error.h"
#include "core/storage/FileError.h"

namespace lh {

namespace {

constexpr std::size_t handOverSize = 1 << 20;  // bytes gathered before the thread gets them
constexpr std::size_t queueLimit = 8;          // pieces waiting; the writer waits beyond that

// Reads the first `length` bytes of `file` into `digest`, noting each piece in `hashed`.
void hashBeginning(const std::filesystem::path& file, std::int64_t length,
                   Checksum::Sha256Digest& digest, const std::stop_token& stop,
                   const std::function<void(std::int64_t)>& hashed) {
  if (length <= 0) return;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("open", file, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // an error while closing a file only read is of no use
  } closer{fd};
  ::posix_fadvise(fd, 0, length, POSIX_FADV_SEQUENTIAL);  // a hint only
  std::vector<char> buffer(Checksum::defaultChunkSize);
  std::int64_t done = 0;
  while (done < length && !stop.stop_requested()) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(length - done, static_cast<std::int64_t>(buffer.size())));
    const auto count = ::read(fd, buffer.data(), wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw FileError("read", file, errno);
    // A file shorter than it should be gives a digest that cannot match.
    if (count == 0) return;
    digest.update(buffer.data(), static_cast<std::size_t>(count));
    done += count;
    hashed(done);
  }
}

}  // namespace

ArrivingBytesHasher::ArrivingBytesHasher(std::filesystem::path file, std::int64_t existingBytes)
    : file_(std::move(file)),
      existingBytes_(existingBytes),
      position_(existingBytes),
      thread_([this](std::stop_token stop) { hashAll(stop); }) {
  filling_.reserve(handOverSize);
}

// The jthread asks its thread to stop, which wakes it from any wait, and joins it.
ArrivingBytesHasher::~ArrivingBytesHasher() = default;

void ArrivingBytesHasher::hashAll(std::stop_token stop) {
  try {
    Checksum::Sha256Digest digest;
    hashBeginning(file_, existingBytes_, digest, stop, [this](std::int64_t done) {
      std::lock_guard lock(mutex_);
      hashed_ = done;
      changed_.notify_all();
    });
    for (;;) {
      std::vector<char> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return !queue_.empty() || closed_; });
        if (stop.stop_requested()) return;
        if (queue_.empty()) break;
        piece = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();  // room for the writer
      }
      digest.update(piece.data(), piece.size());
      std::lock_guard lock(mutex_);
      hashed_ += static_cast<std::int64_t>(piece.size());
      changed_.notify_all();
    }
    auto hex = digest.hex();
    std::lock_guard lock(mutex_);
    digest_ = std::move(hex);
    done_ = true;
    changed_.notify_all();
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    done_ = true;
    changed_.notify_all();
  }
}

void ArrivingBytesHasher::add(const char* data, std::size_t size) {
  position_ += static_cast<std::int64_t>(size);
  filling_.insert(filling_.end(), data, data + size);
  if (filling_.size() >= handOverSize) handOver();
}

void ArrivingBytesHasher::handOver() {
  if (filling_.empty()) return;
  std::unique_lock lock(mutex_);
  // A thread that failed takes nothing more; finish() reports its failure.
  changed_.wait(lock, [this] { return queue_.size() < queueLimit || done_; });
  if (!done_) queue_.push_back(std::move(filling_));
  filling_ = {};
  lock.unlock();
  changed_.notify_all();
  filling_.reserve(handOverSize);
}

std::string ArrivingBytesHasher::finish(const std::function<void(std::int64_t)>& progress,
                                        std::stop_token stopToken) {
  handOver();
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  std::int64_t reported = -1;
  for (;;) {
    changed_.wait(lock, stopToken, [&] { return done_ || hashed_ != reported; });
    if (done_) break;
    if (stopToken.stop_requested()) throw Cancelled();
    reported = hashed_;
    lock.unlock();
    if (progress) progress(reported);
    lock.lock();
  }
  if (failure_) std::rethrow_exception(failure_);
  const auto hashed = hashed_;
  auto digest = digest_;
  lock.unlock();
  if (progress && hashed != reported) progress(hashed);
  return digest;
}

}  // namespace lh
