#pragma once
// What the resumable downloader keeps between network steps, and the pure rules it applies
// there: the progress report its callers receive, the small JSON state file that lies beside
// every partial download, whether an existing partial can be continued, and what an answer to a
// download request means for the partial. Nothing here touches the network.
//
// The state file of a partial "X.part" is "X.part.state.json", one JSON object:
//   {"sourceURL": text, "expectedSize": integer, "expectedSHA256": text,
//    "bytesReceived": integer, "etag": text, "lastModified": text,
//    "updatedAt": "2026-01-31T09:15:00Z"}
// "etag" and "lastModified" are left out when unknown; every other key is required.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/Instant.h"

namespace lh {

struct Artefact;

// One progress report of a download.
struct DownloadProgress {
  std::int64_t bytesReceived = 0;  // bytes in the partial file, counted from the file's start
  std::int64_t totalBytes = 0;     // the expected size; 0 or less when unknown
  double bytesPerSecond = 0;       // over the last reporting interval; 0 at a body's start and end
  // The host (and written port) the download waits to reach before it asks again, while no
  // body flows; none otherwise.
  std::optional<std::string> waitingFor{};

  // bytesReceived / totalBytes, at most 1; 0 when the total is unknown.
  double fraction() const;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

struct ResumableDownloadState {
  std::string sourceURL{};
  std::int64_t expectedSize = 0;
  std::string expectedSHA256{};  // as the manifest spelled it
  std::int64_t bytesReceived = 0;
  std::optional<std::string> etag{};          // exactly as received
  std::optional<std::string> lastModified{};  // recorded, never compared
  Instant updatedAt{};

  // "<partial>.state.json" beside the partial.
  static std::filesystem::path fileURL(const std::filesystem::path& partial);
  // Writes the state file atomically (a reader sees the old file or the new one, never a torn
  // one). Throws FileError.
  void save(const std::filesystem::path& partial) const;
  // The stored state; none when the file is missing, unreadable, no regular file (it is
  // opened without waiting on a pipe), larger than any state file, not JSON, lacks a required
  // key, has a value of the wrong type or a date in another form. Never throws.
  static std::optional<ResumableDownloadState> load(const std::filesystem::path& partial);
  // The state to continue with. The stored one, with bytesReceived replaced by the partial's
  // real size, when all hold: it exists; the partial's size is known and above 0 and not above
  // the artefact's size; it names the same source address, the same size and the same checksum
  // (ignoring letter case). Otherwise a fresh state from the artefact, 0 bytes, made `now`.
  static ResumableDownloadState resolve(const std::optional<ResumableDownloadState>& stored,
                                        std::optional<std::int64_t> partSize,
                                        const Artefact& artefact, const std::string& sourceURL,
                                        Instant now = std::chrono::system_clock::now());

  friend bool operator==(const ResumableDownloadState&, const ResumableDownloadState&) = default;
};

// What one answer of the server means for the partial.
struct ResumeDecision {
  enum class Case { append, fail, restart, alreadyComplete };
  Case kind = Case::restart;
  std::int64_t offset = 0;  // of append: where the answer continues the partial
  std::string reason{};     // of fail

  static ResumeDecision append(std::int64_t offset) { return {Case::append, offset, {}}; }
  static ResumeDecision fail(std::string reason) { return {Case::fail, 0, std::move(reason)}; }
  static ResumeDecision restart() { return {Case::restart, 0, {}}; }
  static ResumeDecision alreadyComplete() { return {Case::alreadyComplete, 0, {}}; }

  // The answer `status` to a request from `offset` (0 when no range was asked), first rule that
  // matches: 200 restarts; a 206 restarts when both ETags are known and differ, appends when its
  // Content-Range starts at `offset`, restarts when it starts elsewhere or (at offset 0) has no
  // usable Content-Range, and fails otherwise; 401 and 403 fail as refused, 404 as missing; 416
  // is alreadyComplete when `offset` has reached a known size, else restart; anything else fails
  // as unexpected.
  static ResumeDecision classify(long status, std::int64_t offset, std::int64_t expectedSize,
                                 const std::optional<std::string>& contentRange,
                                 const std::optional<std::string>& storedETag,
                                 const std::optional<std::string>& responseETag);

  friend bool operator==(const ResumeDecision&, const ResumeDecision&) = default;
};

// The first byte position of a Content-Range value ("bytes 100-199/200" gives 100): the unit
// "bytes" in any letter case, blanks around it allowed; "bytes */200" and other units give none.
std::optional<std::int64_t> parseContentRange(std::string_view value);

}  // namespace lh
