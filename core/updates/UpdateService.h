#pragma once
// The open library's door to the update service: it fetches and verifies the catalogue
// (check), downloads, verifies and installs one chosen change (download), and changes the
// library for the installer's operations (install, uninstall, cleanStaging). One per open
// library, made by the app model and dropped with the library.
//
// Installing moves files only by rename(2): staging and the kind folders share the library's
// volume, so a file lands complete or not at all, also when the process is killed. Only when
// staging lies on another volume is a file copied to a hidden name beside its target, flushed,
// and then renamed. The index row is written after every file is in place, in one transaction,
// and the files of a replaced artefact, or the entries a pack's earlier version listed and its
// new one lacks, are removed only after that transaction has committed; a pack entry never
// replaces a file or folder that its artefact (or the one it replaces) did not install. A single
// file (a reference book, a model, a map) whose new version has another name leaves its earlier
// file, and a reference book its earlier book row, in place.
//
// A pack moves many entries, so it keeps a journal (InstallJournal) from before its first move
// until it is finished: every entry it replaces waits aside in staging (".previous-<name>")
// until the new record has committed. A pack install that fails, or that a killed process left
// behind, is rolled back from its journal, so the library holds exactly the old pack or exactly
// the new one, whichever the index lists. Recovery removes only what it can show the install
// moved in: an entry another index row holds, and any entry an earlier build's journal (which
// lists names only) cannot account for, stays, with a log line. Names read back from the index or a
// journal reach a path only when they are one plain file name (Artefact::isPlainFileName).
//
// Staging is made only inside a library root that still holds its marker, so a library drive
// that went away is never recreated on the system disk. Every removal, move and write below the
// root goes through a LibraryTree: a library folder that is a link (to someone else's files) is
// never changed through; the operation fails or, for clean-up, is skipped with a log line.
//
// Threads: baseURL and appVersion are set on the app's main thread; everything else may be
// called from any thread, and two downloads may run at once (for different artefacts). The set
// of installs under way is guarded by `installsLock_`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/storage/AppSettings.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/LibraryTree.h"
#include "core/updates/InstallJournal.h"
#include "core/updates/Keyring.h"
#include "core/updates/LibraryDownloads.h"
#include "core/updates/ManifestDiff.h"
#include "core/updates/ManifestVerifier.h"
#include "core/updates/ResumableDownloader.h"

namespace lh {

class UpdateService : public LibraryDownloads {
 public:
  using Phase = UpdatePhase;
  using VolumeCapacityReader = std::function<LibraryLayout::VolumeCapacity()>;

  // The largest catalogue answer read; a longer one is abandoned ("Update check failed").
  static constexpr std::size_t catalogueLimit = 32 * 1024 * 1024;

  // `downloader` null makes one with the default configuration; `volumeCapacity` empty reads
  // the layout's volume. `settings` must outlive the service.
  UpdateService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database, std::string baseURL,
                std::string appVersion, std::shared_ptr<const ResumableDownloader> downloader,
                Keyring keyring, AppSettings& settings, VolumeCapacityReader volumeCapacity = {});

  // The keyring of the built-in content key, built once; a built-in key that does not parse
  // stops the program.
  static const Keyring& contentKeyring();

  const std::string& baseURL() const { return baseURL_; }
  void setBaseURL(std::string url) { baseURL_ = std::move(url); }
  const std::string& appVersion() const { return appVersion_; }
  void setAppVersion(std::string version) { appVersion_ = std::move(version); }
  const ResumableDownloader& downloader() const { return *downloader_; }
  IndexDatabase& database() const { return *database_; }

  // GETs "manifest.json" under baseURL (30 s without data, http and https only) and verifies
  // it. Redirects are followed as a download's are (ChunkedBody), at most five: one to an
  // address, or to a name resolving to an address, on this computer or a private network is
  // refused ("Update check failed") unless baseURL is itself such an address. A status outside
  // 200–299 or an answer over catalogueLimit throws "Update check failed"; a transfer failure
  // throws its NetworkError (a file:// base is an unsupported protocol); the verifier's refusals
  // pass through. For a verified catalogue the earlier of its publication date and now is stored as
  // lastVerifiedPublishedAt (an equal date too), so a catalogue dated in the future cannot lock out
  // the genuine ones before its date (its own date is then stored as lastVerifiedDatedAhead, else
  // that is removed); an unverified one stores nothing.
  FetchedManifest check(std::stop_token stopToken = {});

  // The manifest against every installed artefact and appVersion.
  ManifestDiff diff(const Manifest& manifest) const;

  // Refuses (linkedFolderError) when the artefact's kind folder or staging is a link, then
  // (DriveRefusal) when the artefact is larger than the drive's largest file, then ("Not enough
  // space", DownloadRoom) when the volume's available bytes minus the artefact's size are 2 GiB
  // or less, all before anything is fetched; then downloads into staging, verifies and
  // installs, reporting phases.
  void download(const ManifestDiff::Change& change, const std::string& manifestVersion,
                const PhaseCallback& phase, std::stop_token stopToken = {}) override;
  std::filesystem::path downloadToStaging(const Artefact& artefact, const std::string& baseURL,
                                          const ResumableDownloader::Progress& progress,
                                          std::stop_token stopToken = {}) override;
  LibraryLayout::VolumeCapacity volumeCapacity() const override;
  const LibraryLayout& layout() const override { return layout_; }

  // Puts a verified staged file in place by its kind (unpacked pack, moved single file, or the
  // catalogue renamed over index/catalogue.json), records it (removing the artefact it
  // replaces, `replacedId`), and keeps the reference-book rows in line. Throws "Install failed"
  // (a move that failed, a pack entry that would replace what is not its own), "Could not
  // unpack", FileError or SQLiteError; a failure before the record leaves no row. A file larger
  // than the library's drive can keep (a pack's entry, or a file staged on another drive)
  // throws DriveRefusal before a byte of it is written there, with the library as it was and
  // the staged file and its work folder removed from staging.
  void install(const std::filesystem::path& staged, const Artefact& artefact,
               const std::optional<std::string>& replacedId, const std::string& manifestVersion);
  // What an unpacking pack must leave free on the library's volume (tests on a small drive
  // lower it to reach the drive's real end).
  std::int64_t unpackFreeSpaceFloor = LibraryLayout::freeSpaceMargin;

  // Removes an installed artefact's files and rows; an id that is not installed is no error.
  void uninstall(const std::string& artefactId);

  // Removes from staging every partial download (with its state file) that is not one of
  // `keeping`'s, and every ".extract-" and ".previous-" work entry, except those of installs
  // under way. First recovers interrupted installs; the work entries of a journal it could not
  // resolve stay, since they may hold the only copy of an entry. Never throws.
  void cleanStaging(const std::vector<Artefact>& keeping);

  // Resolves every pack install journal in staging that no install under way holds: an install
  // whose record committed is finished (its asides and the replaced artefact's names removed),
  // any other is rolled back (each aside put back, each entry it moved in removed). Returns how
  // many were resolved; a journal that cannot be (a failed rename, an unreadable index) stays,
  // with a log line. Run when a library is opened, and before staging is cleaned. Never throws.
  int recoverInterruptedInstalls();

  // Called after each step of a pack install that changes the library: the journal written,
  // each rename, the record committed. Empty in the program; crash tests kill the process from
  // it to stop an install at every step.
  std::function<void()> afterInstallStepForTests;

  // The staging folder, made when missing inside a library root that holds its marker. Throws
  // "No library" when the root or its marker is gone, linkedFolderError when staging is a link.
  std::filesystem::path preparedStaging() const;

 private:
  struct InstallUnderWay;

  void installArchive(const std::filesystem::path& staged, const Artefact& artefact,
                      const std::optional<std::string>& replacedId,
                      const std::string& manifestVersion);
  void installSingleFile(const std::filesystem::path& staged, const Artefact& artefact,
                         const std::optional<std::string>& replacedId,
                         const std::string& manifestVersion);
  void installCatalogue(const std::filesystem::path& staged, const Artefact& artefact,
                        const std::optional<std::string>& replacedId,
                        const std::string& manifestVersion);
  // Writes the artefact's row (deleting the replaced one's) in one transaction and returns
  // what is to be removed now that it holds: the names its earlier version or the replaced
  // artefact listed that `names` does not (for finish).
  InstallJournal record(const Artefact& artefact, const std::vector<std::string>& names,
                        const std::optional<std::string>& replacedId,
                        const std::string& manifestVersion, Instant installedAt);
  // Finishes or rolls back the install of `file`'s journal; true when it is resolved (and the
  // journal removed). The caller holds the journal's name as under way.
  bool resolveJournal(const std::filesystem::path& file);
  bool resolveLegacyJournal(const std::filesystem::path& file, const std::string& artefactId,
                            const std::vector<std::string>& entries);
  // Puts back what the journal's install changed; false when something could not be. An
  // entry moved in over nothing is removed only when no index row holds its name.
  bool rollBack(const InstallJournal& journal) const;
  // Clears the asides and the replaced names of a committed install; false (with a log line)
  // when the index could not be read, and the replaced names stay.
  bool finish(const InstallJournal& journal) const;
  // The names every installed artefact of `kind` lists.
  std::set<std::string> artefactNames(ArtefactKind kind) const;
  // Top-level names in the folder of `kind` that an index row holds: artefactNames, and the
  // first path component of every imported document, saved page or video file kept there.
  std::set<std::string> namesInIndex(ArtefactKind kind) const;
  // Whether anything is at the place; throws LinkInLibrary when a folder on the way is a link.
  bool isThere(const std::filesystem::path& path) const;
  // Removes the place with everything in it; a failure (a link on the way) is logged.
  void removeQuietly(const std::filesystem::path& path) const noexcept;
  // After the library's drive refused a file of a pack as too large: every later try would be
  // refused the same way, so the staged pack and its work folder go, as a download's partial
  // goes.
  void discardRefusedInstall(const std::filesystem::path& staged,
                             const std::filesystem::path& work) const noexcept;
  // The text of the install journal `file`, read without following a link and without waiting
  // on a pipe or a device; none (with a log line) when it cannot be read, is no regular file or
  // is larger than InstallJournal::sizeLimit.
  std::optional<std::string> readJournal(const std::filesystem::path& file) const;
  // Everything in staging; none (logged) when it cannot be listed or is a link.
  std::vector<std::filesystem::path> stagingEntries() const;
  void installStep() const {
    if (afterInstallStepForTests) afterInstallStepForTests();
  }
  void writeZimBook(const Artefact& artefact);
  void refreshZimBooks();

  LibraryLayout layout_;
  LibraryTree tree_;  // every change below the root goes through it, never through a link
  std::shared_ptr<IndexDatabase> database_;
  std::string baseURL_;
  std::string appVersion_;
  std::shared_ptr<const ResumableDownloader> downloader_;
  Keyring keyring_;
  AppSettings& settings_;
  VolumeCapacityReader volumeCapacity_;
  std::mutex installsLock_;
  std::condition_variable installsChanged_;
  std::set<std::string>
      installsUnderWay_;  // staging work names in use: ".extract-…", ".previous-…", ".installing-…"
};

}  // namespace lh
