#include "core/care/DriveFit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/storage/ByteFormat.h"

namespace lh {

namespace {

// What in `name` a drive that refuses Windows names refuses, for the message; none when nothing.
std::optional<std::string> refusedPart(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::string("a control character");
    if (std::string_view("?\"*:<>|\\").find(c) != std::string_view::npos)
      return "\u201c" + std::string(1, c) + "\u201d";
  }
  return std::nullopt;
}

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    const auto slash = std::min(relative.find('/', start), relative.size());
    parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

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
    const UChar32 upper = u_toupper(c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, upper);
    out.append(encoded, static_cast<std::size_t>(size));
  }
  return out;
}

std::string_view withoutTrailingDotsAndSpaces(std::string_view name) {
  const auto last = name.find_last_not_of(". ");
  return last == std::string_view::npos ? name : name.substr(0, last + 1);
}

// The name under which the drive keeps `relative`: two paths with one key are one file there.
std::string keyOf(std::string_view relative, const DriveCapabilities& drive, bool dropEnds) {
  std::string key;
  for (auto part : components(relative)) {
    if (dropEnds) part = withoutTrailingDotsAndSpaces(part);
    if (!key.empty()) key += '/';
    key += drive.caseSensitive ? std::string(part) : upperCased(part);
  }
  return key;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string drivesName(const DriveCapabilities& drive) {
  return drive.fileSystemName.empty() ? "This drive" : drive.fileSystemName;
}

std::string tooLarge(const std::string& relative, std::int64_t size,
                     const DriveCapabilities& drive) {
  const std::string rule =
      drive.fileSystemName == "FAT32" && drive.largestFile == fat32LargestFile
          ? "This drive is formatted FAT32, which cannot hold files over 4 GB."
          : "This drive cannot hold files over " + ByteFormat::string(*drive.largestFile) + ".";
  return relative + " (" + ByteFormat::string(size) + ") is too large for this drive. " + rule +
         " Back up to a drive formatted exFAT, NTFS or ext4.";
}

std::string refusedName(const std::string& item, const std::string& part,
                        const DriveCapabilities& drive) {
  return item + ": " + drivesName(drive) + " does not allow " + part +
         " in a name. Rename it in the library to back it up.";
}

// How the names of a clash differ: in case, in the dots and spaces at their end, or in both.
std::string difference(const std::vector<std::string>& spellings, const DriveCapabilities& drive) {
  std::set<std::string> cased, ended;
  for (const auto& spelling : spellings) {
    cased.insert(keyOf(spelling, drive, false));
    std::string plain;
    for (const auto part : components(spelling))
      plain += (plain.empty() ? "" : "/") + std::string(withoutTrailingDotsAndSpaces(part));
    ended.insert(plain);
  }
  if (cased.size() == 1) return "differ only in case";
  if (ended.size() == 1) return "differ only in the dots and spaces at the end of a name";
  return "differ only in case and in the dots and spaces at the end of a name";
}

std::string clash(const std::vector<std::string>& spellings, const DriveCapabilities& drive) {
  return joined(spellings) + " " + difference(spellings, drive) +
         ", which this drive cannot keep apart. " +
         (spellings.size() == 2 ? "Rename one of them to back up both."
                                : "Rename all but one of them to back them all up.");
}

struct Group {
  std::vector<std::string> spellings;
  std::vector<std::string> files;
  std::size_t first = 0;  // index of the first file in it
};

}  // namespace

DriveFit DriveFit::of(const std::vector<File>& files, const DriveCapabilities& drive) {
  DriveFit fit;
  std::vector<std::pair<std::size_t, std::string>> problems;
  std::set<std::string> refusedItems;
  std::map<std::string, Group> groups;
  const bool dropEnds = !drive.anyName;
  const bool clashes = !drive.caseSensitive || dropEnds;
  const auto spell = [&](const std::string& spelling, std::size_t index, bool isFile) {
    auto& group = groups[keyOf(spelling, drive, dropEnds)];
    if (group.spellings.empty()) group.first = index;
    if (std::find(group.spellings.begin(), group.spellings.end(), spelling) ==
        group.spellings.end())
      group.spellings.push_back(spelling);
    if (isFile) group.files.push_back(spelling);
  };

  for (std::size_t index = 0; index < files.size(); ++index) {
    const auto& file = files[index];
    const auto parts = components(file.relative);
    if (!drive.anyName) {
      std::string item;
      bool refused = false;
      for (const auto part : parts) {
        item += (item.empty() ? "" : "/") + std::string(part);
        if (const auto what = refusedPart(part)) {
          if (refusedItems.insert(item).second)
            problems.emplace_back(index, refusedName(item, *what, drive));
          refused = true;
          break;
        }
      }
      if (refused) {
        fit.leftOut.insert(file.relative);
        continue;
      }
    }
    if (drive.largestFile && file.size > *drive.largestFile) {
      problems.emplace_back(index, tooLarge(file.relative, file.size, drive));
      fit.leftOut.insert(file.relative);
      continue;
    }
    if (!clashes) continue;
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      folder += (folder.empty() ? "" : "/") + std::string(parts[i]);
      spell(folder, index, false);
    }
    spell(file.relative, index, true);
  }

  for (const auto& [key, group] : groups) {
    if (group.spellings.size() < 2 || group.files.empty()) continue;
    problems.emplace_back(group.first, clash(group.spellings, drive));
    fit.leftOut.insert(group.files.begin(), group.files.end());
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, text] : problems) fit.problems.push_back(std::move(text));
  return fit;
}

}  // namespace lh
