#pragma once
// The Scenarios screen: the scenario cards on the left; on the right the chosen card as a
// checklist whose lines the user ticks (stored in the open library), checks against the library
// ("Verify in library": up to three sources that open in their own screens), resets, and prints
// or saves as a PDF. The lasting state is the app model's ScenariosScreen; the screen keeps only
// the card list, read once when it is built.
//
// Threads: GUI thread only.

#include <QWidget>

#include <string>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/setup/Scenario.h"

class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace lh {

class AppModel;
class EmptyState;
class ScenariosScreen;

class ScenariosView : public QWidget {
  Q_OBJECT

 public:
  // `scenarios`: the cards to show; the app passes loadScenarios().
  ScenariosView(AppModel& model, std::vector<Scenario> scenarios, QWidget* parent = nullptr);
  explicit ScenariosView(AppModel& model, QWidget* parent = nullptr);

  const std::vector<Scenario>& scenarios() const { return scenarios_; }
  // "Scenarios", or the selected card's title.
  QString title() const;
  // The selected card's progress ("3 of 12 done"), or empty.
  QString subtitle() const;

  // Searches the library for one line's `query` and keeps the result under its key.
  void verify(const std::string& key, const std::string& query);
  // The print dialog for the selected card.
  void printSelected();
  // What printing the selected card prints (empty without a selected card).
  QString printableSelection() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshList();
  void refreshHeader();
  void refreshDetail();
  QWidget* makeCard(const Scenario& scenario);
  QWidget* makeLine(const Scenario& scenario, const Scenario::Section& section, std::size_t index);
  QWidget* makeChips(const std::vector<RetrievedPassage>& passages, QWidget* parent);

  AppModel& model_;
  ScenariosScreen& st_;
  std::vector<Scenario> scenarios_;
  QLabel* title_;
  QLabel* subtitle_;
  QToolButton* print_;
  QToolButton* reset_;
  QListWidget* list_;
  QStackedWidget* detail_;
  EmptyState* empty_;
  QWidget* cardHolder_;
  QVBoxLayout* cardLayout_;
  bool syncing_ = false;
};

}  // namespace lh
