#pragma once
// The trust decision on the bytes of "manifest.json" as the update service sent them: a signed
// envelope is verified against a keyring and must be no older than the last catalogue this
// computer accepted; an unsigned catalogue is accepted only from a self-hosted address, and is
// then marked unverified. Every refusal is a UserFacingError and changes nothing; the verifier
// keeps no state and is safe from any thread.
//
// What the caller (the update service) does around `verify`: it fetches the bytes, derives the
// source from the same base address (UpdateSource::fromBaseURL), passes the keyring it was given
// and the stored date (AppSettings::lastVerifiedPublishedAt), and only when the result is
// verified stores that catalogue's `publishedAt` as the new last accepted date. An unverified
// result leaves the stored date alone. A signed catalogue dated in the future is not refused
// here, because an off-grid computer's clock may be far behind; the caller should store the
// earlier of `publishedAt` and the current time, so that one misdated publication cannot lock
// out every genuine catalogue until its date, and keep the date it carried
// (AppSettings::lastVerifiedDatedAhead), so that a refusal can say where the floor came from.

#include <optional>
#include <string_view>

#include "core/storage/Bytes.h"
#include "core/storage/Instant.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/CatalogueTrust.h"
#include "core/updates/Keyring.h"
#include "core/updates/Manifest.h"
#include "core/updates/SignedEnvelope.h"
#include "core/updates/UpdateSource.h"

namespace lh {

namespace ManifestEnvelope {
// The envelope format of catalogues.
inline constexpr std::string_view format = "larkspurhold-manifest/1";
}  // namespace ManifestEnvelope

// A catalogue that passed verification, with how far it can be trusted.
struct FetchedManifest {
  Manifest manifest{};
  CatalogueTrust trust = CatalogueTrust::unverified("");
  bool operator==(const FetchedManifest&) const = default;
};

// The last catalogue this computer accepted, as the rollback guard sees it.
struct AcceptedCatalogue {
  // The floor a signed catalogue must reach: that catalogue's publication date, or the moment
  // it was accepted when its date lay ahead of this computer's clock.
  Instant publishedAt;
  // The date that catalogue carried when it lay ahead of the clock; none when it did not.
  std::optional<Instant> datedAhead;

  AcceptedCatalogue(Instant floor, std::optional<Instant> aheadDate = std::nullopt)  // NOLINT
      : publishedAt(floor), datedAhead(aheadDate) {}
};

namespace ManifestVerifier {

// 1. Detects the envelope; a malformed one is refused with its signature failure.
// 2. Plain bytes from the maker's service are refused ("Unsigned catalogue from the Larkspurhold
//    service"); from a self-hosted address they are decoded and returned as unverified with the
//    address's host label, no date compared.
// 3. An envelope is verified (format ManifestEnvelope::format, the given keyring), its payload
//    decoded (Manifest::decode's errors pass through), and refused with "Catalogue is older than
//    the one already seen" when it was published before `lastAccepted`; an equal or later date
//    passes. It is returned as verified, with the self-hosted address as mirror.
// The refusal names both days, with the times of day when they fall on the same day (and the
// seconds when those agree to the minute), and, when the floor came from a catalogue dated
// ahead of the clock, that catalogue's date and that the floor is the moment it arrived.
FetchedManifest verify(const Bytes& body, const UpdateSource& source, const Keyring& keyring,
                       std::optional<AcceptedCatalogue> lastAccepted);

// The error shown for a signature failure, titled "Catalogue not trusted": an untrusted key
// names the key and asks to update the app; every other failure says the signature could not
// be verified, with the failure's own text.
UserFacingError failure(const SignatureFailure& failure);

}  // namespace ManifestVerifier

}  // namespace lh
