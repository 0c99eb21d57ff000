#include "core/updates/ManifestVerifier.h"

#include <fmt/format.h>

#include "core/storage/DayFormat.h"
#include "core/updates/WebAddress.h"

namespace lh::ManifestVerifier {

namespace {

SignedEnvelope::Detected detect(const Bytes& body) {
  try {
    return SignedEnvelope::detect(body);
  } catch (const SignatureFailure& signatureFailure) {
    throw failure(signatureFailure);
  }
}

SignedEnvelope::Verified verified(const SignedEnvelope& envelope, const Keyring& keyring) {
  try {
    return envelope.verify(ManifestEnvelope::format, keyring);
  } catch (const SignatureFailure& signatureFailure) {
    throw failure(signatureFailure);
  }
}

FetchedManifest unsignedCatalogue(const Bytes& body, const UpdateSource& source) {
  if (source.isLarkspurhold()) {
    throw UserFacingError(
        "Unsigned catalogue from the Larkspurhold service",
        "The service answered with a catalogue that carries no signature, so the app cannot tell "
        "that it is Larkspurhold's.",
        "Try again later; the service may be mid-publish. Nothing already installed is affected.");
  }
  return FetchedManifest{
      .manifest = Manifest::decode(body),
      .trust = CatalogueTrust::unverified(WebAddress::hostLabel(*source.selfHostedURL())),
  };
}

// `instant` as a day, with the time of day when `other` falls on the same day: two moments of
// one day told apart, to the second when their minutes agree.
std::string moment(Instant instant, Instant other) {
  const std::string day = DayFormat::string(instant);
  if (day != DayFormat::string(other)) return day;
  if (DayFormat::time(instant) != DayFormat::time(other)) {
    return day + " at " + DayFormat::time(instant);
  }
  return day + " at " + DayFormat::timeWithSeconds(instant);
}

void refuseRollback(Instant publishedAt, const AcceptedCatalogue& last) {
  const Instant floor = last.publishedAt;
  if (!last.datedAhead) {
    throw UserFacingError(
        "Catalogue is older than the one already seen",
        fmt::format("The service offered a catalogue published {}; this computer has already "
                    "accepted one published {}.",
                    moment(publishedAt, floor), moment(floor, publishedAt)),
        "Try again later. A genuine rollback is republished with a fresh date; nothing already "
        "installed is affected.");
  }
  throw UserFacingError(
      "Catalogue is older than the one already seen",
      fmt::format("The service offered a catalogue published {}. This computer has already "
                  "accepted one dated {}, ahead of its clock, and since then refuses catalogues "
                  "published before {}, when that one arrived.",
                  moment(publishedAt, floor), moment(*last.datedAhead, floor),
                  moment(floor, publishedAt)),
      "Try again when the service publishes a newer catalogue; nothing already installed is "
      "affected.");
}

}  // namespace

FetchedManifest verify(const Bytes& body, const UpdateSource& source, const Keyring& keyring,
                       std::optional<AcceptedCatalogue> lastAccepted) {
  const SignedEnvelope::Detected detected = detect(body);
  const SignedEnvelope* envelope = detected.envelope();
  if (!envelope) return unsignedCatalogue(*detected.plain(), source);

  SignedEnvelope::Verified payload = verified(*envelope, keyring);
  Manifest manifest = Manifest::decode(payload.payload);
  if (lastAccepted && manifest.publishedAt < lastAccepted->publishedAt) {
    refuseRollback(manifest.publishedAt, *lastAccepted);
  }
  const Instant publishedAt = manifest.publishedAt;
  return FetchedManifest{
      .manifest = std::move(manifest),
      .trust =
          CatalogueTrust::verified(std::move(payload.keyId), publishedAt, source.selfHostedURL()),
  };
}

UserFacingError failure(const SignatureFailure& failure) {
  if (failure.failureCase() == SignatureFailure::Case::untrustedKey) {
    return UserFacingError(
        "Catalogue not trusted",
        fmt::format("The catalogue is signed with key '{}', which this build does not trust.",
                    failure.keyId()),
        "Update Larkspurhold; a newer build knows the current signing key.");
  }
  return UserFacingError(
      "Catalogue not trusted",
      fmt::format("The catalogue's signature could not be verified: {}.", failure.description()),
      "Try again later. If it persists the file was altered between the service and this "
      "computer; nothing already installed is affected.");
}

}  // namespace lh::ManifestVerifier
