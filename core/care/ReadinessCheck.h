#pragma once
// The offline drill: proves, before an outage, that the library works without internet. It runs
// a fixed list of checks in a fixed order (network, helper programs, the foreign-architecture
// runner when kiwix-serve needs one, library drive, index integrity, reference books, documents,
// videos, maps, the AI assistant, backup, clock, free space, memory) and returns a
// ReadinessReport of 11 to 14 items. After each check `progress` receives a copy of the report so
// far (finishedAt absent); only the returned report has finishedAt.
//
// The drill only reads: it changes no file, no table and no setting. It never throws: every
// failure inside a check becomes that check's outcome. Run it off the GUI thread; it blocks for
// the network probe (3 s at most), one book search at a time and the model's short answer, which
// is abandoned after answerIdleTimeout without a piece so a stalled model server cannot hold the
// drill for ever.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ChatOptions.h"
#include "core/assistant/LLMClient.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/care/BackupService.h"
#include "core/care/ReadinessReport.h"
#include "core/processes/ManagedProcess.h"
#include "core/reference/ReferenceLibraryService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class ReadinessCheck {
 public:
  // A document as the documents check sees it.
  struct DocumentEntry {
    std::string title;
    std::string fileName;  // in the library's "documents" folder
  };
  // Every document, ordered by title; throws when the list cannot be read.
  using DocumentList = std::function<std::vector<DocumentEntry>()>;

  // A page that answers 2xx whenever this computer reaches the internet (NetworkManager's
  // connectivity check, which Debian's desktop uses too).
  static constexpr const char* defaultProbeURL =
      "http://nmcheck.gnome.org/check_network_status.txt";

  struct Dependencies {
    LibraryLayout layout{std::filesystem::path()};
    std::shared_ptr<IndexDatabase> database{};
    std::shared_ptr<ReferenceLibraryService> reference{};
    std::shared_ptr<const LLMClient> llm{};
    std::optional<std::string> llmModelName{};
    std::shared_ptr<const RetrievalCoordinator> coordinator{};
    std::shared_ptr<const BackupService> backupService{};
    ManagedProcess::State kiwixState = ManagedProcess::State::stopped();
    ManagedProcess::State llamaState = ManagedProcess::State::stopped();
    // The documents of the library. Documents are a service of their own; without one the
    // library counts as holding none.
    DocumentList documents{};
    std::string probeURL = defaultProbeURL;
    std::chrono::milliseconds answerIdleTimeout = std::chrono::seconds(120);
    // Where the architecture runner's handlers are registered.
    std::filesystem::path binfmtFolder = "/proc/sys/fs/binfmt_misc";
  };

  using Progress = std::function<void(const ReadinessReport&)>;

  explicit ReadinessCheck(Dependencies deps) : deps_(std::move(deps)) {}

  ReadinessReport run(const Progress& progress = {}) const;

  // The fixed options of the model test's short answer.
  static ChatOptions answerOptions();
  // The model test's question for the first chunk text found (none when there was none).
  static std::string question(const std::optional<std::string>& source);
  // The search term of a book: the first piece of its title of at least 4 characters, or "the".
  static std::string searchTerm(std::string_view title);
  // "Last verified backup <relative date> at <path>".
  static std::string backupDetail(Instant date, const std::string& path,
                                  Instant now = std::chrono::system_clock::now());
  // "yesterday", "3 months ago", "in 2 days".
  static std::string relativeDate(Instant date, Instant now);

  // Check 10 on its own: one short library question to the model.
  ReadinessReport::Item modelTest(std::chrono::steady_clock::time_point started) const;
  // Checks 13 and 14 as pure rules.
  static ReadinessReport::Item spaceItem(std::int64_t available);
  static ReadinessReport::Item memoryItem(std::uint64_t physical);

 private:
  Dependencies deps_;
};

}  // namespace lh
