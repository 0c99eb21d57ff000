#pragma once
// The compiled content rule lists of the app's web views, one per identifier (see
// ContentRules::identifier), compiled on first request and handed out from memory afterwards.
// Compiling is done in place and at once, so a view has its list before it loads anything: a
// view never waits for its blocking while showing a page.
//
// A list that cannot be compiled is logged ("content rule list failed: …") and not remembered:
// the next request compiles again. The caller then has no list and must show nothing.
//
// Threads: GUI thread only. The lists handed out are immutable and may be read anywhere.

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/reference/WebSandbox.h"

namespace lh {

class RuleListCache {
 public:
  // Makes the rule list's JSON for an allowed URL (ContentRules::rulesJSON in the app).
  using RulesSource = std::function<QByteArray(const std::optional<QUrl>&)>;

  explicit RuleListCache(RulesSource source = ContentRules::rulesJSON);

  // The app's one cache, made on first use.
  static RuleListCache& shared();

  // The list allowing `allowed` (none: every web load blocked); null when it cannot be compiled.
  std::shared_ptr<const ContentRuleList> load(const std::optional<QUrl>& allowed);
  // How many compiles have succeeded, for tests of the caching.
  int compiledCount() const { return compiledCount_; }

 private:
  RulesSource source_;
  std::map<std::string, std::shared_ptr<const ContentRuleList>> lists_;
  int compiledCount_ = 0;
};

}  // namespace lh
