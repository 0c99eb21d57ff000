#pragma once
// Runs a few blocking tasks at the same time, each on a thread of its own, and waits for all of
// them: the form of a task group for work that spends its time waiting (on a server, a query).
//
//   auto results = runConcurrently<Hits>(tasks, stop);   // results[i] is what tasks[i] returned
//
// Each task receives a stop token that is requested when `stop` is, so cancelling the caller
// cancels every task; the call still waits for all of them to return. Results keep the order of
// the tasks whatever order they finish in. When tasks throw, the exception of the first such
// task (in task order) is rethrown after all have finished.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace lh {

template <class Result>
std::vector<Result> runConcurrently(
    const std::vector<std::function<Result(std::stop_token)>>& tasks, std::stop_token stop) {
  std::stop_source source;
  std::stop_callback forward(stop, [&source] { source.request_stop(); });
  std::vector<std::optional<Result>> results(tasks.size());
  std::vector<std::exception_ptr> errors(tasks.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          results[i].emplace(tasks[i](source.get_token()));
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
  }  // joins every thread
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  std::vector<Result> ordered;
  ordered.reserve(results.size());
  for (std::optional<Result>& result : results) ordered.push_back(std::move(*result));
  return ordered;
}

}  // namespace lh
