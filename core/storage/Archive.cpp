#include "core/storage/Archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <system_error>

#include "core/storage/UserFacingError.h"

namespace lh::Archive {

namespace {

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

std::string libraryError(archive* handle) {
  const char* text = archive_error_string(handle);
  return text && *text ? text : "Unknown archive error";
}

std::unique_ptr<archive, ReaderDeleter> openReader(const std::filesystem::path& file) {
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
  if (archive_read_open_filename(r, file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw Refusal(libraryError(r));
  }
  return reader;
}

std::unique_ptr<archive, WriterDeleter> openWriter() {
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!writer) throw Refusal("Out of memory");
  // Entry names are checked before they get here; these flags guard the same ground again and
  // refuse to write through a symbolic link found on disk.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  return writer;
}

// The entry's name as a relative path inside the destination, or a refusal.
std::filesystem::path checkedName(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw ? raw : "";
  if (name.empty()) throw Refusal("An entry has no name");
  const std::filesystem::path path(name);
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

void copyData(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return;
    if (status < ARCHIVE_WARN) throw Refusal(libraryError(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      throw Refusal(libraryError(writer));
    }
  }
}

void unpack(const std::filesystem::path& archiveFile, const std::filesystem::path& destination) {
  // The destination's own path may run through symbolic links (a library on a linked drive);
  // resolving it first keeps the link check for what the archive creates.
  std::error_code error;
  const auto root = std::filesystem::canonical(destination, error);
  if (error || !std::filesystem::is_directory(root)) {
    throw Refusal(fmt::format("{}: Cannot open: {}", destination.string(),
                              error ? error.message() : "Not a directory"));
  }
  const auto reader = openReader(archiveFile);
  const auto writer = openWriter();
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) throw Refusal(libraryError(reader.get()));
    const std::filesystem::path target = root / checkedName(entry);
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      throw Refusal(libraryError(writer.get()));
    }
    copyData(reader.get(), writer.get());
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      throw Refusal(libraryError(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw Refusal(libraryError(writer.get()));
}

}  // namespace

void extract(const std::filesystem::path& archive, const std::filesystem::path& destination) {
  try {
    unpack(archive, destination);
  } catch (const Refusal& refusal) {
    throw UserFacingError("Could not unpack",
                          fmt::format("The archive {} could not be extracted. {}",
                                      archive.filename().string(), refusal.what()),
                          "Delete it from Downloads and fetch it again.");
  }
}

}  // namespace lh::Archive
