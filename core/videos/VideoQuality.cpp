/*
 * Two switch lookups that give a quality its numbers; a value outside the three cases falls past
 * the switch and gets the 480p figure.
 */
#include "core/videos/VideoQuality.h"

namespace lh {

std::int64_t maxHeight(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::p360:
      return 360;
    case VideoQuality::p480:
      return 480;
    case VideoQuality::p720:
      return 720;
  }
  return 480;
}

double fallbackKbps(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::p360:
      return 628;
    case VideoQuality::p480:
      return 928;
    case VideoQuality::p720:
      return 1728;
  }
  return 928;
}

}  // namespace lh
