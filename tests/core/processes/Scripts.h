#pragma once
// Small shell scripts that stand in for helper programs in the process tests: they print lines,
// exit with a code, crash, ignore SIGTERM, print partial lines and invalid UTF-8.

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace lh::test {

// Writes an executable /bin/sh script `name` into `folder` with `body` after the shebang.
inline std::filesystem::path makeScript(const std::filesystem::path& folder,
                                        const std::string& name, const std::string& body) {
  const auto file = folder / name;
  writeFile(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

}  // namespace lh::test
