#pragma once
// What a browser would find live in a saved page, by check_saved_page.py beside this file: it
// parses the document with html5lib (Debian's python3-html5lib), which builds the tree as a
// browser does, foreign content and raw-text elements included, so the check shares nothing
// with the archiver's own tokenizer.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/TestSupport.h"

namespace lh::test {

// The checker's findings for `html`, one line each; empty when nothing is live in it.
inline std::string browserFindings(const std::string& html) {
  const TempDir folder;
  const std::filesystem::path page = folder / "page.html";
  writeFile(page, html);
  // Debian's interpreter, the one python3-html5lib is installed for (the one on the search
  // path may be a version manager's without it).
  const std::filesystem::path script =
      fixturesDir().parent_path() / "core" / "pages" / "check_saved_page.py";
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + page.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start the saved-page checker");
  std::string output;
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), n);
  }
  const int status = ::pclose(pipe);
  // Status 1 with findings is an answer; anything else (no html5lib, a crash) is a failure.
  if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) {
    throw std::runtime_error("the saved-page checker failed: " + output);
  }
  return output;
}

}  // namespace lh::test
