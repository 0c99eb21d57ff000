#pragma once
// What the download queue's artefact and file runs need of the open library. The update
// service is the real one; tests give doubles. Every member may be called from any thread; the
// blocking ones end with lh::Cancelled when their stop token is triggered.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/storage/LibraryLayout.h"
#include "core/updates/ManifestDiff.h"
#include "core/updates/ResumableDownloader.h"
#include "core/updates/UpdatePhase.h"

namespace lh {

class LibraryDownloads {
 public:
  using PhaseCallback = std::function<void(const UpdatePhase&)>;

  virtual ~LibraryDownloads() = default;

  // Downloads, verifies and installs one change's artefact; reports its phases on any thread.
  virtual void download(const ManifestDiff::Change& change, const std::string& manifestVersion,
                        const PhaseCallback& phase, std::stop_token stopToken) = 0;
  // Downloads `artefact` (resuming a partial) into the library's staging folder and returns
  // the complete file there, under its partial name.
  virtual std::filesystem::path downloadToStaging(const Artefact& artefact,
                                                  const std::string& baseURL,
                                                  const ResumableDownloader::Progress& progress,
                                                  std::stop_token stopToken) = 0;
  // The library's volume: total and available bytes, zeros when unknown.
  virtual LibraryLayout::VolumeCapacity volumeCapacity() const = 0;
  virtual const LibraryLayout& layout() const = 0;
};

}  // namespace lh
