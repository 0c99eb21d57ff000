/*
 * Condenses a drill's items into one worst status, a tally per status and a single text line that
 * combines both.
 */
#include "core/care/ReadinessReport.h"

#include <algorithm>

namespace lh {

ReadinessReport::Status ReadinessReport::overall() const {
  Status worst = Status::pass;
  // std::max compares the enumerators by their declaration order, so reordering Status would
  // change the verdict; pass, fail, warn gives fail.
  for (const auto& item : items) worst = std::max(worst, item.status);
  return worst;
}

ReadinessReport::Counts ReadinessReport::counts() const {
  Counts result;
  for (const auto& item : items) {
    switch (item.status) {
      case Status::pass: ++result.passed; break;
      case Status::warn: ++result.warned; break;
      case Status::fail: ++result.failed; break;
    }
  }
  return result;
}

std::string_view rawValue(ReadinessReport::Status status) {
  switch (status) {
    case ReadinessReport::Status::pass: return "pass";
    case ReadinessReport::Status::warn: return "warn";
    case ReadinessReport::Status::fail: return "fail";
  }
  // No enumerator gets here; a number cast to Status from outside the set reads as "pass".
  return "pass";
}

std::optional<ReadinessReport::Status> parseReadinessStatus(std::string_view text) {
  for (auto status : allCases<ReadinessReport::Status>)
    if (rawValue(status) == text) return status;
  return std::nullopt;
}

std::string summaryLine(const ReadinessReport& report, Instant now) {
  const auto counts = report.counts();
  // Twelve passes and one warning end the line in "|warn|12|1|0".
  return formatISO8601(report.finishedAt.value_or(now)) + "|" +
         std::string(rawValue(report.overall())) + "|" + std::to_string(counts.passed) + "|" +
         std::to_string(counts.warned) + "|" + std::to_string(counts.failed);
}

}  // namespace lh
