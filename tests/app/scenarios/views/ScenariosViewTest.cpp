// The Scenarios screen over the real app model: ticks stored in the library's index, reset of
// one card, verification results and chips, the printed card read back with pdftotext, and the
// shipped cards file checked against the icon table.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>

#include <cstdlib>
#include <set>

#include "app/scenarios/ScenariosScreen.h"
#include "app/scenarios/ScenariosView.h"
#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/Printing.h"
#include "core/storage/AppSettings.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/Resources.h"
#include "core/storage/UserDefaults.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Follows each tick from its check box to the set held by the screen object and on to the JSON
// string in the library's database. The cards are made up here, so the item keys are known: card
// id, section title and item index joined by colons, as in water:Store:2. State sits in the
// model's screen object, so a test may set it there and read the view, or the other way round.
// Printed cards go to a PDF that the external pdftotext turns back into text; if it fails, a fixed
// message is returned, which the searches then report.
std::string pdfText(const std::filesystem::path& pdf) {
  const auto text = pdf.string() + ".txt";
  // The quotes keep a path with spaces in one piece for the shell. A path with a single quote in
  // it would break the command.
  const std::string command = "pdftotext '" + pdf.string() + "' '" + text + "'";
  if (std::system(command.c_str()) != 0) return "pdftotext failed";
  return test::readFile(text);
}

// Title and summary are built from the id, so card("water", ...) is "Card water" and "About water"
// in the checks below.
Scenario card(std::string id, std::vector<Scenario::Section> sections) {
  return Scenario{.id = id, .title = "Card " + id, .icon = "drop", .summary = "About " + id,
                  .sections = std::move(sections)};
}

class Scenarios : public testing::Test {
 protected:
  Scenarios()
      : defaults(folder / "settings.json"),
        settings(defaults, 16ULL << 30),
        model(settings, {test::unusedPort(), test::unusedPort()}) {}

  // "water" has three items in one section and one in another, the four that the subtitle counts;
  // "empty" has no sections at all.
  std::vector<Scenario> cards() {
    return {card("water", {{"Store", {{"Fill", "water storage"}, {"Count", "q"}, {"Third", "q"}}},
                           {"Treat", {{"Boil", "boil"}}}}),
            card("empty", {})};
  }

  // Lines of the card on screen, found by their item key.
  QWidget* line(ScenariosView& view, const std::string& key) {
    // Redrawn lines replace the old ones, which go at the next deferred delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Null when no such line exists. Callers look a line up again after each change, because
    // redrawing replaces the widget.
    return view.findChild<QWidget*>(QString::fromStdString("line-" + key));
  }

  // Built in this order and destroyed in reverse: the settings file lies in the folder, the
  // settings use it, and the model uses the settings.
  test::TempDir folder;
  UserDefaults defaults;
  AppSettings settings;
  AppModel model;
};

TEST_F(Scenarios, TicksAreStoredSortedPerLibraryAndResetTouchesOneCard) {
  model.openLibrary(folder / "Larkspurhold Library");
  ASSERT_TRUE(model.layout().has_value());
  auto& st = model.scenariosScreen();
  // A tick of a card that is not on screen, stored before the view exists. It must not be counted
  // in the subtitle and must survive the reset.
  st.setCheckedItems({"other:Sec:0"});
  ScenariosView view(model, cards());
  view.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(st.selected());  // the first card is chosen when the screen shows
  EXPECT_EQ(view.title(), "Card water");
  EXPECT_EQ(view.subtitle(), "0 of 4 done");
  auto* reset = view.findChild<QToolButton*>("scenariosReset");
  EXPECT_FALSE(reset->isEnabled());

  line(view, "water:Store:2")->findChild<QCheckBox*>("tick")->click();
  line(view, "water:Treat:0")->findChild<QCheckBox*>("tick")->click();
  EXPECT_EQ(view.subtitle(), "2 of 4 done");
  EXPECT_TRUE(reset->isEnabled());
  // Opens the database anew on each call, so it sees what has really been written and not what the
  // model holds in memory.
  const auto stored = [&] {
    return IndexDatabase(model.layout()->databaseURL())
        .string(ScenariosScreen::checkedKey)
        .value_or("none");
  };
  // Keys are stored in text order, with "other" before "water" and "Store" before "Treat".
  EXPECT_EQ(stored(), R"(["other:Sec:0","water:Store:2","water:Treat:0"])");

  line(view, "water:Store:2")->findChild<QCheckBox*>("tick")->click();  // untick
  EXPECT_EQ(stored(), R"(["other:Sec:0","water:Treat:0"])");

  reset->click();
  // Reset removes only the keys of the selected card, so the other card's tick stays, both in
  // memory and in the database.
  EXPECT_EQ(st.checked(), (std::set<std::string>{"other:Sec:0"}));
  EXPECT_EQ(stored(), R"(["other:Sec:0"])");
  EXPECT_FALSE(reset->isEnabled());
}

TEST_F(Scenarios, WithoutCardsTheEmptyStateShowsAndNothingCanBePressed) {
  ScenariosView view(model, std::vector<Scenario>{});
  view.show();
  QCoreApplication::processEvents();
  // With no card to choose, nothing is selected, and the title falls back to the screen's own
  // name.
  EXPECT_FALSE(model.scenariosScreen().selected());
  EXPECT_EQ(view.title(), "Scenarios");
  EXPECT_TRUE(view.subtitle().isEmpty());
  EXPECT_TRUE(view.findChild<QWidget*>("scenariosEmpty")->isVisible());
  EXPECT_FALSE(view.findChild<QToolButton*>("scenariosPrint")->isEnabled());
  EXPECT_FALSE(view.findChild<QToolButton*>("scenariosReset")->isEnabled());
}

TEST_F(Scenarios, VerificationShowsAtMostThreeChipsThatOpenTheirSources) {
  auto& st = model.scenariosScreen();
  ScenariosView view(model, cards());
  view.show();
  QCoreApplication::processEvents();

  // No library open: the search finds nothing and the line says so in orange.
  view.verify("water:Store:0", "water storage");
  // The search runs in the background: verifying() names the line right after the call and is
  // cleared at the end, even when nothing was found.
  EXPECT_EQ(st.verifying(), "water:Store:0");
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return !st.verifying().has_value();
  }));
  ASSERT_NE(line(view, "water:Store:0")->findChild<QLabel*>("noSource"), nullptr);

  std::vector<RetrievedPassage> five;
  for (int i = 0; i < 5; ++i) {
    RetrievedPassage passage;
    passage.label = i + 1;
    // The first passage comes from a document with a page number and the other four from saved
    // pages, so both chip texts can be checked.
    passage.source = i == 0 ? SourceRef::document("d1", "Manual", 12)
                            : SourceRef::page("p" + std::to_string(i),
                                              "Page " + std::to_string(i), "https://x");
    passage.text = "passage";
    five.push_back(passage);
  }
  // Puts the result in directly, with no search, so the number and order of the passages are
  // known.
  st.setSource("water:Store:1", five);
  QCoreApplication::processEvents();
  const auto chips = line(view, "water:Store:1")->findChildren<QPushButton*>("chip");
  ASSERT_EQ(chips.size(), 3);
  EXPECT_EQ(chips[0]->text(), "Manual  p. 12");
  EXPECT_EQ(chips[1]->text(), "Page 1");
  // The second chip stands for a page, so pressing it has to bring up the pages section.
  chips[1]->click();
  EXPECT_EQ(model.section(), Section::pages);
}

TEST_F(Scenarios, APrintedCardHoldsEveryLineUntickedAndSpansPages) {
  auto& st = model.scenariosScreen();
  std::vector<Scenario::Item> many;
  // More lines than fit on one sheet, to force a page break.
  for (int i = 0; i < 120; ++i) many.push_back({"Line number " + std::to_string(i), "q"});
  auto cardsToShow = cards();
  cardsToShow.push_back(card("long", {{"Wasser straße", many}}));
  ScenariosView view(model, cardsToShow);
  st.setSelected(cardsToShow[0]);
  // Ticked before printing, yet "☐ Fill" is expected below: the paper starts with every box empty.
  st.setChecked("water:Store:0", true);

  test::TempDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((dir / "water.pdf").string()));
  printPlainTextTo(printer, view.printableSelection());
  const auto text = pdfText(dir / "water.pdf");
  for (const char* expected : {"Card water", "About water", "STORE", "☐ Fill", "☐ Third", "TREAT",
                               "☐ Boil", "Larkspurhold scenario card. Verify against cited"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  st.setSelected(cardsToShow[2]);
  QPrinter longPrinter(QPrinter::HighResolution);
  longPrinter.setOutputFormat(QPrinter::PdfFormat);
  longPrinter.setOutputFileName(QString::fromStdString((dir / "long.pdf").string()));
  printPlainTextTo(longPrinter, view.printableSelection());
  const auto longText = pdfText(dir / "long.pdf");
  // Section titles are printed in capitals, and ß becomes SS when upper-cased, so "straße" turns
  // into "STRASSE".
  EXPECT_NE(longText.find("WASSER STRASSE"), std::string::npos);
  EXPECT_NE(longText.find("Line number 119"), std::string::npos);
  // pdftotext ends each page with a form feed. One page gives a single one, so the first and last
  // positions are equal; they differ only from two pages on.
  EXPECT_NE(longText.find('\f'), longText.rfind('\f')) << "expected more than one page";
}

TEST(ShippedScenarios, TheShippedFileLoadsWithUniqueIdsTitlesAndKnownIcons) {
  const auto scenarios = loadScenarios(Resources::folder() / "scenarios.json");
  ASSERT_FALSE(scenarios.empty());
  std::set<std::string> ids;
  for (const auto& scenario : scenarios) {
    EXPECT_TRUE(ids.insert(scenario.id).second) << scenario.id;
    // The colon separates the parts of an item key, so an id that held one would make keys
    // ambiguous.
    EXPECT_EQ(scenario.id.find(':'), std::string::npos) << scenario.id;
    EXPECT_TRUE(hasSymbol(scenario.icon)) << scenario.icon;
    std::set<std::string> titles;
    for (const auto& section : scenario.sections) {
      // Two sections with the same title in one card would give their items the same keys, and
      // ticking one would tick the other.
      EXPECT_TRUE(titles.insert(section.title).second) << scenario.id << ": " << section.title;
      // The query is what a line's verification searches for, so an empty one would leave the line
      // with nothing to look up.
      for (const auto& item : section.items) EXPECT_FALSE(item.query.empty()) << item.text;
    }
  }
}

}  // namespace
}  // namespace lh
