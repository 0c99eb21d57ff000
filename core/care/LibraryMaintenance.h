#pragma once
// Checks and repairs an opened library without touching the user's files.
//
// - integrityCheck: SQLite's quick check of the index, reduced to problem lines (empty when
//   healthy).
// - rebuildIndex: empties the tables derived from files on disk and fills them again from the
//   library folders (reference books from the "zim" folder and the catalogue, documents, saved
//   pages, videos and their transcripts), then compacts the index. Conversations, settings,
//   installed artefacts, video sources and playback positions keep their rows; nothing in the
//   library folders is removed (the document and page steps only write sidecars that are
//   missing; a saved page without one gets it from its row first, so it keeps its address,
//   id and file name).
// - verifyAll: re-reads every installed artefact and compares it with the SHA-256 recorded at
//   install, or checks that a pack's files are present, reading files in 4 MiB pieces so memory
//   stays flat whatever their size.
//
// Every operation blocks its caller, reports progress on the caller's thread and never throws.
// The service is immutable; a verification and a rebuild may run at the same time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class LibraryMaintenance {
 public:
  struct RebuildReport {
    int books = 0;
    int documents = 0;
    int pages = 0;
    int videos = 0;
    // What the rebuild went on past: a library folder it could not read, each document file it
    // could not index (or indexed only in part). Empty when everything was read.
    std::vector<std::string> problems{};
    // The error that stopped the rebuild part way, if one did: the counts of the steps it did
    // not finish are 0, so they say nothing of the library.
    std::optional<std::string> stoppedBy{};
    friend bool operator==(const RebuildReport&, const RebuildReport&) = default;
  };

  struct VerifyReport {
    struct Item {
      std::string id{};
      std::string title{};
      bool ok = false;
      std::string detail{};
      friend bool operator==(const Item&, const Item&) = default;
    };
    std::vector<Item> items{};
    std::string current{};
    double fraction = 0;
    bool finished = false;
    std::vector<Item> failures() const;
    friend bool operator==(const VerifyReport&, const VerifyReport&) = default;
  };

  // What the document step of a rebuild did: how many files it indexed, and each file it could
  // not index (or indexed only in part) as "name: message". It goes on past such a file.
  struct DocumentPass {
    int indexed = 0;
    std::vector<std::string> failures{};
  };
  // The document step of a rebuild: re-indexes every document file. Documents are their own
  // service; until the app gives one, the rebuild clears the document tables and records 0
  // documents.
  using DocumentReindex = std::function<DocumentPass()>;

  // The derived tables, in the order a rebuild empties them.
  static const std::vector<std::string>& derivedTables();
  static constexpr std::size_t readSize = 4'194'304;

  LibraryMaintenance(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                     DocumentReindex documents = {});

  std::vector<std::string> integrityCheck() const;
  // The same check of any open index: SQLite's lines, empty when it answers "ok", one line when
  // it cannot be read at all.
  static std::vector<std::string> integrityCheck(const IndexDatabase& database);
  RebuildReport rebuildIndex(const std::function<void(const std::string&)>& progress = {}) const;
  VerifyReport verifyAll(const std::function<void(const VerifyReport&)>& progress = {},
                         std::stop_token stop = {}) const;

  const LibraryLayout& layout() const { return layout_; }

 private:
  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
  DocumentReindex documents_;
};

}  // namespace lh
