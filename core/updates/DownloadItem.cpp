/*
 * Turns an item's state and byte counts into the label and the fraction shown for it.
 */
#include "core/updates/DownloadItem.h"

#include <algorithm>

namespace lh {

std::string DownloadItem::State::label() const {
  switch (kind) {
    case Case::failed:
      return error ? error->title() : "Failed";
    case Case::queued:
      return "Queued";
    case Case::running:
      return "Downloading";
    case Case::paused:
      return "Paused";
    case Case::completed:
      return "Done";
  }
  return "";
}

double DownloadItem::fraction() const {
  if (totalBytes < 1) return 0;
  // 150 bytes received of an estimated 100 give 1.0, not 1.5.
  return std::min(1.0, static_cast<double>(bytesReceived) / static_cast<double>(totalBytes));
}

}  // namespace lh
