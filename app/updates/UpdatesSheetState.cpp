/*
 * Computes what the library updates sheet shows from two pieces of data, the current check and the
 * set of ticked ids. Nothing derived is stored: sections, sizes and texts are worked out anew on
 * each call, so they cannot fall behind a tick or a new check. The ticked ids may include some the
 * check no longer offers; totals and downloads go through the check's changes and test each
 * against the set, so such ids have no effect. Without a check the lists are empty and the sizes
 * zero.
 */
#include "app/updates/UpdatesSheetState.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <variant>

#include "core/storage/ByteFormat.h"
#include "core/storage/DayFormat.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

void UpdatesSheetState::preselect() {
  // Earlier ticks are dropped, also those the user made, so this belongs to the opening of the
  // sheet and not to a later check.
  selected_.clear();
  if (!check_) return;
  for (const auto& change : check_->diff.changes) {
    const auto tier = change.artefact.contentTier();
    if (tier == ContentTier::free || tier == ContentTier::core) selected_.insert(change.id());
  }
}

std::vector<UpdatesSheetState::Section> UpdatesSheetState::sections() const {
  std::vector<Section> result;
  if (!check_) return result;
  // The outer loop fixes the order of the sections, the inner one keeps the diff's order within
  // each. A tier without changes gets no section.
  for (const auto tier : allCases<ContentTier>) {
    Section section{.tier = tier};
    for (const auto& change : check_->diff.changes) {
      if (change.artefact.contentTier() != tier) continue;
      section.changes.push_back(change);
      section.bytes += change.artefact.sizeBytes;
    }
    if (!section.changes.empty()) result.push_back(std::move(section));
  }
  return result;
}

void UpdatesSheetState::setSelected(const std::string& id, bool selected) {
  if (selected) {
    selected_.insert(id);
  } else {
    selected_.erase(id);
  }
}

bool UpdatesSheetState::allSelected(ContentTier tier) const {
  for (const auto& section : sections()) {
    if (section.tier != tier) continue;
    return std::all_of(section.changes.begin(), section.changes.end(),
                       [&](const auto& change) { return isSelected(change.id()); });
  }
  // Reached when the tier has no changes, since sections() leaves it out; an empty tier therefore
  // counts as not all selected.
  return false;
}

void UpdatesSheetState::toggleAll(ContentTier tier) {
  // Decided once, before the loop, because each setSelected() can change the answer. With one of
  // two changes ticked, the first call ticks both and the next unticks both.
  const bool select = !allSelected(tier);
  for (const auto& section : sections()) {
    if (section.tier != tier) continue;
    for (const auto& change : section.changes) setSelected(change.id(), select);
  }
}

std::vector<ManifestDiff::Change> UpdatesSheetState::selectedChanges() const {
  std::vector<ManifestDiff::Change> result;
  if (!check_) return result;
  for (const auto& change : check_->diff.changes) {
    if (isSelected(change.id())) result.push_back(change);
  }
  return result;
}

std::int64_t UpdatesSheetState::selectedBytes() const {
  std::int64_t total = 0;
  for (const auto& change : selectedChanges()) total += change.artefact.sizeBytes;
  return total;
}

std::int64_t UpdatesSheetState::totalBytes() const {
  return check_ ? check_->diff.totalBytes() : 0;
}

std::string UpdatesSheetState::selectionText() const {
  return "Selected: " + ByteFormat::string(selectedBytes()) + " of " +
         ByteFormat::string(totalBytes());
}

bool UpdatesSheetState::freeSpaceIsShort(bool libraryOpen, std::int64_t availableBytes) const {
  if (!libraryOpen) return true;
  // Exactly the margin left still counts as short. A selection larger than the free space gives a
  // negative difference, which the signed type keeps, so it is short as well.
  return availableBytes - selectedBytes() <= LibraryLayout::freeSpaceMargin;
}

std::optional<std::string> UpdatesSheetState::futureDateWarning() const {
  if (!check_) return std::nullopt;
  // Null for a catalogue that is not verified: its trust carries no publication date to compare.
  const auto* verified = std::get_if<CatalogueTrust::Verified>(&check_->trust.value);
  // A date exactly 24 hours ahead gives no warning; one later than that does. The comparison uses
  // the time of the check, not the present time, so the answer stays the same while the sheet is
  // open.
  if (!verified || verified->publishedAt <= check_->checkedAt + std::chrono::hours(24)) {
    return std::nullopt;
  }
  return "This catalogue is dated " + DayFormat::string(verified->publishedAt) +
         ", more than a day ahead of this computer's clock (" +
         DayFormat::string(check_->checkedAt) +
         "). Check the date and time of this computer. Catalogues published later are still "
         "accepted.";
}

namespace {

// A kind's title in lower case after "New ", except for words in capitals throughout ("AI"),
// which would read as another word in lower case.
std::string lowerCasedTitle(std::string_view title) {
  std::string result(title);
  std::size_t start = 0;
  while (start < result.size()) {
    // The last word has no space after it, so npos is cut down to the length; start then becomes
    // length + 1 and ends the loop.
    const std::size_t end = std::min(result.find(' ', start), result.size());
    const auto word = std::string_view(result).substr(start, end - start);
    // "AI Model" becomes "AI model". A single capital is not an acronym, so "A" becomes "a", and a
    // digit breaks the run, so "MP4" becomes "mp4". The lambda takes unsigned char because isupper
    // and tolower are undefined for negative char values.
    const bool acronym =
        word.size() > 1 &&
        std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isupper(c) != 0; });
    if (!acronym) {
      std::transform(result.begin() + static_cast<std::ptrdiff_t>(start),
                     result.begin() + static_cast<std::ptrdiff_t>(end),
                     result.begin() + static_cast<std::ptrdiff_t>(start),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    start = end + 1;
  }
  return result;
}

}  // namespace

std::string UpdatesSheetState::reasonText(const ManifestDiff::Change& change) {
  switch (change.reason) {
    case ManifestDiff::Change::Reason::newArtefact: {
      return "New " + lowerCasedTitle(title(change.artefact.kind));
    }
    case ManifestDiff::Change::Reason::changed:
      return "Updated";
    case ManifestDiff::Change::Reason::replaces:
      return "Newer edition — the old one is removed after it installs";
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler
  // that warns about unhandled cases can point here when a reason is added.
  return "";
}

std::string_view UpdatesSheetState::symbol(ArtefactKind kind) {
  switch (kind) {
    case ArtefactKind::zim:
      return "books.vertical";
    case ArtefactKind::videoPack:
      return "play.rectangle";
    case ArtefactKind::model:
      return "cpu";
    case ArtefactKind::pagePack:
      return "doc.text";
    case ArtefactKind::documentPack:
      return "doc.richtext";
    case ArtefactKind::map:
      return "map";
    case ArtefactKind::catalogue:
      return "list.bullet.rectangle";
  }
  return "";
}

std::string UpdatesSheetState::headerText(const Section& section) {
  return std::string(title(section.tier)) + " · " + ByteFormat::string(section.bytes);
}

}  // namespace lh
