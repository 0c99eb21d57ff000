#pragma once
// Running a script in a web page from a test and waiting for its value. The value is parked in
// a global of the page and read back, so a script that returns a promise is awaited.

#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <optional>

#include "tests/support/EventLoop.h"

namespace lh::test {

// The value of `script` run in the page as it stands (a promise is not awaited), or none when it
// did not come within `timeout`. The answer may still come after that: it has a place of its own.
inline std::optional<QVariant> runInPage(QWebEnginePage& page, const QString& script,
                                         std::chrono::milliseconds timeout) {
  const auto answer = std::make_shared<std::optional<QVariant>>();
  page.runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
  whileEventsRun([&] { return answer->has_value(); }, timeout);
  return *answer;
}

// The script's outcome, a map {ok: bool, value}, or an invalid QVariant when none came within
// `timeout`. A page that navigates meanwhile drops the parked value: a caller that may meet that
// runs the script again.
inline QVariant evaluateInPage(QWebEnginePage& page, const QString& script,
                               std::chrono::milliseconds timeout) {
  static int counter = 0;
  const QString key = QStringLiteral("__lhResult%1").arg(++counter);
  page.runJavaScript(QStringLiteral("Promise.resolve().then(() => (%1)).then("
                                    "v => { window.%2 = {ok: true, value: v}; },"
                                    "e => { window.%2 = {ok: false, value: String(e)}; });")
                         .arg(script, key));
  QVariant outcome;
  whileEventsRun(
      [&] {
        outcome =
            runInPage(page, QStringLiteral("window.%1 === undefined ? null : window.%1").arg(key),
                      std::chrono::seconds(10))
                .value_or(QVariant());
        return outcome.isValid() && !outcome.isNull();
      },
      timeout);
  return outcome.isNull() ? QVariant() : outcome;
}

}  // namespace lh::test
