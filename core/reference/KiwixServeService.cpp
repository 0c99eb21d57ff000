/*
 * Runs one kiwix-serve helper for a set of ZIM files and talks to it over HTTP on the loopback
 * address. start sorts out unusable files, launches the helper and retries when a port or a file
 * is the cause of failure; the helper's health check fills the ArticleLayout from which article
 * addresses are later built. books, search and articleText then send their requests to the port
 * the helper currently has. mutex_ guards the service's own fields and is held only briefly:
 * methods copy the process pointer under it and call the process after releasing it. Searches also
 * pass through searchGate_.
 */
#include "core/reference/KiwixServeService.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "core/processes/HelperBinary.h"
#include "core/processes/ListenPort.h"
#include "core/processes/LocalHTTP.h"
#include "core/reference/KiwixSearchParser.h"
#include "core/reference/OPDSParser.h"
#include "core/reference/PercentEncoding.h"
#include "core/reference/ZimValidator.h"
#include "core/storage/Bytes.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

// One health check makes up to two requests with this limit, so a helper that hangs costs about 4
// of the 45 seconds allowed for startup.
constexpr double healthProbeTimeout = 2;  // seconds
constexpr double requestTimeout = 30;     // seconds: catalogue, search and article requests
constexpr double startupTimeout = 45;     // seconds
constexpr double stopGrace = 3;           // seconds
// The count of -1 asks for the whole catalogue in one answer instead of a page of it.
constexpr const char* catalogueEntries = "catalog/v2/entries?count=-1";
// Launches on a port found taken after the helper failed on it, before giving up.
constexpr int portAttempts = 3;

std::string loopbackBase(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

const char* listenAddress(bool allInterfaces) { return allInterfaces ? "0.0.0.0" : "127.0.0.1"; }

std::vector<std::filesystem::path> existingInPathOrder(
    const std::vector<std::filesystem::path>& files) {
  std::vector<std::filesystem::path> kept;
  for (const auto& file : files) {
    std::error_code error;
    // The overload with an error code does not throw on a file system error: a path that cannot be
    // examined counts as missing.
    if (std::filesystem::exists(file, error)) kept.push_back(file);
  }
  // Plain string order of the paths, so the same set always gives the same command line.
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return kept;
}

// Latin-1 bytes have the same numbers as their Unicode code points, so each byte is appended as
// one; 0xE9 becomes the two UTF-8 bytes of "é". Every byte has a meaning, so this cannot fail.
std::string fromLatin1(const Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) Utf8::append(text, byte);
  return text;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (const auto& piece : pieces) {
    // Tests the text so far, not the position, so empty pieces at the front bring no separator: ""
    // and "a" give "a".
    if (!text.empty()) text += separator;
    text += piece;
  }
  return text;
}

}  // namespace

// Where the server keeps each book's articles, learnt from its catalogue. Shared with the
// health check of every helper process, which may outlive the start that created it.
class KiwixServeService::ArticleLayout {
 public:
  // Replaces what is known with the roots of `books`.
  void learn(const std::vector<ReferenceBook>& books) {
    std::lock_guard lock(mutex_);
    roots_.clear();
    for (const auto& book : books) {
      if (!book.articleRoot) continue;
      // The first book with a root decides the form for books that are not listed. When no book
      // has one, the prefix learnt earlier stays.
      if (roots_.empty())
        defaultPrefix_ = book.articleRoot->starts_with("content/") ? "content/" : "";
      roots_.emplace(book.name, *book.articleRoot);
    }
  }

  // Reads the catalogue; true when it was answered with 200 and has been learnt.
  bool learnFromServer(const std::string& baseURL, std::stop_token stopToken) {
    try {
      const auto [body, response] =
          LocalHTTP::get(baseURL + catalogueEntries, healthProbeTimeout, stopToken);
      if (response.statusCode != 200) return false;
      learn(OPDSParser::parse(stringOf(body)));
      return true;
    } catch (const std::exception&) {
      return false;  // not ready yet; the start asks again
    }
  }

  // The book's article root relative to the server's root, ending in "/". A book the
  // catalogue did not list gets the form the catalogue uses (before any catalogue was read:
  // "content/").
  std::string root(std::string_view book) const {
    // Returns a copy made under the lock, since a health check on another thread may clear the map
    // at any moment.
    std::lock_guard lock(mutex_);
    if (const auto found = roots_.find(book); found != roots_.end()) return found->second;
    return defaultPrefix_ + PercentEncoding::pathSegment(book) + "/";
  }

 private:
  mutable std::mutex mutex_;
  // The transparent comparison lets root look a book up by string_view without building a string.
  std::map<std::string, std::string, std::less<>> roots_;
  std::string defaultPrefix_ = "content/";
};

std::vector<std::filesystem::path> KiwixServeService::libraryBooks(
    const std::filesystem::path& zimFolder) {
  std::vector<std::filesystem::path> books;
  for (auto& file : LibraryTree::filesIn(zimFolder)) {
    // Compared in lower case, so "A.ZIM" counts as well.
    if (Unicode::lowercased(file.extension().string()) == ".zim") books.push_back(std::move(file));
  }
  return books;
}

// Works line by line and cuts each line where the advice begins. "Cannot bind. Please try as root"
// becomes "Cannot bind."; a line that held nothing else is dropped, while a line that was empty to
// begin with is kept.
std::string KiwixServeService::withoutRootAdvice(const std::string& message) {
  std::vector<std::string> kept;
  for (std::size_t start = 0;;) {
    const auto end = message.find('\n', start);
    std::string line = message.substr(start, end == std::string::npos ? end : end - start);
    const auto advice = line.find("Please try as root");
    if (advice != std::string::npos) {
      line = std::string(Unicode::trimmingWhitespace(line.substr(0, advice)));
    }
    if (advice == std::string::npos || !line.empty()) kept.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return joined(kept, "\n");
}

KiwixServeService::KiwixServeService(std::uint16_t preferredPort)
    : preferredPort_(preferredPort),
      layout_(std::make_shared<ArticleLayout>()),
      port_(preferredPort) {}

// Stops the helper, so it does not go on running without an owner.
KiwixServeService::~KiwixServeService() { stop(); }

std::shared_ptr<ManagedProcess> KiwixServeService::currentProcess() const {
  std::lock_guard lock(mutex_);
  return process_;
}

bool KiwixServeService::isRunning() const {
  const auto process = currentProcess();
  return process && process->state().isRunning();
}

// Reports how the current helper was launched, not the present setting, which may have changed
// since. Pointer and flag are read under one lock so that both belong to the same launch.
bool KiwixServeService::servesNetwork() const {
  std::shared_ptr<ManagedProcess> process;
  bool allInterfaces = false;
  {
    std::lock_guard lock(mutex_);
    process = process_;
    allInterfaces = processOnAllInterfaces_;
  }
  return allInterfaces && process && process->state().isRunning();
}

// Falls back to the last known port when there is no process or it has none: the preferred port at
// first, later the one remembered by stop or by a failed launch.
std::uint16_t KiwixServeService::port() const {
  std::shared_ptr<ManagedProcess> process;
  std::uint16_t last = 0;
  {
    std::lock_guard lock(mutex_);
    process = process_;
    last = port_;
  }
  // The helper chooses its port at every launch, an automatic restart's too.
  const auto port = process ? process->port() : std::nullopt;
  return port.value_or(last);
}

std::string KiwixServeService::baseURL() const { return loopbackBase(port()); }

std::string KiwixServeService::engineDescription() const {
  return "kiwix-serve (libkiwix) on 127.0.0.1:" + std::to_string(port());
}

ManagedProcess::State KiwixServeService::processState() const {
  const auto process = currentProcess();
  return process ? process->state() : ManagedProcess::State::stopped();
}

std::string KiwixServeService::recentOutput() const {
  const auto process = currentProcess();
  return process ? process->recentOutput() : "";
}

std::optional<pid_t> KiwixServeService::serverPid() const {
  const auto process = currentProcess();
  return process ? process->pid() : std::nullopt;
}

// start reads the observer for each process it creates, so a new one takes effect at the next
// launch and is not added to the running helper.
void KiwixServeService::setStateObserver(ManagedProcess::Observer observer) {
  std::lock_guard lock(mutex_);
  stateObserver_ = std::move(observer);
}

// Changes only the setting: a running helper keeps its address until a later start launches
// another.
void KiwixServeService::setListenOnAllInterfaces(bool listen) {
  std::lock_guard lock(mutex_);
  listenOnAllInterfaces_ = listen;
}

bool KiwixServeService::listenOnAllInterfaces() const {
  std::lock_guard lock(mutex_);
  return listenOnAllInterfaces_;
}

std::vector<std::filesystem::path> KiwixServeService::servedFiles() const {
  std::lock_guard lock(mutex_);
  return servedFiles_;
}

std::map<std::filesystem::path, std::string> KiwixServeService::damagedFiles() const {
  std::lock_guard lock(mutex_);
  return damagedFiles_;
}

ManagedProcess::Spec KiwixServeService::makeSpec(const std::filesystem::path& executable,
                                                 const std::vector<std::filesystem::path>& files,
                                                 bool listenOnAllInterfaces) const {
  ManagedProcess::Spec spec;
  spec.name = "kiwix-serve";
  spec.executable = executable;
  ManagedProcess::Listening listening;
  listening.preferredPort = preferredPort_;
  listening.address = listenAddress(listenOnAllInterfaces);
  // Files and address are captured by value because the function is called with a port at launch,
  // after makeSpec has returned. The address is copied here, before listening is moved into the
  // spec below.
  listening.arguments = [files, address = listening.address](std::uint16_t port) {
    std::vector<std::string> arguments = {
        "--port=" + std::to_string(port),
        "--address=" + address,
        "--threads=4",
        "--nodatealiases",
        "--blockexternal",
    };
    for (const auto& file : files) arguments.push_back(file.string());
    return arguments;
  };
  // Healthy once the catalogue answers and the layout of its books has been read, so that
  // article addresses are right from the moment the helper counts as running.
  listening.healthCheck = [layout = layout_](std::uint16_t port, std::stop_token stopToken) {
    const auto base = loopbackBase(port);
    return LocalHTTP::isReachable(base + "catalog/v2/root.xml", healthProbeTimeout, stopToken) &&
           layout->learnFromServer(base, stopToken);
  };
  spec.listening = std::move(listening);
  spec.startupTimeout = startupTimeout;
  spec.autoRestart = true;
  return spec;
}

// Makes the helper serve exactly the usable files among those given. An unchanged set leaves a
// running helper alone; otherwise the old one is stopped and launches are repeated until one
// succeeds, no usable file is left or a failure has another cause, which is thrown. With no usable
// file it returns normally and nothing runs.
void KiwixServeService::start(const std::vector<std::filesystem::path>& files,
                              std::stop_token stopToken) {
  auto usable = existingInPathOrder(files);
  std::map<std::filesystem::path, std::string> damaged;
  // Damaged files are taken out before launch because one of them would keep the helper from
  // serving the rest. erase_if keeps the sorted order, on which the comparison with servedFiles_
  // below relies.
  std::erase_if(usable, [&](const auto& file) {
    auto verdict = ZimValidator::validate(file);
    if (verdict.isOk()) return false;
    damaged[file] = std::move(*verdict.damagedReason);
    return true;
  });

  const auto running = currentProcess();
  if (running && running->state().isRunning()) {
    std::lock_guard lock(mutex_);
    // The pointer is compared again under the lock, since another thread may have stopped or
    // replaced the helper after it was found running. The damaged list is renewed even though the
    // helper stays.
    if (process_ == running && servedFiles_ == usable) {
      damagedFiles_ = std::move(damaged);
      return;
    }
  }

  stop();
  {
    std::lock_guard lock(mutex_);
    damagedFiles_ = damaged;
  }
  std::size_t launches = 0;
  int portTries = 0;
  // The helper binary is looked up inside the loop, so an empty set does not need it.
  while (!usable.empty()) {
    const auto executable = require(HelperBinary::kiwixServe);
    // Read once per launch, so that the command line, the recorded flag and the port test after a
    // failure agree even if the setting changes meanwhile.
    const bool allInterfaces = listenOnAllInterfaces();
    const auto process = ManagedProcess::create(makeSpec(executable, usable, allInterfaces));
    ManagedProcess::Observer observer;
    {
      std::lock_guard lock(mutex_);
      observer = stateObserver_;
    }
    // Added before the process starts, so that the observer does not miss the first changes of
    // state.
    if (observer) process->addObserver(std::move(observer));
    {
      std::lock_guard lock(mutex_);
      // Published before start is called, so that other threads can follow the launch through
      // processState and end it through stop.
      process_ = process;
      processOnAllInterfaces_ = allInterfaces;
      servedFiles_ = usable;
    }
    try {
      process->start(stopToken);
      return;
    } catch (const UserFacingError& error) {
      // Another program took the port between the choice and the helper's own attempt.
      const auto port = process->port();
      // The counter allows two repeats: it is 1 and 2 after the first two failures, both below 3,
      // and the third failure falls through. The port is tested on the address the helper was to
      // listen on, because a port can be free on one address and taken on another.
      if (++portTries < portAttempts && port &&
          !ListenPort::isFree(*port, listenAddress(allInterfaces))) {
        std::lock_guard lock(mutex_);
        process_.reset();
        // Keeps port() reporting the port last tried while there is no process.
        port_ = *port;
        continue;
      }
      // kiwix-serve stops at the first file it cannot load and names it: serve the others.
      const auto rejected = ZimValidator::rejectedFilePath(process->recentOutput());
      // The path in the helper's output must equal the candidate's exactly; no normalising is
      // done, as the helper was given these same paths as arguments.
      const auto file = std::find_if(usable.begin(), usable.end(), [&](const auto& candidate) {
        return rejected && candidate.native() == *rejected;
      });
      // Each repeat for a rejected file removes one, so the loop must end; the launch count is a
      // second bound. When this throws, process_ stays set, so recentOutput can still show what
      // the failed helper wrote.
      if (file == usable.end() || ++launches > files.size()) {
        throw UserFacingError(error.title(), withoutRootAdvice(error.message()), error.recovery());
      }
      damaged[*file] = rejectedReason;
      usable.erase(file);
      // The process is dropped and the file listed as damaged under one lock, so no reader sees
      // one change without the other.
      std::lock_guard lock(mutex_);
      process_.reset();
      damagedFiles_ = damaged;
    }
  }
}

// Takes the process out of the service under the lock and stops it afterwards. A second call at
// the same time finds none and returns at once, and state queries need not wait while the helper
// uses its grace period. damagedFiles_ is left as it is, since it describes the files and not the
// process.
void KiwixServeService::stop() {
  std::shared_ptr<ManagedProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = std::exchange(process_, nullptr);
    servedFiles_.clear();
  }
  if (!process) return;
  process->stop(stopGrace);
  // Remembers the port, so that port() and baseURL() keep their last value once the process is
  // gone.
  if (const auto port = process->port()) {
    std::lock_guard lock(mutex_);
    port_ = *port;
  }
}

// A helper that is not running gives an empty list, while one that runs but answers with another
// status than 200 throws, so callers can tell the two apart. A good answer also refreshes the
// layout used for article addresses.
std::vector<ReferenceBook> KiwixServeService::books(std::stop_token stopToken) {
  if (!isRunning()) return {};
  const auto [body, response] =
      LocalHTTP::get(baseURL() + catalogueEntries, requestTimeout, stopToken);
  if (response.statusCode != 200) {
    throw UserFacingError(
        "Reference library unavailable",
        "kiwix-serve answered HTTP " + std::to_string(response.statusCode) + " for its catalogue.",
        "Check the library's files in Maintenance; if this keeps happening, export the log "
        "with Help \u203a Export Diagnostics\u2026");
  }
  auto books = OPDSParser::parse(stringOf(body));
  layout_->learn(books);
  return books;
}

std::vector<ReferenceHit> KiwixServeService::search(
    std::string_view query, const std::optional<std::vector<std::string>>& books, int limit,
    std::stop_token stopToken) {
  if (!isRunning()) return {};
  const std::string pattern(Unicode::trimmingWhitespace(query));
  // A page length of 0 would make kiwix-serve fall back to its default page of 25 hits.
  if (pattern.empty() || limit < 1) return {};

  std::vector<std::string> names;
  // No list and an empty list both mean every book, whose names then come from a fresh catalogue
  // request.
  if (books && !books->empty()) {
    names = *books;
  } else {
    for (auto& book : this->books(stopToken)) names.push_back(std::move(book.name));
  }
  if (names.empty()) return {};

  // An answer without hits is still an answer and ends the search here; only a refused request,
  // one not answered with 200, goes on to the books one by one.
  if (auto hits = fetchHits(pattern, names, limit, stopToken)) return std::move(*hits);
  // With one book the repeat would be the very same request.
  if (names.size() == 1) return {};
  std::vector<ReferenceHit> hits;
  // Asking each book alone keeps one that is refused from costing the hits of the others. Hits are
  // joined in the order of names and then cut: with a limit of 10, a first book giving 10 hits
  // leaves no room for the second.
  for (const auto& name : names) {
    if (auto bookHits = fetchHits(pattern, {name}, limit, stopToken)) {
      hits.insert(hits.end(), std::make_move_iterator(bookHits->begin()),
                  std::make_move_iterator(bookHits->end()));
    }
  }
  if (hits.size() > static_cast<std::size_t>(limit)) hits.resize(limit);
  return hits;
}

std::string KiwixServeService::searchURL(const std::string& query,
                                         const std::vector<std::string>& names, int limit) const {
  std::string url = baseURL() + "search?pattern=" + PercentEncoding::queryComponent(query) +
                    "&pageLength=" + std::to_string(limit) + "&format=xml";
  // The parameter is repeated for each book: names "A" and "B" add "&books.name=A&books.name=B".
  for (const auto& name : names) url += "&books.name=" + PercentEncoding::queryComponent(name);
  return url;
}

KiwixServeService::SearchAnswer KiwixServeService::fetchHits(const std::string& query,
                                                             const std::vector<std::string>& names,
                                                             int limit, std::stop_token stopToken) {
  const std::string url = searchURL(query, names, limit);
  std::pair<Bytes, HTTPResponse> answer;
  {
    // The pass lives only in this block, so the gate is held during the request and free again
    // while the answer is parsed. That is why answer is declared outside.
    const SerialGate::Pass pass(searchGate_, stopToken);
    answer = LocalHTTP::get(url, requestTimeout, stopToken);
  }
  const auto& [body, response] = answer;
  if (response.statusCode != 200) {
    // The query itself stays out of the log: it may be private.
    Log::kiwix().notice("search in {} answered HTTP {}", joined(names, ", "), response.statusCode);
    return std::nullopt;
  }
  // With a single book, a hit whose link names none can only belong to it. With several there is
  // no telling, so no fallback is given and the parser drops such hits.
  const auto fallbackBook = names.size() == 1 ? std::optional(names.front()) : std::nullopt;
  return KiwixSearchParser::parse(stringOf(body), fallbackBook);
}

std::string KiwixServeService::articleText(std::string_view book, std::string_view path,
                                           std::stop_token stopToken) {
  const auto [body, response] = LocalHTTP::get(articleURL(book, path), requestTimeout, stopToken);
  // An article that is not delivered gives empty text instead of an error.
  if (response.statusCode != 200) return "";
  // The page's own charset declaration is not consulted: bytes that are valid UTF-8 are taken as
  // such, and others are read as Latin-1.
  const std::string html = isValidUtf8(stringOf(body)) ? stringOf(body) : fromLatin1(body);
  return HTMLText::extract(html).body;
}

std::string KiwixServeService::articleURL(std::string_view book, std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string encoded;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    // Encoding piece by piece keeps each "/" a separator. For the last piece slash is npos, and
    // the huge length that results is cut by substr to the end of the path.
    encoded += PercentEncoding::pathSegment(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  // The root already ends in "/", which is why leading slashes were removed from the path above.
  return baseURL() + layout_->root(book) + encoded;
}

std::string KiwixServeService::mainPageURL(std::string_view book) const {
  return baseURL() + layout_->root(book);
}

}  // namespace lh
