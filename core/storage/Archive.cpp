#include "core/storage/Archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/storage/ByteFormat.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"

namespace lh::Archive {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view scratchPrefix = ".unpacking-";

bool isScratchName(const std::string& name) {
  return name.size() == scratchPrefix.size() + 6 && name.starts_with(scratchPrefix);
}

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

// Why the unpacking stopped; becomes the end of the user's message.
class Refusal : public std::exception {
 public:
  explicit Refusal(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

// The destination's volume reached the caller's free-space floor: no fault of the archive.
class NoRoom : public Refusal {
 public:
  using Refusal::Refusal;
};

std::string libraryError(archive* handle) {
  const char* text = archive_error_string(handle);
  return text && *text ? text : "Unknown archive error";
}

std::unique_ptr<archive, ReaderDeleter> newReader() {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) throw Refusal("Out of memory");
  // Every archive format except mtree, whose entries name files elsewhere on this machine to
  // copy in; and no "empty" format, so a zero-byte download is no archive.
  archive* r = reader.get();
  archive_read_support_format_tar(r);
  archive_read_support_format_zip(r);
  archive_read_support_format_7zip(r);
  archive_read_support_format_cpio(r);
  archive_read_support_format_iso9660(r);
  archive_read_support_format_ar(r);
  archive_read_support_format_xar(r);
  archive_read_support_format_rar(r);
  archive_read_support_format_rar5(r);
  archive_read_support_format_lha(r);
  archive_read_support_format_cab(r);
  // The compressions built into the library; none that would start an outside program.
  archive_read_support_filter_gzip(r);
  archive_read_support_filter_bzip2(r);
  archive_read_support_filter_xz(r);
  archive_read_support_filter_lzma(r);
  archive_read_support_filter_zstd(r);
  archive_read_support_filter_lz4(r);
  archive_read_support_filter_compress(r);
  return reader;
}

std::unique_ptr<archive, ReaderDeleter> openReader(const fs::path& file) {
  auto reader = newReader();
  if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw Refusal(libraryError(reader.get()));
  }
  return reader;
}

// The descriptor is read from its start; libarchive leaves it open, and seeks in it (a zip's
// directory at its end tells where each file starts, so files passed over are not inflated).
std::unique_ptr<archive, ReaderDeleter> openReader(int descriptor) {
  auto reader = newReader();
  if (::lseek(descriptor, 0, SEEK_SET) != 0) throw Refusal(std::strerror(errno));
  if (archive_read_open_fd(reader.get(), descriptor, 64 * 1024) != ARCHIVE_OK) {
    throw Refusal(libraryError(reader.get()));
  }
  return reader;
}

std::unique_ptr<archive, WriterDeleter> openWriter() {
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!writer) throw Refusal("Out of memory");
  // Entry names are checked before they get here and everything goes into a fresh private
  // folder; these flags guard the same ground again. Without ARCHIVE_EXTRACT_PERM the umask
  // applies to the modes set below.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  return writer;
}

// The entry's name as a relative path inside the destination, or a refusal.
fs::path checkedName(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw ? raw : "";
  if (name.empty()) throw Refusal("An entry has no name");
  const fs::path path(name);
  if (path.is_absolute()) throw Refusal(fmt::format("{}: Path is absolute", name));
  for (const auto& component : path) {
    if (component == "..") throw Refusal(fmt::format("{}: Path contains '..'", name));
  }
  if (archive_entry_hardlink(entry) != nullptr) {
    throw Refusal(fmt::format("{}: Hard links are not unpacked", name));
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      break;
    case AE_IFLNK:
      throw Refusal(fmt::format("{}: Symbolic links are not unpacked", name));
    default:
      throw Refusal(fmt::format("{}: Only files and folders are unpacked", name));
  }
  return path.relative_path();
}

[[noreturn]] void refuseBytes(const Limits& limits) {
  throw Refusal(
      fmt::format("It unpacks to more than {}.", ByteFormat::string(limits.maximumBytes)));
}

[[noreturn]] void refuseEntries(const Limits& limits) {
  throw Refusal(fmt::format("It holds more than {} files and folders.", limits.maximumEntries));
}

// A fresh folder only this process can enter, beside `destination` so that its contents move
// into the destination by renaming; removed with everything still in it when it goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& destination) {
    std::string name =
        (destination.parent_path() / (std::string(scratchPrefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw Refusal(fmt::format("{}: Cannot create a folder beside it: {}", destination.string(),
                                std::strerror(errno)));
    }
    path_ = name;
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ScratchFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
    std::error_code ignored;  // nothing more can be done about a folder that will not go
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

  // Bytes available to this process on the folder's volume; unknown counts as plenty.
  std::int64_t availableBytes() const {
    struct statvfs volume {};
    if (descriptor_ < 0 || ::fstatvfs(descriptor_, &volume) != 0) return INT64_MAX;
    const std::uint64_t blockSize = volume.f_frsize;
    if (blockSize != 0 && volume.f_bavail > INT64_MAX / blockSize) return INT64_MAX;
    return static_cast<std::int64_t>(volume.f_bavail * blockSize);
  }

 private:
  fs::path path_;
  int descriptor_ = -1;
};

// Writes the entries of one archive into a scratch folder, holding them to the caller's limits.
class Unpacker {
 public:
  // `destination` names the files in a refusal of the drive.
  Unpacker(const ScratchFolder& scratch, fs::path destination, const Limits& limits,
           std::stop_token stopToken, ExecutableBits executableBits)
      : scratch_(scratch),
        destination_(std::move(destination)),
        drive_(DriveCapabilities::fromType(scratch.path())),
        limits_(limits),
        stopToken_(std::move(stopToken)),
        executableBits_(executableBits) {}

  void unpack(const fs::path& archiveFile) {
    checkRoom(0);
    const auto reader = openReader(archiveFile);
    const auto writer = openWriter();
    archive_entry* entry = nullptr;
    while (true) {
      if (stopToken_.stop_requested()) throw Cancelled();
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) throw Refusal(libraryError(reader.get()));
      const fs::path name = checkedName(entry);
      const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
      admit(name, isFolder);
      archive_entry_set_pathname(entry, (scratch_.path() / name).c_str());
      archive_entry_set_perm(entry, permissions(isFolder, archive_entry_perm(entry)));
      // A declared length is what the file will have once finished, even when its data stops
      // short (the rest becomes a hole), so it counts in full.
      std::int64_t entryLength = 0;
      if (!isFolder && archive_entry_size_is_set(entry)) {
        entryLength = std::max<std::int64_t>(archive_entry_size(entry), 0);
        // Known before a byte of it is written: the drive would refuse it only at its end.
        if (drive_.largestFile && entryLength > *drive_.largestFile) throw tooLarge(name);
        charge(entryLength);
      }
      if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) failWriting(writer.get(), name);
      entryLength = copyData(reader.get(), writer.get(), name, entryLength);
      if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
        failWriting(writer.get(), name);
      }
      bytesBefore_ += entryLength;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      throw Refusal(libraryError(writer.get()));
    }
  }

 private:
  mode_t permissions(bool isFolder, mode_t archived) const {
    if (isFolder) return 0755;
    if (executableBits_ == ExecutableBits::kept && (archived & 0111) != 0) return 0755;
    return 0644;
  }

  // Counts the entry and every folder its name implies that was not counted before, and
  // makes those folders, so that they too have the mode of every other folder.
  void admit(const fs::path& name, bool isFolder) {
    fs::path normal = name.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // "a/b/" names the folder "a/b"
    fs::path folder;
    for (auto component = normal.begin(); component != normal.end(); ++component) {
      if (*component == ".") continue;  // what normalising leaves of "./"
      folder /= *component;
      const bool isLast = std::next(component) == normal.end();
      if (isLast && !isFolder) {
        ++entries_;
      } else if (folders_.insert(folder.string()).second) {
        ++entries_;
        if (!isLast) makeFolder(scratch_.path() / folder);
      }
    }
    if (entries_ > limits_.maximumEntries) refuseEntries(limits_);
  }

  static void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      throw Refusal(fmt::format("{}: {}", folder.filename().string(), std::strerror(errno)));
    }
  }

  [[noreturn]] void tooLarge() const { refuseBytes(limits_); }

  // The file `name` is larger than the destination's drive can keep.
  DriveRefusal tooLarge(const fs::path& name) const {
    return DriveRefusal(DriveRefusal::Rule::fileSize, destination_ / name, EFBIG, drive_);
  }

  // A write the drive refused as too large is its rule, and no fault of the archive.
  [[noreturn]] void failWriting(archive* writer, const fs::path& name) const {
    if (archive_errno(writer) == EFBIG) throw tooLarge(name);
    throw Refusal(libraryError(writer));
  }

  // Fails when the files so far plus an entry of `entryLength` bytes pass the byte limit.
  void charge(std::int64_t entryLength) const {
    if (entryLength > limits_.maximumBytes - bytesBefore_) tooLarge();
  }

  // Fails when writing `size` more bytes would leave less than the floor on the volume.
  void checkRoom(std::size_t size) const {
    if (limits_.freeSpaceFloor <= 0) return;
    const std::int64_t available = scratch_.availableBytes();
    if (available < limits_.freeSpaceFloor ||
        static_cast<std::uint64_t>(available - limits_.freeSpaceFloor) < size) {
      throw NoRoom(fmt::format("Unpacking it would leave less than {} free on its disk.",
                               ByteFormat::string(limits_.freeSpaceFloor)));
    }
  }

  // Copies the entry's data block by block and returns the file's length: the furthest byte
  // written, or the declared `entryLength` when that is further.
  std::int64_t copyData(archive* reader, archive* writer, const fs::path& name,
                        std::int64_t entryLength) {
    const std::int64_t declaredLength = entryLength;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      if (stopToken_.stop_requested()) throw Cancelled();
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return entryLength;
      if (status < ARCHIVE_WARN) throw Refusal(libraryError(reader));
      if (offset < 0 || offset > limits_.maximumBytes ||
          size > static_cast<std::uint64_t>(limits_.maximumBytes)) {
        tooLarge();
      }
      entryLength = std::max<std::int64_t>(entryLength, offset + static_cast<std::int64_t>(size));
      charge(entryLength);
      checkRoom(size);
      // A failed write (a full disk) is only a warning to the library, and would leave the file
      // short. A block past the declared length is cut off with a warning too; the byte limit
      // above answers that.
      const auto written = archive_write_data_block(writer, block, size, offset);
      if (written < ARCHIVE_WARN) failWriting(writer, name);
      const bool withinDeclared = offset + static_cast<std::int64_t>(size) <= declaredLength;
      if (written < ARCHIVE_OK && withinDeclared) {
        const int error = archive_errno(writer);
        if (error == EFBIG) throw tooLarge(name);
        throw Refusal(error > 0 ? libraryError(writer) + ": " + std::strerror(error)
                                : libraryError(writer));
      }
    }
  }

  const ScratchFolder& scratch_;
  const fs::path destination_;
  const DriveCapabilities drive_;
  const Limits limits_;
  const std::stop_token stopToken_;
  const ExecutableBits executableBits_;
  std::unordered_set<std::string> folders_;
  std::int64_t entries_ = 0;
  std::int64_t bytesBefore_ = 0;  // lengths of the entries already finished
};

// One pass of an in-place reading, within the caller's limits: the bytes it reads are added to
// the reading's tally, which the byte limit bounds.
class FileReader {
 public:
  FileReader(const Limits& limits, const std::stop_token& stopToken, Tally& tally)
      : limits_(limits), stopToken_(stopToken), tally_(tally) {}

  void pass(int descriptor, const Wanted& wanted, const Visit& visit) {
    const auto reader = openReader(descriptor);
    archive_entry* entry = nullptr;
    std::int64_t entries = 0;
    while (true) {
      if (stopToken_.stop_requested()) throw Cancelled();
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) return;
      if (status < ARCHIVE_WARN) throw Refusal(libraryError(reader.get()));
      const fs::path name = checkedName(entry).lexically_normal();
      if (++entries > limits_.maximumEntries) refuseEntries(limits_);
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      std::optional<std::int64_t> declared;
      if (archive_entry_size_is_set(entry)) declared = archive_entry_size(entry);
      const std::size_t most = wanted(name, declared);
      if (most == 0) continue;
      if (!visit(name, read(reader.get(), declared, most))) return;
    }
  }

 private:
  // The entry's bytes, or none when it holds more than `most`.
  std::optional<std::string> read(archive* reader, std::optional<std::int64_t> declared,
                                  std::size_t most) {
    if (declared && static_cast<std::uint64_t>(*declared) > most) return std::nullopt;
    std::string bytes;
    // A declared length is only a hint: headers lie.
    if (declared) bytes.reserve(static_cast<std::size_t>(*declared));
    char block[64 * 1024];
    while (true) {
      if (stopToken_.stop_requested()) throw Cancelled();
      const la_ssize_t size = archive_read_data(reader, block, sizeof block);
      if (size < 0) throw Refusal(libraryError(reader));
      if (size == 0) return bytes;
      tally_.bytes += size;
      if (tally_.bytes > limits_.maximumBytes) refuseBytes(limits_);
      if (bytes.size() + static_cast<std::size_t>(size) > most) return std::nullopt;
      bytes.append(block, static_cast<std::size_t>(size));
    }
  }

  const Limits& limits_;
  const std::stop_token& stopToken_;
  Tally& tally_;
};

// Refuses, before anything moves, an unpacked file or folder whose place in the destination is
// taken by something a rename would not simply replace: `name` is its path for the message.
void checkPlaces(const fs::path& unpacked, const fs::path& destination, const fs::path& name) {
  for (const auto& entry : fs::directory_iterator(unpacked)) {
    const fs::path place = destination / entry.path().filename();
    const fs::path shown = name / entry.path().filename();
    const fs::file_status there = fs::symlink_status(place);
    if (!fs::exists(there)) continue;
    if (fs::is_symlink(there)) {
      throw Refusal(fmt::format("{}: A symbolic link is in the way", shown.string()));
    }
    if (entry.is_directory()) {
      if (!fs::is_directory(there)) {
        throw Refusal(fmt::format("{}: A file is in the way", shown.string()));
      }
      checkPlaces(entry.path(), place, shown);
    } else if (fs::is_directory(there)) {
      throw Refusal(fmt::format("{}: A folder is in the way", shown.string()));
    } else if (!fs::is_regular_file(there)) {
      throw Refusal(fmt::format("{}: Something that is not a file is in the way", shown.string()));
    }
  }
}

// Moves what `unpacked` holds into `destination`, merging into folders that are already there.
void moveInto(const fs::path& unpacked, const fs::path& destination) {
  for (const auto& entry : fs::directory_iterator(unpacked)) {
    const fs::path place = destination / entry.path().filename();
    if (entry.is_directory() && fs::is_directory(fs::symlink_status(place))) {
      moveInto(entry.path(), place);
    } else {
      fs::rename(entry.path(), place);
    }
  }
}

void unpack(const fs::path& archiveFile, const fs::path& destination, const Limits& limits,
            std::stop_token stopToken, ExecutableBits executableBits) {
  // The destination's own path may run through symbolic links (a library on a linked drive);
  // resolving it first keeps the link check for what the archive brings.
  std::error_code error;
  const auto root = fs::canonical(destination, error);
  if (error || !fs::is_directory(root)) {
    throw Refusal(fmt::format("{}: Cannot open: {}", destination.string(),
                              error ? error.message() : "Not a directory"));
  }
  const ScratchFolder scratch(root);
  Unpacker(scratch, root, limits, stopToken, executableBits).unpack(archiveFile);
  if (stopToken.stop_requested()) throw Cancelled();
  checkPlaces(scratch.path(), root, "");
  moveInto(scratch.path(), root);
}

[[noreturn]] void throwCouldNotUnpack(const fs::path& archive, const std::string& reason,
                                      const char* recovery) {
  throw UserFacingError(
      "Could not unpack",
      fmt::format("The archive {} could not be extracted. {}", archive.filename().string(), reason),
      recovery);
}

}  // namespace

void extract(const fs::path& archive, const fs::path& destination, const Limits& limits,
             std::stop_token stopToken, ExecutableBits executableBits) {
  try {
    unpack(archive, destination, limits, std::move(stopToken), executableBits);
  } catch (const NoRoom& refusal) {
    throwCouldNotUnpack(archive, refusal.what(), "Free some space on this computer and try again.");
  } catch (const Refusal& refusal) {
    throwCouldNotUnpack(archive, refusal.what(), "Delete it from Downloads and fetch it again.");
  } catch (const fs::filesystem_error& failure) {
    throwCouldNotUnpack(
        archive,
        fmt::format("{}: {}", failure.path1().filename().string(), failure.code().message()),
        "Delete it from Downloads and fetch it again.");
  }
}

InPlaceReading::InPlaceReading(int descriptor, std::string archiveName, const Limits& limits,
                               std::stop_token stopToken, Tally* tally)
    : descriptor_(descriptor),
      archiveName_(std::move(archiveName)),
      limits_(limits),
      stopToken_(std::move(stopToken)),
      tally_(tally ? *tally : own_) {}

void InPlaceReading::pass(const Wanted& wanted, const Visit& visit) {
  ++tally_.passes;
  try {
    FileReader(limits_, stopToken_, tally_).pass(descriptor_, wanted, visit);
  } catch (const Refusal& refusal) {
    throwCouldNotUnpack(archiveName_, refusal.what(),
                        "Delete it from Downloads and fetch it again.");
  }
}

int removeAbandonedScratchFolders(const fs::path& root, fs::file_time_type olderThan) {
  std::vector<fs::path> abandoned;
  std::error_code error;
  fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied,
                                         error);
  bool cutShort = false;
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    // The walk holds a listing for every level it is in: it stops at the depth no library
    // item reaches.
    std::error_code statusError;
    if (entry.depth() + 1 >= static_cast<int>(LibraryTree::folderDepthLimit) &&
        entry->is_directory(statusError) && !entry->is_symlink(statusError)) {
      entry.disable_recursion_pending();
      cutShort = true;
    }
    if (!isScratchName(entry->path().filename().string())) continue;
    if (!entry->is_directory(statusError) || entry->is_symlink(statusError)) continue;
    entry.disable_recursion_pending();
    const auto written = entry->last_write_time(statusError);
    if (!statusError && written < olderThan) abandoned.push_back(entry->path());
  }
  if (cutShort) {
    Log::app().notice("Folders more than {} deep in {} were not searched for abandoned unpackings",
                      LibraryTree::folderDepthLimit, root.string());
  }
  // Removed through the tree, so no folder on the way is followed even if it became a link
  // after it was listed.
  const LibraryTree tree(root);
  int removed = 0;
  for (const auto& folder : abandoned) {
    try {
      tree.removeAll(folder);
      ++removed;
    } catch (const FileError&) {
      // one that will not go is left for the next start
    }
  }
  return removed;
}

}  // namespace lh::Archive
