// The catalogue check end to end on a signed catalogue of 5,000 artefacts (about 2 MB): detect
// the envelope, verify its signature, decode and validate the manifest, then diff it against
// 2,000 installed rows. Beside it, on the same bytes, the two steps no implementation can skip:
// OpenSSL's Ed25519 verification of the payload alone and a plain nlohmann-json parse of it.
// The goal is the pipeline within 1.5 times the sum of those two.
//
// Every step runs many times, the three in turn, and the best run of each counts (the machine
// may be busy with other work).
// The signing key is made here and forgotten at exit.
//
//   bench_catalogue [runs]   (default 50)

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/InstalledArtefact.h"
#include "core/updates/Base64.h"
#include "core/updates/ManifestDiff.h"
#include "core/updates/ManifestVerifier.h"

namespace {

constexpr int artefactCount = 5000;
constexpr int installedCount = 2000;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

lh::Bytes sign(EVP_PKEY* key, const lh::Bytes& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  lh::Bytes signature(64);
  std::size_t length = signature.size();
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1) {
    std::fprintf(stderr, "signing failed\n");
    std::exit(1);
  }
  return signature;
}

std::string hex64(unsigned seed) {
  static const char digits[] = "0123456789abcdef";
  std::string text(64, '0');
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& c : text) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = digits[state >> 60];
  }
  return text;
}

lh::Bytes manifestBytes() {
  nlohmann::json artefacts = nlohmann::json::array();
  for (int i = 0; i < artefactCount; ++i) {
    const std::string id = "zim-book-" + std::to_string(i);
    nlohmann::json artefact = {
        {"id", id},
        {"kind", "zim"},
        {"path", "zim/" + id + "_en_all_maxi_2026-10.zim"},
        {"sizeBytes", 1000000LL + i},
        {"sha256", hex64(static_cast<unsigned>(i))},
        {"minAppVersion", "1.0"},
        {"replaces", {"zim-book-" + std::to_string(i) + "-2025"}},
        {"title", "Reference book number " + std::to_string(i)},
        {"summary",
         "A reference book about one subject, kept offline for the days without a "
         "network; its articles are searchable and cited by the assistant."},
        {"tier", i % 3 == 0 ? "free" : "core"},
    };
    if (i % 10 == 0) {
      artefact["external"] = {{"url", "https://download.kiwix.org/zim/" + id + ".zim"},
                              {"shaSource", "https://download.kiwix.org/zim/" + id + ".zim.sha256"},
                              {"licence", "CC BY-SA 4.0"}};
    }
    artefacts.push_back(std::move(artefact));
  }
  const nlohmann::json manifest = {{"version", "2026.12"},
                                   {"publishedAt", "2026-12-01T08:00:00Z"},
                                   {"catalogueVersion", "c-9"},
                                   {"artefacts", std::move(artefacts)}};
  return lh::bytesOf(manifest.dump());
}

double seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  lh::Bytes rawPublic(32);
  std::size_t publicLength = rawPublic.size();
  EVP_PKEY_get_raw_public_key(key.get(), rawPublic.data(), &publicLength);
  const lh::Keyring keyring({{"bench-key", lh::Base64::encode(rawPublic)}});
  lh::Keyring::PublicKey publicKey{};
  std::copy(rawPublic.begin(), rawPublic.end(), publicKey.begin());

  const lh::Bytes payload = manifestBytes();
  const lh::Bytes signature = sign(key.get(), payload);
  const lh::SignedEnvelope envelope{.format = std::string(lh::ManifestEnvelope::format),
                                    .keyId = "bench-key",
                                    .payload = lh::Base64::encode(payload),
                                    .signature = lh::Base64::encode(signature)};
  const lh::Bytes body = lh::bytesOf(envelope.encoded());

  std::vector<lh::InstalledArtefact> installed;
  for (int i = 0; i < installedCount; ++i) {
    // Every other one installed with another checksum; the rest unchanged.
    const unsigned seed = static_cast<unsigned>(i * 2);
    installed.push_back({.id = "zim-book-" + std::to_string(i * 2),
                         .sha256 = i % 2 == 0 ? hex64(seed) : hex64(seed + 1)});
  }

  // The three measurements take turns, so that a busy moment of the machine falls on all of
  // them alike; the best run of each counts.
  std::size_t changes = 0;
  bool valid = false;
  std::size_t parsed = 0;
  double pipeline = 1e300, verifyOnly = 1e300, parseOnly = 1e300;
  for (int run = 0; run < runs; ++run) {
    pipeline = std::min(
        pipeline, seconds([&] {
          const lh::FetchedManifest fetched = lh::ManifestVerifier::verify(
              body, lh::UpdateSource::larkspurhold(), keyring, std::nullopt);
          changes = lh::ManifestDiff::compute(fetched.manifest, installed, "1.0.0").changes.size();
        }));
    verifyOnly = std::min(verifyOnly, seconds([&] {
                            valid = lh::Ed25519::isValidSignature(publicKey, payload, signature);
                          }));
    parseOnly = std::min(
        parseOnly, seconds([&] {
          parsed = nlohmann::json::parse(payload.begin(), payload.end())["artefacts"].size();
        }));
  }
  if (!valid || parsed != artefactCount || changes == 0) {
    std::fprintf(stderr, "the benchmark's own checks failed\n");
    return 1;
  }

  const double limit = verifyOnly + parseOnly;
  std::printf("catalogue: %d artefacts, payload %.2f MB, envelope %.2f MB, %d installed rows\n",
              artefactCount, payload.size() / 1e6, body.size() / 1e6, installedCount);
  std::printf("pipeline (detect, verify, decode, validate, diff): %8.2f ms\n", pipeline * 1e3);
  std::printf("Ed25519 verification alone:                        %8.2f ms\n", verifyOnly * 1e3);
  std::printf("nlohmann-json parse alone:                         %8.2f ms\n", parseOnly * 1e3);
  std::printf("pipeline / (verification + parse): %.2f (goal: at most 1.5)\n", pipeline / limit);
  return 0;
}
