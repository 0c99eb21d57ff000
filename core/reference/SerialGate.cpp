/*
 * Queues callers and hands the gate over directly: busy_ stays true between holder and next
 * waiter, so no newcomer slips in.
 */
#include "core/reference/SerialGate.h"

#include <algorithm>

#include "core/storage/Error.h"

namespace lh {

void SerialGate::enter(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!busy_) {
    busy_ = true;
    return;
  }
  Waiter waiter;
  waiters_.push_back(&waiter);
  admitted_.wait(lock, stop, [&] { return waiter.admitted; });
  // Admission outranks a stop: leave has already dequeued this waiter, and throwing would keep the
  // gate shut.
  if (waiter.admitted) return;
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  throw Cancelled();
}

void SerialGate::leave() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  waiters_.front()->admitted = true;
  waiters_.pop_front();
  admitted_.notify_all();
}

int SerialGate::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiters_.size());
}

}  // namespace lh
