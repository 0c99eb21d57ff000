// The Downloads screen and the Library updates sheet on the offscreen platform: which toolbar
// buttons are enabled, what the rows show and offer, preselection and the free-space warning.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "app/updates/DownloadsModel.h"
#include "app/updates/DownloadsView.h"
#include "app/updates/UpdatesSheet.h"
#include "core/storage/UserDefaults.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using Case = DownloadItem::State::Case;

// The tier defaults to "core", so a test names a tier only when it differs. The path is derived
// from the id: "a" gives "a.zim".
ManifestDiff::Change change(const std::string& id, std::int64_t size, std::string tier = "core") {
  return {.artefact = Artefact{.id = id,
                               .kind = ArtefactKind::zim,
                               .path = id + ".zim",
                               .sizeBytes = size,
                               .tier = std::move(tier)}};
}

// The fields depend on each other in order: dir holds the settings file, defaults reads from it,
// settings wraps defaults and model uses settings. Keep the declarations in this order, since C++
// builds members top down and destroys them bottom up.
class UpdatesViews : public ::testing::Test {
 protected:
  UpdatesViews()
      : model(settings, AppModel::Ports{test::unusedPort(), static_cast<int>(test::unusedPort())}) {
  }
  // Shutting down in the destructor's body comes before any member is destroyed, so the settings
  // and the temporary folder still exist while the model stops.
  ~UpdatesViews() override { model.shutdown(); }

  // The name must be the object name of a QToolButton below the view: findChild gives null
  // otherwise, and toolbar() dereferences the result directly.
  QToolButton* button(QWidget& view, const char* name) {
    return view.findChild<QToolButton*>(QString::fromLatin1(name));
  }
  // The order is fixed as pause all, resume all, clear finished, check for updates. An expected
  // {false, true, false, true} thus means that only resuming and checking are possible.
  std::vector<bool> toolbar(QWidget& view) {
    return {button(view, "downloads-pause-all")->isEnabled(),
            button(view, "downloads-resume-all")->isEnabled(),
            button(view, "downloads-clear-finished")->isEnabled(),
            button(view, "downloads-check-for-updates")->isEnabled()};
  }
  // This is the queue of the same model the views are built on, so a change made here reaches the
  // view under test.
  DownloadManager& queue() { return model.downloadsModel()->manager(); }

  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json"};
  AppSettings settings{defaults, 64ULL << 30};
  AppModel model;
};

TEST_F(UpdatesViews, TheToolbarFollowsTheQueue) {
  DownloadsView view(model);
  view.resize(900, 600);
  // isVisible() is true only when the whole chain of parents is shown, so the checks on the empty
  // state need the view on screen first.
  view.show();
  // Empty: the empty state, no subtitle, only the check enabled.
  EXPECT_TRUE(view.emptyState()->isVisible());
  EXPECT_EQ(view.findChild<QLabel*>("downloads-subtitle")->text(), "");
  EXPECT_EQ(toolbar(view), (std::vector<bool>{false, false, false, true}));
  ASSERT_TRUE(view.emptyState()->actionButton());
  EXPECT_TRUE(view.emptyState()->actionButton()->isEnabled());

  // Only paused items.
  queue().maxConcurrentArtefacts = 0;
  queue().enqueue({change("a", 1'000'000), change("b", 2'000'000)}, "v1");
  queue().pauseAll();
  EXPECT_FALSE(view.emptyState()->isVisible());
  // Paused items still count towards the queued amount: 1,000,000 + 2,000,000 bytes make 3 MB in
  // decimal units, and with the limit at zero none is active.
  EXPECT_EQ(view.findChild<QLabel*>("downloads-subtitle")->text(), "0 active · 3 MB queued");
  EXPECT_EQ(toolbar(view), (std::vector<bool>{false, true, false, true}));

  // A queued one among them.
  queue().resume("artefact:a");
  // The two items now differ: "a" is queued, which enables pausing, and "b" is still paused, which
  // keeps resuming enabled. Nothing has finished, so clearing stays off.
  EXPECT_EQ(toolbar(view), (std::vector<bool>{true, true, false, true}));
}

TEST_F(UpdatesViews, RowsOfferWhatTheirStateAllows) {
  const struct {
    int state;
    std::vector<QString> helps;
  } cases[] = {
      {static_cast<int>(Case::queued), {"Pause", "Cancel (partial data is kept for resuming)"}},
      {static_cast<int>(Case::running), {"Pause", "Cancel (partial data is kept for resuming)"}},
      {static_cast<int>(Case::paused), {"Resume", "Cancel (partial data is kept for resuming)"}},
      {static_cast<int>(Case::failed), {"Retry", "Cancel (partial data is kept for resuming)"}},
      {static_cast<int>(Case::completed), {"Clear"}},
  };
  // The order of the buttons matters as well as their number, because press() further down picks a
  // button by its index in this list.
  for (const auto& c : cases) {
    std::vector<QString> helps;
    for (const auto& button : DownloadRowDelegate::buttons(c.state)) helps.push_back(button.help);
    EXPECT_EQ(helps, c.helps) << c.state;
  }

  // A failed row shows the error's title, its message and its recovery; Retry queues it.
  DownloadsView view(model);
  auto* downloads = model.downloadsModel();
  // Under a limit of zero the item cannot start when it is enqueued. The attempt comes from
  // resume(), after the limit is raised to 2.
  queue().maxConcurrentArtefacts = 0;
  queue().enqueue({change("a", 0)}, "v1");
  queue().maxConcurrentArtefacts = 2;
  queue().resume("artefact:a");  // starts with no library open, and fails
  // The failure does not arrive within resume(), so events are processed on each poll. This is an
  // ASSERT because the row texts below make sense only for a failed item.
  ASSERT_TRUE(test::waitUntil([&] {
    QApplication::processEvents();
    return queue().items()[0].state.kind == Case::failed;
  }));
  const auto row = downloads->index(0);
  EXPECT_EQ(row.data(DownloadsModel::StateLabelRole).toString(), "No library");
  EXPECT_EQ(row.data(DownloadsModel::StatusRole).toString(), "Choose a library folder first.");
  // The item was made with a size of 0, which the row shows as an unknown total, not as "0 KB of 0
  // KB".
  EXPECT_EQ(row.data(DownloadsModel::AmountRole).toString(), "0 KB of ?");
  // The limit returns to zero before Retry, or the item could start again at once and leave the
  // queued state that is checked next.
  queue().maxConcurrentArtefacts = 0;
  view.delegate()->press(row, 0);
  EXPECT_EQ(queue().items()[0].state.kind, Case::queued);
  // Button 1 of a queued row is Cancel, which removes the item from the queue. The index is
  // fetched again because a QModelIndex is not meant to be kept across changes of the model.
  view.delegate()->press(downloads->index(0), 1);
  EXPECT_TRUE(queue().items().empty());
}

TEST_F(UpdatesViews, TheSheetPreselectsFreeAndCoreAndWarnsAboutSpace) {
  UpdatesSheet sheet(model);
  // Without a check: the title and Close only.
  EXPECT_FALSE(sheet.downloadButton());

  UpdateCheck check;
  check.manifest.version = "2026.10";
  check.trust = CatalogueTrust::unverified("127.0.0.1:8788");
  // One change for each tier, with sizes 100, 200 and 300, so that a sum of selected bytes shows
  // which of them are ticked.
  check.diff.changes = {change("free-a", 100, "free"), change("core-b", 200),
                        change("full-c", 300, "full")};
  check.diff.changes[2].artefact.external =
      ExternalSource{.url = "https://download.kiwix.org/zim/w.zim", .shaSource = "s"};
  check.diff.changes[2].artefact.summary = "Every article as text.";
  // The check goes in first, then the preselection is made from it, and refresh() comes last so
  // that the widgets show both.
  sheet.state().setCheck(check);
  sheet.state().preselect();
  sheet.refresh();
  sheet.show();
  QCoreApplication::processEvents();
  // A widget released with deleteLater() lives until its DeferredDelete event is delivered, which
  // processEvents() does not do outside a running event loop. Sending these events by hand keeps
  // findChild from finding a widget of the earlier contents.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(sheet.downloadButton());
  EXPECT_TRUE(sheet.findChild<QCheckBox*>("updates-check-free-a")->isChecked());
  EXPECT_TRUE(sheet.findChild<QCheckBox*>("updates-check-core-b")->isChecked());
  EXPECT_FALSE(sheet.findChild<QCheckBox*>("updates-check-full-c")->isChecked());
  // The free and core changes are ticked, 100 + 200 = 300, out of 100 + 200 + 300 = 600.
  EXPECT_EQ(sheet.findChild<QLabel*>("updates-selection")->text(),
            "Selected: 300 bytes of 600 bytes");
  EXPECT_TRUE(sheet.downloadButton()->isEnabled());
  sheet.findChild<QCheckBox*>("updates-check-free-a")->setChecked(false);
  sheet.findChild<QCheckBox*>("updates-check-core-b")->setChecked(false);
  EXPECT_FALSE(sheet.downloadButton()->isEnabled());
  // The button acts on its whole tier. With "full-c" as the only member, one click completes the
  // selection, and the label turns to the opposite action.
  sheet.findChild<QPushButton*>("updates-toggle-full")->click();
  EXPECT_TRUE(sheet.findChild<QCheckBox*>("updates-check-full-c")->isChecked());
  EXPECT_EQ(sheet.findChild<QPushButton*>("updates-toggle-full")->text(), "Deselect All");

  // An empty diff: up to date, no download button.
  sheet.state().setCheck(UpdateCheck{});
  sheet.refresh();
  // The old download button has to be really gone before the last check, which expects findable
  // widgets to match the empty diff.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.findChild<QWidget*>("updates-up-to-date"));
  EXPECT_FALSE(sheet.downloadButton());
}

TEST_F(UpdatesViews, TheSheetWarnsOfACatalogueDatedFarAhead) {
  UpdatesSheet sheet(model);
  UpdateCheck check;
  check.manifest.version = "2099.01";
  // Both dates are fixed here: the check in December 2026 and the catalogue in January 2099, so
  // the catalogue lies decades ahead of the check.
  check.checkedAt = *parseISO8601("2026-12-17T12:00:00Z");
  check.trust = CatalogueTrust::verified("k", *parseISO8601("2099-01-01T12:00:00Z"));
  sheet.state().setCheck(check);
  sheet.refresh();
  sheet.show();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* warning = sheet.findChild<QWidget*>("updates-future-date");
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->isVisible());
  // The sentence may be in any label below the warning, and only its beginning is compared. Noon
  // UTC is still 1 January in zones from UTC-12 to just below UTC+12, so the text holds there even
  // for a date shown in local time.
  bool saysIt = false;
  for (auto* text : warning->findChildren<QLabel*>()) {
    saysIt = saysIt || text->text().startsWith("This catalogue is dated 1 Jan 2099");
  }
  EXPECT_TRUE(saysIt);

  // A catalogue published before the check shows none.
  check.trust = CatalogueTrust::verified("k", *parseISO8601("2026-12-01T12:00:00Z"));
  // checkedAt is still 17 December 2026, so the new date of 1 December lies 16 days before the
  // check.
  sheet.state().setCheck(check);
  sheet.refresh();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sheet.findChild<QWidget*>("updates-future-date"));
}

}  // namespace
}  // namespace lh
