/*
 * Orders work by ticket: `sync` callers and the worker each build a Turn, which blocks until
 * `serving` reaches its ticket and advances `serving` when destroyed. Jobs from `async` sit in a
 * deque that one worker thread empties from the front. The mutex guards the shared counters and
 * the deque but is not held while work runs, so work may itself call back into the queue.
 */
#include "core/storage/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lh {

struct SerialQueue::State {
  struct Job {
    std::uint64_t ticket = 0;
    std::function<void()> work;
  };

  std::mutex mutex;
  std::condition_variable turnChanged;
  std::uint64_t nextTicket = 0;
  std::uint64_t serving = 0;
  bool running = false;

  std::condition_variable jobsChanged;
  std::deque<Job> jobs;
  bool stopping = false;
  std::thread worker;
};

namespace {

// The queues whose turn the calling thread holds, innermost last.
thread_local std::vector<const void*> heldQueues;

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  std::thread worker;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Moved out so that the join happens without the mutex, which the worker needs to finish its
    // jobs.
    worker = std::move(state_->worker);
  }
  state_->jobsChanged.notify_all();
  if (!worker.joinable()) return;
  // Destroyed from inside one of its own jobs: the worker finishes the queue on its own.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

bool SerialQueue::isCurrent() const {
  return std::find(heldQueues.begin(), heldQueues.end(), state_.get()) != heldQueues.end();
}

void SerialQueue::async(std::function<void()> work) {
  {
    const std::lock_guard lock(state_->mutex);
    // Ticket and push share one lock, keeping the deque in ticket order; otherwise the worker
    // could wait on a later ticket while the job due sits behind it.
    state_->jobs.push_back(State::Job{state_->nextTicket++, std::move(work)});
    if (!state_->worker.joinable()) {
      // Linux allows 15 bytes plus the terminator in a thread name.
      state_->worker = std::thread([state = state_, name = label_.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        runJobs(state);
      });
    }
  }
  state_->jobsChanged.notify_one();
}

int SerialQueue::waiting() const {
  const std::lock_guard lock(state_->mutex);
  // With nextTicket 5, serving 2 and ticket 2 running, 5 - 2 - 1 leaves two waiting.
  return static_cast<int>(state_->nextTicket - state_->serving) - (state_->running ? 1 : 0);
}

// Each ticket needs a Turn, or `serving` stops there for good.
std::uint64_t SerialQueue::takeTicket() {
  const std::lock_guard lock(state_->mutex);
  return state_->nextTicket++;
}

void SerialQueue::runJobs(const std::shared_ptr<State>& state) {
  for (;;) {
    State::Job job;
    {
      std::unique_lock lock(state->mutex);
      state->jobsChanged.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->jobs.empty()) return;  // stopping, and every queued job has run
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    const Turn turn(*state, job.ticket);
    job.work();
  }
}

SerialQueue::Turn::Turn(State& state, std::uint64_t ticket) : state_(state) {
  std::unique_lock lock(state_.mutex);
  state_.turnChanged.wait(lock, [&] { return state_.serving == ticket; });
  state_.running = true;
  heldQueues.push_back(&state_);
}

SerialQueue::Turn::~Turn() {
  heldQueues.pop_back();
  {
    const std::lock_guard lock(state_.mutex);
    state_.running = false;
    ++state_.serving;
  }
  // Wakes all, since each waiter wants a different ticket.
  state_.turnChanged.notify_all();
}

}  // namespace lh
