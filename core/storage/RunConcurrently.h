#pragma once
// Runs a few blocking tasks at the same time and waits for all of them: the form of a task group
// for work that spends its time waiting (on a server, a query).
//
//   auto results = runConcurrently(tasks, stop);   // results[i] is what tasks[i] returned
//
// Each task receives a stop token that is requested when `stop` is, so cancelling the caller
// cancels every task; the call still waits for all of them to return. At most `maxThreads`
// tasks run at once, each on a thread of its own (the calling thread is one of them); the next
// task starts when one ends. Results keep the order of the tasks whatever order they finish in.
// When tasks throw, the exception of the first such task (in task order) is rethrown after all have
// finished.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace lh {

template <class Result>
std::vector<Result> runConcurrently(
    const std::vector<std::function<Result(std::stop_token)>>& tasks, std::stop_token stop,
    std::size_t maxThreads = std::numeric_limits<std::size_t>::max()) {
  std::stop_source source;
  std::stop_callback forward(stop, [&source] { source.request_stop(); });
  std::vector<std::optional<Result>> results(tasks.size());
  std::vector<std::exception_ptr> errors(tasks.size());
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < tasks.size(); i = next++) {
      try {
        results[i].emplace(tasks[i](source.get_token()));
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  {
    // The calling thread works too, so the tasks run even when no further thread can start.
    const std::size_t threadCount = std::min(tasks.size(), std::max<std::size_t>(maxThreads, 1));
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(threadCount - 1);
      for (std::size_t t = 1; t < threadCount; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Out of threads: fewer of the tasks run at the same time.
    }
    work();
  }  // joins every helper
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  std::vector<Result> ordered;
  ordered.reserve(results.size());
  for (std::optional<Result>& result : results) ordered.push_back(std::move(*result));
  return ordered;
}

}  // namespace lh
