#pragma once
// What the Scenarios screen keeps while the user is elsewhere: the ticked checklist items, the
// item being verified against the library and the passages verification found. The ticks are
// kept in the open library's index under "scenarios.checked"; the app model hands the screen
// the index and the stored ticks when a library opens, and takes the index away when the
// library goes, so ticks made then live only in memory.
//
// Every checklist key begins with its scenario's id followed by ":".
//
// Threads: GUI thread only.

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/setup/Scenario.h"
#include "core/storage/IndexDatabase.h"

namespace lh {

class ScenariosScreen : public QObject {
  Q_OBJECT

 public:
  // The key-value entry of the index that holds the ticks.
  static constexpr const char* checkedKey = "scenarios.checked";

  explicit ScenariosScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::set<std::string>& checked() const { return checked_; }
  // Ticks or unticks one item, then stores the whole set (also when nothing changed); a failed
  // write is not reported.
  void setChecked(const std::string& key, bool ticked);
  // Unticks every item of the scenario `scenarioId` (the keys beginning with it and ":", a
  // case-sensitive prefix test), then stores the set.
  void reset(const std::string& scenarioId);

  // The library's ticks, read by the app model when it opens a library.
  void setCheckedItems(std::set<std::string> keys);

  // The card shown on the right: a copy taken when it was chosen, kept across visits to other
  // sections.
  const std::optional<Scenario>& selected() const { return selected_; }
  void setSelected(std::optional<Scenario> scenario);

  const std::optional<std::string>& verifying() const { return verifying_; }
  void setVerifying(std::optional<std::string> key);
  const std::map<std::string, std::vector<RetrievedPassage>>& sources() const { return sources_; }
  void setSources(std::map<std::string, std::vector<RetrievedPassage>> sources);
  // Stores the result of one line's verification, replacing an earlier one.
  void setSource(const std::string& key, std::vector<RetrievedPassage> passages);

  // Where ticks are kept; none while no library is open.
  const std::shared_ptr<IndexDatabase>& db() const { return db_; }
  void setDb(std::shared_ptr<IndexDatabase> db) { db_ = std::move(db); }

 signals:
  void selectedChanged();
  void checkedChanged();
  void verifyingChanged();
  void sourcesChanged();

 private:
  void store();

  std::optional<Scenario> selected_;
  std::set<std::string> checked_;
  std::optional<std::string> verifying_;
  std::map<std::string, std::vector<RetrievedPassage>> sources_;
  std::shared_ptr<IndexDatabase> db_;
};

}  // namespace lh
