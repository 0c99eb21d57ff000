/*
 * Keeps a failed operation's path and error number beside its message, so that callers can decide
 * by number and action rather than by text.
 */
#include "core/storage/FileError.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace lh {

FileError::FileError(std::string_view action, std::filesystem::path path, int errorNumber)
    : Error(fmt::format("Could not {} \u201c{}\u201d: {}", action, path.string(),
                        std::generic_category().message(errorNumber))),
      action_(action),
      path_(std::move(path)),
      errorNumber_(errorNumber) {}

// Leaves action_ empty, so for these families isWritePastLargestFile rests on EFBIG alone.
FileError::FileError(std::filesystem::path path, int errorNumber, const std::string& message)
    : Error(message), path_(std::move(path)), errorNumber_(errorNumber) {}

bool FileError::isWritePastLargestFile() const {
  return errorNumber_ == EFBIG && action_ != "read";
}

}  // namespace lh
