#pragma once
// The journal of one pack install: the file ".installing-<artefact id>" in staging, written
// atomically before the first entry is moved into the kind folder and removed once the install
// has either committed its record and cleared its leftovers or been rolled back. A process
// that finds one left by a killed install reads from it how to put the library back in step
// with the index. One line each:
//
//   <entry name>                 a top-level entry the install moves in, in the order moved
//   /artefact <id>               the artefact being installed
//   /kind <kind>                 the raw value of its kind; its entries go to that kind's folder
//   /installed-at <seconds>      the install time its record carries (seconds since 1970): the
//                                row holds exactly this time once the install has committed
//   /aside <entry name>          an entry whose old copy is moved to staging/".previous-<name>"
//                                before the new one goes in
//   /replaced-kind <kind>        the kind of the artefact the install replaces, if any
//   /replaced <name>             a name of that artefact the install removes once committed
//   /end
//
// A line beginning with "/" can never be an entry name. A journal written by an earlier build
// holds only entry lines; `isLegacy` tells it apart. Names that are not one plain file name
// (Artefact::isPlainFileName) are dropped on reading, with a log line: the journal lies on the
// library drive and is trusted no further than the index. A plain value; safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/ArtefactKind.h"

namespace lh {

struct InstallJournal {
  static constexpr std::string_view prefix = ".installing-";
  static constexpr std::string_view asidePrefix = ".previous-";
  // The most a journal may hold. A journal names a pack's top-level entries, each at most
  // twice (moved in, set aside) and the replaced pack's once more, at most 255 bytes a name:
  // packs hold a few folders, or a few thousand documents at the most, which comes to well under
  // a megabyte. The installer refuses a pack whose journal would pass this, so a larger file
  // named like a journal is none of this program's, and is never read.
  static constexpr std::size_t sizeLimit = 16 * 1024 * 1024;

  std::vector<std::string> entries{};
  std::optional<std::string> artefactId{};
  std::optional<ArtefactKind> kind{};
  std::optional<double> installedAt{};
  std::vector<std::string> asides{};
  std::optional<ArtefactKind> replacedKind{};
  std::vector<std::string> replaced{};
  // Whether the text ended with "/end": a journal under its own name always does, since it is
  // written whole to another name first.
  bool complete = false;
  // Whether any "/" line was read at all.
  bool hasDetails = false;

  // Written by a build that knew only the entry lines.
  bool isLegacy() const { return !hasDetails; }
  // Holds everything a recovery needs for the artefact `id`.
  bool isWholeFor(std::string_view id) const {
    return complete && artefactId == id && kind && installedAt;
  }

  // ".installing-<id>".
  static std::string fileName(std::string_view artefactId);
  // ".previous-<name>".
  static std::string asideName(std::string_view name);

  std::string text() const;
  // Never throws: unknown "/" lines and unreadable values are skipped.
  static InstallJournal parse(std::string_view text);

  bool operator==(const InstallJournal&) const = default;
};

}  // namespace lh
