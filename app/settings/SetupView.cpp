/*
 * Rebuilds its whole content from the app model and the hooks on each refresh(), so no widget has
 * to be updated in place. The constructor makes the lasting frame, fills the hooks and connects
 * the model's signals to refreshWhenShown(). What must outlive a rebuild sits in members: the
 * chosen tiers, the error and the running check. Opening a folder starts the library services,
 * whose callback starts the check; its result comes back through diff() and becomes the tier rows,
 * and Download queues the changes of the chosen tiers. Within a rebuild, step 2 must come before
 * the finish row.
 */
#include "app/settings/SetupView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/care/EmulatorFix.h"
#include "app/shell/AppModel.h"
#include "app/shell/CatalogueBadge.h"
#include "app/updates/DownloadsModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/setup/StarterPlan.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"

namespace lh {
namespace {

QLabel* text(const QString& content, TextStyle style, QWidget* parent, bool secondary = false) {
  return styledLabel(content, style, parent, secondary);
}

const QColor doneGreen(0x34, 0xA8, 0x53);

// One column, at most 620 wide, centred in `parent` with `margins` around it: wrapped texts and
// banners take its width instead of shrinking to a sliver. Returns the column's layout.
QVBoxLayout* centredColumn(QWidget* parent, const QMargins& margins) {
  // The column outweighs each side 100 to 1, so it takes nearly all the width until its maximum
  // stops it, and the sides share the rest. With a parent 1000 wide and side margins of 40, 920
  // remain: the column gets 620 and each side 150. At 500 wide, 420 remain and the column takes
  // about 411 of them.
  auto* centring = new QHBoxLayout(parent);
  centring->setContentsMargins(margins);
  auto* column = new QWidget(parent);
  column->setMaximumWidth(620);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  centring->addStretch(1);
  centring->addWidget(column, 100);
  centring->addStretch(1);
  return layout;
}

}  // namespace

// The order matters here: content_ and footer_ have no initial value and refresh() fills both, so
// the layouts come first, then the hooks that refresh() reads, and refresh() last. A hook replaced
// from outside afterwards takes effect at the next refresh or click.
SetupView::SetupView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("setupView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("setupScroll"));
  // The page follows the width of the viewport, which gives the centred column a width to divide.
  // Without it the page would keep the size of its own hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  content_ = centredColumn(page, QMargins(40, 40, 40, 12));
  content_->setSpacing(24);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);
  // The finish row stays under the scrolled steps, in the same column: once the progress rows
  // fill the window, Finish would otherwise sit below its edge.
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("setupFooter"));
  footer_ = centredColumn(footer, QMargins(40, 12, 40, 40));
  outer->addWidget(footer);

  // The app model's library updates and its download queue.
  hooks.checkForUpdates = [this](std::function<void()> done) {
    model_.checkForLibraryUpdates(false, std::move(done));
  };
  hooks.lastCheck = [this] {
    const auto& check = model_.updateCheck();
    // The diff is copied out of the check, so a caller goes on with its own copy even if the model
    // replaces the check meanwhile.
    return check ? std::optional(check->diff) : std::nullopt;
  };
  hooks.checkRefusal = [this] { return model_.updateCheckRefusal(); };
  hooks.downloadUpdates = [this](const std::vector<ManifestDiff::Change>& changes) {
    model_.downloadUpdates(changes);
  };
  hooks.downloadItems = [this] {
    std::vector<DownloadRow> rows;
    // Without a downloads model the list stays empty and step 2 draws no progress rows.
    if (const auto* queue = model_.downloadsModel()) {
      for (const auto& item : queue->manager().items()) {
        rows.push_back({item.title, item.statusText, item.bytesReceived, item.totalBytes});
      }
    }
    return rows;
  };
  hooks.activeCount = [this] { return model_.downloads().activeItems(); };
  chooseFolder = [this]() -> std::optional<std::filesystem::path> {
    return askForFolder(this, tr("Choose Library Folder"),
                        tr("Choose where to keep the library. A folder named “Larkspurhold "
                           "Library” is created inside it unless you pick an existing library."),
                        tr("Use"));
  };

  // The braced list compiles only while all these signals have the same signature; one with other
  // parameters needs a connect of its own. The view is the context object, so the connections end
  // with it.
  for (auto signal : {&AppModel::libraryChanged, &AppModel::bannersChanged,
                      &AppModel::installedChanged, &AppModel::storageChanged,
                      &AppModel::helperWarningsChanged, &AppModel::downloadsFinished,
                      &AppModel::updateCheckChanged}) {
    connect(&model_, signal, this, [this] { refreshWhenShown(); });
  }
  if (auto* queue = model_.downloadsModel()) {
    connect(queue, &DownloadsModel::queueChanged, this, [this] { refreshWhenShown(); });
  }
  // The emulator row follows its own progress; the wizard is rebuilt only to show or drop it.
  connect(&model_, &AppModel::rosettaChanged, this, [this] {
    if (model_.rosettaMissing() != emulatorRowShown_) refreshWhenShown();
  });
  refresh();
}

// Empty and "nothing to do" are different answers: no value means no check has given a result, so
// step 2 shows its introduction, while a diff that is itself empty makes it say that everything is
// installed.
std::optional<ManifestDiff> SetupView::diff() const {
  return hooks.lastCheck ? hooks.lastCheck() : std::nullopt;
}

// Choosing a tier twice or dropping one that is not chosen leaves the set as it was. The rebuild
// follows in either case, because the total, the room warning and the Download button all depend
// on the set.
void SetupView::setTierChosen(ContentTier tier, bool chosen) {
  if (chosen) {
    chosenTiers_.insert(tier);
  } else {
    chosenTiers_.erase(tier);
  }
  refresh();
}

// Worked out anew at each call from the chosen tiers and the latest diff; before a check has given
// one, the list is empty even though tiers are chosen from the start.
std::vector<ManifestDiff::Change> SetupView::chosenChanges() const {
  const auto d = diff();
  return d ? StarterPlan::chosenChanges(chosenTiers_, *d) : std::vector<ManifestDiff::Change>{};
}

// Decides both the mark of step 2 and the finish row. The diff is handed on even when it has no
// value, so StarterPlan must settle that case.
bool SetupView::basePackInstalled() const {
  return StarterPlan::basePackInstalled(diff(), model_.installed());
}

bool SetupView::hasRoom(std::int64_t bytes) const {
  // Stays empty while no library is open, which keeps "unknown" apart from "0 bytes free";
  // StarterPlan::hasRoom receives that difference and decides what it means.
  std::optional<std::int64_t> available;
  if (model_.layout()) available = model_.layout()->volumeCapacity().available;
  return StarterPlan::hasRoom(available, bytes);
}

// A folder that cannot be opened ends the step here: the error goes to the banner, and neither the
// services nor the check start. On success the first refresh already shows step 1 as done, before
// the services report back.
void SetupView::openFolder(const std::filesystem::path& folder) {
  try {
    model_.openLibrary(folder);
  } catch (...) {
    // std::current_exception() has the exception only inside the handler, so the conversion to a
    // displayable error must happen here.
    error_ = UserFacingError::from(std::current_exception());
    refresh();
    return;
  }
  refresh();
  // The callback may run after this view is destroyed. QPointer turns null then, where a captured
  // `this` would dangle.
  QPointer<SetupView> self = this;
  model_.startLibraryServices([self] {
    if (self) self->checkAvailability();
  });
}

// Marks the check as running, redraws, and lets the hook's callback record the outcome and redraw
// again. Unlike the other hooks, checkForUpdates is called without a test, so it must be set.
void SetupView::checkAvailability(std::function<void()> done) {
  // Set before the redraw, which reads it to disable the check button and show the busy bar; the
  // button therefore cannot start a second check while one runs.
  checking_ = true;
  refresh();
  QPointer<SetupView> self = this;
  hooks.checkForUpdates([self, done = std::move(done)] {
    if (self) {
      // The result shows in step 2, so the model's update sheet is switched off for this check.
      self->model_.setShowUpdateSheet(false);
      // An error is set only when there is no diff at all. While an earlier check's diff is still
      // there, step 2 has tiers to show and a failed repeat leaves the banner as it is.
      const auto refusal = self->hooks.checkRefusal ? self->hooks.checkRefusal() : std::nullopt;
      if (!self->diff() && refusal) {
        // The service answered, so "could not reach" would send the user to their connection
        // while the catalogue itself was refused (forged, untrusted): say what was refused.
        self->error_ = *refusal;
      } else if (!self->diff()) {
        self->error_ = UserFacingError(
            "Could not reach the update service",
            "The content catalogue could not be fetched right now.",
            "Check your internet connection, or start using the app and download later from "
            "Library › Check for Library Updates.");
      }
      // The reload comes before the flag is cleared and the view redrawn, so the last redraw
      // compares the diff with the installed items as reloaded and offers the check button again.
      self->model_.reloadLibrary();
      self->checking_ = false;
      self->refresh();
    }
    // Outside the test on purpose: the caller waiting for the end of the check is told even when
    // the view has gone.
    if (done) done();
  });
}

// The changes are gathered at the click, not when the button was drawn. The redraw then picks up
// the new queue rows and the changed state of the Download button.
void SetupView::downloadChosen() {
  if (hooks.downloadUpdates) hooks.downloadUpdates(chosenChanges());
  refresh();
}

// The flag is set first, so whatever reacts to the reload already finds setup completed. The
// services start without a callback here, so no availability check follows as it does after
// openFolder().
void SetupView::finish() {
  model_.settings().setSetupCompleted(true);
  model_.reloadLibrary();
  model_.startLibraryServices();
}

void SetupView::refreshWhenShown() {
  // After setup the wizard stays behind the library, where every download's progress would
  // rebuild it for nobody.
  if (isPutAway(*this)) {
    stale_ = true;
    return;
  }
  refresh();
}

void SetupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // refresh() clears the flag, so showing the view again with no change missed in between rebuilds
  // nothing.
  if (stale_) refresh();
}

// Empties both layouts and fills them from top to bottom. It does not ask whether the view is on
// show; signals from the model go through refreshWhenShown() for that, while the view's own
// actions call this directly.
void SetupView::refresh() {
  stale_ = false;
  clearLayout(content_);
  clearLayout(footer_);
  // Widgets start with the view as parent and move to the column's widget when they are added to
  // its layout.
  auto* mark = new QLabel(this);
  mark->setPixmap(icon("shippingbox.and.arrow.backward.fill", palette().color(QPalette::Highlight))
                      .pixmap(56, 56));
  content_->addWidget(mark, 0, Qt::AlignHCenter);
  auto* welcome = text(tr("Welcome to Larkspurhold"), TextStyle::largeTitle, this);
  QFont bold = welcome->font();
  bold.setBold(true);
  welcome->setFont(bold);
  welcome->setAlignment(Qt::AlignHCenter);
  content_->addWidget(welcome);
  auto* intro = text(tr("A library of reference books, manuals, maps and videos on this computer, "
                        "and an assistant that answers from it with citations. Everything works "
                        "with the internet down."),
                     TextStyle::body, this, true);
  intro->setAlignment(Qt::AlignHCenter);
  intro->setMaximumWidth(520);
  content_->addWidget(intro);

  if (error_) {
    // The error survives every rebuild until its banner is dismissed or a later error replaces it,
    // so unrelated model changes do not wipe it from the screen.
    auto* banner = new ErrorBanner(*error_, std::nullopt, [this] {
      error_.reset();
      refresh();
    });
    banner->setObjectName(QStringLiteral("setupError"));
    banner->setMaximumWidth(560);
    content_->addWidget(banner);
  }
  for (const auto& shown : model_.banners()) {
    // The lambda holds its own copy of the banner's content, since it runs long after this loop's
    // reference has ended.
    auto* banner = new ErrorBanner(shown, std::nullopt,
                                   [this, shown] { model_.dismissBanner(shown); });
    banner->setMaximumWidth(560);
    content_->addWidget(banner);
  }
  if (!model_.helperWarnings().empty()) {
    auto* warnings = new QWidget(this);
    auto* column = new QVBoxLayout(warnings);
    column->setSpacing(4);
    for (const auto& warning : model_.helperWarnings()) {
      auto* row = new QHBoxLayout;
      auto* sign = new QLabel(warnings);
      sign->setPixmap(icon("exclamationmark.triangle", warningColor()).pixmap(12, 12));
      row->addWidget(sign);
      row->addWidget(text(toQString(warning), TextStyle::caption, warnings), 1);
      column->addLayout(row);
    }
    warnings->setMaximumWidth(560);
    content_->addWidget(warnings);
  }
  // Records what this rebuild draws. The rosettaChanged handler compares it with the model and
  // leaves the wizard alone while they agree, so the EmulatorFix widget is not replaced in the
  // middle of its own progress.
  emulatorRowShown_ = model_.rosettaMissing();
  if (emulatorRowShown_) {
    auto* emulator = new QWidget(this);
    emulator->setObjectName(QStringLiteral("setupEmulator"));
    auto* column = new QVBoxLayout(emulator);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    auto* sign = new QLabel(emulator);
    // The sign is as tall as one line of the note's font, so with top alignment it sits beside the
    // first line when the note wraps.
    const int size = QFontMetrics(textFont(TextStyle::callout)).height();
    sign->setPixmap(icon("exclamationmark.triangle.fill", warningColor()).pixmap(size, size));
    row->addWidget(sign, 0, Qt::AlignTop);
    auto* note = text(tr("The reference books need an emulator for another processor's programs "
                         "(kiwix-serve is built for another processor), and it can only be "
                         "installed with internet."),
                      TextStyle::callout, emulator);
    setTextColor(note, warningColor());
    row->addWidget(note, 1);
    column->addLayout(row);
    column->addWidget(new EmulatorFix(model_, emulator));
    emulator->setMaximumWidth(560);
    content_->addWidget(emulator);
  }

  auto* box = new QGroupBox(this);
  box->setObjectName(QStringLiteral("setupSteps"));
  box->setMaximumWidth(620);

  auto* steps = new QVBoxLayout(box);
  steps->setContentsMargins(8, 8, 8, 8);
  steps->setSpacing(14);
  steps->addWidget(makeStep(1, tr("Where to keep the library"), model_.layout().has_value(),
                            makeLibraryStep()));
  auto* divider = new QFrame(box);
  divider->setFrameShape(QFrame::HLine);
  steps->addWidget(divider);
  // Building step 2 also sets downloadIsDefault_, which the finish button below reads. If the
  // finish row were built first, it would follow the previous rebuild's value and both buttons, or
  // neither, could be the default.
  steps->addWidget(makeStep(2, tr("Download the starter library"), basePackInstalled(),
                            makeStarterStep()));
  content_->addWidget(box);

  // The finish row.
  auto* finishRow = new QWidget(this);
  finishRow->setMaximumWidth(620);
  auto* row = new QHBoxLayout(finishRow);
  row->setContentsMargins(0, 0, 0, 0);
  const bool base = basePackInstalled();
  // The note appears only when a library is open and the base pack is not yet complete. With two
  // active downloads it says they go on in the background, with none it says they can be made
  // later. In the other cases a stretch takes its place and keeps the button at the right edge.
  if (model_.layout() && !base) {
    const int active = hooks.activeCount ? hooks.activeCount() : 0;
    auto* note = text(active > 0
                          ? tr("Downloads continue in the background — you can start using the app.")
                          : tr("You can also finish now and download later from Library updates."),
                      TextStyle::caption, finishRow, true);
    note->setObjectName(QStringLiteral("finishNote"));
    row->addWidget(note, 1);
  } else {
    row->addStretch(1);
  }
  auto* finishButton = new QPushButton(base ? tr("Finish") : tr("Start Using Larkspurhold"), finishRow);
  finishButton->setObjectName(QStringLiteral("setupFinish"));
  // One default button: Download while it has something to fetch, else Finish.
  finishButton->setDefault(!downloadIsDefault_);
  // An open library is the one condition for leaving; the base pack changes only the button's
  // label.
  finishButton->setEnabled(model_.layout().has_value());
  connect(finishButton, &QPushButton::clicked, this, [this] { finish(); });
  row->addWidget(finishButton);
  footer_->addWidget(finishRow);
  // Takes up the spare height, so the steps stay together at the top when the window is taller
  // than they are.
  content_->addStretch(1);
}

// Frames `content` with its mark and title and takes it over through the layout. The step's number
// becomes part of its object name, as in "step1", and the "done" property carries the state that
// the mark shows as a picture.
QWidget* SetupView::makeStep(int number, const QString& title, bool done, QWidget* content) {
  auto* step = new QWidget(this);
  step->setObjectName(QStringLiteral("step%1").arg(number));
  step->setProperty("done", done);
  auto* row = new QHBoxLayout(step);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* mark = new QLabel(step);
  mark->setObjectName(QStringLiteral("stepMark"));
  mark->setFixedSize(24, 24);
  mark->setAlignment(Qt::AlignCenter);
  if (done) {
    mark->setPixmap(icon("checkmark.circle.fill", doneGreen).pixmap(22, 22));
  } else {
    // The circled step number, drawn as text in a ring of the secondary colour.
    const QString colour = secondaryColor(palette()).name();
    mark->setText(QString::number(number));
    // One arg() call fills both places marked %1, so the digit and its ring have the same colour.
    // The radius is nearly half the label's fixed 24 pixels, which makes the border a ring.
    mark->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1.5px solid %1; border-radius: "
                                       "11px; font-weight: 600; }")
                            .arg(colour));
  }
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  column->addWidget(text(title, TextStyle::headline, step));
  column->addWidget(content);
  row->addLayout(column, 1);
  return step;
}

// Without a library the row offers the default folder and the chooser; with one it shows the
// library's path and keeps only the chooser, now labelled as a change.
QWidget* SetupView::makeLibraryStep() {
  auto* step = new QWidget(this);
  auto* row = new QHBoxLayout(step);
  row->setContentsMargins(0, 0, 0, 0);
  const auto& layout = model_.layout();
  auto* description =
      text(layout ? toQString(layout->root().string())
                  : tr("A folder on this computer or an external SSD. Start small; the full "
                       "library can grow to 100+ GB."),
           TextStyle::callout, step, true);
  description->setObjectName(QStringLiteral("libraryStepText"));
  row->addWidget(description, 1);
  if (!layout) {
    // The label takes just the last part of the default path: a path ending in "/Books" would give
    // "Use Books".
    auto* use = new QPushButton(tr("Use %1").arg(toQString(
                                    AppSettings::defaultLibraryURL().filename().string())),
                                step);
    use->setObjectName(QStringLiteral("useDefaultLibrary"));
    connect(use, &QPushButton::clicked, this,
            [this] { openFolder(AppSettings::defaultLibraryURL()); });
    row->addWidget(use);
  }
  auto* choose = new QPushButton(layout ? tr("Change…") : tr("Choose…"), step);
  choose->setObjectName(QStringLiteral("chooseLibraryFolder"));
  connect(choose, &QPushButton::clicked, this, [this] {
    // A cancelled dialog gives no folder and changes nothing. A picked folder goes through
    // AppModel::libraryFolder first, which settles the folder actually opened; the default path
    // above is already a library's own and goes straight to openFolder().
    if (auto folder = chooseFolder ? chooseFolder() : std::nullopt) {
      openFolder(AppModel::libraryFolder(*folder));
    }
  });
  row->addWidget(choose);
  return step;
}

// Has three states: no diff yet, an empty diff, and a diff with changes. Only the last has tier
// rows and a Download button; the progress rows and the check button appear in all three.
QWidget* SetupView::makeStarterStep() {
  auto* step = new QWidget(this);
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Reset at the start because a build without a Download button never reaches the line that sets
  // it, and Finish must then be the default.
  downloadIsDefault_ = false;
  const auto d = diff();
  const auto& installed = model_.installed();
  const auto chosen = chosenChanges();
  const std::int64_t total = StarterPlan::totalBytes(chosen);
  const bool room = hasRoom(total);

  if (!d) {
    auto* intro = text(tr("Checks what is available. The Core tier (medical and survival "
                          "references, manuals, a map) fits an internal drive; bigger tiers are "
                          "optional."),
                       TextStyle::callout, step, true);
    intro->setObjectName(QStringLiteral("starterIntro"));
    column->addWidget(intro);
  } else if (d->isEmpty()) {
    column->addWidget(text(tr("Everything in the base pack is already installed."),
                           TextStyle::callout, step));
  } else {
    // Where the catalogue came from: verified against the built-in key, or unsigned from a
    // self-hosted address.
    if (const auto& check = model_.updateCheck()) {
      auto* badge = new CatalogueBadge(check->trust, check->manifest.version, step);
      badge->setObjectName(QStringLiteral("catalogueBadge"));
      column->addWidget(badge);
    }
    for (const auto tier : allCases<ContentTier>) {
      const auto changes = StarterPlan::changesOf(tier, *d);
      // Besides hiding empty tiers, this keeps all_of below meaningful, since it is true for an
      // empty list.
      if (changes.empty()) continue;
      auto* tierRow = new QWidget(step);
      tierRow->setObjectName(QStringLiteral("tier-") + toQString(rawValue(tier)));
      auto* line = new QHBoxLayout(tierRow);
      line->setContentsMargins(0, 0, 0, 0);
      auto* box = new QCheckBox(tierRow);
      box->setObjectName(QStringLiteral("tierBox"));
      // Set before the signal is connected. Otherwise ticking the box here would call
      // setTierChosen(), which starts another rebuild in the middle of this one.
      box->setChecked(chosenTiers_.contains(tier));
      const bool allInstalled = std::ranges::all_of(
          changes, [&](const auto& c) { return StarterPlan::isInstalled(c, installed); });
      // Locks a tier up to core once all its changes are installed. With two of three core changes
      // installed the box stays usable, with all three it is locked; a bigger tier stays usable
      // even then. The comparison relies on the order of ContentTier's values, so a tier inserted
      // before core would be locked too.
      box->setEnabled(!(tier <= ContentTier::core && allInstalled));
      connect(box, &QCheckBox::toggled, this,
              [this, tier](bool on) { setTierChosen(tier, on); });
      line->addWidget(box, 0, Qt::AlignTop);
      auto* labels = new QVBoxLayout;
      labels->setSpacing(1);
      auto* headline = new QHBoxLayout;
      auto* name = text(toQString(title(tier)), TextStyle::callout, tierRow);
      QFont semibold = name->font();
      semibold.setWeight(QFont::DemiBold);
      name->setFont(semibold);
      // The name and the counts share one line; without wrapping each keeps its natural width and
      // the stretch takes the rest.
      name->setWordWrap(false);
      headline->addWidget(name);
      auto* counts = text(toQString(StarterPlan::tierHeadline(changes)), TextStyle::callout,
                          tierRow, true);
      counts->setObjectName(QStringLiteral("tierHeadline"));
      counts->setWordWrap(false);
      headline->addWidget(counts);
      headline->addStretch(1);
      labels->addLayout(headline);
      labels->addWidget(text(toQString(summaryText(tier)), TextStyle::caption, tierRow, true));
      auto* titles = text(toQString(StarterPlan::tierTitles(changes)), TextStyle::caption2, tierRow);
      setTextColor(titles, tertiaryColor(titles->palette()));
      titles->setObjectName(QStringLiteral("tierTitles"));
      labels->addWidget(titles);
      line->addLayout(labels, 1);
      column->addWidget(tierRow);
    }
    if (!room) {
      // Without storage figures from the model the warning is given 0 free bytes.
      const std::int64_t freeBytes = model_.storage() ? model_.storage()->volumeFreeBytes : 0;
      auto* warning =
          text(toQString(StarterPlan::roomWarning(freeBytes)), TextStyle::caption, step);
      warning->setObjectName(QStringLiteral("roomWarning"));
      setTextColor(warning, warningColor());
      column->addWidget(warning);
    }
  }

  // Read whatever the diff says, so running downloads stay visible even when no check result is
  // there.
  const auto items = hooks.downloadItems ? hooks.downloadItems() : std::vector<DownloadRow>{};
  for (const auto& item : items) {
    auto* row = new QHBoxLayout;
    auto* bar = new QProgressBar(step);
    bar->setObjectName(QStringLiteral("downloadProgress"));
    bar->setFixedWidth(160);
    bar->setTextVisible(false);
    // A progress bar counts in int, which byte counts of several gigabytes would overflow, so it
    // shows thousandths instead: a fraction of 0.25 puts it at 250.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(1000 * StarterPlan::progressFraction(item.receivedBytes,
                                                                        item.totalBytes)));
    row->addWidget(bar);
    auto* name = text(toQString(item.title), TextStyle::caption, step);
    name->setWordWrap(false);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(text(toQString(item.status), TextStyle::caption, step, true));
    column->addLayout(row);
  }

  auto* buttons = new QHBoxLayout;
  auto* check = new QPushButton(d ? tr("Check Again") : tr("See What's Available"), step);
  check->setObjectName(QStringLiteral("checkAvailability"));
  check->setEnabled(model_.layout().has_value() && !checking_);
  connect(check, &QPushButton::clicked, this, [this] { checkAvailability(); });
  buttons->addWidget(check);
  if (d && !d->isEmpty()) {
    auto* download = new QPushButton(
        tr("Download %1").arg(toQString(ByteFormat::string(total))), step);
    download->setObjectName(QStringLiteral("downloadStarter"));
    const int active = hooks.activeCount ? hooks.activeCount() : 0;
    download->setEnabled(StarterPlan::canDownload(chosen, installed, room, active));
    // Reads back the state set just before, so a Download button that cannot run is never the
    // default and leaves that role to Finish.
    download->setDefault(download->isEnabled());
    downloadIsDefault_ = download->isEnabled();
    connect(download, &QPushButton::clicked, this, [this] { downloadChosen(); });
    buttons->addWidget(download);
  }
  if (checking_) {
    auto* spinner = new QProgressBar(step);
    spinner->setObjectName(QStringLiteral("checkingSpinner"));
    // A range from 0 to 0 turns the bar into a moving busy indicator, as the length of the check
    // is unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    buttons->addWidget(spinner);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return step;
}

}  // namespace lh
