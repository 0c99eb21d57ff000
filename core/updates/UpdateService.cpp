#include "core/updates/UpdateService.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/processes/LocalHTTP.h"
#include "core/storage/Archive.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/FileError.h"
#include "core/storage/Log.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Catalogue.h"
#include "core/updates/MoveIntoPlace.h"
#include "core/updates/UpdateSource.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

constexpr double catalogueTimeout = 30;

UserFacingError checkFailed(std::string message) {
  return UserFacingError(
      "Update check failed", std::move(message),
      "Try again in a few minutes. A developer build can check the service URL in Settings › "
      "Updates.");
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

std::vector<std::string> installedNames(const std::optional<InstalledArtefact>& row) {
  return row ? splitLines(row->fileName) : std::vector<std::string>{};
}

}  // namespace

// Marks staging work names as in use for the life of one install, so cleanStaging leaves them.
struct UpdateService::InstallUnderWay {
  InstallUnderWay(UpdateService& service, std::vector<std::string> names)
      : service(service), names(std::move(names)) {
    std::lock_guard lock(service.installsLock_);
    for (const auto& name : this->names) service.installsUnderWay_.insert(name);
  }
  ~InstallUnderWay() {
    std::lock_guard lock(service.installsLock_);
    for (const auto& name : names) service.installsUnderWay_.erase(name);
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
  Bytes body;
  HTTPResponse response;
  try {
    std::tie(body, response) = LocalHTTP::get(appendingPathComponent(base, "manifest.json"),
                                              catalogueTimeout, stopToken, catalogueLimit);
  } catch (const NetworkError& error) {
    if (error.curlCode() != CURLE_FILESIZE_EXCEEDED) throw;
    throw checkFailed(fmt::format(
        "The update service's answer for manifest.json is larger than {} and was abandoned.",
        ByteFormat::string(static_cast<std::int64_t>(catalogueLimit))));
  }
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw checkFailed(
        fmt::format("The update service answered HTTP {} for manifest.json.", response.statusCode));
  }
  const auto fetched = ManifestVerifier::verify(body, UpdateSource::fromBaseURL(base), keyring_,
                                                settings_.lastVerifiedPublishedAt());
  if (const auto* verified = std::get_if<CatalogueTrust::Verified>(&fetched.trust.value)) {
    settings_.setLastVerifiedPublishedAt(verified->publishedAt);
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
  std::error_code error;
  fs::create_directory(staging, error);
  if (error) throw FileError("create the folder", staging, error.value());
  return staging;
}

void UpdateService::download(const ManifestDiff::Change& change, const std::string& manifestVersion,
                             const PhaseCallback& phase, std::stop_token stopToken) {
  const auto& artefact = change.artefact;
  if (!LibraryLayout::fits(artefact.sizeBytes, volumeCapacity().available)) {
    throw UserFacingError(
        "Not enough space",
        fmt::format("{} needs {} but the library volume is nearly full.", artefact.displayTitle(),
                    ByteFormat::string(artefact.sizeBytes)),
        "Free up space or move the library to a larger drive in Settings › Storage.");
  }
  const auto staged = downloader_->download(
      artefact, baseURL_, preparedStaging(),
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
  const auto folder = layout_.folder(artefact.kind);
  std::error_code error;
  fs::create_directory(folder, error);
  if (error) throw FileError("create the folder", folder, error.value());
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
  InstallUnderWay underWay(*this, {workName});
  const auto work = staging / workName;
  std::error_code error;
  fs::remove_all(work, error);
  fs::create_directory(work, error);
  if (error) throw FileError("create the folder", work, error.value());
  // A pack unpacks to at most a few times its own size; the free-space floor keeps the
  // library's volume from filling up mid-unpack.
  const Archive::Limits limits{.maximumBytes = std::max<std::int64_t>(artefact.sizeBytes, 1) * 8,
                               .maximumEntries = 1'000'000,
                               .freeSpaceFloor = unpackFreeSpaceFloor};
  Archive::extract(staged, work, limits);

  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(work)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(".")) entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());

  // An entry may replace only what this artefact, or the one it replaces, installed before,
  // or what an install of it that was cut short had already moved in (its journal lists
  // them): anything else in the folder is the user's or another pack's.
  const auto journal = staging / (".installing-" + artefact.id);
  auto owned = installedNames(database_->artefact(artefact.id));
  {
    std::ifstream earlier(journal);
    for (std::string line; std::getline(earlier, line);) {
      if (!line.empty()) owned.push_back(line);
    }
  }
  if (replacedId) {
    const auto replaced = installedNames(database_->artefact(*replacedId));
    owned.insert(owned.end(), replaced.begin(), replaced.end());
  }
  for (const auto& name : entries) {
    const bool taken = fs::exists(fs::symlink_status(folder / name));
    if (taken && std::find(owned.begin(), owned.end(), name) == owned.end()) {
      throw UserFacingError(
          "Install failed",
          fmt::format("Could not install {}: “{}” is already in the library and does not belong "
                      "to it.",
                      artefact.displayTitle(), name),
          "Move or rename that item, then download the update again.");
    }
  }

  AtomicFile::write(journal, joinLines(entries) + "\n");
  // Folders being replaced wait aside in staging until the new record has committed.
  std::vector<fs::path> asides;
  std::vector<std::string> marked;
  for (const auto& name : entries) marked.push_back(".previous-" + name);
  InstallUnderWay asidesUnderWay(*this, marked);
  std::vector<std::string> moved;
  for (const auto& name : entries) {
    const auto target = folder / name;
    try {
      if (fs::is_directory(fs::symlink_status(target))) {
        const auto aside = staging / (".previous-" + name);
        fs::remove_all(aside, error);
        moveIntoPlace(target, aside);
        asides.push_back(aside);
        try {
          moveIntoPlace(work / name, target);
        } catch (...) {
          moveIntoPlace(aside, target);
          asides.pop_back();
          throw;
        }
      } else {
        moveIntoPlace(work / name, target);
      }
    } catch (const FileError& failure) {
      throw UserFacingError("Install failed",
                            fmt::format("Could not move {} into the library: {}",
                                        artefact.displayTitle(), failure.what()),
                            "Check the library volume is writable and try again.");
    }
    moved.push_back(name);
  }
  record(artefact, moved, replacedId, manifestVersion);
  for (const auto& aside : asides) fs::remove_all(aside, error);
  fs::remove(journal, error);
  fs::remove_all(work, error);
  fs::remove(staged, error);
}

void UpdateService::installSingleFile(const fs::path& staged, const Artefact& artefact,
                                      const std::optional<std::string>& replacedId,
                                      const std::string& manifestVersion) {
  const auto name = artefact.fileName();
  try {
    // One rename replaces an older file of the same name atomically, so no safety copy is
    // needed: the old file stays whole until the new one takes its place.
    moveIntoPlace(staged, layout_.folder(artefact.kind) / name);
  } catch (const FileError& failure) {
    throw UserFacingError(
        "Install failed",
        fmt::format("Could not move {} into the library: {}", artefact.displayTitle(),
                    std::strerror(failure.errorNumber())),
        "Check the library volume is writable and try again.");
  }
  record(artefact, {name}, replacedId, manifestVersion);
  if (artefact.kind == ArtefactKind::zim) writeZimBook(artefact);
}

void UpdateService::installCatalogue(const fs::path& staged, const Artefact& artefact,
                                     const std::optional<std::string>& replacedId,
                                     const std::string& manifestVersion) {
  try {
    moveIntoPlace(staged, layout_.catalogueURL());
  } catch (const FileError& failure) {
    // Nothing is recorded: the next check offers the catalogue again.
    throw UserFacingError(
        "Install failed",
        fmt::format("Could not move {} into the library: {}", artefact.displayTitle(),
                    std::strerror(failure.errorNumber())),
        "Check the library volume is writable and try again.");
  }
  record(artefact, {"catalogue.json"}, replacedId, manifestVersion);
  refreshZimBooks();
}

void UpdateService::record(const Artefact& artefact, const std::vector<std::string>& names,
                           const std::optional<std::string>& replacedId,
                           const std::string& manifestVersion) {
  std::optional<InstalledArtefact> replaced;
  database_->db()->transaction([&] {
    if (replacedId && *replacedId != artefact.id) {
      replaced = database_->artefact(*replacedId);
      if (replaced) {
        database_->deleteArtefact(*replacedId);
        if (replaced->kind == ArtefactKind::zim) database_->deleteZimBook(replaced->fileName);
      }
    }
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
        .installedAt = std::chrono::system_clock::now(),
        .manifestVersion = manifestVersion,
    });
  });
  if (!replaced) return;
  // Only now that the new record holds: a failed commit leaves the old artefact whole.
  std::error_code ignored;
  const auto oldFolder = layout_.folder(replaced->kind);
  for (const auto& name : splitLines(replaced->fileName)) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    fs::remove_all(oldFolder / name, ignored);
  }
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
  std::error_code ignored;
  const auto folder = layout_.folder(row->kind);
  for (const auto& name : splitLines(row->fileName)) fs::remove_all(folder / name, ignored);
  database_->deleteArtefact(artefactId);
  if (row->kind == ArtefactKind::zim) database_->deleteZimBook(row->fileName);
}

void UpdateService::cleanStaging(const std::vector<Artefact>& keeping) {
  std::set<std::string> keep;
  for (const auto& artefact : keeping) {
    keep.insert(ResumableDownloader::partialURL(artefact, {}).filename().string());
  }
  std::set<std::string> underWay;
  {
    std::lock_guard lock(installsLock_);
    underWay = installsUnderWay_;
  }
  std::error_code error;
  fs::directory_iterator entries(layout_.stagingFolder(), error);
  if (error) return;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    std::error_code ignored;
    if (name.ends_with(".part") && !keep.contains(name)) {
      fs::remove(ResumableDownloadState::fileURL(entry.path()), ignored);
      fs::remove(entry.path(), ignored);
    } else if ((name.starts_with(".extract-") || name.starts_with(".previous-")) &&
               !underWay.contains(name)) {
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace lh
