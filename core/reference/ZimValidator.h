#pragma once
// The cheap check of a ZIM archive before it is handed to kiwix-serve: its 80-byte header must
// be a ZIM header whose tables lie inside the file, and the file must end exactly where the
// header says its 16-byte checksum ends. The checksum itself is not computed: one open, one
// size query and one read of 80 bytes per file, whatever its size.
//
// Also holds the rule that reads the rejected file's path out of kiwix-serve's output.
// Stateless; safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lh::ZimValidator {

// The verdict on one file: ok, or damaged with the first failed test in words shown to the
// user. Equal when both are ok, or both damaged with equal reasons.
struct Verdict {
  std::optional<std::string> damagedReason;

  static Verdict ok() { return {}; }
  static Verdict damaged(std::string reason) { return {std::move(reason)}; }
  bool isOk() const { return !damagedReason; }
  bool operator==(const Verdict&) const = default;
};

// Runs the tests in order; the first that fails gives the verdict:
//   "cannot be opened" (also anything but a regular file: a FIFO, folder, device or socket,
//   refused without waiting for a writer or reading from it);
//   "file is empty or truncated" (80 bytes or less);
//   "header could not be read"; "not a ZIM file (bad magic number)";
//   "header reports no articles" (article or cluster count 0);
//   "<table> points past the end of the file (truncated download?)" for "path index",
//   "cluster index", "MIME list" and then "title index" (skipped when all ones), in that order;
//   "checksum block missing — the file is truncated or was changed".
// Never throws; the file is closed before returning.
Verdict validate(const std::filesystem::path& file);

// The path between "Unable to add the ZIM file '" and the next "'" in kiwix-serve's output;
// none when the phrase or the closing quote is missing (an empty path is returned as "").
std::optional<std::string> rejectedFilePath(std::string_view output);

}  // namespace lh::ZimValidator
