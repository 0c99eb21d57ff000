#pragma once
// A small real library for the care tests: the folders, the marker, a real index and a few files.
#include <filesystem>
#include <memory>
#include <string>

#include "core/storage/Checksum.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

struct CareLibrary {
  TempDir dir;
  LibraryLayout layout{dir / "Library"};
  std::shared_ptr<IndexDatabase> database;

  CareLibrary() {
    layout.createIfNeeded();
    database = std::make_shared<IndexDatabase>(layout.databaseURL());
  }
  std::filesystem::path put(const std::string& relative, const std::string& contents) const {
    const auto file = layout.root() / relative;
    writeFile(file, contents);
    return file;
  }
};

// SHA-256 of every regular file below `root` (relative path → digest), hidden items included.
inline std::map<std::string, std::string> treeDigests(const std::filesystem::path& root) {
  std::map<std::string, std::string> digests;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    digests[entry.path().lexically_relative(root).generic_string()] =
        Checksum::sha256File(entry.path());
  }
  return digests;
}

}  // namespace lh::test
