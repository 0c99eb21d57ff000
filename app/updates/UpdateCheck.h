#pragma once
// The result of the last successful library update check, as the app model publishes it: the
// manifest with its trust, what it means for this library, and when it was checked.

#include "core/storage/Instant.h"
#include "core/updates/CatalogueTrust.h"
#include "core/updates/Manifest.h"
#include "core/updates/ManifestDiff.h"

namespace lh {

struct UpdateCheck {
  Manifest manifest{};
  CatalogueTrust trust = CatalogueTrust::unverified("");
  ManifestDiff diff{};
  Instant checkedAt{};
  bool operator==(const UpdateCheck&) const = default;
};

}  // namespace lh
