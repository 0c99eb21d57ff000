#pragma once
// The reference-book engine: owns the kiwix-serve helper that serves the library's ZIM files
// over loopback HTTP, and turns its catalogue, search results and articles into plain values.
//
// Starting checks every file first: missing files are dropped silently, files whose header is
// damaged (ZimValidator) are refused with the validator's reason, and a file kiwix-serve itself
// refuses to load is dropped and the helper started again without it. The files are served in
// path order, so the same set always gives the same command line; starting again on an
// unchanged set while the helper runs restarts nothing.
//
// Where articles live depends on the kiwix-serve release: Debian's 3.3.0 serves them at
// "/NAME/PATH", later releases at "/content/NAME/PATH". Before the helper counts as running,
// the engine reads its catalogue and learns each book's name and article root from the book's
// content link, so `articleURL` and `mainPageURL` are right for either. Book names and the
// pieces of article paths are percent-encoded as one path segment each, so a name holding
// "/", "?", "#" or "%", or one that is "." or ".." (sent as "%2E", "%2E%2E"), cannot change
// which resource is asked for.
//
// The helper listens on the preferred port unless something else holds it there, and then on a
// port the kernel names as free (ListenPort), chosen afresh at each launch, an automatic
// restart's after a crash too; `port`, `baseURL` and every address this engine gives out follow
// the port of the current helper.
//
// Searches pass one at a time through a SerialGate, first come, first served. Catalogue and
// article requests do not wait at the gate.
//
// Threads: every member may be called from any thread. One mutex guards the current process,
// the last helper's port, the served and damaged files, the state observer and the listen setting;
// it is held only for short reads and writes, never while launching, waiting, requesting or calling
// the process. Overlapping starts are not serialised: the app awaits each start it makes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/processes/ManagedProcess.h"
#include "core/reference/ReferenceLibraryService.h"
#include "core/reference/SerialGate.h"

namespace lh {

class KiwixServeService final : public ReferenceLibraryService {
 public:
  // The reason recorded for a file that passed the header check but that kiwix-serve refused.
  static constexpr const char* rejectedReason =
      "kiwix-serve could not load this file (corrupt or incomplete)";

  // `message` without kiwix-serve's advice to run it as the administrator ("Please try as
  // root…", to the end of its line), which is never the right thing to do here; a line left
  // empty by the cut goes too. Start errors reach the user through it.
  static std::string withoutRootAdvice(const std::string& message);

  // The books a library serves: the regular files of its "zim" folder whose extension is
  // ".zim" in any letter case, in listing order. None when the folder is missing, unreadable or
  // a link (LibraryTree::filesIn): a library drive's "zim" may lead to the user's own files,
  // which must not be read, let alone served.
  static std::vector<std::filesystem::path> libraryBooks(const std::filesystem::path& zimFolder);

  // No process, empty lists, listening on the loopback address only. `preferredPort` is tried
  // first at every start; the app prefers 8765.
  explicit KiwixServeService(std::uint16_t preferredPort);
  // Stops the helper it still runs.
  ~KiwixServeService() override;
  KiwixServeService(const KiwixServeService&) = delete;
  KiwixServeService& operator=(const KiwixServeService&) = delete;

  std::uint16_t preferredPort() const { return preferredPort_; }
  // The port of the current or last helper; the preferred port before the first start.
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/" with port(), whatever the listen setting says.
  std::string baseURL() const override;

  // True exactly when a process exists and its state is running.
  bool isRunning() const override;
  // True exactly when the running helper listens on all network interfaces: other devices can
  // reach it. A change of listenOnAllInterfaces() shows here only once the next helper runs.
  bool servesNetwork() const;
  // "kiwix-serve (libkiwix) on 127.0.0.1:PORT", also while listening on all interfaces.
  std::string engineDescription() const override;
  // The process's state; stopped when there is none.
  ManagedProcess::State processState() const;
  // The process's last output lines joined with "\n"; "" when there is none.
  std::string recentOutput() const;
  // The pid of the current helper, while one runs.
  std::optional<pid_t> serverPid() const;

  // Called with every state of every helper process this engine creates from now on, on the
  // thread that changed it. Set it before the first start.
  void setStateObserver(ManagedProcess::Observer observer);
  // When true, later starts let the helper listen on all network interfaces (while the library
  // is shared on the local network); the engine itself still talks to 127.0.0.1. Takes effect
  // at the next start: callers stop first, since an unchanged file list restarts nothing.
  void setListenOnAllInterfaces(bool listen);
  bool listenOnAllInterfaces() const;

  // The files given to the current helper, in command-line order.
  std::vector<std::filesystem::path> servedFiles() const;
  // The files refused at the last start, each with the reason shown to the user.
  std::map<std::filesystem::path, std::string> damagedFiles() const;

  // Validates, then (re)launches the helper on the usable files and waits until it serves, on
  // the preferred port when it is free and on another free port when not; a helper that fails
  // because its port was taken meanwhile is launched again on another one, a few times. With no
  // usable file it returns with nothing served and no process. Throws the UserFacingError of
  // HelperBinary::require when kiwix-serve is missing (the old helper has then already been
  // stopped), the managed process's start error (without kiwix-serve's advice to run it as
  // root) when a failure cannot be traced to one file (the failed process stays, so its output
  // can be read), and lh::Cancelled when `stopToken` ends the wait.
  void start(const std::vector<std::filesystem::path>& files,
             std::stop_token stopToken = {}) override;
  // Stops the helper (SIGTERM, SIGKILL after 3 s) and blocks until it is gone. The damaged
  // files stay as they were.
  void stop() override;

  // The server's catalogue in feed order; empty without a request when not running. Throws
  // UserFacingError "Reference library unavailable" for an answer other than 200, and transfer
  // errors unchanged.
  std::vector<ReferenceBook> books(std::stop_token stopToken = {}) override;
  // Empty without a request when not running, for a blank query or a limit below 1. One
  // request over all the names; when it is not answered with 200 and there are several names,
  // one request per book in the given order, hits concatenated and cut to `limit`. An answer
  // other than 200 is logged and adds no hits (kiwix-serve answers 404 for a book without a
  // full-text index, 400 for a name it does not know). Transfer errors are thrown.
  std::vector<ReferenceHit> search(std::string_view query,
                                   const std::optional<std::vector<std::string>>& books, int limit,
                                   std::stop_token stopToken = {}) override;
  // The article reduced to plain text; "" for an answer other than 200. Not checked against
  // the running state: with no server the transfer error is thrown.
  std::string articleText(std::string_view book, std::string_view path,
                          std::stop_token stopToken = {}) override;
  // baseURL + the book's article root + the path: leading "/" removed, each piece between "/"
  // percent-encoded for a URL path.
  std::string articleURL(std::string_view book, std::string_view path) const override;
  // baseURL + the book's article root; the server answers it with the book's main page.
  std::string mainPageURL(std::string_view book) const override;

 private:
  class ArticleLayout;
  // The answer to one search request; none when it was not answered with 200.
  using SearchAnswer = std::optional<std::vector<ReferenceHit>>;

  ManagedProcess::Spec makeSpec(const std::filesystem::path& executable,
                                const std::vector<std::filesystem::path>& files,
                                bool listenOnAllInterfaces) const;
  std::shared_ptr<ManagedProcess> currentProcess() const;
  SearchAnswer fetchHits(const std::string& query, const std::vector<std::string>& names, int limit,
                         std::stop_token stopToken);
  std::string searchURL(const std::string& query, const std::vector<std::string>& names,
                        int limit) const;

  const std::uint16_t preferredPort_;
  const std::shared_ptr<ArticleLayout> layout_;
  SerialGate searchGate_;

  mutable std::mutex mutex_;
  std::shared_ptr<ManagedProcess> process_;
  std::uint16_t port_;  // the last helper's, while there is no current one
  std::vector<std::filesystem::path> servedFiles_;
  std::map<std::filesystem::path, std::string> damagedFiles_;
  ManagedProcess::Observer stateObserver_;
  bool listenOnAllInterfaces_ = false;
  bool processOnAllInterfaces_ = false;  // process_'s own listen setting
};

}  // namespace lh
