#pragma once
// A failure of the file system on one file: what was being done, the file, and the system's
// error number. what() reads "Could not open “/path/to/file”: No such file or directory".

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

 protected:
  // For a family of file failures that words its own message.
  FileError(std::filesystem::path path, int errorNumber, const std::string& message);

 private:
  std::filesystem::path path_;
  int errorNumber_;
};

}  // namespace lh
