#pragma once
// A computer whose reference-book helper needs an emulator, and a double for pkexec, for the
// tests of the emulator's check, install and screens.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/AppModel.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

namespace fs = std::filesystem;

// PkexecDouble stands in for pkexec and apt-get together: the real pair would install a system
// package. It records its arguments, prints apt-get's kind of lines and ends as the test asks;
// "installs" registers the emulator the way the package's installation does.
inline void writePkexecDouble(const fs::path& folder, const fs::path& binfmt,
                              const fs::path& arguments, const std::string& outcome) {
  writeFile(folder / "pkexec",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" > '" +
                arguments.string() +
                "'\n"
                "echo 'Reading package lists...'\n"
                "case '" +
                outcome +
                "' in\n"
                "  installs) echo 'Setting up qemu-user-binfmt (1:7.2+dfsg-7) ...'\n"
                "    printf 'enabled\\ninterpreter /usr/libexec/qemu-binfmt/aarch64-binfmt-P\\n' "
                "> '" +
                (binfmt / "qemu-aarch64").string() +
                "'\n"
                "    exit 0;;\n"
                "  registers-nothing) exit 0;;\n"
                "  dismissed) exit 126;;\n"
                "  *) echo 'E: Unable to locate package qemu-user-binfmt'; exit 100;;\n"
                "esac\n");
  fs::permissions(folder / "pkexec", fs::perms::owner_all);
}

// A computer whose kiwix-serve is built for an ARM processor while it poses as an x86-64 one,
// with binfmt_misc switched on and no emulator registered; PATH holds only the folder given, and
// in it the PkexecDouble ending as `pkexecOutcome` says (none when empty), which records its
// arguments in the file "arguments" beside that folder.
struct ForeignHelperComputer {
  TempDir dir;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ForeignHelperComputer(AppModel& model, const fs::path& searchPath,
                        const std::string& pkexecOutcome = {}) {
    std::string header(64, '\0');
    header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
    header[4] = 2, header[5] = 1, header[6] = 1, header[16] = 2;
    header[18] = static_cast<char>(183);  // aarch64
    writeFile(dir / "bin" / "kiwix-serve", header);
    fs::permissions(dir / "bin" / "kiwix-serve", fs::perms::owner_all);
    ::setenv("LARKSPURHOLD_BIN_DIR", (dir / "bin").c_str(), 1);
    writeFile(binfmt() / "status", "enabled\n");
    writeFile(binfmt() / "register", "");
    fs::create_directories(searchPath);
    if (!pkexecOutcome.empty())
      writePkexecDouble(searchPath, binfmt(), searchPath.parent_path() / "arguments",
                        pkexecOutcome);
    ::setenv("PATH", searchPath.c_str(), 1);
    model.binfmtFolder = binfmt();
    model.machineArchitecture = "x86_64";
    model.computeRosettaMissing();
  }
  ~ForeignHelperComputer() {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("LARKSPURHOLD_BIN_DIR");
  }
  fs::path binfmt() const { return dir / "binfmt"; }
};

}  // namespace lh::test
