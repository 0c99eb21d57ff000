#pragma once
// Whether an update address is the maker's own service, whose catalogues must be signed, or a
// self-hosted mirror or server, whose unsigned catalogues are accepted and shown as unverified.
// A plain value, safe to copy between threads.

#include <optional>
#include <string>
#include <string_view>

namespace lh {

class UpdateSource {
 public:
  // The maker's update service; the local development service at the fixture address counts
  // as it too.
  static UpdateSource larkspurhold() { return UpdateSource(std::nullopt); }
  // Any other address, kept as given.
  static UpdateSource selfHosted(std::string baseURL) { return UpdateSource(std::move(baseURL)); }

  // The source of the update base address: `larkspurhold` when its host and port equal those of
  // the built-in address (Config::defaultUpdatesBaseURL) or of the fixture address
  // (Config::fixtureBaseURL, "http://127.0.0.1:8787/"), else `selfHosted` with the address.
  // Scheme and path are not compared. Hosts are equal when both are absent, or present and
  // equal ignoring letter case (host names are); ports when both are absent or both written
  // with the same number, so a written default port differs from none, and the maker's host
  // with an explicit port is self-hosted.
  static UpdateSource fromBaseURL(std::string_view baseURL);

  bool isLarkspurhold() const { return !selfHostedURL_; }
  // The self-hosted base address, or nothing for the maker's service.
  const std::optional<std::string>& selfHostedURL() const { return selfHostedURL_; }

  bool operator==(const UpdateSource&) const = default;

 private:
  explicit UpdateSource(std::optional<std::string> selfHostedURL)
      : selfHostedURL_(std::move(selfHostedURL)) {}

  std::optional<std::string> selfHostedURL_;
};

}  // namespace lh
