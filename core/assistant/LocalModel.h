#pragma once
// One language-model file (GGUF) in a library's "models" folder, as the rest of the system sees
// it: where it lies, what to call it, how large it is and which installed artefact it came
// from; and the rule of how much memory a machine needs to run it beside the library.
//
// A plain value with no state of its own; discover lists a folder once and never fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ModelProfile.h"
#include "core/storage/InstalledArtefact.h"
#include "core/storage/PhysicalMemory.h"

namespace lh {

struct LocalModel {
  std::filesystem::path fileURL;          // the GGUF file
  std::string displayName;                // the file name without its extension
  std::int64_t sizeBytes = 0;             // 0 when the size cannot be read
  std::optional<std::string> artefactId;  // the installed "model" artefact of the same file name

  // The memory a model needs beyond its own size: 6 GiB.
  static constexpr std::uint64_t memoryHeadroom = 6 * gibibyte;

  // The models in `folder`, sorted by display name in code-point order (ties by file name):
  // every regular file, hidden ones included, whose lower-cased extension is exactly "gguf" and
  // that is not a companion file. A model's artefact id is that of the first installed artefact
  // of kind "model" whose file name equals the model's exactly. An unreadable folder gives an
  // empty list, and so does one that is a link (LibraryTree::filesIn): a library drive's
  // "models" may lead to the user's own files. An entry that is a link is left out too.
  static std::vector<LocalModel> discover(const std::filesystem::path& folder,
                                          const std::vector<InstalledArtefact>& installed);

  // True for the files that lie beside models but are none: draft models for speculative
  // decoding ("dflash-…") and multimodal projectors ("mmproj-…"), in any letter case.
  static bool isCompanionFile(const std::filesystem::path& file);

  // The file name; two files of the same name in different folders share it.
  std::string id() const;

  // The family its file name reveals.
  ModelProfile profile() const;

  // max(sizeBytes, 0) + memoryHeadroom.
  std::uint64_t requiredMemory() const;

  // Whether a machine with `physicalMemory` bytes holds at least requiredMemory(); the model
  // server refuses to start a model below the same bound. The form without an argument reads
  // this machine's memory.
  bool fitsComfortably(std::uint64_t physicalMemory) const;
  bool fitsComfortably() const;

  bool operator==(const LocalModel&) const = default;
};

}  // namespace lh

// Hashes the four fields in order.
template <>
struct std::hash<lh::LocalModel> {
  std::size_t operator()(const lh::LocalModel& model) const noexcept;
};
