#pragma once
// Hashes a download's file with SHA-256 while its bytes arrive, on a thread of its own, so that
// the check at the end waits only for the last bytes instead of reading the whole file again.
//
// The thread first reads the bytes already in the file (a resumed partial), then hashes the
// bytes given to add(), in order. The writer hands them over through a bounded queue
// (`queue_`, guarded by `mutex_`): a writer that outruns the hashing waits, so memory stays
// near a few megabytes whatever the file's size. Destroying the hasher stops and joins its
// thread, whatever it was doing.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace lh {

class ArrivingBytesHasher {
 public:
  // Starts hashing the first `existingBytes` of `file`, which nothing may change while this
  // object lives.
  ArrivingBytesHasher(std::filesystem::path file, std::int64_t existingBytes);
  ~ArrivingBytesHasher();
  ArrivingBytesHasher(const ArrivingBytesHasher&) = delete;
  ArrivingBytesHasher& operator=(const ArrivingBytesHasher&) = delete;

  // The length of the file's beginning that the digest covers once everything given is hashed:
  // the existing bytes and all bytes given to add().
  std::int64_t position() const { return position_; }

  // Hashes a copy of `data` after everything given before; waits while the queue is full.
  void add(const char* data, std::size_t size);

  // Waits until everything given is hashed and returns the digest as Checksum writes it.
  // `progress` is called on the calling thread with the bytes hashed so far as they grow.
  // Throws FileError when the existing bytes could not be read, lh::Cancelled when the stop
  // token is triggered first. No bytes may be added afterwards.
  std::string finish(const std::function<void(std::int64_t)>& progress, std::stop_token stopToken);

 private:
  void hashAll(std::stop_token stop);
  void handOver();

  const std::filesystem::path file_;
  const std::int64_t existingBytes_;
  std::int64_t position_ = 0;  // the writer's only
  std::vector<char> filling_;  // the writer's only: bytes not yet handed over

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<char>> queue_;
  bool closed_ = false;  // no more bytes will be added
  bool done_ = false;    // the thread has ended, with the digest or a failure
  std::int64_t hashed_ = 0;
  std::string digest_;
  std::exception_ptr failure_;

  std::jthread thread_;  // last: started after, and joined before, everything it uses
};

}  // namespace lh
