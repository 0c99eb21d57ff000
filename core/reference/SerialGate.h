#pragma once
// A gate that lets one holder through at a time, first come, first served. The reference-book
// engine sends its search requests through one, so that concurrent retrievers queue here
// instead of loading kiwix-serve in parallel.
//
// `enter` returns when the caller holds the gate; `leave` hands it straight to the caller that
// has waited longest, or opens it when nobody waits. The gate does not know its holder: correct
// use is exactly one `leave` per completed `enter`, which `SerialGate::Pass` guarantees.
//
// Thread-safe: every member may be called from any thread. Guarded by its own mutex, which is
// never held while a caller waits or works.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

namespace lh {

class SerialGate {
 public:
  SerialGate() = default;
  SerialGate(const SerialGate&) = delete;
  SerialGate& operator=(const SerialGate&) = delete;

  // Waits until the caller holds the gate. When `stop` is requested before the gate reaches
  // the caller, the caller leaves the queue and lh::Cancelled is thrown; it then does not hold
  // the gate. A caller that has been handed the gate keeps it even when its stop arrives at
  // the same moment.
  void enter(std::stop_token stop = {});

  // Hands the gate to the longest waiter, or opens it.
  void leave();

  // Callers waiting right now, not counting the holder.
  int waiting() const;

  // Holds the gate from construction to destruction: enters in the constructor (which may
  // throw lh::Cancelled, holding nothing) and leaves in the destructor.
  class Pass {
   public:
    explicit Pass(SerialGate& gate, std::stop_token stop = {}) : gate_(gate) { gate_.enter(stop); }
    ~Pass() { gate_.leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    SerialGate& gate_;
  };

 private:
  struct Waiter {
    bool admitted = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable_any admitted_;
  bool busy_ = false;
  std::deque<Waiter*> waiters_;  // oldest first; each lives on its caller's stack
};

}  // namespace lh
