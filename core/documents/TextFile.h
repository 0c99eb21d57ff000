#pragma once
// The text of a plain-text file (.txt, .md), as the library indexes it.
//
// A text file states no encoding, so it is told from the bytes: a byte-order mark names UTF-8,
// UTF-16 little-endian (what Windows Notepad writes as "Unicode") or UTF-16 big-endian, and the
// mark is not part of the text; without one the file is UTF-8 when its bytes are well-formed,
// else ISO Latin-1. Ill-formed UTF-16 (a lone surrogate, an odd last byte) becomes U+FFFD.
//
// The text is bounded: no more of the file is read than gives `bound` bytes of UTF-8, and the
// text ends there, between two characters. Every character is kept, a NUL too.
//
// No shared state; runs on the caller's thread.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/storage/Descriptor.h"

namespace lh::TextFile {

struct Text {
  std::string text;
  // The file holds more than `bound` bytes of text: `text` is its beginning.
  bool full = false;
};

// Reads `file`, open for reading, from where it stands (a fresh descriptor: from its start);
// `shownAs` names it in errors. Throws FileError when it cannot be read.
Text read(const Descriptor& file, const std::filesystem::path& shownAs, std::size_t bound);

}  // namespace lh::TextFile
