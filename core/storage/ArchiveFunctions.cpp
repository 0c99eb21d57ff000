// The libarchive functions the project calls, defined here with libarchive's own prototypes and
// forwarded to libarchive opened on first use (core/storage/LazyLibrary.h), so that the program
// does not load libarchive, libxml2 and the compression libraries at start. A function added to
// a call site must be added here too, or the link fails.
//
// A library that cannot be opened throws LibraryUnavailable out of the first call of an
// operation; the functions that free accept a null argument without opening it, as libarchive
// does, so that a destructor never throws.

#include <archive.h>
#include <archive_entry.h>

#include "core/storage/LazyLibrary.h"

namespace {

lh::LazyLibrary& libarchive() {
  static lh::LazyLibrary library("libarchive.so.13");
  return library;
}

#define LH_ARCHIVE(Function) LH_LAZY_FUNCTION(libarchive(), Function)

}  // namespace

// The many functions that take the archive alone and return a status.
#define LH_ARCHIVE_STATUS(Function) \
  int Function(struct archive* archive) { return LH_ARCHIVE(Function)(archive); }

extern "C" {

struct archive* archive_read_new(void) {
  return LH_ARCHIVE(archive_read_new)();
}

LH_ARCHIVE_STATUS(archive_read_support_filter_bzip2)
LH_ARCHIVE_STATUS(archive_read_support_filter_compress)
LH_ARCHIVE_STATUS(archive_read_support_filter_gzip)
LH_ARCHIVE_STATUS(archive_read_support_filter_lz4)
LH_ARCHIVE_STATUS(archive_read_support_filter_lzma)
LH_ARCHIVE_STATUS(archive_read_support_filter_xz)
LH_ARCHIVE_STATUS(archive_read_support_filter_zstd)
LH_ARCHIVE_STATUS(archive_read_support_format_7zip)
LH_ARCHIVE_STATUS(archive_read_support_format_ar)
LH_ARCHIVE_STATUS(archive_read_support_format_cab)
LH_ARCHIVE_STATUS(archive_read_support_format_cpio)
LH_ARCHIVE_STATUS(archive_read_support_format_iso9660)
LH_ARCHIVE_STATUS(archive_read_support_format_lha)
LH_ARCHIVE_STATUS(archive_read_support_format_rar)
LH_ARCHIVE_STATUS(archive_read_support_format_rar5)
LH_ARCHIVE_STATUS(archive_read_support_format_tar)
LH_ARCHIVE_STATUS(archive_read_support_format_xar)
LH_ARCHIVE_STATUS(archive_read_support_format_zip)
LH_ARCHIVE_STATUS(archive_write_finish_entry)
LH_ARCHIVE_STATUS(archive_write_close)
LH_ARCHIVE_STATUS(archive_errno)

int archive_read_open_filename(struct archive* archive, const char* fileName, size_t blockSize) {
  return LH_ARCHIVE(archive_read_open_filename)(archive, fileName, blockSize);
}

int archive_read_open_fd(struct archive* archive, int descriptor, size_t blockSize) {
  return LH_ARCHIVE(archive_read_open_fd)(archive, descriptor, blockSize);
}

int archive_read_next_header(struct archive* archive, struct archive_entry** entry) {
  return LH_ARCHIVE(archive_read_next_header)(archive, entry);
}

int archive_read_data_block(struct archive* archive, const void** block, size_t* size,
                            la_int64_t* offset) {
  return LH_ARCHIVE(archive_read_data_block)(archive, block, size, offset);
}

la_ssize_t archive_read_data(struct archive* archive, void* buffer, size_t size) {
  return LH_ARCHIVE(archive_read_data)(archive, buffer, size);
}

int archive_read_free(struct archive* archive) {
  if (!archive) return ARCHIVE_OK;
  return LH_ARCHIVE(archive_read_free)(archive);
}

struct archive* archive_write_disk_new(void) {
  return LH_ARCHIVE(archive_write_disk_new)();
}

int archive_write_disk_set_options(struct archive* archive, int flags) {
  return LH_ARCHIVE(archive_write_disk_set_options)(archive, flags);
}

int archive_write_header(struct archive* archive, struct archive_entry* entry) {
  return LH_ARCHIVE(archive_write_header)(archive, entry);
}

la_ssize_t archive_write_data_block(struct archive* archive, const void* block, size_t size,
                                    la_int64_t offset) {
  return LH_ARCHIVE(archive_write_data_block)(archive, block, size, offset);
}

int archive_write_free(struct archive* archive) {
  if (!archive) return ARCHIVE_OK;
  return LH_ARCHIVE(archive_write_free)(archive);
}

const char* archive_error_string(struct archive* archive) {
  return LH_ARCHIVE(archive_error_string)(archive);
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_filetype)(entry);
}

const char* archive_entry_hardlink(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_hardlink)(entry);
}

const char* archive_entry_pathname(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_pathname)(entry);
}

__LA_MODE_T archive_entry_perm(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_perm)(entry);
}

la_int64_t archive_entry_size(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_size)(entry);
}

int archive_entry_size_is_set(struct archive_entry* entry) {
  return LH_ARCHIVE(archive_entry_size_is_set)(entry);
}

void archive_entry_set_pathname(struct archive_entry* entry, const char* pathname) {
  LH_ARCHIVE(archive_entry_set_pathname)(entry, pathname);
}

void archive_entry_set_perm(struct archive_entry* entry, __LA_MODE_T permissions) {
  LH_ARCHIVE(archive_entry_set_perm)(entry, permissions);
}

}  // extern "C"
