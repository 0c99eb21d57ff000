// Backs a small library up into a destination that the input has filled with folders, files
// and links (to folders and files outside it, into the library, dangling, looping, relative,
// leading back into the destination), as a drive handed over by someone else could hold.
// Beyond not crashing or hanging, it checks that nothing is written outside the destination:
// what lies beside it and the library's own files are exactly as they were, and nothing new
// appears next to the destination. When the run reports no error, every library file has a
// real copy reached through real folders, with the library file's contents.
//
// Input: a list of operations, each a byte choosing the operation followed by the bytes it
// reads (running out of input reads zeros): a library file, a destination folder, a
// destination file, or a destination link to one of a few kinds of target.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/care/BackupService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "fuzz/FuzzTree.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::fuzz;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  bool more() const { return size > 0; }
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  template <std::size_t N>
  const char* pick(const char* const (&names)[N]) {
    return names[next() % N];
  }
};

// Names that meet the library's own: its folders, its files, the index and the temporary
// names a run uses.
constexpr const char* destinationNames[] = {"documents",
                                            "sub",
                                            "zim",
                                            "index",
                                            "maps",
                                            "a.pdf",
                                            "b.txt",
                                            "book.zim",
                                            "library.sqlite",
                                            ".lh-partial-a.pdf",
                                            ".lh-partial-library.sqlite",
                                            ".larkspurhold-backup"};
constexpr const char* libraryFolders[] = {"documents", "zim", "maps", "pages"};
constexpr const char* libraryNames[] = {"sub", "a.pdf", "b.txt", "book.zim"};
// Relative targets go up, and down only through folders the input never makes links of, so
// that even chained links lead nowhere beyond the sandbox: four steps up from the deepest
// folder a link is made in stay inside it.
constexpr const char* relativeSteps[] = {"..", "outside", "library", "dest", "."};

// A private folder for this process: the library (made once, with its index) and a run folder
// holding the destination and what lies outside it, made again for every input.
struct Sandbox {
  fs::path root;
  fs::path run;
  fs::path destination;
  fs::path outside;
  std::unique_ptr<lh::LibraryLayout> layout;
  std::shared_ptr<lh::IndexDatabase> database;

  Sandbox() {
    std::string pattern = (inMemory() / "fuzz-backup-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a private folder can be made");
    root = pattern;
    run = root / "one" / "two" / "run";
    destination = run / "dest";
    outside = run / "outside";
    layout = std::make_unique<lh::LibraryLayout>(root / "library");
    layout->createIfNeeded();
    database = std::make_shared<lh::IndexDatabase>(layout->databaseURL());
  }
  ~Sandbox() {
    database.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void writeFile(const fs::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary) << contents;
}

// Every entry below `root`, links not followed: a file's contents, a link's destination,
// "/" for a folder. `leaveOut` names a top-level entry not looked into.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::string& leaveOut = {}) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (!leaveOut.empty() && (name == leaveOut || name.starts_with(leaveOut + "/"))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name] = "/";
    else
      entries[name] = readFile(it->path());
  }
  require(!error, "a tree can be listed");
  return entries;
}

fs::path destinationPath(Input& input) {
  fs::path path;
  const int depth = 1 + input.next() % 3;
  for (int i = 0; i < depth; ++i) path /= input.pick(destinationNames);
  return path;
}

fs::path linkTarget(Input& input, const Sandbox& box, const fs::path& link) {
  // `link` is the link's path below the destination.
  switch (input.next() % 8) {
    case 0:
      return box.outside;
    case 1:
      return box.outside / "kept.txt";
    case 2:
      return box.outside.lexically_relative((box.destination / link).parent_path());
    case 3:
      return box.layout->root() / "documents";
    case 4:
      return box.outside / "missing";
    case 5:
      return link.filename();
    case 6:
      return box.layout->root();
    default: {
      fs::path relative;
      const int steps = 1 + input.next() % 4;
      for (int i = 0; i < steps; ++i) relative /= input.pick(relativeSteps);
      return relative;
    }
  }
}

bool isWithin(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void clearLibrary(const lh::LibraryLayout& layout) {
  std::error_code ignored;
  for (const char* folder : libraryFolders) fs::remove_all(layout.root() / folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox box;
  std::error_code ignored;
  fs::remove_all(box.run, ignored);
  clearLibrary(*box.layout);
  fs::create_directories(box.destination);
  fs::create_directories(box.outside / "shelf");
  writeFile(box.outside / "kept.txt", "someone's file");
  writeFile(box.outside / "shelf" / "a.pdf", "someone's document");

  Input input{data, size};
  int libraryFiles = 0;
  for (int operations = 0; input.more() && operations < 24; ++operations) {
    switch (input.next() % 5) {
      case 0: {
        fs::path relative = input.pick(libraryFolders);
        const int depth = input.next() % 3;
        for (int i = 0; i < depth; ++i) relative /= input.pick(libraryNames);
        relative /= input.pick(libraryNames);
        putFile(box.layout->root(), relative, "library " + std::to_string(libraryFiles++));
        break;
      }
      case 1:
        putFolder(box.destination, destinationPath(input));
        break;
      case 2:
        putFile(box.destination, destinationPath(input), "destination file");
        break;
      default: {
        const fs::path link = destinationPath(input);
        putLink(box.destination, link, linkTarget(input, box, link));
        break;
      }
    }
  }

  // Everything in the sandbox but the destination and the live index.
  const auto outsideOf = [&] {
    auto entries = snapshot(box.root);
    std::erase_if(entries, [&](const auto& entry) {
      const fs::path path = box.root / entry.first;
      return isWithin(path, box.destination) || isWithin(path, box.layout->root() / "index");
    });
    return entries;
  };
  const auto before = outsideOf();
  const auto libraryBefore = snapshot(box.layout->root(), "index");
  const lh::BackupService service(*box.layout, box.database);
  const auto report = service.backup(box.destination);
  require(report.finished, "the run finishes");
  require(outsideOf() == before, "nothing written outside the destination");

  if (!report.error) {
    for (const auto& [relative, contents] : libraryBefore) {
      // Folders, links and hidden items (the library's marker) are not copied.
      if (contents == "/" || contents.starts_with("-> ") || relative.starts_with(".")) continue;
      fs::path at = box.destination;
      for (const auto& component : fs::path(relative)) {
        at /= component;
        struct stat info {};
        require(::lstat(at.c_str(), &info) == 0 && !S_ISLNK(info.st_mode),
                "a copy reached through real folders");
      }
      require(readFile(at) == contents, "a copy holds the library file");
    }
  }
  return 0;
}
