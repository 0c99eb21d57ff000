#pragma once
// What the "Library updates" sheet shows and which changes are ticked: the check's changes in
// one section per content tier (free, core, full, complete; a missing or unknown tier counts as
// core), the selection with its size, and the free-space line. The sheet's widgets only draw
// this state and forward clicks to it.
//
// Threads: GUI thread only (plain data).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/UpdateCheck.h"
#include "core/updates/ContentTier.h"

namespace lh {

class UpdatesSheetState {
 public:
  struct Section {
    ContentTier tier = ContentTier::core;
    std::vector<ManifestDiff::Change> changes{};  // in diff order
    std::int64_t bytes = 0;
  };

  // The check the sheet shows; none shows only the title and "Close". A new check keeps the
  // selection (ids no longer offered are simply not counted).
  void setCheck(std::optional<UpdateCheck> check) { check_ = std::move(check); }
  const std::optional<UpdateCheck>& check() const { return check_; }

  // When the sheet appears: the free and core changes are ticked, the large tiers are not.
  void preselect();

  std::vector<Section> sections() const;
  bool isSelected(const std::string& id) const { return selected_.contains(id); }
  void setSelected(const std::string& id, bool selected);
  // Whether every change of the tier is ticked ("Deselect All" then, else "Select All").
  bool allSelected(ContentTier tier) const;
  // Ticks every change of the tier, or unticks them all when all were ticked.
  void toggleAll(ContentTier tier);

  std::vector<ManifestDiff::Change> selectedChanges() const;
  std::int64_t selectedBytes() const;
  std::int64_t totalBytes() const;
  bool canDownload() const { return !selectedChanges().empty(); }

  // "Selected: 1.5 GB of 3 GB".
  std::string selectionText() const;
  // Whether the free space is shown in warning orange: no library open, or the volume's
  // available bytes minus the selection leave 2 GiB or less.
  bool freeSpaceIsShort(bool libraryOpen, std::int64_t availableBytes) const;

  // For a verified catalogue dated more than a day after the check: the warning that its date
  // lies ahead of this computer's clock (a misdated publication, or a clock that is behind).
  // The update service keeps no such date as the floor for later catalogues. None otherwise.
  std::optional<std::string> futureDateWarning() const;

  // "New <kind title in lower case>", "Updated", or the replacement note.
  static std::string reasonText(const ManifestDiff::Change& change);
  // The symbol shown beside an artefact of this kind.
  static std::string_view symbol(ArtefactKind kind);
  // "Free · 1.2 GB".
  static std::string headerText(const Section& section);

 private:
  std::optional<UpdateCheck> check_;
  std::set<std::string> selected_;
};

}  // namespace lh
