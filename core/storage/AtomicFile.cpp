#include "core/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "core/storage/Descriptor.h"
#include "core/storage/FileError.h"

namespace lh::AtomicFile {

namespace {

// Flushes the folder's entries, so that a rename in it survives a power cut.
void syncFolder(int folder, const std::filesystem::path& path) {
  while (::fsync(folder) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder on its own (EINVAL) and make its entries
    // durable by other means; that is no failure of this write.
    if (errno != EINVAL) throw FileError("flush the folder", path, errno);
    return;
  }
}

// A drive that keeps no file modes (FAT through fusefat answers ENOSYS, others EPERM or
// EOPNOTSUPP) gives every file the modes of its mount: the contents are no less written.
bool keepsNoModes(int error) { return error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

// A new file named `name` and six random characters in `folder`, as mkstemp makes one.
Descriptor createTemporary(int folder, const std::string& name, std::string& temporary, mode_t mode,
                           const std::filesystem::path& target) {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = name + ".";
    for (int i = 0; i < 6; ++i) temporary += letters[pick(generator)];
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
    if (fd >= 0) return Descriptor(fd);
    if (errno != EEXIST) throw FileError("create", target.parent_path() / temporary, errno);
  }
  throw FileError("create", target.parent_path() / temporary, EEXIST);
}

}  // namespace

void writeAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
             const std::filesystem::path& target) {
  std::string temporary;
  Descriptor file = createTemporary(folder, name, temporary, mode, target);
  auto fail = [&](int error) {
    file.reset();
    ::unlinkat(folder, temporary.c_str(), 0);
    throw FileError("write", target, error);
  };
  for (size_t written = 0; written < contents.size();) {
    const ssize_t count = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail(errno);
    written += static_cast<size_t>(count);
  }
  if (::fchmod(file.get(), mode) != 0 && !keepsNoModes(errno)) fail(errno);
  if (::fsync(file.get()) != 0) fail(errno);
  if (::close(file.release()) != 0) fail(errno);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) fail(errno);
  syncFolder(folder, target.parent_path());
}

void write(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const Descriptor opened{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!opened) throw FileError("open the folder", folder, errno);
  writeAt(opened.get(), target.filename().string(), contents, mode, target);
}

}  // namespace lh::AtomicFile
