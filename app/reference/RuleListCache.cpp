/*
 * Finds a rule list by its identifier, compiles it from the source's JSON on a miss, and turns an
 * exception from either step into a logged null.
 */
#include "app/reference/RuleListCache.h"

#include "core/storage/Log.h"

namespace lh {

RuleListCache::RuleListCache(RulesSource source) : source_(std::move(source)) {}

RuleListCache& RuleListCache::shared() {
  static RuleListCache cache;
  return cache;
}

std::shared_ptr<const ContentRuleList> RuleListCache::load(const std::optional<QUrl>& allowed) {
  const std::string identifier = ContentRules::identifier(allowed);
  if (const auto found = lists_.find(identifier); found != lists_.end()) return found->second;
  try {
    auto list = std::make_shared<const ContentRuleList>(
        ContentRuleList::compile(identifier, source_(allowed)));
    // Reached only when compiling did not throw, so a failure leaves neither an entry nor a count
    // behind.
    lists_.emplace(identifier, list);
    ++compiledCount_;
    return list;
  } catch (const std::exception& error) {
    Log::pages().error("content rule list failed: {}", error.what());
    return nullptr;
  }
}

}  // namespace lh
