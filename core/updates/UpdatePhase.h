#pragma once
// The stages of one artefact download as the update service reports them, in this order: any
// number of downloading reports, any number of verifying reports (none without a checksum),
// one installing, one done. A failure stops the sequence where it happened.

#include "core/updates/ResumableDownloadState.h"

namespace lh {

struct UpdatePhase {
  enum class Case { downloading, verifying, installing, done };
  Case kind = Case::downloading;
  DownloadProgress progress{};  // of downloading
  double fraction = 0;          // of verifying: the part of the file hashed, 0 to 1

  static UpdatePhase downloading(const DownloadProgress& progress) {
    return {Case::downloading, progress, 0};
  }
  static UpdatePhase verifying(double fraction) { return {Case::verifying, {}, fraction}; }
  static UpdatePhase installing() { return {Case::installing, {}, 0}; }
  static UpdatePhase done() { return {Case::done, {}, 0}; }

  friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

}  // namespace lh
