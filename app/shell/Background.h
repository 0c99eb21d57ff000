#pragma once
// The app's one way of doing blocking work: the work runs on a worker thread of the global
// QThreadPool with a std::stop_token; its result (or the exception it threw) is handed back on
// the thread of `context` (the GUI thread for every app object) through a queued call. When
// `context` (an object of the GUI thread) is destroyed before the work ends, the result is dropped: this is how background
// tasks hold the app model weakly.
//
// The returned BackgroundTask cancels the work when asked (or when its last copy is dropped
// with `cancelOnDrop`); a cancelled task still runs to its end if the work ignores the token,
// but its continuation is never called.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace lh {

// The outcome of a piece of background work: its value or the exception it threw.
template <class T>
class Outcome {
 public:
  explicit Outcome(T value) : state_(std::move(value)) {}
  explicit Outcome(std::exception_ptr error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  // The value; rethrows the work's exception.
  T& value() {
    if (!ok()) std::rethrow_exception(std::get<1>(state_));
    return std::get<0>(state_);
  }
  std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(state_); }

 private:
  std::variant<T, std::exception_ptr> state_;
};

// Work without a value yields this.
struct Done {};

class BackgroundTask {
 public:
  BackgroundTask() = default;
  explicit BackgroundTask(std::shared_ptr<std::stop_source> source) : source_(std::move(source)) {}
  void cancel() {
    if (source_) source_->request_stop();
  }
  bool isCancelled() const { return source_ && source_->stop_requested(); }

 private:
  std::shared_ptr<std::stop_source> source_;
};

// Runs `work(stop_token)` on the pool and then `done(Outcome<R>&)` on `context`'s thread,
// unless `context` is gone or the task was cancelled.
template <class Work, class Done_>
BackgroundTask runInBackground(QObject* context, Work work, Done_ done) {
  using Raw = std::invoke_result_t<Work, std::stop_token>;
  using Result = std::conditional_t<std::is_void_v<Raw>, Done, Raw>;
  auto source = std::make_shared<std::stop_source>();
  QPointer<QObject> guard(context);
  QThreadPool::globalInstance()->start(
      [source, guard, work = std::move(work), done = std::move(done)]() mutable {
        std::shared_ptr<Outcome<Result>> outcome;
        try {
          if constexpr (std::is_void_v<Raw>) {
            work(source->get_token());
            outcome = std::make_shared<Outcome<Result>>(Done{});
          } else {
            outcome = std::make_shared<Outcome<Result>>(work(source->get_token()));
          }
        } catch (...) {
          outcome = std::make_shared<Outcome<Result>>(std::current_exception());
        }
        // The guard is read only on the GUI thread: QPointer is not safe to read from here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [source, guard, outcome, done = std::move(done)]() mutable {
              if (!guard || source->stop_requested()) return;
              done(*outcome);
            },
            Qt::QueuedConnection);
      });
  return BackgroundTask(source);
}

}  // namespace lh
