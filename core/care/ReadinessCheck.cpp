/*
 * Runs a fixed series of checks over the library, its helper programs and this computer, and
 * gathers the results as items with a status, a text and sometimes the key of a repair. run() goes
 * through them in order on the calling thread and hands the report so far to the progress handler
 * after each item. The longest path is modelTest, which takes a question from the indexed text,
 * retrieves passages for it, streams an answer under a watchdog and looks for citations. Several
 * checks turn exceptions of their services into a status or an empty list, so that the later ones
 * still run.
 */
#include "core/care/ReadinessCheck.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/assistant/Prompting.h"
#include "core/care/ClockSanity.h"
#include "core/care/LibraryMaintenance.h"
#include "core/care/MemoryPressureMonitor.h"
#include "core/care/RosettaStatus.h"
#include "core/care/VolumeInfo.h"
#include "core/maps/MapsService.h"
#include "core/processes/HelperBinary.h"
#include "core/processes/LocalHTTP.h"
#include "core/processes/MachO.h"
#include "core/reference/ZimValidator.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {

namespace fs = std::filesystem;
using Status = ReadinessReport::Status;
using Item = ReadinessReport::Item;
using Clock = std::chrono::steady_clock;

namespace {

// Runs of spaces yield no empty pieces, and empty text yields an empty list. Only the space
// character separates; tabs and line breaks stay inside a piece.
std::vector<std::string> splitOnSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Stops after `most` parts without marking that some were left out, so callers that cut a list
// give the full count themselves where it matters.
std::string join(const std::vector<std::string>& parts, std::string_view separator,
                 std::size_t most = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < most; ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Changes ASCII letters only, which leaves the bytes of other UTF-8 characters intact and does not
// depend on the locale.
std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A path that cannot be examined counts as absent; the error code form keeps a drive that fails
// from throwing into the checks.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

// The header check of a book of the library, which reads the file only when no link leads to
// it: the "zim" folder of a library drive may be a link to the user's own files.
ZimValidator::Verdict bookVerdict(const LibraryLayout& layout, const std::string& fileName) {
  const fs::path file = layout.zimFolder() / fileName;
  try {
    // Opened only to learn whether a link is in the way; the result is not used, and the validator
    // opens the path itself.
    LibraryTree(layout).openForReading(file);
  } catch (const LinkInLibrary& link) {
    // Returning here keeps the validator from following the link to a file outside the library.
    return ZimValidator::Verdict::damaged(link.what());
  } catch (const FileError&) {
    // The validator says what is wrong with a missing or unreadable file in its own words.
  }
  return ZimValidator::validate(file);
}

// The first chunk text of `table`, as the model test reads it.
std::optional<std::string> firstChunk(SQLiteDatabase& db, const std::string& table) {
  try {
    // The table name becomes part of the SQL as it stands, so callers must pass a fixed name, as
    // modelTest does.
    const auto rows = db.query("SELECT text FROM " + table + " ORDER BY id LIMIT 1");
    if (rows.empty()) return std::nullopt;
    const auto value = rows.front().value("text");
    // A SQLite column can hold a value of another type than declared, so numbers are turned into
    // text too. Null, a blob, an empty table or a failed query all give nothing, and modelTest
    // then tries its next source.
    if (const auto* text = value.asText()) return *text;
    if (const auto* integer = value.asInteger()) return std::to_string(*integer);
    if (value.asReal()) return rows.front().string("text");
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Measured on the steady clock, so a correction of the system time during a run does not distort
// the durations.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The 160 tokens limit the reply on the model's side, while modelTest stops reading at 601
// characters; whichever comes first ends the answer.
ChatOptions ReadinessCheck::answerOptions() {
  ChatOptions options;
  options.temperature = 0.3;
  options.topP = 0.9;
  options.topK = std::nullopt;
  options.maxTokens = 160;
  options.repeatPenalty = 1.15;
  options.frequencyPenalty = 0.3;
  options.presencePenalty = 0.2;
  options.templateKwargs = {{"enable_thinking", "false"}};
  return options;
}

// Only the first eight words of the chunk go into the question, which ties it to text the library
// holds. Without a chunk the fixed question about water is asked.
std::string ReadinessCheck::question(const std::optional<std::string>& source) {
  if (!source || source->empty()) return "How do I make water safe to drink?";
  return "What does my library say about: " + join(splitOnSpaces(*source), " ", 8);
}

// Takes the first word of at least four characters, so "The US Army Manual" gives "Army".
// Characters are counted, not bytes, so that accented letters do not make a short word pass. A
// title of short words only falls back to "the".
std::string ReadinessCheck::searchTerm(std::string_view title) {
  for (const auto& piece : splitOnSpaces(title))
    if (Unicode::characterCount(piece) >= 4) return piece;
  return "the";
}

std::string ReadinessCheck::relativeDate(Instant date, Instant now) {
  const double seconds = std::chrono::duration<double>(now - date).count();
  const bool past = seconds >= 0;
  const double age = past ? seconds : -seconds;
  struct Unit {
    double size;
    const char* one;
    const char* named;  // for exactly one unit
    const char* namedFuture;
  };
  // Must stay ordered from the largest unit to the smallest, since the loop takes the first one
  // that fits at least once. A year counts as 365 days and a month as 30.
  static constexpr Unit units[] = {
      {31'536'000, "year", "last year", "next year"},
      {2'592'000, "month", "last month", "next month"},
      {604'800, "week", "last week", "next week"},
      {86'400, "day", "yesterday", "tomorrow"},
      {3'600, "hour", nullptr, nullptr},
      {60, "minute", nullptr, nullptr},
  };
  for (const auto& unit : units) {
    // The cast drops the fraction: 10 days are 1.43 weeks and read "last week", 90 minutes read "1
    // hour ago", and 45 seconds fit no unit and read "now".
    const auto count = static_cast<long long>(age / unit.size);
    if (count < 1) continue;
    if (count == 1 && unit.named) return past ? unit.named : unit.namedFuture;
    const std::string amount =
        std::to_string(count) + " " + unit.one + (count == 1 ? "" : "s");
    return past ? amount + " ago" : "in " + amount;
  }
  return "now";
}

std::string ReadinessCheck::backupDetail(Instant date, const std::string& path, Instant now) {
  return "Last verified backup " + relativeDate(date, now) + " at " + path;
}

Item ReadinessCheck::spaceItem(std::int64_t available) {
  Item item{"space", "Free space on library drive", Status::pass,
            ByteFormat::string(available) + " free", std::nullopt};
  // The limits are 2 GiB and 10 GiB, and each belongs to the better side: exactly 2 GiB free is a
  // warning, exactly 10 GiB passes.
  if (available < 2'147'483'648LL)
    item.status = Status::fail;
  else if (available < 10'737'418'240LL)
    item.status = Status::warn;
  return item;
}

Item ReadinessCheck::memoryItem(std::uint64_t physical) {
  Item item{"memory", "Memory", Status::pass, ByteFormat::stringUInt64(physical), std::nullopt};
  // The limit is 8 GiB and is itself included, as in MemoryPressureMonitor::isLowMemoryMachine.
  if (physical <= 8'589'934'592ULL) {
    item.status = Status::warn;
    item.detail +=
        " — keep the 4B model, enable 'load model only when Chat opens', avoid running other "
        "heavy apps during use.";
  }
  return item;
}

// Blocks until the model has answered, failed or fallen silent. An error or a stall fails; an
// answer without passages or without citations only warns, because the model itself works.
// `started` is the moment run() began this item, so the seconds reported include the retrieval.
Item ReadinessCheck::modelTest(Clock::time_point started) const {
  if (!deps_.llm || !deps_.llamaState.isRunning()) {
    return {"ai", "AI assistant", Status::warn,
            deps_.llamaState.kind() == ManagedProcess::State::Kind::starting
                ? "Model is still loading — run again in a minute."
                : "No model loaded. Chat will be unavailable; search still works.",
            "restart-llm"};
  }
  auto& db = *deps_.database->db();
  // Documents are tried first, then saved pages; when neither table gives a text, question() uses
  // its fixed one.
  auto source = firstChunk(db, "doc_chunks");
  if (!source) source = firstChunk(db, "page_chunks");
  const std::string asked = question(source);

  std::vector<RetrievedPassage> passages;
  if (deps_.coordinator) {
    passages = deps_.coordinator->retrieve(asked);
  } else {
    // Used when no coordinator was handed in: a default one, held to six passages in all, two of
    // them from one origin, and 6,000 characters of prompt.
    RetrievalCoordinator fallback;
    fallback.limitPerRetriever = 6;
    fallback.finalLimit = 6;
    fallback.maxPromptChars = 6000;
    fallback.reservedSlots.clear();
    fallback.maxPassagesPerOrigin = 2;
    fallback.maxPassagesPerRetriever.clear();
    passages = fallback.retrieve(asked);
  }
  const auto messages = Prompting::messages({}, asked, passages, true, 6, std::nullopt);

  // The answer is read until it ends, until it is long enough to judge, or until the model has
  // been silent for answerIdleTimeout; a watchdog ends the request in the last case.
  std::string answer;
  // Both the watchdog and the piece handler end the request through this one source, so a
  // Cancelled alone does not tell why; `stalled` and `enough` do. The mutex guards both flags,
  // `done` and `lastPiece`.
  std::stop_source stopper;
  std::mutex mutex;
  std::condition_variable wake;
  // Set before the request goes out, so a model that never sends a first piece runs into the
  // timeout as well.
  auto lastPiece = Clock::now();
  bool done = false;
  bool enough = false;
  bool stalled = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    while (!done) {
      // New pieces do not wake this thread; it sleeps to the old deadline and then works out the
      // new one. With a timeout of 60 s and a piece at 50 s, it wakes at 60 s, sees 110 s and
      // sleeps again.
      const auto deadline = lastPiece + deps_.answerIdleTimeout;
      if (Clock::now() >= deadline) {
        stalled = true;
        stopper.request_stop();
        return;
      }
      wake.wait_until(lock, deadline);
    }
  });
  std::optional<std::string> failure;
  try {
    deps_.llm->stream(
        messages, answerOptions(),
        [&](std::string_view piece) {
          std::lock_guard lock(mutex);
          // Noted before the `enough` test, so that pieces still arriving after the stop request
          // are not taken for silence.
          lastPiece = Clock::now();
          if (enough) return;
          answer += piece;
          if (Unicode::characterCount(answer) >= 601) {
            enough = true;
            stopper.request_stop();
          }
        },
        stopper.get_token());
  } catch (const Cancelled&) {
    // A cancellation after enough text is the normal end of a long answer and leaves `failure`
    // empty. One that neither flag explains came from elsewhere and is reported as it is.
    std::lock_guard lock(mutex);
    if (stalled)
      failure = "The model did not answer for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   deps_.answerIdleTimeout)
                                   .count()) +
                " seconds. Load it again.";
    else if (!enough)
      failure = UserFacingError::from(Cancelled()).message();
  } catch (const std::exception& error) {
    failure = UserFacingError::from(error).message();
  }
  {
    std::lock_guard lock(mutex);
    // Set under the lock, so that the watchdog cannot miss it between its test of `done` and its
    // wait.
    done = true;
  }
  wake.notify_all();
  // The watchdog refers to locals of this method, so it must be joined before they go. Each
  // handler above therefore only notes the failure; returning from one would destroy a thread
  // still running, which terminates the program.
  watchdog.join();

  const std::string title = "AI assistant (" + deps_.llmModelName.value_or("model") + ")";
  if (failure) return {"ai", title, Status::fail, *failure, "restart-llm"};
  // Comes before the citation test, since without passages there is nothing the answer could have
  // cited.
  if (passages.empty())
    return {"ai", title, Status::warn,
            "Model answered, but no library sources were found for a test question — add "
            "reference content.",
            // Reference content comes through the library updates, as for an empty shelf.
            "updates"};
  const auto cited = Prompting::citedPassages(answer, passages);
  if (cited.empty())
    return {"ai", title, Status::warn,
            "Model answered without citing a source. Small models do this; the 4B default is "
            "recommended.",
            // Loading the chosen model again is this check's one repair; the screen promises
            // every amber line one.
            "restart-llm"};
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", secondsSince(started));
  return {"ai", title, Status::pass,
          "Answered a library question in " + std::string(seconds) + "s and cited " +
              std::to_string(cited.size()) + " source(s).",
          std::nullopt};
}

// The progress handler is optional and gets the whole report so far, not just the new item. The
// drive's capacity is read once, at the fourth check, and used again for the free space item, so
// both show the same figure.
ReadinessReport ReadinessCheck::run(const Progress& progress) const {
  ReadinessReport report;
  report.startedAt = std::chrono::system_clock::now();
  auto started = Clock::now();
  // An item's duration runs from the end of the previous one. The clock restarts after the
  // progress call, so time spent in the handler is not charged to the next check.
  const auto record = [&](Item item) {
    item.duration = secondsSince(started);
    report.items.push_back(std::move(item));
    if (progress) progress(report);
    started = Clock::now();
  };

  // 1. Network.
  const bool reachable = LocalHTTP::isReachable(deps_.probeURL, 3);
  // Either state passes, because being online is no fault; the flag keeps the fact for readers of
  // the report, and only the advice in the text differs.
  report.networkWasReachable = reachable;
  record({"network", "Network state", Status::pass,
          reachable ? "Internet is reachable. For a true drill, turn the network off and run "
                      "again — every check below must still pass."
                    : "No internet detected: this is a real offline drill.",
          std::nullopt});

  // 2. Helper programs.
  std::vector<std::string> missing;
  // Goes through the whole list before recording, so one item names every missing helper.
  for (auto helper : allHelperBinaries)
    if (!locate(helper)) missing.emplace_back(rawValue(helper));
  if (missing.empty())
    record({"binaries", "Helper programs bundled", Status::pass,
            "kiwix-serve, llama-server, yt-dlp, ffmpeg found", std::nullopt});
  else
    record({"binaries", "Helper programs bundled", Status::fail, "Missing: " + join(missing, ", "),
            "reinstall"});

  // 3. The runner of foreign executables, only when kiwix-serve needs one.
  std::optional<fs::path> kiwix;
  if (auto location = locate(HelperBinary::kiwixServe)) kiwix = location->url;
  const auto machine = RosettaStatus::machineArchitecture();
  // The block dereferences `kiwix`, so isNeeded has to answer false for an empty path. When no
  // emulator is needed no item is recorded, and the time spent here falls to the next one.
  if (RosettaStatus::isNeeded(kiwix, machine)) {
    const auto foreign = RosettaStatus::foreignArchitectures(MachO::architectures(*kiwix), machine);
    const std::string title = "Processor emulator (needed by kiwix-serve)";
    if (RosettaStatus::isInstalled(foreign, deps_.binfmtFolder))
      record({"rosetta", title, Status::pass, "Installed", std::nullopt});
    else
      record({"rosetta", title, Status::fail,
              "Not installed. kiwix-serve is built for another processor, and the emulator that "
              "runs it (the qemu-user-binfmt package) can only be installed from the internet — "
              "do it now, before you need it.",
              "install-rosetta"});
  }

  // 4. Library drive.
  const auto capacity = deps_.layout.volumeCapacity();
  if (VolumeInfo::isLocal(deps_.layout.root()) == false)
    record({"volume", "Library drive", Status::warn,
            "The library is on a network share; SQLite is unsafe there and the share will not "
            "exist in an outage. Move it to a local or USB drive.",
            std::nullopt});
  else
    record({"volume", "Library drive", Status::pass,
            VolumeInfo::volumeName(deps_.layout.root()).value_or("local volume") + " — " +
                ByteFormat::string(capacity.available) + " free",
            std::nullopt});

  // 5. Index integrity.
  {
    const auto problems = LibraryMaintenance(deps_.layout, deps_.database).integrityCheck();
    // A damaged index can produce a long list of problems; the text shows the first two.
    if (problems.empty())
      record({"index", "Search index integrity", Status::pass, "SQLite quick_check passed",
              std::nullopt});
    else
      record({"index", "Search index integrity", Status::fail, join(problems, "; ", 2),
              "rebuild-index"});
  }

  // 6. Reference books.
  {
    std::vector<ZimBook> books;
    try {
      // A list that cannot be read leaves `books` empty and ends in the same amber item as an
      // empty shelf.
      books = deps_.database->zimBooks();
    } catch (const std::exception&) {
    }
    if (books.empty()) {
      record({"books", "Reference books", Status::warn,
              "No reference books installed. Add WikiMed or the Core tier so medical and "
              "survival questions have sources.",
              "updates"});
    } else if (!deps_.kiwixState.isRunning() || !deps_.reference) {
      // Without a running server and a client for it no book can be searched, so the files are not
      // examined either; the count comes from the database.
      record({"books", "Reference books", Status::fail,
              "kiwix-serve is " + lower(deps_.kiwixState.description()) + "; " +
                  std::to_string(books.size()) + " book(s) unreachable.",
              "restart-kiwix"});
    } else {
      std::vector<std::string> failures;
      for (const auto& book : books) {
        const std::string name = book.title.value_or(book.fileName);
        const auto verdict = bookVerdict(deps_.layout, book.fileName);
        if (!verdict.isOk()) {
          // A verdict that is not ok must carry its reason, which is dereferenced here. The book
          // is then not searched, so each book adds at most one line.
          failures.push_back(name + ": " + *verdict.damagedReason);
          continue;
        }
        // Restricts the search to this book, so that a hit in another cannot hide a book that
        // answers nothing.
        const std::vector<std::string> only{book.name};
        try {
          // One hit is enough. A word of the title need not occur in the book's index, so a search
          // without hits is followed by one for "a", and only when both come back empty does the
          // book fail.
          if (!deps_.reference->search(searchTerm(book.title.value_or(book.name)), only, 1)
                   .empty())
            continue;
          if (deps_.reference->search("a", only, 1).empty())
            failures.push_back(name + ": search returned nothing");
        } catch (const std::exception& error) {
          // A search that fails outright is a book the user cannot search.
          failures.push_back(name + ": search failed: " + UserFacingError::from(error).message());
        }
      }
      const std::string title = "Reference books (" + std::to_string(books.size()) + ")";
      if (failures.empty())
        record({"books", title, Status::pass, "Every book opens and answers a search",
                std::nullopt});
      else
        record({"books", title, Status::fail, join(failures, "; "), "verify"});
    }
  }

  // 7. Documents.
  {
    std::vector<DocumentEntry> documents;
    try {
      // The function may be unset; the list then stays empty and gives the amber item, as it does
      // when the call throws.
      if (deps_.documents) documents = deps_.documents();
    } catch (const std::exception&) {
      documents.clear();
    }
    std::vector<std::string> absent;
    // Looks only for the file, not into it. The text gives the full count but at most three
    // titles: five absent files read "5 missing:" and three names.
    for (const auto& document : documents)
      if (!present(deps_.layout.documentsFolder() / document.fileName))
        absent.push_back(document.title);
    const std::string title = "Documents (" + std::to_string(documents.size()) + ")";
    if (documents.empty())
      record({"documents", title, Status::warn,
              "No manuals yet — the US government document pack is the single best addition.",
              "updates"});
    else if (absent.empty())
      record({"documents", title, Status::pass, "All files present", std::nullopt});
    else
      record({"documents", title, Status::fail,
              std::to_string(absent.size()) + " missing: " + join(absent, ", ", 3),
              "rebuild-index"});
  }

  // 8. Videos.
  {
    std::vector<Video> videos;
    try {
      videos = VideoLibraryService(deps_.layout, deps_.database)
                   .videos(Video::Status::downloaded, std::nullopt);
    } catch (const std::exception&) {
    }
    std::size_t absent = 0;
    // A video recorded as downloaded but without a file name counts as missing too; testing that
    // first also guards the dereference.
    for (const auto& video : videos)
      if (!video.fileName || !present(deps_.layout.videosFolder() / *video.fileName)) ++absent;
    const std::string title = "Videos (" + std::to_string(videos.size()) + ")";
    // An empty list passes here, unlike books, documents and maps, which warn when there are none.
    if (absent == 0)
      record({"videos", title, Status::pass, "All files present", std::nullopt});
    else
      record({"videos", title, Status::fail, std::to_string(absent) + " missing",
              "rebuild-index"});
  }

  // 9. Maps.
  {
    const auto maps = MapsService(deps_.layout).maps();
    std::vector<std::string> labels, unreadable;
    for (const auto& map : maps) {
      // A map without a header could not be read and goes by its plain name. One such map fails
      // the item, though the others may work.
      if (!map.header)
        unreadable.push_back(map.name);
      else
        labels.push_back(map.displayName());
    }
    const std::string title = "Offline maps (" + std::to_string(maps.size()) + ")";
    if (maps.empty())
      record({"maps", title, Status::warn,
              "No map regions. Extract your area with the pmtiles tool while you are online "
              "(the app's Settings › Maps).",
              "maps"});
    else if (unreadable.empty())
      record({"maps", title, Status::pass, join(labels, ", "), std::nullopt});
    else
      record({"maps", title, Status::fail, "Unreadable: " + join(unreadable, ", "), std::nullopt});
  }

  // 10. AI assistant.
  record(modelTest(started));

  // 11. Backup.
  if (deps_.backupService) {
    const auto& backup = *deps_.backupService;
    // The status follows the service's own rule for when a backup is due, and the text follows the
    // last date. A recorded but old backup is therefore amber and still shows when and where it
    // was made; the repair is offered only when due.
    const bool due = backup.isBackupDue();
    const auto last = backup.lastBackupDate();
    record({"backup", "Second copy of the library", due ? Status::warn : Status::pass,
            last ? backupDetail(*last, backup.lastBackupPath().value_or(""))
                 : "No backup recorded. Two is one, one is none.",
            due ? std::optional<std::string>("backup") : std::nullopt});
  }

  // 12. Clock: its time starts only once the check has answered.
  if (const auto message = ClockSanity::check(Config::buildDate())) {
    started = Clock::now();
    record({"clock", "System clock", Status::warn, *message, std::nullopt});
  } else {
    // A sane clock adds no item, but the restart keeps the time of its check from being charged to
    // the free space item.
    started = Clock::now();
  }

  // 13. Free space.
  record(spaceItem(capacity.available));

  // 14. Memory.
  record(memoryItem(MemoryPressureMonitor::physicalMemory()));

  report.finishedAt = std::chrono::system_clock::now();
  return report;
}

}  // namespace lh
