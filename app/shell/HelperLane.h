#pragma once
// The queue of starts and stops of one helper program. The app model asks for a helper's
// starts, stops and restarts from many places (start-up, a remounted drive, the settings, a
// restart button, memory pressure); each is blocking work, and two of them must never overlap
// or finish out of order, or a stale start could leave the helper running a library or model
// that is no longer wanted, or publish its result over a newer one's.
//
// So the jobs of one lane run one after another on worker threads, in the order they were
// submitted, and the newest decides: submitting a job asks the running one to stop (through
// its std::stop_token) and drops a job still waiting, and only the newest job's result counts.
// Every job's completion is called on the context object's thread, told whether the job is
// still the newest; a job that never ran is completed with lh::Cancelled.
//
// Threads: submit, busy and shutdown are called on the context object's thread (the GUI thread);
// the work runs on the global thread pool.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "app/shell/Background.h"
#include "core/storage/Error.h"

namespace lh {

class HelperLane {
 public:
  // `context` owns the lane: completions are delivered on its thread and dropped once it is gone.
  explicit HelperLane(QObject* context) : context_(context) {}
  ~HelperLane() { shutdown(); }
  HelperLane(const HelperLane&) = delete;
  HelperLane& operator=(const HelperLane&) = delete;

  // Runs `work(stopToken)` once every job submitted before it has ended, then
  // `done(Outcome<R>& outcome, bool isNewest)` on the context's thread. Supersedes every
  // older job.
  template <class Work, class Done>
  void submit(Work work, Done done);

  // Whether a job is running or waiting.
  bool busy() const { return running_ != nullptr || static_cast<bool>(pending_); }

  // Asks the running job to stop, drops the waiting one without completing it, and blocks until
  // the running job's work has returned. For the owner's destructor.
  void shutdown() {
    pending_ = nullptr;
    dropPending_ = nullptr;
    if (!running_) return;
    running_->stop.request_stop();
    std::unique_lock lock(running_->mutex);
    running_->ended.wait(lock, [&] { return running_->finished; });
  }

 private:
  // Shared between the lane and the worker running a job.
  struct Flight {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;

    void finish() {
      {
        std::lock_guard lock(mutex);
        finished = true;
      }
      ended.notify_all();
    }
  };

  void startPending() {
    if (!pending_) return;
    auto start = std::move(pending_);
    pending_ = nullptr;
    dropPending_ = nullptr;
    start();
  }

  QObject* context_;
  std::uint64_t newest_ = 0;
  std::shared_ptr<Flight> running_;
  std::function<void()> pending_;      // starts the waiting job
  std::function<void()> dropPending_;  // completes the waiting job as superseded
};

template <class Work, class Done>
void HelperLane::submit(Work work, Done done) {
  using Raw = std::invoke_result_t<Work, std::stop_token>;
  using Result = std::conditional_t<std::is_void_v<Raw>, lh::Done, Raw>;
  const std::uint64_t ticket = ++newest_;
  auto sharedDone = std::make_shared<Done>(std::move(done));

  if (running_) running_->stop.request_stop();
  // A superseded waiting job still hears of its end, on a later turn of the event loop, so a
  // caller's completion never runs inside another caller's submit.
  if (dropPending_) dropPending_();
  dropPending_ = [context = context_, sharedDone] {
    QMetaObject::invokeMethod(
        context,
        [sharedDone] {
          Outcome<Result> skipped(std::make_exception_ptr(Cancelled()));
          (*sharedDone)(skipped, false);
        },
        Qt::QueuedConnection);
  };
  pending_ = [this, ticket, work = std::move(work), sharedDone]() mutable {
    auto flight = std::make_shared<Flight>();
    running_ = flight;
    runInBackground(
        context_,
        [flight, work](std::stop_token) mutable -> Raw {
          struct FinishOnExit {
            Flight& flight;
            ~FinishOnExit() { flight.finish(); }
          } finishOnExit{*flight};
          return work(flight->stop.get_token());
        },
        [this, flight, ticket, sharedDone](Outcome<Result>& outcome) {
          if (running_ == flight) running_ = nullptr;
          startPending();
          (*sharedDone)(outcome, ticket == newest_);
        });
  };
  if (!running_) startPending();
}

}  // namespace lh
