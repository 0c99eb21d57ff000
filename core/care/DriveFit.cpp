/*
 * Decides what a drive can keep in two passes. The first drops a file for a refused name, then for
 * its size, and on a drive that folds case enters the survivors and their parent folders in a map
 * keyed by the upper-cased path. The second walks that map, where a key reached by different
 * spellings with a file among them is a clash. Problems carry the index of a file, so one sort at
 * the end puts both passes' lines in input order.
 */
#include "core/care/DriveFit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/storage/DriveRefusal.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

// Tests one component, not a whole path, so "/" is not in the list. The cast matters where char is
// signed: bytes of UTF-8 letters from 0x80 up would be negative there and count as control
// characters.
bool refusedByWindows(std::string_view name) {
  if (name.ends_with('.') || name.ends_with(' ')) return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos;
  });
}

// The views point into the caller's text, which has to outlive them. Empty parts are kept: "a//b"
// gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    const auto slash = std::min(relative.find('/', start), relative.size());
    parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Folds one code point to one code point: "é" becomes "É", while "ß" stays, since its capitals
// "SS" are two.
std::string upperCased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8: the bytes as they are
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    char encoded[U8_MAX_LENGTH];
    std::int32_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, u_toupper(c));
    out.append(encoded, static_cast<std::size_t>(size));
  }
  return out;
}

// The refusal's texts as one line.
std::string told(const DriveRefusal& refusal) {
  const auto& texts = refusal.userFacing();
  return texts.recovery() ? texts.message() + " " + *texts.recovery() : texts.message();
}

// "In documents/manuals: ", or nothing for the library's top folder.
std::string inFolderOf(const std::string& relative) {
  const auto folder = fs::path(relative).parent_path().generic_string();
  return folder.empty() ? "" : "In " + folder + ": ";
}

std::string refusedName(const std::string& item, const DriveCapabilities& drive) {
  return inFolderOf(item) + told(DriveRefusal(DriveRefusal::Rule::names, item, ENOENT, drive));
}

}  // namespace

std::string DriveFit::tooLarge(const std::string& relative, const DriveCapabilities& drive) {
  const std::string recovery = drive.fileSystemName == "FAT32"
                                   ? "Back up to a drive formatted exFAT, NTFS or ext4."
                                   : "Back up to a drive that holds larger files.";
  return relative + ": " +
         told(DriveRefusal(DriveRefusal::Rule::fileSize, relative, EFBIG, drive, recovery));
}

std::string DriveFit::nameRefused(const std::string& relative, const DriveCapabilities& drive) {
  const std::string name = fs::path(relative).filename().string();
  return inFolderOf(relative) + "This drive" +
         (drive.fileSystemName.empty() ? "" : " (" + drive.fileSystemName + ")") +
         " refused the name \u201c" + name + "\u201d. Rename it and try again.";
}

namespace {

// Two paths the drive takes for one, told by the first names in them that differ: two files in
// one folder by that folder, files in folders that differ only in case by their whole paths.
std::string clash(const std::string& first, const std::string& second,
                  const DriveCapabilities& drive) {
  const auto a = components(first);
  const auto b = components(second);  // as many: they fold to one path
  fs::path differing[2];
  std::size_t i = 0;
  // Stops at the last component at the latest, so a[i] below exists. "docs/A.txt" and "docs/a.txt"
  // stop at i = 1, the last, and are told by their folder; "Docs/a.txt" and "docs/a.txt" stop at 0
  // and are told by both whole paths.
  for (; i + 1 < a.size() && a[i] == b[i]; ++i) {
    differing[0] /= std::string(a[i]);
    differing[1] /= std::string(b[i]);
  }
  differing[0] /= std::string(a[i]);
  differing[1] /= std::string(b[i]);
  const std::string place = i + 1 == a.size() ? inFolderOf(first) : first + " and " + second + ": ";
  return place + told(DriveRefusal::caseClash(differing[0], differing[1], drive));
}

struct Group {
  std::vector<std::string> spellings;  // in the order met, folders and files
  std::vector<std::string> files;
  std::size_t first = 0;  // the index of the first file that met it
};

}  // namespace

DriveFit DriveFit::of(const std::vector<File>& files, const DriveCapabilities& drive) {
  DriveFit fit;
  std::vector<std::pair<std::size_t, std::string>> problems;
  std::set<std::string> refusedItems;
  // By the name the drive keeps a path under, when it folds case.
  std::map<std::string, Group> groups;
  // Enters one spelling under its folded key: "Docs/a.txt" and "docs/A.TXT" both go to
  // "DOCS/A.TXT/". A spelling met again is not added twice, so a folder shared by many files
  // counts once.
  const auto spell = [&](const std::string& spelling, std::size_t index, bool isFile) {
    std::string key;
    for (const auto part : components(spelling)) key += upperCased(part) + '/';
    auto& group = groups[key];
    if (group.spellings.empty()) group.first = index;
    if (std::find(group.spellings.begin(), group.spellings.end(), spelling) ==
        group.spellings.end())
      group.spellings.push_back(spelling);
    if (isFile) group.files.push_back(spelling);
  };

  for (std::size_t index = 0; index < files.size(); ++index) {
    const auto& file = files[index];
    const auto parts = components(file.relative);
    std::optional<std::string> refused;
    std::string item;
    // Stops at the outermost refused name, so "a:b/c" and "a:b/d" both yield the item "a:b", and
    // refusedItems lets one problem through for the two files.
    for (const auto part : parts) {
      item += (item.empty() ? "" : "/") + std::string(part);
      if (!drive.anyName && refusedByWindows(part)) {
        refused = item;
        break;
      }
    }
    if (refused) {
      if (refusedItems.insert(*refused).second)
        problems.emplace_back(index, refusedName(*refused, drive));
      fit.leftOut.insert(file.relative);
      continue;
    }
    // A file left out here or above does not reach spell, so it cannot clash with one that is
    // copied.
    if (drive.largestFile && file.size > *drive.largestFile) {
      problems.emplace_back(index, tooLarge(file.relative, drive));
      fit.leftOut.insert(file.relative);
      continue;
    }
    if (drive.caseSensitive) continue;
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      folder += (folder.empty() ? "" : "/") + std::string(parts[i]);
      spell(folder, index, false);
    }
    spell(file.relative, index, true);
  }

  for (const auto& [key, group] : groups) {
    // Folders "Docs" and "docs" alone pass. A file "docs" beside a folder "Docs" is a clash, but
    // only the file is left out; the folder's files have keys of their own.
    if (group.spellings.size() < 2 || group.files.empty()) continue;
    for (std::size_t i = 1; i < group.spellings.size(); ++i)
      problems.emplace_back(group.first, clash(group.spellings[0], group.spellings[i], drive));
    fit.leftOut.insert(group.files.begin(), group.files.end());
  }
  // Clashes were added last, in key order. Sorting stably by index alone moves them to their file,
  // while lines with the same index keep their order.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, text] : problems) fit.problems.push_back(std::move(text));
  return fit;
}

}  // namespace lh
