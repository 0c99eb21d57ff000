#include "core/updates/UpdateService.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/storage/Archive.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/FileError.h"
#include "core/storage/Log.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Catalogue.h"
#include "core/updates/ChunkedBody.h"
#include "core/updates/MoveIntoPlace.h"
#include "core/updates/UpdateSource.h"
#include "core/updates/WebAddress.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

constexpr long catalogueTimeout = 30;

UserFacingError checkFailed(std::string message) {
  return UserFacingError(
      "Update check failed", std::move(message),
      "Try again in a few minutes. A developer build can check the service URL in Settings › "
      "Updates.");
}

// A mirror may send the catalogue on elsewhere, as it does the files, at most this many times.
constexpr long maximumCatalogueRedirects = 5;

// The catalogue's answer, held whole up to the limit.
class CatalogueAnswer : public ChunkedBody::Consumer {
 public:
  void head(const ChunkedBody::Head& head) override {
    head_ = head;
    // A length declared beyond the limit is refused before any of the body is read.
    const auto declared = head.header("content-length").value_or("");
    std::uint64_t length = 0;
    const auto [end, error] =
        std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && length > UpdateService::catalogueLimit)) {
      throw tooLarge();
    }
  }
  void chunk(const char* data, std::size_t size) override {
    if (size > UpdateService::catalogueLimit - body_.size()) throw tooLarge();
    body_.insert(body_.end(), data, data + size);
  }
  const ChunkedBody::Head& head() const { return head_; }
  Bytes& body() { return body_; }

 private:
  static UserFacingError tooLarge() {
    return checkFailed(fmt::format(
        "The update service's answer for manifest.json is larger than {} and was abandoned.",
        ByteFormat::string(static_cast<std::int64_t>(UpdateService::catalogueLimit))));
  }

  ChunkedBody::Head head_;
  Bytes body_;
};

// The catalogue comes through the downloads' own transfer, so a mirror's redirects are vetted as
// a download's are: each new address as written, and then the IP address each of its
// connections goes to, so that a public name that resolves to this computer or a private
// network is never asked.
void getCatalogue(const std::string& url, CatalogueAnswer& answer, std::stop_token stop) {
  ChunkedBody transfer(
      {.idleSeconds = catalogueTimeout, .maxRedirects = maximumCatalogueRedirects});
  try {
    transfer.run({.url = url}, answer, std::move(stop));
  } catch (const RedirectRefused& refused) {
    throw checkFailed(fmt::format(
        "The update service redirected manifest.json to {}, which is not an address it may send "
        "it to.",
        WebAddress::hostLabel(refused.target())));
  } catch (const NetworkError& error) {
    if (error.curlCode() != CURLE_TOO_MANY_REDIRECTS) throw;
    throw checkFailed(fmt::format("The update service redirected manifest.json more than {} times.",
                                  maximumCatalogueRedirects));
  }
  if (!answer.head().isHTTP) {
    throw NetworkError(CURLE_WEIRD_SERVER_REPLY, isLoopbackURL(url), "Not an HTTP response");
  }
}

UserFacingError noLibrary() {
  return UserFacingError("No library", "Choose a library folder first.");
}

std::string appendingPathComponent(const std::string& base, std::string_view component) {
  if (base.ends_with('/')) return base + std::string(component);
  return base + "/" + std::string(component);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) lines.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The names of an index row that may be joined to its kind folder: a name that is not one
// plain file name ("../../elsewhere", from a damaged index or someone else's library drive)
// is skipped with a log line and never reaches a path.
std::vector<std::string> installedNames(const InstalledArtefact& row) {
  std::vector<std::string> names;
  for (auto& name : splitLines(row.fileName)) {
    if (Artefact::isPlainFileName(name)) {
      names.push_back(std::move(name));
    } else {
      Log::updates().warning(
          "The index lists “{}” for {}, which is not a plain file name; it is left alone", name,
          row.id);
    }
  }
  return names;
}

std::vector<std::string> installedNames(const std::optional<InstalledArtefact>& row) {
  return row ? installedNames(*row) : std::vector<std::string>{};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Notes in `plan` what the row of the artefact's earlier version and the row of the artefact it
// replaces list, in one folder, that `plan.entries` does not: once the new record holds, those
// go, so nothing stays behind in the folder without an owner. The replaced artefact's folder is
// the one that counts when there is one.
void listDropped(InstallJournal& plan, const std::optional<InstalledArtefact>& replaced,
                 const std::optional<InstalledArtefact>& earlier) {
  const auto& first = replaced ? replaced : earlier;
  if (!first) return;
  plan.replacedKind = first->kind;
  for (const auto* row : {&replaced, &earlier}) {
    if (!*row || (*row)->kind != first->kind) continue;
    for (const auto& name : installedNames(**row)) {
      const bool kept = (*row)->kind == plan.kind && contains(plan.entries, name);
      if (!kept && !contains(plan.replaced, name)) plan.replaced.push_back(name);
    }
  }
}

bool isPack(ArtefactKind kind) {
  return kind == ArtefactKind::videoPack || kind == ArtefactKind::pagePack ||
         kind == ArtefactKind::documentPack;
}

// Two readings of one install time; a REAL column gives back its double, which the clock's
// resolution may round by a few nanoseconds.
bool sameInstant(Instant instant, double seconds) {
  return std::abs(secondsSince1970(instant) - seconds) < 1e-6;
}

}  // namespace

bool UpdateService::isThere(const fs::path& path) const { return tree_.kind(path).has_value(); }

void UpdateService::discardRefusedInstall(const fs::path& staged,
                                          const fs::path& work) const noexcept {
  removeQuietly(work);
  removeQuietly(staged);
}

void UpdateService::removeQuietly(const fs::path& path) const noexcept {
  try {
    tree_.removeAll(path);
  } catch (const std::exception& failure) {
    Log::updates().warning("Could not remove {}: {}", path.string(), failure.what());
  }
}

std::optional<std::string> UpdateService::readJournal(const fs::path& file) const {
  try {
    return tree_.read(file, InstallJournal::sizeLimit);
  } catch (const FileError& failure) {
    if (failure.errorNumber() == EFBIG) {
      Log::updates().warning(
          "{} is larger than any install journal ({}); it is set aside unread", file.string(),
          ByteFormat::string(static_cast<std::int64_t>(InstallJournal::sizeLimit)));
    } else {
      Log::updates().error("Could not read the install journal: {}", failure.what());
    }
    return std::nullopt;
  }
}

// Marks staging work names as in use for the life of one install (or of the recovery of one
// journal), so cleanStaging and recovery leave them. Waits while another holds any of them.
struct UpdateService::InstallUnderWay {
  InstallUnderWay(UpdateService& service, std::vector<std::string> names)
      : service(service), names(std::move(names)) {
    std::unique_lock lock(service.installsLock_);
    service.installsChanged_.wait(lock, [&] { return !anyHeld(service, this->names); });
    for (const auto& name : this->names) service.installsUnderWay_.insert(name);
  }
  // Holds `names` only when none is held already; `held` tells.
  InstallUnderWay(UpdateService& service, std::vector<std::string> names, std::try_to_lock_t)
      : service(service) {
    std::lock_guard lock(service.installsLock_);
    if (anyHeld(service, names)) return;
    for (const auto& name : names) service.installsUnderWay_.insert(name);
    this->names = std::move(names);
  }
  ~InstallUnderWay() {
    {
      std::lock_guard lock(service.installsLock_);
      for (const auto& name : names) service.installsUnderWay_.erase(name);
    }
    service.installsChanged_.notify_all();
  }
  bool held() const { return !names.empty(); }
  static bool anyHeld(const UpdateService& service, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const auto& name) { return service.installsUnderWay_.contains(name); });
  }
  InstallUnderWay(const InstallUnderWay&) = delete;
  InstallUnderWay& operator=(const InstallUnderWay&) = delete;
  UpdateService& service;
  std::vector<std::string> names;
};

UpdateService::UpdateService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                             std::string baseURL, std::string appVersion,
                             std::shared_ptr<const ResumableDownloader> downloader, Keyring keyring,
                             AppSettings& settings, VolumeCapacityReader volumeCapacity)
    : layout_(std::move(layout)),
      tree_(layout_),
      database_(std::move(database)),
      baseURL_(std::move(baseURL)),
      appVersion_(std::move(appVersion)),
      downloader_(downloader ? std::move(downloader)
                             : std::make_shared<const ResumableDownloader>()),
      keyring_(std::move(keyring)),
      settings_(settings),
      volumeCapacity_(std::move(volumeCapacity)) {}

const Keyring& UpdateService::contentKeyring() {
  static const Keyring keyring = [] {
    try {
      return Keyring(Config::contentKeyRing());
    } catch (const std::exception& error) {
      // The built-in key is part of the program: a bad one is a broken build.
      Log::updates().error("The built-in content key is unusable: {}", error.what());
      std::abort();
    }
  }();
  return keyring;
}

FetchedManifest UpdateService::check(std::stop_token stopToken) {
  const auto base = baseURL_;
  CatalogueAnswer answer;
  getCatalogue(appendingPathComponent(base, "manifest.json"), answer, stopToken);
  const long status = answer.head().statusCode;
  if (status < 200 || status > 299) {
    throw checkFailed(
        fmt::format("The update service answered HTTP {} for manifest.json.", status));
  }
  std::optional<AcceptedCatalogue> lastAccepted;
  if (const auto floor = settings_.lastVerifiedPublishedAt()) {
    lastAccepted = AcceptedCatalogue(*floor, settings_.lastVerifiedDatedAhead());
  }
  const auto fetched = ManifestVerifier::verify(answer.body(), UpdateSource::fromBaseURL(base),
                                                keyring_, lastAccepted);
  if (const auto* verified = std::get_if<CatalogueTrust::Verified>(&fetched.trust.value)) {
    // A misdated publication must not become the floor for every later catalogue: a date
    // ahead of this computer's clock counts only up to now, and is kept beside it so that a
    // later refusal can say so.
    const Instant now = std::chrono::system_clock::now();
    const bool ahead = verified->publishedAt > now;
    settings_.setLastVerifiedPublishedAt(ahead ? now : verified->publishedAt);
    settings_.setLastVerifiedDatedAhead(ahead ? std::optional(verified->publishedAt)
                                              : std::nullopt);
  }
  return fetched;
}

ManifestDiff UpdateService::diff(const Manifest& manifest) const {
  return ManifestDiff::compute(manifest, database_->installedArtefacts(), appVersion_);
}

LibraryLayout::VolumeCapacity UpdateService::volumeCapacity() const {
  return volumeCapacity_ ? volumeCapacity_() : layout_.volumeCapacity();
}

fs::path UpdateService::preparedStaging() const {
  if (!LibraryLayout::isLibrary(layout_.root())) throw noLibrary();
  const auto staging = layout_.stagingFolder();
  tree_.refuseLinksOnTheWay(staging);
  tree_.createFolders(staging);
  return staging;
}

void UpdateService::download(const ManifestDiff::Change& change, const std::string& manifestVersion,
                             const PhaseCallback& phase, std::stop_token stopToken) {
  const auto& artefact = change.artefact;
  // Refused now, not once the whole file has come and been verified: the install would refuse
  // the folder then, and leave the file in staging for every retry to hash again.
  tree_.refuseLinksOnTheWay(layout_.folder(artefact.kind));
  const auto staging = preparedStaging();
  // The drive's largest file first: no space freed on a FAT32 stick makes room for a file over
  // 4 GB.
  ResumableDownloader::refuseIfTooLarge(artefact, staging);
  if (const auto available = volumeCapacity().available;
      !LibraryLayout::fits(artefact.sizeBytes, available)) {
    throw DownloadRoom::notEnoughSpace(
        artefact.displayTitle(), artefact.sizeBytes, available,
        "Free up space or move the library to a larger drive in Settings › Storage.");
  }
  const auto staged = downloader_->download(
      artefact, baseURL_, staging,
      [&](const DownloadProgress& progress) { phase(Phase::downloading(progress)); },
      [&](double fraction) { phase(Phase::verifying(fraction)); }, stopToken);
  if (stopToken.stop_requested()) throw Cancelled();
  phase(Phase::installing());
  install(staged, artefact, change.removesInstalledId, manifestVersion);
  phase(Phase::done());
}

fs::path UpdateService::downloadToStaging(const Artefact& artefact, const std::string& baseURL,
                                          const ResumableDownloader::Progress& progress,
                                          std::stop_token stopToken) {
  return downloader_->download(artefact, baseURL, preparedStaging(), progress, {}, stopToken);
}

void UpdateService::install(const fs::path& staged, const Artefact& artefact,
                            const std::optional<std::string>& replacedId,
                            const std::string& manifestVersion) {
  if (!LibraryLayout::isLibrary(layout_.root())) throw noLibrary();
  tree_.createFolders(layout_.folder(artefact.kind));
  switch (artefact.kind) {
    case ArtefactKind::videoPack:
    case ArtefactKind::pagePack:
    case ArtefactKind::documentPack:
      return installArchive(staged, artefact, replacedId, manifestVersion);
    case ArtefactKind::zim:
    case ArtefactKind::model:
    case ArtefactKind::map:
      return installSingleFile(staged, artefact, replacedId, manifestVersion);
    case ArtefactKind::catalogue:
      return installCatalogue(staged, artefact, replacedId, manifestVersion);
  }
}

void UpdateService::installArchive(const fs::path& staged, const Artefact& artefact,
                                   const std::optional<std::string>& replacedId,
                                   const std::string& manifestVersion) {
  const auto staging = layout_.stagingFolder();
  const auto folder = layout_.folder(artefact.kind);
  const auto workName = ".extract-" + artefact.id;
  const auto journal = staging / InstallJournal::fileName(artefact.id);
  InstallUnderWay underWay(*this, {workName, journal.filename().string()});
  // An install of this artefact that a killed process left is put right before anything else.
  if (isThere(journal)) resolveJournal(journal);
  const auto work = staging / workName;
  removeQuietly(work);
  tree_.createFolders(work);
  // A pack unpacks to at most a few times its own size; the free-space floor keeps the
  // library's volume from filling up mid-unpack.
  const Archive::Limits limits{.maximumBytes = std::max<std::int64_t>(artefact.sizeBytes, 1) * 8,
                               .maximumEntries = 1'000'000,
                               .freeSpaceFloor = unpackFreeSpaceFloor};
  try {
    Archive::extract(staged, work, limits);
  } catch (const DriveRefusal&) {
    discardRefusedInstall(staged, work);
    throw;
  }

  // Hidden entries stay behind and go with the work folder; so does any other name that could
  // not be listed in the index as one line.
  std::vector<std::string> entries;
  for (const auto& entry : tree_.list(work)) {
    const auto& name = entry.name;
    if (Artefact::isPlainFileName(name)) {
      entries.push_back(name);
    } else if (!name.starts_with(".")) {
      Log::updates().warning("{} holds “{}”, which is not a plain file name; left out", artefact.id,
                             name);
    }
  }
  std::sort(entries.begin(), entries.end());

  // An entry may replace only what this artefact, or the one it replaces, installed before,
  // or what an install of it that was cut short had already moved in (a journal that could
  // not be resolved lists them): anything else in the folder is the user's or another pack's.
  const auto earlier = database_->artefact(artefact.id);
  auto owned = installedNames(earlier);
  if (const auto cutShort = isThere(journal) ? readJournal(journal) : std::nullopt) {
    const auto names = InstallJournal::parse(*cutShort).entries;
    owned.insert(owned.end(), names.begin(), names.end());
  }
  std::optional<InstalledArtefact> replaced;
  if (replacedId && *replacedId != artefact.id) replaced = database_->artefact(*replacedId);
  const auto replacedNames = installedNames(replaced);
  owned.insert(owned.end(), replacedNames.begin(), replacedNames.end());
  for (const auto& name : entries) {
    if (isThere(folder / name) && !contains(owned, name)) {
      throw UserFacingError(
          "Install failed",
          fmt::format("Could not install {}: “{}” is already in the library and does not belong "
                      "to it.",
                      artefact.displayTitle(), name),
          "Move or rename that item, then download the update again.");
    }
  }

  // The plan goes to the journal before anything moves: what is replaced waits aside in staging
  // until the new record has committed, and a kill at any point is undone from the journal.
  InstallJournal plan{.entries = entries,
                      .artefactId = artefact.id,
                      .kind = artefact.kind,
                      .installedAt = secondsSince1970(std::chrono::system_clock::now())};
  for (const auto& name : entries) {
    if (isThere(folder / name)) plan.asides.push_back(name);
  }
  listDropped(plan, replaced, earlier);
  std::vector<std::string> marked;
  for (const auto& name : plan.asides) marked.push_back(InstallJournal::asideName(name));
  InstallUnderWay asidesUnderWay(*this, marked);
  const auto journalText = plan.text();
  if (journalText.size() > InstallJournal::sizeLimit) {
    // Recovery would not read such a journal, so a kill mid-install could not be undone.
    throw UserFacingError(
        "Install failed",
        fmt::format("Could not install {}: it has more top-level entries than one install can "
                    "keep track of.",
                    artefact.displayTitle()),
        "Tell the catalogue's publisher; the library is unchanged.");
  }
  tree_.writeAtomically(journal, journalText);
  installStep();
  const auto undo = [&] {
    if (rollBack(plan)) tree_.removeQuietly(journal);
  };
  try {
    for (const auto& name : entries) {
      const auto target = folder / name;
      if (contains(plan.asides, name)) {
        const auto aside = staging / InstallJournal::asideName(name);
        removeQuietly(aside);
        moveIntoPlace(tree_, target, aside);
        installStep();
      }
      moveIntoPlace(tree_, work / name, target);
      installStep();
    }
  } catch (const DriveRefusal&) {
    undo();
    discardRefusedInstall(staged, work);
    throw;
  } catch (const FileError& failure) {
    undo();
    throw UserFacingError("Install failed",
                          fmt::format("Could not move {} into the library: {}",
                                      artefact.displayTitle(), failure.what()),
                          "Check the library volume is writable and try again.");
  }
  try {
    record(artefact, entries, replacedId, manifestVersion, instantFromSeconds(*plan.installedAt));
  } catch (...) {
    // Without its record the new pack is not installed: the old one comes back whole.
    undo();
    throw;
  }
  // What finish could not clear stays listed in the journal for the next recovery.
  if (finish(plan)) tree_.removeQuietly(journal);
  removeQuietly(work);
  tree_.removeQuietly(staged);
}

std::set<std::string> UpdateService::artefactNames(ArtefactKind kind) const {
  std::set<std::string> names;
  for (const auto& row : database_->installedArtefacts()) {
    if (row.kind != kind) continue;
    for (auto& name : splitLines(row.fileName)) names.insert(std::move(name));
  }
  return names;
}

std::set<std::string> UpdateService::namesInIndex(ArtefactKind kind) const {
  auto names = artefactNames(kind);
  std::string sql;
  switch (kind) {
    case ArtefactKind::documentPack:
      sql = "SELECT file_name FROM documents";
      break;
    case ArtefactKind::pagePack:
      sql = "SELECT file_name FROM pages";
      break;
    case ArtefactKind::videoPack:
      sql = "SELECT file_name, thumbnail_file, subtitle_file FROM videos";
      break;
    default:
      return names;
  }
  for (const auto& row : database_->db()->query(sql)) {
    for (const auto& column : row.columnNames()) {
      const auto value = row.string(column);
      if (value && !value->empty()) names.insert(fs::path(*value).begin()->string());
    }
  }
  return names;
}

bool UpdateService::rollBack(const InstallJournal& journal) const {
  const auto staging = layout_.stagingFolder();
  const auto folder = layout_.folder(*journal.kind);
  std::set<std::string> held;
  try {
    held = namesInIndex(*journal.kind);
  } catch (const std::exception& failure) {
    // Without the index nothing can be told apart from the library's own items.
    Log::updates().error("Could not read the index to roll back an install: {}", failure.what());
    return false;
  }
  bool whole = true;
  for (const auto& name : journal.entries) {
    const auto target = folder / name;
    if (contains(journal.asides, name)) {
      // No aside means the old copy never left its place (or is back already).
      const auto aside = staging / InstallJournal::asideName(name);
      try {
        if (!isThere(aside)) continue;
        tree_.removeAll(target);
        moveIntoPlace(tree_, aside, target);
      } catch (const FileError& failure) {
        Log::updates().error("Could not put back {}: {}", target.string(), failure.what());
        whole = false;
      }
    } else if (held.contains(name)) {
      Log::updates().warning("{} is left in place: another item of the library holds that name",
                             target.string());
    } else {
      // Nothing was there before the install: whatever is there now, it moved in.
      try {
        tree_.removeAll(target);
      } catch (const FileError& failure) {
        Log::updates().error("Could not remove {}: {}", target.string(), failure.what());
        whole = false;
      }
    }
  }
  return whole;
}

bool UpdateService::finish(const InstallJournal& journal) const {
  const auto staging = layout_.stagingFolder();
  for (const auto& name : journal.asides) removeQuietly(staging / InstallJournal::asideName(name));
  if (!journal.replacedKind || journal.replaced.empty()) return true;
  const auto folder = layout_.folder(*journal.replacedKind);
  // A name another installed artefact lists is that artefact's now.
  std::set<std::string> listed;
  try {
    listed = artefactNames(*journal.replacedKind);
  } catch (const std::exception& failure) {
    Log::updates().error("Could not read the index to clear what an install replaced: {}",
                         failure.what());
    return false;
  }
  for (const auto& name : journal.replaced) {
    if (listed.contains(name)) {
      Log::updates().warning("{} stays: another installed artefact lists it",
                             (folder / name).string());
      continue;
    }
    removeQuietly(folder / name);
  }
  return true;
}

bool UpdateService::resolveJournal(const fs::path& file) {
  const auto name = file.filename().string();
  const auto id = name.substr(InstallJournal::prefix.size());
  const auto text = readJournal(file);
  if (!text) return false;
  const auto journal = InstallJournal::parse(*text);
  try {
    if (journal.isLegacy()) return resolveLegacyJournal(file, id, journal.entries);
    if (!journal.isWholeFor(id)) {
      // A journal is put under its name only when whole: this is one that never got there
      // (its install stopped before moving anything) or is not a journal at all.
      Log::updates().notice("Removing {}, which is no whole install journal", file.string());
      tree_.removeQuietly(file);
      return true;
    }
    const auto row = database_->artefact(id);
    const bool committed = row && row->fileName == joinLines(journal.entries) &&
                           sameInstant(row->installedAt, *journal.installedAt);
    if (committed) {
      if (!finish(journal)) return false;
      Log::updates().notice("Finished the interrupted install of {}", id);
    } else {
      if (!rollBack(journal)) return false;
      Log::updates().notice("Rolled back the interrupted install of {}", id);
    }
  } catch (const std::exception& failure) {
    Log::updates().error("Could not resolve the install journal {}: {}", file.string(),
                         failure.what());
    return false;
  }
  return tree_.removeQuietly(file);
}

bool UpdateService::resolveLegacyJournal(const fs::path& file, const std::string& artefactId,
                                         const std::vector<std::string>& entries) {
  // An earlier build's journal lists only the entries; the rest is read from the library. It
  // set aside only folders, and replaced a file in one rename, so it cannot tell an entry it
  // moved in from one that was there before (the user's own document of the same name): only
  // an entry whose old copy waits aside is put back, and every other one stays where it is.
  const auto staging = layout_.stagingFolder();
  const auto row = database_->artefact(artefactId);
  std::optional<ArtefactKind> kind = row ? std::optional(row->kind) : std::nullopt;
  for (const auto candidate :
       {ArtefactKind::videoPack, ArtefactKind::pagePack, ArtefactKind::documentPack}) {
    if (kind) break;
    for (const auto& name : entries) {
      if (isThere(layout_.folder(candidate) / name)) kind = candidate;
    }
  }
  std::vector<std::string> asides;
  for (const auto& name : entries) {
    if (isThere(staging / InstallJournal::asideName(name))) asides.push_back(name);
  }
  if (!kind && !asides.empty()) {
    Log::updates().error("Cannot tell which folder {} belongs to; it stays", file.string());
    return false;
  }
  const bool committed = row && row->fileName == joinLines(entries);
  if (kind) {
    const InstallJournal journal{.entries = asides, .kind = kind, .asides = asides};
    if (!(committed ? finish(journal) : rollBack(journal))) return false;
  }
  if (!committed) {
    for (const auto& name : entries) {
      if (contains(asides, name)) continue;
      Log::updates().warning(
          "An interrupted install of {} from an earlier version may have left “{}”; it stays, "
          "since nothing shows it was not there before",
          artefactId, name);
    }
  }
  return tree_.removeQuietly(file);
}

std::vector<fs::path> UpdateService::stagingEntries() const {
  const auto staging = layout_.stagingFolder();
  std::vector<fs::path> entries;
  try {
    for (const auto& entry : tree_.list(staging)) entries.push_back(staging / entry.name);
  } catch (const FileError& failure) {
    // A staging folder that is a link is someone else's folder: nothing in it is ours.
    Log::updates().warning("Could not read the staging folder: {}", failure.what());
  }
  return entries;
}

int UpdateService::recoverInterruptedInstalls() {
  int resolved = 0;
  for (const auto& journal : stagingEntries()) {
    if (!journal.filename().string().starts_with(InstallJournal::prefix)) continue;
    const InstallUnderWay claim(*this, {journal.filename().string()}, std::try_to_lock);
    if (!claim.held()) continue;  // an install under way holds it
    try {
      if (!isThere(journal)) continue;
    } catch (const FileError&) {
      continue;
    }
    if (resolveJournal(journal)) ++resolved;
  }
  return resolved;
}

void UpdateService::installSingleFile(const fs::path& staged, const Artefact& artefact,
                                      const std::optional<std::string>& replacedId,
                                      const std::string& manifestVersion) {
  const auto name = artefact.fileName();
  try {
    // One rename replaces an older file of the same name atomically, so no safety copy is
    // needed: the old file stays whole until the new one takes its place.
    moveIntoPlace(tree_, staged, layout_.folder(artefact.kind) / name);
  } catch (const DriveRefusal&) {
    // Every later try would be refused the same way, as a pack's would (discardRefusedInstall).
    removeQuietly(staged);
    throw;
  } catch (const FileError& failure) {
    throw UserFacingError(
        "Install failed",
        fmt::format("Could not move {} into the library: {}", artefact.displayTitle(),
                    std::strerror(failure.errorNumber())),
        "Check the library volume is writable and try again.");
  }
  finish(record(artefact, {name}, replacedId, manifestVersion, std::chrono::system_clock::now()));
  if (artefact.kind == ArtefactKind::zim) writeZimBook(artefact);
}

void UpdateService::installCatalogue(const fs::path& staged, const Artefact& artefact,
                                     const std::optional<std::string>& replacedId,
                                     const std::string& manifestVersion) {
  try {
    moveIntoPlace(tree_, staged, layout_.catalogueURL());
  } catch (const FileError& failure) {
    // Nothing is recorded: the next check offers the catalogue again.
    throw UserFacingError(
        "Install failed",
        fmt::format("Could not move {} into the library: {}", artefact.displayTitle(),
                    std::strerror(failure.errorNumber())),
        "Check the library volume is writable and try again.");
  }
  finish(record(artefact, {"catalogue.json"}, replacedId, manifestVersion,
                std::chrono::system_clock::now()));
  refreshZimBooks();
}

InstallJournal UpdateService::record(const Artefact& artefact,
                                     const std::vector<std::string>& names,
                                     const std::optional<std::string>& replacedId,
                                     const std::string& manifestVersion, Instant installedAt) {
  std::optional<InstalledArtefact> replaced;
  std::optional<InstalledArtefact> earlier;
  database_->db()->transaction([&] {
    if (replacedId && *replacedId != artefact.id) {
      replaced = database_->artefact(*replacedId);
      if (replaced) {
        database_->deleteArtefact(*replacedId);
        if (replaced->kind == ArtefactKind::zim) database_->deleteZimBook(replaced->fileName);
      }
    }
    // A single file's earlier version under another name stays, with its book row: chats cite
    // a book by its file's name, and the chosen model is remembered by its file's name. A pack's
    // top-level entries that its new version no longer has go (below), or they would stand in
    // the way of a later version that brings them back.
    if (isPack(artefact.kind)) earlier = database_->artefact(artefact.id);
    std::string sha = artefact.sha256;
    std::transform(sha.begin(), sha.end(), sha.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    database_->upsertArtefact(InstalledArtefact{
        .id = artefact.id,
        .kind = artefact.kind,
        .path = artefact.path,
        .fileName = joinLines(names),
        .sizeBytes = artefact.sizeBytes,
        .sha256 = sha,
        .installedAt = installedAt,
        .manifestVersion = manifestVersion,
    });
  });
  installStep();
  InstallJournal dropped{.entries = names, .kind = artefact.kind};
  listDropped(dropped, replaced, earlier);
  return dropped;
}

void UpdateService::writeZimBook(const Artefact& artefact) {
  const auto catalogue = Catalogue::load(layout_.catalogueURL());
  const auto entry = catalogue ? catalogue->entry(artefact.id) : std::nullopt;
  const auto name = artefact.fileName();
  const auto dot = name.rfind('.');
  ZimBook book{
      .name = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot),
      .artefactId = artefact.id,
      .fileName = name,
      .title = entry ? std::optional(entry->title) : artefact.title,
      .description = entry && entry->description ? entry->description : artefact.summary,
      .language = entry ? entry->language : std::nullopt,
      .articleCount = entry ? entry->articleCount : std::nullopt,
      .sizeBytes = artefact.sizeBytes,
      .licence = entry ? entry->licence : std::nullopt,
      .role = entry ? std::optional(entry->bookRole()) : std::nullopt,
      .tier = artefact.contentTier(),
      .isExternal = artefact.external.has_value(),
  };
  database_->upsertZimBook(book);
}

void UpdateService::refreshZimBooks() {
  const auto catalogue = Catalogue::load(layout_.catalogueURL());
  if (!catalogue) return;
  for (auto book : database_->zimBooks()) {
    if (!book.artefactId) continue;
    const auto entry = catalogue->entry(*book.artefactId);
    if (!entry) continue;
    book.title = entry->title;
    if (entry->description) book.description = entry->description;
    if (entry->language) book.language = entry->language;
    if (entry->licence) book.licence = entry->licence;
    book.role = entry->bookRole();
    if (const auto tier = entry->tier ? parseContentTier(*entry->tier) : std::nullopt) {
      book.tier = tier;
    }
    database_->upsertZimBook(book);
  }
}

void UpdateService::uninstall(const std::string& artefactId) {
  const auto row = database_->artefact(artefactId);
  if (!row) return;
  const auto folder = layout_.folder(row->kind);
  for (const auto& name : installedNames(*row)) removeQuietly(folder / name);
  database_->deleteArtefact(artefactId);
  if (row->kind == ArtefactKind::zim) database_->deleteZimBook(row->fileName);
}

void UpdateService::cleanStaging(const std::vector<Artefact>& keeping) {
  // Recovery first: an aside may be the only copy of what the library lists.
  recoverInterruptedInstalls();
  std::set<std::string> keep;
  for (const auto& artefact : keeping) {
    keep.insert(ResumableDownloader::partialURL(artefact, {}).filename().string());
  }
  std::set<std::string> underWay;
  {
    std::lock_guard lock(installsLock_);
    underWay = installsUnderWay_;
  }
  const auto entries = stagingEntries();
  // A journal still here is one that could not be resolved, or one an install holds: its work
  // folder and asides stay with it.
  for (const auto& entry : entries) {
    const auto name = entry.filename().string();
    if (!name.starts_with(InstallJournal::prefix)) continue;
    underWay.insert(".extract-" + name.substr(InstallJournal::prefix.size()));
    const auto text = readJournal(entry);
    if (!text) continue;
    const auto journal = InstallJournal::parse(*text);
    for (const auto& listed : journal.entries) underWay.insert(InstallJournal::asideName(listed));
  }
  for (const auto& entry : entries) {
    const auto name = entry.filename().string();
    if (name.ends_with(".part") && !keep.contains(name)) {
      tree_.removeQuietly(ResumableDownloadState::fileURL(entry));
      tree_.removeQuietly(entry);
    } else if ((name.starts_with(".extract-") || name.starts_with(InstallJournal::asidePrefix)) &&
               !underWay.contains(name)) {
      removeQuietly(entry);
    }
  }
}

}  // namespace lh
