#pragma once
// A failure of the file system on one file: what was being done, the file, and the system's
// error number. what() reads "Could not open “/path/to/file”: No such file or directory".
//
// EFBIG from the system means a write past the largest file the drive (or this process) can
// keep; code that bounds what it reads throws it with the action "read" for a file over its own
// bound, which is no matter of the drive (isWritePastLargestFile tells the two apart).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage/Error.h"

namespace lh {

class FileError : public Error {
 public:
  // `action` is a verb phrase: "open", "read", "create the folder".
  FileError(std::string_view action, std::filesystem::path path, int errorNumber);

  const std::filesystem::path& path() const { return path_; }
  int errorNumber() const { return errorNumber_; }
  // The verb phrase given; empty for a family that words its own message.
  const std::string& action() const { return action_; }

  // EFBIG met on anything but a read: the drive refused to hold a file that large.
  bool isWritePastLargestFile() const;

 protected:
  // For a family of file failures that words its own message.
  FileError(std::filesystem::path path, int errorNumber, const std::string& message);

 private:
  std::string action_;
  std::filesystem::path path_;
  int errorNumber_;
};

}  // namespace lh
