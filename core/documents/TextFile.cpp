#include "core/documents/TextFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/documents/PDFTextFrames.h"
#include "core/storage/FileError.h"
#include "core/text/Utf8.h"

namespace fs = std::filesystem;

namespace lh::TextFile {
namespace {

enum class Encoding { unstated, utf8, utf16LittleEndian, utf16BigEndian };

// The encoding a byte-order mark at the start of `start` names, and the mark's length.
std::pair<Encoding, std::size_t> markOf(std::string_view start) {
  if (start.starts_with("\xEF\xBB\xBF")) return {Encoding::utf8, 3};
  if (start.starts_with("\xFF\xFE")) return {Encoding::utf16LittleEndian, 2};
  if (start.starts_with("\xFE\xFF")) return {Encoding::utf16BigEndian, 2};
  return {Encoding::unstated, 0};
}

// Cuts `text` to at most `bound` bytes, between two characters; true when it cut.
bool cutToBound(std::string& text, std::size_t bound) {
  const std::size_t kept = PDFTextFrames::cutToLimit(text, bound).size();
  if (kept == text.size()) return false;
  text.resize(kept);
  return true;
}

// Reads up to `size` bytes into `buffer`; returns how many it read, fewer only at the file's end.
std::size_t readInto(int fd, char* buffer, std::size_t size, const fs::path& file) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = ::read(fd, buffer + filled, size - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw FileError("read", file, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// UTF-8 or unstated bytes: one byte past the bound tells a longer file and whether the bound
// splits a character.
Text readBytes(int stream, const std::string& start, Encoding encoding, std::size_t bound,
               const fs::path& file) {
  std::string bytes = start;
  struct stat status {};
  if (::fstat(stream, &status) == 0 && status.st_size > 0) {
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, bound + 1)));
  }
  char piece[64 * 1024];
  while (bytes.size() <= bound) {
    const std::size_t wanted = std::min(sizeof piece, bound + 1 - bytes.size());
    const std::size_t got = readInto(stream, piece, wanted, file);
    bytes.append(piece, got);
    if (got < wanted) break;
  }
  // Cut before the bytes are decoded: a character split at the cut would make the whole text
  // be taken for Latin-1.
  Text result;
  result.full = cutToBound(bytes, bound);
  result.text = encoding == Encoding::utf8 ? utf8Repairing(bytes) : utf8OrLatin1(std::move(bytes));
  // A Latin-1 character, or a replacement character, takes more bytes decoded than it had.
  result.full = cutToBound(result.text, bound) || result.full;
  return result;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// UTF-16 decoded piece by piece, so that only the text kept is ever held whole.
Text readUtf16(int stream, const std::string& start, Encoding encoding, std::size_t bound,
               const fs::path& file) {
  const bool bigEndian = encoding == Encoding::utf16BigEndian;
  const bool swapped = bigEndian != (std::endian::native == std::endian::big);
  std::u16string units(std::size_t{1} << 18, u'\0');
  // Units waiting for the next piece: a high surrogate whose low half may follow.
  std::size_t carried = 0;
  // The bytes read with the mark are the first of the first piece.
  std::memcpy(units.data(), start.data(), start.size());
  std::size_t had = start.size();
  Text result;
  while (result.text.size() <= bound) {
    char* bytes = reinterpret_cast<char*>(units.data());
    const std::size_t room = units.size() * 2 - carried * 2 - had;
    const std::size_t got = readInto(stream, bytes + carried * 2 + had, room, file);
    const bool end = got < room;
    const std::size_t byteCount = carried * 2 + had + got;
    std::size_t count = byteCount / 2;
    if (swapped) {
      for (std::size_t k = carried; k < count; ++k) {
        units[k] = static_cast<char16_t>((units[k] << 8) | (units[k] >> 8));
      }
    }
    had = 0;
    carried = !end && count > 0 && isHighSurrogate(units[count - 1]) ? 1 : 0;
    count -= carried;
    result.text += fromUtf16(std::u16string_view(units.data(), count));
    if (end) {
      if (byteCount % 2 != 0) result.text += "\xEF\xBF\xBD";  // half a unit
      break;
    }
    if (carried) units[0] = units[count];
  }
  result.full = cutToBound(result.text, bound);
  return result;
}

}  // namespace

Text read(const Descriptor& file, const fs::path& shownAs, std::size_t bound) {
  const int stream = file.get();
  std::string start(3, '\0');
  start.resize(readInto(stream, start.data(), start.size(), shownAs));
  const auto [encoding, markLength] = markOf(start);
  start.erase(0, markLength);
  if (encoding == Encoding::utf16LittleEndian || encoding == Encoding::utf16BigEndian) {
    return readUtf16(stream, start, encoding, bound, shownAs);
  }
  return readBytes(stream, start, encoding, bound, shownAs);
}

}  // namespace lh::TextFile
