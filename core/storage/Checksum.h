#pragma once
// SHA-256 digests (OpenSSL) of data and files, as 64 lower-case hexadecimal characters: each
// byte of the digest, in order, as "%02x". Every digest the system stores or compares has this
// form. Files are hashed in pieces of one reusable buffer, so memory stays near one chunk
// whatever the file's size. No shared state: callable from any thread, several at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/storage/Bytes.h"
#include "core/storage/Descriptor.h"

struct evp_md_ctx_st;

namespace lh::Checksum {

inline constexpr std::size_t defaultChunkSize = 4'194'304;  // 4 MiB

// Called after every chunk, on the hashing thread, with the bytes read so far.
using Progress = std::function<void(std::int64_t bytesRead)>;

std::string sha256(const Bytes& data);

// A digest fed in pieces, for bytes that arrive over time; hex() ends it. One thread at a time.
class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(Sha256Digest&&) noexcept;
  Sha256Digest& operator=(Sha256Digest&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest of everything given to update(); the object takes no more bytes afterwards.
  std::string hex();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};
std::string sha256(std::string_view data);

// Reads the file in chunks of up to `chunkSize` bytes until a read returns nothing. Throws
// FileError when the file cannot be opened or read (no digest is returned then).
std::string sha256File(const std::filesystem::path& file, std::size_t chunkSize = defaultChunkSize,
                       const Progress& progress = {});
// The same for a file already open (LibraryTree::openForReading), read from where it stands;
// `shownAs` names it in errors.
std::string sha256File(const Descriptor& file, const std::filesystem::path& shownAs,
                       std::size_t chunkSize = defaultChunkSize, const Progress& progress = {});

// Hashes the file and compares the digest with `expected` (capital letters allowed). On a
// mismatch the file is removed and UserFacingError "Checksum mismatch" is thrown, its message
// beginning with `name`; read errors are thrown as from sha256File and leave the file alone.
void verify(const std::filesystem::path& file, std::string_view expected, std::string_view name,
            const Progress& progress = {});

}  // namespace lh::Checksum
