/*
 * Computes SHA-256 digests as lowercase hex, for data in memory and for files read in chunks, and
 * checks a file against an expected digest. Each sha256 and sha256File call feeds its own
 * Sha256Digest, first through update and then once through hex, so calls share no digest state.
 * Both file variants go through digestOf, and verify builds on the one that takes a path, deleting
 * the file on a mismatch.
 */
#include "core/storage/Checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"

namespace lh::Checksum {

namespace {

// Fills `buffer` from the open file as far as it goes; returns the bytes read, 0 at its end.
std::size_t readChunk(int fd, const std::filesystem::path& path, std::uint8_t* buffer,
                      std::size_t size) {
  // One read may return fewer bytes than asked before the end of the file, so reading goes on
  // until the buffer is full. Only an empty result therefore means the end.
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = ::read(fd, buffer + filled, size - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw FileError("read", path, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// Reads from the descriptor's current offset and leaves it at the end. With 4-byte chunks, a
// 10-byte file reports progress as 4, 8 and 10; an empty file reports none and gives the digest of
// no bytes.
std::string digestOf(int fd, const std::filesystem::path& path, std::size_t chunkSize,
                     const Progress& progress) {
  // A zero-sized buffer would look like the end of the file at once and give the digest of empty
  // input.
  if (chunkSize == 0) chunkSize = defaultChunkSize;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only; failure changes nothing
  Sha256Digest digest;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
  std::int64_t total = 0;
  while (true) {
    const std::size_t count = readChunk(fd, path, buffer.get(), chunkSize);
    if (count == 0) break;
    digest.update(buffer.get(), count);
    total += static_cast<std::int64_t>(count);
    if (progress) progress(total);
  }
  return digest.hex();
}

}  // namespace

void Sha256Digest::ContextDeleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 is not available from the cryptography library");
  }
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw Error("SHA-256 update failed");
}

// Finishing ends the context's computation, so neither update nor hex may follow on this object.
std::string Sha256Digest::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    throw Error("SHA-256 could not be finished");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  // High half first: the byte 0xa7 becomes "a7", and the 32 bytes of a digest become 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0f];
  }
  return text;
}

std::string sha256(std::string_view data) {
  Sha256Digest digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

std::string sha256(const Bytes& data) {
  Sha256Digest digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

std::string sha256File(const std::filesystem::path& file, std::size_t chunkSize,
                       const Progress& progress) {
  const Descriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) throw FileError("open", file, errno);
  return digestOf(input.get(), file, chunkSize, progress);
}

std::string sha256File(const Descriptor& file, const std::filesystem::path& shownAs,
                       std::size_t chunkSize, const Progress& progress) {
  return digestOf(file.get(), shownAs, chunkSize, progress);
}

void verify(const std::filesystem::path& file, std::string_view expected, std::string_view name,
            const Progress& progress) {
  // A failure to open or read throws here, before the removal below, so the file stays in place.
  const std::string actual = sha256File(file, defaultChunkSize, progress);
  std::string wanted(expected);
  // hex writes lowercase digits, so an expected "A7" must become "a7" to compare equal.
  for (auto& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (actual == wanted) return;
  std::error_code ignored;  // a corrupt file that cannot be removed is still reported as corrupt
  std::filesystem::remove(file, ignored);
  throw UserFacingError("Checksum mismatch",
                        std::string(name) +
                            " did not match the checksum published in the manifest. The download "
                            "is corrupt or the service is mid-publish.",
                        "The partial file has been discarded. Check for updates again to retry "
                        "the download.");
}

}  // namespace lh::Checksum
