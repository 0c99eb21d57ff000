// The trust decision: every way a catalogue can be forged, replayed or stripped of its signature
// goes through ManifestVerifier::verify and gets exactly its refusal; what should pass, passes
// with the right trust.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/storage/Config.h"
#include "core/storage/Instant.h"
#include "core/updates/Base64.h"
#include "core/updates/ManifestVerifier.h"
#include "core/updates/WebAddress.h"
#include "tests/core/updates/TestSigningKey.h"

namespace lh {
namespace {

using nlohmann::json;
using test::TestSigningKey;

// Signed test bodies carry this id unless a case names another, and the Fixture keyring files key
// A under it. The two must stay equal, or every body meant to pass would be refused as signed with
// an unknown key.
const std::string keyId = "content-2026-10";
const std::string mirror = "http://127.0.0.1:8788/";

// The parse result is dereferenced without a check, so pass only well-formed ISO 8601 literals.
Instant at(const char* text) { return *parseISO8601(text); }

// Builds the catalogue JSON with exactly one artefact. The change callback edits that artefact
// before it is placed in the list and before anything is signed, so a test can bend one field and
// still get a correctly signed manifest. Expected messages and trusts elsewhere rely on the
// default date, 1 Oct 2026 at 12:00:00 UTC.
std::string manifestText(const std::string& publishedAt = "2026-10-01T12:00:00Z",
                         const std::function<void(json&)>& change = {}) {
  json artefact = {{"id", "zim-fieldguide"},         {"kind", "zim"},
                   {"path", "zim/fieldguide.zim"},   {"sizeBytes", 1234},
                   {"sha256", std::string(64, 'a')}, {"minAppVersion", "1.0"}};
  // The default callback is an empty std::function, and calling one throws std::bad_function_call,
  // hence the test first.
  if (change) change(artefact);
  // json::array is spelled out so that the single artefact stays wrapped in a list instead of
  // leaving the library to interpret the braces.
  return json{{"version", "2026.10"},
              {"publishedAt", publishedAt},
              {"catalogueVersion", "c-7"},
              {"artefacts", json::array({artefact})}}
      .dump();
}

// Goes with an unknown key id only. There a newer app can help, while for a signature that does
// not match the advice is to try again later.
const std::string untrustedRecovery =
    "Update Larkspurhold; a newer build knows the current signing key.";
const std::string notVerifiedRecovery =
    "Try again later. If it persists the file was altered between the service and this "
    "computer; nothing already installed is affected.";

// Puts the reason in the middle of a sentence and adds the full stop itself, so pass it without
// one: "no key id" becomes "The catalogue's signature could not be verified: no key id."
UserFacingError notVerified(const std::string& why) {
  return UserFacingError("Catalogue not trusted",
                         "The catalogue's signature could not be verified: " + why + ".",
                         notVerifiedRecovery);
}

// Unlike notVerified, this takes a whole sentence with its full stop and sets no recovery text.
UserFacingError invalidManifest(const std::string& message) {
  return UserFacingError("Invalid manifest", message);
}

// Holds two key pairs, of which only key A is in the keyring; key B exists to produce signatures
// that must not match. The keyring is initialised from keyA, and members are initialised in the
// order they are declared, so keyA has to stay above it.
struct Fixture {
  TestSigningKey keyA;
  TestSigningKey keyB;
  // A test key filed under the built-in id: the id alone grants nothing.
  Keyring keyring{{{keyId, keyA.publicKeyBase64()}}};

  // Signs the manifest with the given key and labels the envelope with the given id. The two are
  // independent on purpose: key B under A's id gives a signature that does not match, and key A
  // under "content-2025-01" gives an id the keyring does not hold.
  Bytes signedBody(const std::string& manifest, const TestSigningKey& key,
                   std::string id = keyId) const {
    return bytesOf(key.envelope(bytesOf(manifest), std::move(id)).encoded());
  }
  // The ordinary good body: key A under its own id. Cases that should pass, or should fail only
  // for their date or content, start from here.
  Bytes signedBody(const std::string& manifest = manifestText()) const {
    return signedBody(manifest, keyA);
  }
  // Signs first and applies the change afterwards, without signing again. An edited payload
  // therefore still travels with the signature made for the old bytes, and a removed field is
  // missing from an otherwise genuine envelope.
  Bytes changedEnvelope(const std::function<void(SignedEnvelope&)>& change) const {
    SignedEnvelope envelope = keyA.envelope(bytesOf(manifestText()), keyId);
    change(envelope);
    return bytesOf(envelope.encoded());
  }
};

// One call of verify and its expected end. Which alternative the outcome holds decides whether the
// call must throw or return, so a row cannot be satisfied by the other kind of answer.
struct Case {
  std::string attack;
  Bytes body;
  UpdateSource source = UpdateSource::larkspurhold();
  // Empty means that no catalogue has been accepted on this computer yet, so there is no date to
  // fall behind.
  std::optional<Instant> lastAccepted{};
  // Either the refusal or the trust of the accepted catalogue.
  std::variant<UserFacingError, CatalogueTrust> outcome = CatalogueTrust::unverified("");
};

// Runs each row through verify with the same keyring. A return is compared with the expected
// trust, a thrown UserFacingError with the expected refusal; an exception of another type is not
// caught here and fails the test.
TEST(ManifestVerifier, EachAttackGetsItsAnswer) {
  const Fixture f;
  // Must equal manifestText's default date, because the rollback rows are built around it: a
  // stored date equal to it is accepted, and one second later is refused.
  const Instant published = at("2026-10-01T12:00:00Z");
  // The bare manifest JSON with no envelope around it. The same bytes are refused from the maker's
  // service and accepted as unverified from a mirror, so the source alone decides.
  const Bytes plain = bytesOf(manifestText());
  const UserFacingError unsignedRefusal(
      "Unsigned catalogue from the Larkspurhold service",
      "The service answered with a catalogue that carries no signature, so the app cannot tell "
      "that it is Larkspurhold's.",
      "Try again later; the service may be mid-publish. Nothing already installed is affected.");
  const std::string badSignature =
      "signature does not match: the file was altered or signed with a different key";
  const std::string invalidPath = "Artefact 'zim-fieldguide' has an invalid path.";
  // The path is altered before signing, so the signature is good and only the check of the
  // manifest's content can refuse the body.
  auto withPath = [&](std::string path) {
    return f.signedBody(
        manifestText("2026-10-01T12:00:00Z", [path](json& a) { a["path"] = path; }));
  };
  // Works like withPath for the id. Ids matter here because the name of a partial download begins
  // with the artefact's id, so one such as "../../x" could otherwise point outside the download
  // folder.
  auto withId = [&](std::string id) {
    return f.signedBody(manifestText("2026-10-01T12:00:00Z", [id](json& a) { a["id"] = id; }));
  };
  // A stored date after the publication: a manifest refused for its content must not get as far
  // as the rollback guard.
  const std::optional<Instant> later = at("2026-11-15T12:00:00Z");

  // Rows give the name, body, source, stored date and outcome in the order of Case's members. The
  // mirror row with a stored date of 15 Nov shows that an unsigned catalogue is not held to the
  // rollback rule: its manifest says 1 Oct and is still accepted. The 1999 row has an offset of
  // +02:00, so midnight on 1 January is expected as 22:00 UTC on 31 December 1998.
  std::vector<Case> cases = {
      {"tampered: one payload byte flipped", f.changedEnvelope([](SignedEnvelope& e) {
         // The payload was encoded a moment ago by the envelope, so decoding it is expected to
         // succeed.
         Bytes bytes = *Base64::decode(e.payload);
         // nlohmann::json writes object keys in sorted order, so the text starts with {"artefacts"
         // and index 10 is the final "s". Flipping bit 0x20 turns it into "S": the JSON stays well
         // formed and the base64 is made anew, which leaves the signature as the thing that gives
         // the change away.
         bytes[10] ^= 0x20;
         e.payload = Base64::encode(bytes);
       }),
       UpdateSource::larkspurhold(), std::nullopt, notVerified(badSignature)},
      {"tampered: another validly encoded payload", f.changedEnvelope([](SignedEnvelope& e) {
         // The replacement is a complete manifest with a later date, so neither its form nor its
         // date is a reason for refusal; the signature still belongs to the first payload.
         e.payload = Base64::encode(bytesOf(manifestText("2027-01-01T00:00:00Z")));
       }),
       UpdateSource::larkspurhold(), std::nullopt, notVerified(badSignature)},
      {"wrong key: B under A's id", f.signedBody(manifestText(), f.keyB),
       UpdateSource::larkspurhold(), std::nullopt, notVerified(badSignature)},
      {"revoked or unknown key", f.signedBody(manifestText(), f.keyA, "content-2025-01"),
       UpdateSource::larkspurhold(), std::nullopt,
       UserFacingError("Catalogue not trusted",
                       "The catalogue is signed with key 'content-2025-01', which this build does "
                       "not trust.",
                       untrustedRecovery)},
      {"stripped: no key id", f.changedEnvelope([](SignedEnvelope& e) { e.keyId.reset(); }),
       UpdateSource::larkspurhold(), std::nullopt, notVerified("no key id")},
      {"stripped: format in other letter case",
       f.changedEnvelope([](SignedEnvelope& e) { e.format = "LARKSPURHOLD-manifest/1"; }),
       UpdateSource::larkspurhold(), std::nullopt,
       notVerified("unsupported format 'LARKSPURHOLD-manifest/1'")},
      {"stripped: line break in the base64",
       f.changedEnvelope([](SignedEnvelope& e) { e.payload.insert(64, "\n"); }),
       UpdateSource::larkspurhold(), std::nullopt,
       notVerified("payload or signature is not valid base64")},
      {"unsigned from the maker's address", plain,
       UpdateSource::fromBaseURL(Config::defaultUpdatesBaseURL()), std::nullopt, unsignedRefusal},
      {"unsigned from the fixture address, any path", plain,
       UpdateSource::fromBaseURL("http://127.0.0.1:8787/some/path/"), std::nullopt,
       unsignedRefusal},
      {"unsigned from a mirror, no date compared", plain, UpdateSource::selfHosted(mirror), later,
       CatalogueTrust::unverified("127.0.0.1:8788")},
      {"older: one second before the stored date", f.signedBody(), UpdateSource::larkspurhold(),
       published + std::chrono::seconds(1),
       UserFacingError("Catalogue is older than the one already seen",
                       "The service offered a catalogue published 1 Oct 2026 at 12:00:00; this "
                       "computer has already accepted one published 1 Oct 2026 at 12:00:01.",
                       "Try again later. A genuine rollback is republished with a fresh date; "
                       "nothing already installed is affected.")},
      {"older: weeks before", f.signedBody(), UpdateSource::larkspurhold(), later,
       UserFacingError("Catalogue is older than the one already seen",
                       "The service offered a catalogue published 1 Oct 2026; this computer has "
                       "already accepted one published 15 Nov 2026.",
                       "Try again later. A genuine rollback is republished with a fresh date; "
                       "nothing already installed is affected.")},
      {"replayed: the last accepted envelope again", f.signedBody(), UpdateSource::larkspurhold(),
       published, CatalogueTrust::verified(keyId, published)},
      {"no stored date", f.signedBody(manifestText("1999-01-01T00:00:00+02:00")),
       UpdateSource::larkspurhold(), std::nullopt,
       CatalogueTrust::verified(keyId, at("1998-12-31T22:00:00Z"))},
      {"signed from a mirror", f.signedBody(), UpdateSource::selfHosted(mirror), std::nullopt,
       CatalogueTrust::verified(keyId, published, mirror)},
      {"arbitrary path: id ../../x", withId("../../x"), UpdateSource::larkspurhold(), later,
       invalidManifest("Artefact id '../../x' is not a valid identifier.")},
      {"arbitrary path: id a/b", withId("a/b"), UpdateSource::larkspurhold(), later,
       invalidManifest("Artefact id 'a/b' is not a valid identifier.")},
      {"arbitrary path: id ..", withId(".."), UpdateSource::larkspurhold(), later,
       invalidManifest("Artefact id '..' is not a valid identifier.")},
      {"arbitrary path: zim/.", withPath("zim/."), UpdateSource::larkspurhold(), later,
       invalidManifest(invalidPath)},
      {"arbitrary path: line feed", withPath("zim/a\nb.zim"), UpdateSource::larkspurhold(), later,
       invalidManifest(invalidPath)},
      {"arbitrary path: file:/etc/passwd", withPath("file:/etc/passwd"),
       UpdateSource::larkspurhold(), later, invalidManifest(invalidPath)},
      {"arbitrary path: ftp://h/x", withPath("ftp://h/x"), UpdateSource::larkspurhold(), later,
       invalidManifest(invalidPath)},
      {"malformed: format but no payload, from a mirror",
       bytesOf(R"({"format": "larkspurhold-manifest/1", "keyId": "content-2026-10"})"),
       UpdateSource::selfHosted(mirror), std::nullopt,
       notVerified("the signed envelope is malformed")},
  };

  for (const Case& c : cases) {
    try {
      const FetchedManifest fetched =
          ManifestVerifier::verify(c.body, c.source, f.keyring, c.lastAccepted);
      const auto* trust = std::get_if<CatalogueTrust>(&c.outcome);
      // ASSERT leaves the whole test, so the rows after a wrong acceptance are not run. It has to
      // be ASSERT because the next line dereferences the pointer.
      ASSERT_NE(trust, nullptr) << c.attack << ": accepted";
      EXPECT_EQ(fetched.trust, *trust) << c.attack;
      // manifestText lists one artefact, so this shows that the manifest was really read, for
      // signed and unsigned bodies alike.
      EXPECT_EQ(fetched.manifest.artefacts.size(), 1U) << c.attack;
    } catch (const UserFacingError& error) {
      const auto* refusal = std::get_if<UserFacingError>(&c.outcome);
      // Reached when a row that should be accepted is refused. The message adds the refusal's
      // text, and the pointer must be non-null before the comparison below.
      ASSERT_NE(refusal, nullptr) << c.attack << ": " << error.what();
      EXPECT_EQ(error, *refusal) << c.attack << ": " << error.what();
    }
  }
}

// Checks the wording of a rollback refusal. Both dates are given only as finely as needed to
// differ: days alone for 1 and 17 December, minutes for 09:00 and 10:30 on one day, seconds for
// 10:30:05 and 10:30:41. Every offered date lies before its floor, so each row must be refused.
TEST(ManifestVerifier, ARollbackRefusalTellsTheTwoMomentsApartAndWhereTheFloorCameFrom) {
  // The inputs are written in UTC and the expected texts repeat their hours, 09:00Z as 09:00;
  // another zone would shift the hours and could shift the day.
  setenv("TZ", "UTC", 1);  // before the shared day and time styles are made
  const Fixture f;
  const std::string rollbackRecovery =
      "Try again later. A genuine rollback is republished with a fresh date; nothing already "
      "installed is affected.";
  const std::string aheadRecovery =
      "Try again when the service publishes a newer catalogue; nothing already installed is "
      "affected.";
  const struct {
    std::string situation;
    std::string offered;
    // The moment before which catalogues are refused. It is the accepted catalogue's own date, or
    // the time of its arrival if that date was ahead of the clock.
    std::string floor;
    // Set only if the accepted catalogue was dated ahead of the clock. In the fourth row it was
    // dated 5 Jan 2027 and arrived on 10 Dec 2026, so the floor is 10 Dec and the message has to
    // name both.
    std::optional<std::string> datedAhead;
    std::string message;
    std::string recovery;
  } cases[] = {
      {"other days", "2026-12-01T09:00:00Z", "2026-12-17T10:00:00Z", std::nullopt,
       "The service offered a catalogue published 1 Dec 2026; this computer has already "
       "accepted one published 17 Dec 2026.",
       rollbackRecovery},
      {"one day", "2026-12-17T09:00:00Z", "2026-12-17T10:30:00Z", std::nullopt,
       "The service offered a catalogue published 17 Dec 2026 at 09:00; this computer has "
       "already accepted one published 17 Dec 2026 at 10:30.",
       rollbackRecovery},
      {"one minute", "2026-12-17T10:30:05Z", "2026-12-17T10:30:41Z", std::nullopt,
       "The service offered a catalogue published 17 Dec 2026 at 10:30:05; this computer has "
       "already accepted one published 17 Dec 2026 at 10:30:41.",
       rollbackRecovery},
      {"a floor from a catalogue dated ahead, other days", "2026-12-09T09:00:00Z",
       "2026-12-10T10:00:00Z", "2027-01-05T08:00:00Z",
       "The service offered a catalogue published 9 Dec 2026. This computer has already "
       "accepted one dated 5 Jan 2027, ahead of its clock, and since then refuses catalogues "
       "published before 10 Dec 2026, when that one arrived.",
       aheadRecovery},
      {"a floor from a catalogue dated ahead, one day", "2026-12-17T09:00:00Z",
       "2026-12-17T10:00:00Z", "2026-12-17T18:00:00Z",
       "The service offered a catalogue published 17 Dec 2026 at 09:00. This computer has "
       "already accepted one dated 17 Dec 2026 at 18:00, ahead of its clock, and since then "
       "refuses catalogues published before 17 Dec 2026 at 10:00, when that one arrived.",
       aheadRecovery},
  };
  for (const auto& c : cases) {
    std::optional<Instant> datedAhead;
    if (c.datedAhead) datedAhead = at(c.datedAhead->c_str());
    try {
      // The body is signed with the trusted key and comes from the maker's service, so the date is
      // the only ground left for refusing it.
      ManifestVerifier::verify(f.signedBody(manifestText(c.offered)), UpdateSource::larkspurhold(),
                               f.keyring, AcceptedCatalogue(at(c.floor.c_str()), datedAhead));
      // Getting here means that nothing was thrown. ADD_FAILURE records it and lets the remaining
      // rows run, unlike an ASSERT.
      ADD_FAILURE() << c.situation << ": accepted";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error, UserFacingError("Catalogue is older than the one already seen", c.message,
                                       c.recovery))
          << c.situation << ": " << error.message();
    }
  }
}

// Builds the source with fromBaseURL, not selfHosted, to cover the way from a configured address
// to the text shown. A mirror does not lower the trust of a signed catalogue; it only adds "via"
// with host and port, without scheme or slash.
TEST(ManifestVerifier, ASignedCatalogueFromAMirrorNamesItInTheDetailLine) {
  const Fixture f;
  const FetchedManifest fetched = ManifestVerifier::verify(
      f.signedBody(), UpdateSource::fromBaseURL(mirror), f.keyring, std::nullopt);
  EXPECT_TRUE(fetched.trust.isVerified());
  EXPECT_EQ(fetched.trust.detail(fetched.manifest.version),
            "Published 1 Oct 2026 \u00B7 release 2026.10 \u00B7 via 127.0.0.1:8788");
}

// Checks the texts alone, with no call to verify. A verified catalogue shows its publication date;
// an unverified one shows the place it came from instead.
TEST(CatalogueTrust, BadgeAndDetailLine) {
  const CatalogueTrust maker = CatalogueTrust::verified(keyId, at("2026-10-01T12:00:00Z"));
  EXPECT_EQ(maker.badgeTitle(), "Verified Larkspurhold catalogue");
  EXPECT_EQ(maker.badgeSymbol(), "checkmark.seal.fill");
  EXPECT_EQ(maker.detail("2026.10"), "Published 1 Oct 2026 \u00B7 release 2026.10");

  // The trailing underscore is needed because unsigned is a C++ keyword.
  const CatalogueTrust unsigned_ = CatalogueTrust::unverified("mirror.example");
  EXPECT_FALSE(unsigned_.isVerified());
  EXPECT_EQ(unsigned_.badgeTitle(), "Unverified source");
  EXPECT_EQ(unsigned_.badgeSymbol(), "exclamationmark.shield");
  EXPECT_EQ(unsigned_.detail("2026.10"), "mirror.example \u00B7 release 2026.10");
}

TEST(UpdateSource, OnlyTheMakersHostAndPortAreTheMakersService) {
  // Taken from the configuration so that the rows follow a change of the default address. Both
  // dereferences need that address to parse and to have a host.
  const std::string host = *WebAddress::parse(Config::defaultUpdatesBaseURL())->host;
  std::string upperHost = host;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string baseURL;
    bool larkspurhold;
  };
  const std::vector<Case> cases = {
      {Config::defaultUpdatesBaseURL(), true},
      {"https://" + host + "/another/path/", true},
      {"http://" + host + "/", true},        // the scheme is not compared
      {"https://" + upperHost + "/", true},  // host names ignore letter case
      {"https://" + host + ":443/", false},  // a written port, even the default one
      {"https://" + host + ":8443/", false},
      {"http://127.0.0.1:8787/", true},
      {"http://127.0.0.1:8787/any/path/", true},
      {"https://127.0.0.1:8787", true},
      {"http://127.0.0.1:8788/", false},
      {"http://localhost:8787/", false},
      {"http://127.0.0.1/", false},
      {"https://mirror.example/updates/", false},
      {"file:///srv/updates/", false},
      {"not an address", false},
  };
  for (const auto& [baseURL, larkspurhold] : cases) {
    const UpdateSource source = UpdateSource::fromBaseURL(baseURL);
    // An address that is not the maker's keeps its text unchanged in the self-hosted source, even
    // when it is no address at all.
    EXPECT_EQ(source,
              larkspurhold ? UpdateSource::larkspurhold() : UpdateSource::selfHosted(baseURL))
        << baseURL;
  }
}

TEST(WebAddress, HostLabelNamesHostAndWrittenPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8788/", "127.0.0.1:8788"},
      {"https://mirror.example/updates/", "mirror.example"},
      {"https://mirror.example:443/", "mirror.example:443"},
      {"http://[::1]:8788/", "[::1]:8788"},
      {"file:///srv/updates/", "file:///srv/updates/"},
  };
  for (const auto& [address, label] : cases) EXPECT_EQ(WebAddress::hostLabel(address), label);
}

}  // namespace
}  // namespace lh
