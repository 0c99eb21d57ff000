#pragma once
// The result of the offline drill: the checks in the order they ran, each passing, warning or
// failing with a one-line detail, an optional fix id (the remedy the Readiness screen offers as a
// button, carried out by the app model) and the seconds it took. A report whose finishedAt is
// absent is a progress copy of a running drill; only the drill's returned report has one.
//
// Fix ids: "reinstall", "install-rosetta", "rebuild-index", "verify", "updates",
// "restart-kiwix", "restart-llm", "maps", "backup".
//
// A plain value; never stored whole. summaryLine() is the one line the app model keeps under the
// index key "readiness.last".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/ClosedSet.h"
#include "core/storage/Instant.h"

namespace lh {

struct ReadinessReport {
  // Ranked pass < warn < fail.
  enum class Status { pass, warn, fail };

  struct Item {
    std::string id{};
    std::string title{};
    Status status = Status::pass;
    std::string detail{};
    std::optional<std::string> fix{};
    double duration = 0;  // seconds; 0 until the drill records the item
    friend bool operator==(const Item&, const Item&) = default;
  };

  struct Counts {
    int passed = 0;
    int warned = 0;
    int failed = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  std::vector<Item> items{};
  Instant startedAt = std::chrono::system_clock::now();
  std::optional<Instant> finishedAt{};
  std::optional<bool> networkWasReachable{};

  // The worst status of the items; pass for none.
  Status overall() const;
  Counts counts() const;

  friend bool operator==(const ReadinessReport&, const ReadinessReport&) = default;
};

template <>
inline constexpr std::array<ReadinessReport::Status, 3> allCases<ReadinessReport::Status>{
    ReadinessReport::Status::pass, ReadinessReport::Status::warn, ReadinessReport::Status::fail};

// "pass", "warn", "fail".
std::string_view rawValue(ReadinessReport::Status status);
// Exactly the three raw values; any other text (upper case included) gives none.
std::optional<ReadinessReport::Status> parseReadinessStatus(std::string_view text);
inline int rank(ReadinessReport::Status status) { return static_cast<int>(status); }

// The stored summary: finishedAt (or `now` when absent) as ISO 8601 UTC with a trailing Z, the
// overall raw value and the three counts, joined by "|".
std::string summaryLine(const ReadinessReport& report,
                        Instant now = std::chrono::system_clock::now());

}  // namespace lh
