#include "core/documents/PDFText.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/documents/PDFTextFrames.h"
#include "core/processes/OwnProgram.h"
#include "core/processes/ProcessRunner.h"
#include "core/storage/Error.h"
#include "core/storage/UserFacingError.h"

namespace lh::PDFText {

namespace {

using Clock = std::chrono::steady_clock;
using Frame = PDFTextFrames::Frame;

constexpr const char* readerName = "lh-pdf-text";
// How the reader is told to read the document from its standard input.
constexpr const char* standardInput = "-";
// The reader writes nothing on its standard error but what a library it uses may print; a few
// lines are enough to tell why it failed.
constexpr std::size_t keptErrorLines = 8;

// Why the reader stopped before its last page.
enum class Stop { none, pageTime, timeCap, text, memory, failure };

// A frame and when it came from the reader. The time limits judge a frame by when it came, not
// by when the caller's thread, perhaps held up on a busy machine, got to it.
struct Arrival {
  Frame frame;
  Clock::time_point at;
};

// What the reader's output thread hands to the caller's thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Arrival> arrived;  // frames the caller's thread has not taken yet
  std::vector<std::string> errorLines;
  bool garbled = false;  // a line that is not a frame
  bool ended = false;
  std::optional<ProcessRunner::Result> result;
  std::exception_ptr failure;
};

std::string sizeText(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 20)) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{} KB", std::max<std::uint64_t>(bytes >> 10, 1));
}

std::string durationText(std::chrono::milliseconds time) {
  if (time >= std::chrono::minutes(1) && time % std::chrono::minutes(1) == time.zero()) {
    return fmt::format("{} min", std::chrono::duration_cast<std::chrono::minutes>(time).count());
  }
  const auto seconds = std::chrono::duration<double>(time).count();
  return fmt::format("{:g} s", seconds);
}

// "page 3", "pages 3 and 7", "pages 3, 7 and 9".
std::string pagesText(const std::vector<std::int64_t>& numbers) {
  if (numbers.size() == 1) return fmt::format("page {}", numbers.front());
  std::string text = "pages ";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

bool hasText(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

// Everything the caller's thread learns from the frames.
struct Reading {
  explicit Reading(std::size_t textLimit) : textLimit(textLimit) {}

  Extraction extraction;
  std::int64_t pagesDone = 0;  // page frames (with or without text) so far
  bool countKnown = false;
  std::vector<std::int64_t> cutPages;
  bool outOfOrder = false;
  std::size_t textLimit;     // the most text kept of the document
  std::size_t textKept = 0;  // bytes of page text kept so far
  bool textFull = false;     // a page's text would have gone over textLimit: the read ends

  void take(Frame& frame) {
    if (textFull) return;
    switch (frame.kind) {
      case Frame::Kind::pages:
        if (countKnown) outOfOrder = true;
        countKnown = true;
        extraction.pageCount = frame.number;
        return;
      case Frame::Kind::cut:
        cutPages.push_back(frame.number);
        return;
      case Frame::Kind::title:
        outOfOrder = true;  // never part of a document's text
        return;
      case Frame::Kind::page:
      case Frame::Kind::none:
        break;
    }
    if (!countKnown || frame.number != pagesDone + 1 || frame.number > extraction.pageCount) {
      outOfOrder = true;
      return;
    }
    if (frame.kind == Frame::Kind::page && frame.text.size() > textLimit - textKept) {
      // The pages so far are the document's text; this one is left out whole.
      textFull = true;
      std::erase(cutPages, frame.number);
      return;
    }
    pagesDone = frame.number;
    if (frame.kind == Frame::Kind::page) {
      textKept += frame.text.size();
      extraction.pages.emplace_back(frame.number, std::move(frame.text));
    }
  }
  bool complete() const { return countKnown && pagesDone == extraction.pageCount; }
};

std::string stopReason(Stop stop, std::int64_t page, const Limits& limits) {
  switch (stop) {
    case Stop::pageTime:
      return fmt::format("page {} took longer than the {} allowed for one page", page,
                         durationText(limits.timePerPage));
    case Stop::timeCap:
      return fmt::format("reading took longer than the {} allowed", durationText(limits.timeCap));
    case Stop::text:
      return documentTextProblem(limits);
    case Stop::memory:
      return fmt::format("page {} needed more than the {} of memory allowed", page,
                         sizeText(limits.memoryBytes));
    case Stop::failure:
    case Stop::none:
      break;
  }
  return fmt::format("the PDF reader failed on page {}", page);
}

// The run's end told as why the reader stopped early (none when it finished). `halted` is why
// this side ended it, if it did.
Stop stopOf(const Reading& reading, const ProcessRunner::Result& result, Stop halted,
            bool garbled) {
  if (reading.complete() && !reading.outOfOrder && !garbled) return Stop::none;
  if (halted != Stop::none) return halted;
  if (result.exitCode == PDFTextFrames::exitOutOfMemory) return Stop::memory;
  // An allocation that fails inside the PDF library ends the reader with SIGABRT after it
  // prints that it is out of memory.
  if (result.stderr.find("Out of memory") != std::string::npos) return Stop::memory;
  return Stop::failure;
}

// When the reader must have shown progress again: the page allowance (the time to open until
// the page count is known) from its last frame, never past the document's cap.
struct Budget {
  const Limits& limits;
  Clock::time_point startedAt;
  Clock::time_point lastProgressAt;

  Clock::time_point capAt() const { return startedAt + limits.timeCap; }
  Clock::time_point deadline(bool countKnown) const {
    return std::min(capAt(),
                    lastProgressAt + (countKnown ? limits.timePerPage : limits.timeToOpen));
  }
  // Why the reader is out of time at `now`; none while it is not.
  Stop expired(bool countKnown, Clock::time_point now) const {
    if (now >= capAt()) return Stop::timeCap;
    if (now >= deadline(countKnown)) return Stop::pageTime;
    return Stop::none;
  }
};

}  // namespace

std::string documentTextProblem(const Limits& limits) {
  return fmt::format("the text kept of one document is at most {}",
                     sizeText(limits.documentTextBytes));
}

std::optional<std::filesystem::path> readerPath() { return OwnProgram::locate(readerName); }

Extraction extract(const Descriptor& file, const std::filesystem::path& shownAs,
                   const Limits& limits, std::stop_token stop, const Progress& progress) {
  if (stop.stop_requested()) throw Cancelled();
  const std::string name = shownAs.filename().string();
  const auto found = readerPath();
  if (!found) {
    throw UserFacingError(fmt::format("{} could not be launched", readerName),
                          fmt::format("The PDF reader is missing from {}.",
                                      OwnProgram::installedPath(readerName).string()),
                          "Install Larkspurhold again.");
  }
  const std::filesystem::path reader = *found;

  auto shared = std::make_shared<Shared>();
  std::stop_source halt;
  const auto startedAt = Clock::now();
  std::jthread runner([&, shared] {
    ProcessRunner::LineHandler onLine = [shared](const std::string& line, bool isStderr) {
      std::lock_guard lock(shared->mutex);
      if (isStderr) {
        if (shared->errorLines.size() < keptErrorLines) shared->errorLines.push_back(line);
        return;
      }
      auto frame = PDFTextFrames::decode(line);
      if (!frame) {
        shared->garbled = true;
        return;
      }
      // Stamped under the lock: a frame stamped before the caller's thread looks is in its hand.
      shared->arrived.push_back({std::move(*frame), Clock::now()});
      shared->changed.notify_all();
    };
    std::optional<ProcessRunner::Result> result;
    std::exception_ptr failure;
    try {
      result = ProcessRunner::run(
          reader,
          {"--memory-limit", std::to_string(limits.memoryBytes), "--page-text-limit",
           std::to_string(limits.pageTextBytes), "--", standardInput},
          std::nullopt, {}, std::move(onLine), halt.get_token(), file.get());
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->failure = failure;
    shared->ended = true;
    shared->changed.notify_all();
  });
  // Whatever ends this call (a cancel, a progress handler that throws) ends the reader before
  // the runner thread is joined.
  const auto haltReader = [&halt] { halt.request_stop(); };
  std::stop_callback onCancel(stop, haltReader);
  struct HaltOnExit {
    std::stop_source& halt;
    ~HaltOnExit() { halt.request_stop(); }
  } haltOnExit{halt};

  Reading reading(limits.documentTextBytes);
  Budget budget{limits, startedAt, startedAt};
  Stop halted = Stop::none;  // why this side ended the reader, once it did
  const auto haltFor = [&](Stop why) {
    halted = why;
    if (halted != Stop::none) halt.request_stop();
  };
  {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      const auto ready = [&] { return shared->ended || !shared->arrived.empty(); };
      if (halted != Stop::none) {
        shared->changed.wait(lock, ready);
      } else {
        shared->changed.wait_until(lock, budget.deadline(reading.countKnown), ready);
      }
      // Every frame that came before this moment is in hand: a deadline passed by now passed
      // with no frame.
      const Clock::time_point lookedAt = Clock::now();
      std::vector<Arrival> arrivals = std::move(shared->arrived);
      shared->arrived.clear();
      // The reader's whole output came before its end: nothing is left to wait for.
      const bool ended = shared->ended;
      lock.unlock();
      for (auto& [frame, at] : arrivals) {
        // Once this side has stopped the reader, what it wrote before it died is not kept: a
        // page that came after its allowance was not read in time, whenever it is looked at.
        if (halted != Stop::none) break;
        if (!reading.complete()) {
          haltFor(budget.expired(reading.countKnown, at));
          if (halted != Stop::none) break;
        }
        budget.lastProgressAt = at;
        const std::int64_t before = reading.pagesDone;
        reading.take(frame);
        // Page by page, as they were read, and none once the caller has asked to stop.
        if (progress && reading.pagesDone > before && !stop.stop_requested()) {
          progress(reading.pagesDone, reading.extraction.pageCount);
        }
      }
      if (halted == Stop::none && !reading.complete()) {
        haltFor(reading.textFull ? Stop::text : budget.expired(reading.countKnown, lookedAt));
      }
      if (ended) break;
      lock.lock();
    }
  }
  runner.join();
  if (stop.stop_requested()) throw Cancelled();
  if (shared->failure) std::rethrow_exception(shared->failure);
  const ProcessRunner::Result& result = *shared->result;
  if (!reading.countKnown && result.exitCode == PDFTextFrames::exitNotReadable) {
    throw UserFacingError("Not a readable PDF",
                          fmt::format("{} could not be opened as a PDF.", name),
                          "The file may be corrupt or encrypted. Re-download it and import again.");
  }

  Extraction extraction = std::move(reading.extraction);
  if (!reading.cutPages.empty()) {
    extraction.problems.push_back(
        fmt::format("the text of {} was cut to {}{}", pagesText(reading.cutPages),
                    sizeText(limits.pageTextBytes), reading.cutPages.size() > 1 ? " each" : ""));
  }
  const Stop stopped = stopOf(reading, result, halted, shared->garbled);
  if (stopped == Stop::none) return extraction;

  const std::int64_t stuckPage = reading.pagesDone + 1;
  const std::string reason = stopReason(stopped, stuckPage, limits);
  const bool anyText = std::any_of(extraction.pages.begin(), extraction.pages.end(),
                                   [](const auto& page) { return hasText(page.second); });
  if (!anyText) {
    throw UserFacingError(
        "PDF too demanding to read",
        reading.countKnown ? fmt::format("{} was read up to page {} of {}, with no text: {}.", name,
                                         stuckPage, extraction.pageCount, reason)
                           : fmt::format("{} could not be opened: {}.", name, reason),
        "Import a simpler copy of it (printed to a new PDF, for example), or split it into "
        "smaller files.");
  }
  const std::string done = reading.pagesDone == 1
                               ? fmt::format("only page 1 of {} was read", extraction.pageCount)
                               : fmt::format("only pages 1 to {} of {} were read",
                                             reading.pagesDone, extraction.pageCount);
  extraction.problems.push_back(done + ": " + reason);
  return extraction;
}

std::optional<std::string> title(const Descriptor& file, const Limits& limits,
                                 std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  const auto reader = readerPath();
  if (!reader) return std::nullopt;  // reading the text reports the missing reader
  std::stop_source halt;
  std::stop_callback onCancel(stop, [&halt] { halt.request_stop(); });
  // Opening the document is all a title needs, so it has the time to open and no more.
  std::jthread timer([&halt, allowed = limits.timeToOpen](std::stop_token finished) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, finished, allowed, [] { return false; });
    if (!finished.stop_requested()) halt.request_stop();
  });
  ProcessRunner::Result result{};
  try {
    result = ProcessRunner::run(
        *reader,
        {"--title", "--memory-limit", std::to_string(limits.memoryBytes), "--", standardInput},
        std::nullopt, {}, nullptr, halt.get_token(), file.get());
  } catch (const Error&) {
    // A reader that cannot start leaves the title to the file name; reading the text reports it.
    return std::nullopt;
  }
  timer.request_stop();
  // A reader stopped by the time limit or a cancel ends with the signal's number.
  if (result.exitCode != PDFTextFrames::exitDone) return std::nullopt;
  const auto end = result.stdout.find('\n');
  if (end == std::string::npos) return std::nullopt;
  auto frame = PDFTextFrames::decode(std::string_view(result.stdout).substr(0, end));
  if (!frame || frame->kind != Frame::Kind::title) return std::nullopt;
  return std::move(frame->text);
}

}  // namespace lh::PDFText
