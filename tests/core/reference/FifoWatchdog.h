#pragma once
// Guards a test that must not block on a FIFO: when the scope has not ended by the deadline,
// it opens the FIFO for writing once, which lets a reader stuck in open() go on, so a
// regression fails the test instead of hanging it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace lh::test {

class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::filesystem::path fifo,
                        std::chrono::seconds deadline = std::chrono::seconds(30))
      : thread_([this, fifo = std::move(fifo), deadline] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, deadline, [this] { return done_; })) return;
          released_ = true;
          lock.unlock();
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Whether the deadline passed and the FIFO had to be opened for a blocked reader.
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool released_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace lh::test
