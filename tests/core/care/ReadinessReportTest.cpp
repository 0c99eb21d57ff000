/*
 * Checks how a readiness report sums up its items, with reports built in memory and no library
 * behind them. The items' statuses decide the overall status and the counts, and both then go into
 * the one-line summary together with a time. Parsing, ordering and equality are tested separately
 * because the summary and its readers rely on them.
 */
#include "core/care/ReadinessReport.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

using Status = ReadinessReport::Status;

ReadinessReport reportOf(std::initializer_list<Status> statuses) {
  ReadinessReport report;
  int n = 0;
  // Ids run c0, c1 and so on, so items with the same status still differ.
  for (auto status : statuses) report.items.push_back({"c" + std::to_string(n++), "t", status, "d"});
  return report;
}

TEST(ReadinessReport, OverallIsTheWorstStatusAndCountsGoPassWarnFail) {
  struct Case {
    std::initializer_list<Status> statuses;
    Status overall;
    ReadinessReport::Counts counts;
  };
  const Case cases[] = {
      {{}, Status::pass, {0, 0, 0}},
      {{Status::pass, Status::warn, Status::pass}, Status::warn, {2, 1, 0}},
      {{Status::fail, Status::pass, Status::warn}, Status::fail, {1, 1, 1}},
      {{Status::warn, Status::warn, Status::fail}, Status::fail, {0, 2, 1}},
  };
  for (const auto& c : cases) {
    const auto report = reportOf(c.statuses);
    EXPECT_EQ(report.overall(), c.overall);
    EXPECT_EQ(report.counts(), c.counts);
  }
}

TEST(ReadinessReport, StatusParsesOnlyItsThreeRawValues) {
  EXPECT_EQ(parseReadinessStatus("warn"), Status::warn);
  // Matching is exact: other letter case, a trailing space or empty text gives no status.
  for (const char* text : {"PASS", "Fail", "", "ok", "pass "})
    EXPECT_EQ(parseReadinessStatus(text), std::nullopt) << text;
  // The declared order makes the worst status the greatest one.
  EXPECT_LT(Status::pass, Status::warn);
  EXPECT_LT(Status::warn, Status::fail);
}

TEST(ReadinessReport, ReportsDifferingOnlyInOneDurationAreNotEqual) {
  auto a = reportOf({Status::pass, Status::pass});
  auto b = a;
  EXPECT_EQ(a, b);
  b.items[1].duration = 0.25;
  EXPECT_NE(a, b);
}

TEST(ReadinessReport, SummaryLineHasTheFiveFields) {
  ReadinessReport report;
  for (int i = 0; i < 10; ++i) report.items.push_back({"p", "t", Status::pass, "d"});
  for (int i = 0; i < 3; ++i) report.items.push_back({"w", "t", Status::warn, "d"});
  report.items.push_back({"f", "t", Status::fail, "d"});
  report.finishedAt = *parseISO8601("2026-12-01T10:20:30Z");
  EXPECT_EQ(summaryLine(report), "2026-12-01T10:20:30Z|fail|10|3|1");
  report.finishedAt.reset();
  // The second argument supplies the time only because finishedAt was cleared.
  EXPECT_EQ(summaryLine(report, *parseISO8601("2026-12-02T00:00:00Z")),
            "2026-12-02T00:00:00Z|fail|10|3|1");
}

}  // namespace
}  // namespace lh
