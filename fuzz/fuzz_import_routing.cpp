// The folder import's routing: which service a file goes to, and which files a run over a
// folder takes. The input fills a folder with files, folders and links (to files and folders
// outside it, inside it, into the open library kept inside it, dangling, looping, relative
// ones leading out) and names one more file by its raw bytes. Beyond not crashing or hanging,
// it checks:
// - a file's kind follows its extension compared lower-cased, documents first;
// - every file taken is a real file (never a link) inside the folder, of a kind, not in the
//   library, not one of the files outside, named below the folder as given, listed once in
//   path order, and no two taken files are the same file;
// - every regular file of a kind that a plain walk meets (not hidden, not in the library) is
//   taken, and so is, once, the file behind every visible link that leads to one inside;
// - every link listed as leading outside is a link of a kind whose file is outside.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/documents/DocumentService.h"
#include "core/documents/LibraryImporter.h"
#include "fuzz/FuzzTree.h"

namespace {

namespace fs = std::filesystem;
using namespace lh::fuzz;
using lh::LibraryImporter;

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

constexpr const char* names[] = {"a.pdf", "B.TXT",  "c.Md",       "d.epub",   "e.mp4", "f.HTML",
                                 "g.htm", "h.xlsx", "noext",      ".hid.pdf", "sub",   ".hidden",
                                 "x.MKV", "lib",    "k.markdown", "l.webm"};
// Relative targets go up, and down only through names a link may have been given, so chains of
// links lead anywhere in the folder; what they lead to is only ever looked at.
constexpr const char* relativeSteps[] = {"..",  "sub",     "a.pdf",      "B.TXT", ".hidden",
                                         "lib", "outside", "secret.txt", "e.mp4", "."};
constexpr const char* outsideMarker = "OUTSIDE THE FOLDER";

struct Sandbox {
  fs::path root;
  fs::path folder;
  fs::path outside;

  Sandbox() {
    std::string pattern = (inMemory() / "fuzz-import-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a private folder can be made");
    root = pattern;
    folder = root / "stick";
    outside = root / "outside";
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void writeFile(const fs::path& file, const std::string& contents) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::binary) << contents;
}

fs::path pathIn(Input& input) {
  fs::path path;
  const int depth = 1 + input.next() % 3;
  for (int i = 0; i < depth; ++i) path /= input.pick(names);
  return path;
}

fs::path linkTarget(Input& input, const Sandbox& box, const fs::path& link) {
  switch (input.next() % 8) {
    case 0:
      return box.outside / "secret.txt";
    case 1:
      return box.outside;
    case 2:
      return (box.outside / "secret.txt").lexically_relative(link.parent_path());
    case 3:
      return box.folder / pathIn(input);
    case 4:
      return box.outside / "missing.pdf";
    case 5:
      return link.filename();
    case 6:
      return box.folder / "lib" / "documents" / "in.pdf";
    default: {
      fs::path relative;
      const int steps = 1 + input.next() % 4;
      for (int i = 0; i < steps; ++i) relative /= input.pick(relativeSteps);
      return relative;
    }
  }
}

bool isBelow(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool hasHiddenPart(const fs::path& relative) {
  for (const auto& part : relative)
    if (part.string().starts_with(".") && part != "." && part != "..") return true;
  return false;
}

LibraryImporter::Kind expectedKind(const fs::path& file) {
  const std::string extension = lh::DocumentService::lowercasedExtension(file);
  if (lh::DocumentService::supportedExtensions().contains(extension))
    return LibraryImporter::Kind::document;
  if (LibraryImporter::videoExtensions().contains(extension)) return LibraryImporter::Kind::video;
  if (LibraryImporter::pageExtensions().contains(extension)) return LibraryImporter::Kind::page;
  return LibraryImporter::Kind::none;
}

std::pair<dev_t, ino_t> identity(const struct stat& info) { return {info.st_dev, info.st_ino}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox box;
  std::error_code ignored;
  fs::remove_all(box.folder, ignored);
  fs::remove_all(box.outside, ignored);
  writeFile(box.outside / "secret.txt", outsideMarker);
  writeFile(box.outside / "secret.pdf", outsideMarker);
  writeFile(box.folder / "lib" / "documents" / "in.pdf", "in the library");

  // The raw name first: the kind of any file name.
  Input input{data, size};
  std::string raw;
  for (int length = input.next() % 24; length > 0; --length)
    raw.push_back(static_cast<char>(input.next()));
  require(LibraryImporter::kindOf(raw) == expectedKind(raw), "a kind by lower-cased extension");

  for (int operations = 0; input.more() && operations < 24; ++operations) {
    const fs::path relative = pathIn(input);
    switch (input.next() % 4) {
      case 0:
        putFile(box.folder, relative, "file " + std::to_string(operations));
        break;
      case 1:
        putFolder(box.folder, relative);
        break;
      default:
        putLink(box.folder, relative, linkTarget(input, box, box.folder / relative));
        break;
    }
  }

  // The open library lies inside the folder being imported.
  const LibraryImporter importer(nullptr, lh::LibraryLayout(box.folder / "lib"));
  const std::string libraryRoot = (box.folder / "lib").string();
  const LibraryImporter::Scan scan = importer.scanFolder(box.folder);
  const fs::path real = fs::canonical(box.folder);

  require(
      std::is_sorted(scan.files.begin(), scan.files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); }),
      "files in path order");
  std::set<std::pair<dev_t, ino_t>> taken;
  for (const fs::path& file : scan.files) {
    struct stat info {};
    require(::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode), "a real file taken");
    require(isBelow(fs::canonical(file), real), "a file inside the folder");
    require(isBelow(file, box.folder), "named below the folder as given");
    require(LibraryImporter::kindOf(file) != LibraryImporter::Kind::none, "a file of a kind");
    require(!file.string().starts_with(libraryRoot), "nothing from the library");
    require(readFile(file) != outsideMarker, "nothing from outside");
    require(taken.insert(identity(info)).second, "each file once");
  }
  for (const fs::path& link : scan.outsideLinks) {
    struct stat info {};
    require(::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode),
            "an outside link is a link");
    require(LibraryImporter::kindOf(link) != LibraryImporter::Kind::none, "a link of a kind");
    const fs::path leadsTo = fs::canonical(link);
    require(fs::is_regular_file(leadsTo) && !isBelow(leadsTo, real), "a file outside");
  }

  // Nothing left out: a plain walk that does not follow links.
  for (fs::recursive_directory_iterator it(box.folder), end; it != end; ++it) {
    const fs::path relative = it->path().lexically_relative(box.folder);
    if (hasHiddenPart(relative)) continue;
    struct stat own {};
    if (::lstat(it->path().c_str(), &own) != 0) continue;
    if (S_ISREG(own.st_mode)) {
      if (expectedKind(it->path()) != LibraryImporter::Kind::none &&
          !it->path().string().starts_with(libraryRoot))
        require(taken.contains(identity(own)), "every file of a kind is taken");
      continue;
    }
    if (!S_ISLNK(own.st_mode)) continue;
    std::error_code error;
    const fs::path leadsTo = fs::canonical(it->path(), error);
    struct stat target {};
    if (error || ::lstat(leadsTo.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    if (!isBelow(leadsTo, real)) continue;
    const fs::path file = box.folder / leadsTo.lexically_relative(real);
    if (expectedKind(file) != LibraryImporter::Kind::none &&
        !file.string().starts_with(libraryRoot))
      require(taken.contains(identity(target)), "the file behind an inside link is taken");
  }
  return 0;
}
