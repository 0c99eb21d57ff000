// The publisher's signing script, run with the real openssl command on a key the test makes:
// what it prints must be an envelope the app verifies, carrying the manifest byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/updates/ManifestVerifier.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

fs::path script() { return test::fixturesDir() / ".." / ".." / "scripts" / "sign_catalogue.sh"; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignCatalogueScript, PrintsAnEnvelopeTheAppVerifies) {
  const test::TempDir dir;
  const fs::path key = dir / "publisher.pem";
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + quoted(key)), 0);
  ASSERT_EQ(run("openssl pkey -in " + quoted(key) +
                " -pubout -outform DER | tail -c 32 | "
                "base64 -w0 > " +
                quoted(dir / "public.txt")),
            0);
  const std::string publicKey = test::readFile(dir / "public.txt");
  ASSERT_EQ(publicKey.size(), 44U);

  // Blanks and a line break at the end: the signature covers the bytes exactly as published.
  const std::string manifest =
      "{\"version\": \"2026.12\", \"publishedAt\": \"2026-12-01T08:00:00Z\",\n"
      " \"catalogueVersion\": \"c-9\", \"artefacts\": []}\n";
  test::writeFile(dir / "manifest.json", manifest);
  ASSERT_EQ(run(quoted(script()) + " " + quoted(key) + " publisher-2026 " +
                quoted(dir / "manifest.json") + " > " + quoted(dir / "envelope.json")),
            0);
  const Bytes body = bytesOf(test::readFile(dir / "envelope.json"));

  const Keyring keyring({{"publisher-2026", publicKey}});
  const FetchedManifest fetched =
      ManifestVerifier::verify(body, UpdateSource::larkspurhold(), keyring, std::nullopt);
  EXPECT_EQ(fetched.manifest, Manifest::decode(bytesOf(manifest)));
  EXPECT_EQ(fetched.trust,
            CatalogueTrust::verified("publisher-2026", fetched.manifest.publishedAt));
  const auto detected = SignedEnvelope::detect(body);
  const SignedEnvelope* envelope = detected.envelope();
  ASSERT_NE(envelope, nullptr);
  EXPECT_EQ(envelope->verify(ManifestEnvelope::format, keyring).payload, bytesOf(manifest));

  // The same envelope under a keyring that files another key under that id is refused.
  const Keyring stranger({{"publisher-2026", std::string(43, 'A') + "="}});
  EXPECT_THROW(ManifestVerifier::verify(body, UpdateSource::larkspurhold(), stranger, std::nullopt),
               UserFacingError);
}

TEST(SignCatalogueScript, RefusesAKeyIdThatWouldBreakTheJSON) {
  const test::TempDir dir;
  test::writeFile(dir / "manifest.json", "{}");
  EXPECT_EQ(run(quoted(script()) + " " + quoted(dir / "none.pem") + " 'a\"b' " +
                quoted(dir / "manifest.json") + " 2>/dev/null"),
            2);
  EXPECT_EQ(run(quoted(script()) + " only-two arguments 2>/dev/null"), 2);
}

}  // namespace
}  // namespace lh
