#pragma once
// A serial queue: work handed to it runs one piece at a time, in the order it was handed in.
//
// `sync` waits for its turn and then runs the work on the calling thread, returning its result
// or rethrowing its error. `async` queues the work and returns at once; a worker thread, started
// on first use, runs it when its turn comes. Turns are first come, first served across both
// forms: a ticket is taken when the call is made (or the work queued), and tickets are served in
// order.
//
// Work that already runs on this queue (inside a `sync` body or an `async` job) may call `sync`
// again: that call runs inline at once instead of waiting for a turn that could never come.
// The test is per queue and per thread, so running on one queue is never mistaken for running
// on another.
//
// The destructor lets queued `async` work finish before it returns. An exception that escapes
// `async` work ends the program, as one escaping a thread would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace lh {

class SerialQueue {
 public:
  // `label` names the queue (and its worker thread, cut to what the system allows).
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // True when the calling thread runs work of this queue right now.
  bool isCurrent() const;

  // Runs `work` when its turn comes (at once, inline, when already on this queue) and returns
  // its result or rethrows its error. The caller waits.
  template <class Work>
  std::invoke_result_t<Work&> sync(Work&& work) {
    if (isCurrent()) return work();
    const Turn turn(*state_, takeTicket());
    return work();
  }

  // Queues `work` to run on the worker thread when its turn comes; returns at once.
  void async(std::function<void()> work);

  // Calls and jobs that wait for their turn right now, not counting the one running.
  int waiting() const;

 private:
  // What the queue and its worker thread share; the worker keeps it alive until it has run the
  // last queued job, even when the queue is destroyed from inside one of its jobs.
  struct State;

  // Holds the queue for the calling thread from the start of its turn to its end.
  class Turn {
   public:
    Turn(State& state, std::uint64_t ticket);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    State& state_;
  };

  std::uint64_t takeTicket();
  static void runJobs(const std::shared_ptr<State>& state);

  const std::string label_;
  const std::shared_ptr<State> state_;
};

}  // namespace lh
