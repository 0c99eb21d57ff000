/*
 * Each setter changes one piece of state and then emits its signal even when the value is the
 * same, so listeners can simply read the getters again. Only setChecked and reset go on to write
 * the ticks; setCheckedItems replaces the set without writing it back.
 */
#include "app/scenarios/ScenariosScreen.h"

#include <iterator>

namespace lh {

void ScenariosScreen::setChecked(const std::string& key, bool ticked) {
  if (ticked) {
    checked_.insert(key);
  } else {
    checked_.erase(key);
  }
  emit checkedChanged();
  store();
}

void ScenariosScreen::reset(const std::string& scenarioId) {
  // The colon keeps ids with a common beginning apart: resetting "fire" removes "fire:…" and
  // leaves "fire-drill:…" alone.
  const std::string prefix = scenarioId + ":";
  std::erase_if(checked_, [&](const std::string& key) { return key.starts_with(prefix); });
  emit checkedChanged();
  store();
}

void ScenariosScreen::setCheckedItems(std::set<std::string> keys) {
  checked_ = std::move(keys);
  emit checkedChanged();
}

void ScenariosScreen::setSelected(std::optional<Scenario> scenario) {
  selected_ = std::move(scenario);
  emit selectedChanged();
}

void ScenariosScreen::setSource(const std::string& key, std::vector<RetrievedPassage> passages) {
  sources_[key] = std::move(passages);
  emit sourcesChanged();
}

void ScenariosScreen::setVerifying(std::optional<std::string> key) {
  verifying_ = std::move(key);
  emit verifyingChanged();
}

void ScenariosScreen::setSources(std::map<std::string, std::vector<RetrievedPassage>> sources) {
  sources_ = std::move(sources);
  emit sourcesChanged();
}

void ScenariosScreen::store() {
  // setStringSet swallows its own write errors: a tick that cannot be stored stays on screen.
  if (db_) db_->setStringSet(checked_, checkedKey);
}

}  // namespace lh
