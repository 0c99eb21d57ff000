/*
 * Lists the language models of a folder and works out whether a machine can hold one. discover
 * takes the folder's files, isModelFile drops what is no model, and modelFor builds a value for
 * each file kept, matching it by name to an installed artefact. The family and the memory need are
 * not stored but derived from that value at each call. A file whose size cannot be read stays in
 * the list with size 0.
 */
#include "core/assistant/LocalModel.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "core/storage/HashCombine.h"
#include "core/storage/LibraryTree.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

std::optional<std::string> artefactIdFor(const std::string& fileName,
                                         const std::vector<InstalledArtefact>& installed) {
  for (const auto& artefact : installed) {
    if (artefact.kind == ArtefactKind::model && artefact.fileName == fileName) return artefact.id;
  }
  return std::nullopt;
}

LocalModel modelFor(const std::filesystem::path& file,
                    const std::vector<InstalledArtefact>& installed) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  LocalModel model;
  model.fileURL = file;
  model.displayName = file.stem().string();
  // On failure file_size returns the largest unsigned value, so the error is tested before the
  // number is used.
  model.sizeBytes = error ? 0 : static_cast<std::int64_t>(size);
  model.artefactId = artefactIdFor(file.filename().string(), installed);
  return model;
}

// The extension keeps its dot, so "X.GGUF" passes, while a file named just ".gguf" has no
// extension and is left out.
bool isModelFile(const std::filesystem::path& file) {
  return Unicode::lowercased(file.extension().string()) == ".gguf" &&
         !LocalModel::isCompanionFile(file);
}

}  // namespace

std::vector<LocalModel> LocalModel::discover(const std::filesystem::path& folder,
                                             const std::vector<InstalledArtefact>& installed) {
  std::vector<LocalModel> models;
  for (const auto& file : LibraryTree::filesIn(folder)) {
    if (isModelFile(file)) models.push_back(modelFor(file, installed));
  }
  // std::string compares UTF-8 bytes, which orders the texts by code point.
  std::sort(models.begin(), models.end(), [](const LocalModel& a, const LocalModel& b) {
    // The path breaks ties, as "a.gguf" and "a.GGUF" share the display name "a"; without it their
    // order could vary.
    return std::tie(a.displayName, a.fileURL) < std::tie(b.displayName, b.fileURL);
  });
  return models;
}

bool LocalModel::isCompanionFile(const std::filesystem::path& file) {
  const std::string name = Unicode::lowercased(file.filename().string());
  return name.starts_with("dflash-") || name.starts_with("mmproj-");
}

std::string LocalModel::id() const { return fileURL.filename().string(); }

ModelProfile LocalModel::profile() const { return modelProfileFromFileName(id()); }

std::uint64_t LocalModel::requiredMemory() const {
  // The clamp comes before the cast, because a negative size would turn into a huge unsigned
  // number. A 4 GiB file needs 10 GiB; one of unreadable size needs 6 GiB.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(sizeBytes, 0)) + memoryHeadroom;
}

bool LocalModel::fitsComfortably(std::uint64_t physicalMemory) const {
  return physicalMemory >= requiredMemory();
}

bool LocalModel::fitsComfortably() const { return fitsComfortably(physicalMemory()); }

}  // namespace lh

std::size_t std::hash<lh::LocalModel>::operator()(const lh::LocalModel& model) const noexcept {
  std::size_t seed = std::hash<std::filesystem::path>{}(model.fileURL);
  lh::hashCombine(seed, std::hash<std::string>{}(model.displayName));
  lh::hashCombine(seed, std::hash<std::int64_t>{}(model.sizeBytes));
  lh::hashCombine(seed, std::hash<std::optional<std::string>>{}(model.artefactId));
  return seed;
}
