/*
 * Draws the offline drill, maintenance and backup pages from the app model and the two screen
 * objects. Each view makes its scroll area once; after that, each change signal leads to
 * refresh(), which builds the whole content anew and ends with install(), which swaps it in and
 * deletes the old one. Pointers to widgets inside a page therefore do not outlive the next
 * refresh, and lasting state belongs in the model or the screen. Buttons call back into these, and
 * their signals bring the next refresh. Errors thrown while a report or diagnostics file is
 * written are caught and passed to the model.
 */
#include "app/care/CareViews.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QUrl>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/care/CareScreens.h"
#include "app/care/EmulatorFix.h"
#include "app/shell/AppModel.h"
#include "app/shell/FileManager.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/assistant/LlamaServerService.h"
#include "core/reference/KiwixServeService.h"

namespace lh {

namespace {

const QColor green(52, 168, 83);
const QColor red(217, 48, 37);

QLabel* text(const std::string& value, TextStyle style, QWidget* parent,
             std::optional<QColor> color = std::nullopt) {
  auto* label = new QLabel(toQString(value), parent);
  // Texts here carry names of library files, which are never markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(textFont(style));
  // Wrapping suits paragraphs. Beside a stretch, a wrapping label can be squeezed into several
  // short lines, so short values in such rows turn it off after the call.
  label->setWordWrap(true);
  if (color) setTextColor(label, *color);
  return label;
}

QLabel* secondary(const std::string& value, TextStyle style, QWidget* parent) {
  auto* label = text(value, style, parent);
  // The colour is worked out from the palette once, when the label is made; a changed palette
  // shows after the next refresh.
  setTextColor(label, secondaryColor(label->palette()));
  return label;
}

// A row of an icon and a text.
QWidget* iconLabel(std::string_view symbol, const std::string& value, TextStyle style,
                   std::optional<QColor> color, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* image = new QLabel(row);
  // The icon is as high as one line of the text, so with its top alignment it sits beside the
  // first line when the text wraps. The "and more" line of the maintenance page repeats this size
  // and the spacing of 6 to line up.
  const int size = QFontMetrics(textFont(style)).height();
  image->setPixmap((color ? icon(symbol, *color) : icon(symbol)).pixmap(size, size));
  image->setAlignment(Qt::AlignTop);
  layout->addWidget(image);
  // The stretch gives the text the width left over by the icon. The text label is made after the
  // icon's, an order on which the backup page relies when it looks for the last label in the row.
  layout->addWidget(text(value, style, row, color), 1);
  return row;
}

// A scrolling page whose content is made afresh on every refresh.
QScrollArea* makePage(QWidget* owner) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  // A direct child of the view, which sets it apart from the log areas deeper in the maintenance
  // page.
  auto* scroll = new QScrollArea(owner);
  // The content follows the width of the window, so its texts wrap instead of needing a horizontal
  // scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  return scroll;
}

// A new, empty content widget for `scroll`; install() puts it in place of the old one.
QVBoxLayout* freshContent(QScrollArea* scroll, QWidget*& content, const QString& name) {
  // `content` is the view's own member. From here it names the new page, while the old one is
  // still installed in the scroll area and stays there until install().
  content = new QWidget(scroll);
  content->setObjectName(name);
  content->setMaximumWidth(860);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(18);
  return layout;
}

void install(QScrollArea* scroll, QWidget* content) {
  // Read before the swap, which gives the scroll bar a new range. Putting it back clamps it: a
  // page that was scrolled to 900 and now scrolls to 600 at most ends up at 600.
  const int position = scroll->verticalScrollBar()->value();
  scroll->setWidget(content);  // deletes the previous content
  scroll->verticalScrollBar()->setValue(position);
}

QWidget* card(QWidget* parent) {
  auto* frame = new QFrame(parent);
  // A plain frame does not fill its background by itself; without this the colour set below would
  // not be seen.
  frame->setAutoFillBackground(true);
  QPalette palette = frame->palette();
  QColor fill = quaternaryFill(palette);
  palette.setColor(QPalette::Window, fill);
  frame->setPalette(palette);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// Returns the outer box for the caller to place and hands out, through `body`, the layout inside
// its card. A later call overwrites `body`, so what is added afterwards goes to the newest
// section. Widgets made with the page as their parent move to the card when they are added.
QWidget* section(const QString& header, QWidget* parent, QVBoxLayout*& body) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* title = new QLabel(header, box);
  title->setFont(textFont(TextStyle::headline));
  layout->addWidget(title);
  auto* inner = card(box);
  body = new QVBoxLayout(inner);
  body->setContentsMargins(14, 12, 14, 12);
  body->setSpacing(8);
  layout->addWidget(inner);
  return box;
}

QHBoxLayout* row(QVBoxLayout* parent) {
  // Made without a parent; addLayout takes ownership.
  auto* layout = new QHBoxLayout;
  layout->setSpacing(10);
  parent->addLayout(layout);
  return layout;
}

}  // namespace

// --- Readiness ---------------------------------------------------------------------------------

ReadinessView::ReadinessView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), scroll_(makePage(this)) {
  connect(&model_, &AppModel::readinessChanged, this, &ReadinessView::refresh);
  connect(&model_, &AppModel::libraryChanged, this, &ReadinessView::refresh);
  // The page warns of a missing emulator before the first drill, so it has to follow this signal
  // too.
  connect(&model_, &AppModel::rosettaChanged, this, &ReadinessView::refresh);
  refresh();
}

// Builds the page from the top down: header, then introduction or report, then the running line
// and the advice. The blocks are tested separately, since a report and a running drill can be
// present together.
void ReadinessView::refresh() {
  auto* layout = freshContent(scroll_, content_, "readiness-content");
  const auto& report = model_.readinessReport();
  // A drill needs an open library, and a second one cannot be started while one runs.
  const bool canRun = !model_.readinessRunning() && model_.layout().has_value();

  // Header with the run and save buttons.
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(text("Offline drill", TextStyle::title, content_));
  titles->addWidget(secondary(
      "Proves the library works with no internet: every helper, every book, the AI model, your "
      "files, maps and backup. Run it with the network off before you need it.",
      TextStyle::body, content_));
  auto* subtitle = secondary(ReadinessTexts::subtitle(report), TextStyle::caption, content_);
  subtitle->setObjectName("readiness-subtitle");
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  auto* run = new QPushButton(icon("play.fill"), report ? tr("Run Again") : tr("Run Drill"), content_);
  run->setObjectName("readiness-run");
  run->setToolTip(tr("Run the offline drill (Shift+Ctrl+R)"));
  run->setEnabled(canRun);
  // The run button is the default one only until there is a report.
  run->setDefault(!report);
  connect(run, &QPushButton::clicked, &model_, &AppModel::runReadinessDrill);
  header->addWidget(run, 0, Qt::AlignTop);
  auto* save = new QPushButton(icon("square.and.arrow.up"), tr("Save Report"), content_);
  save->setObjectName("readiness-save");
  save->setEnabled(report.has_value());
  connect(save, &QPushButton::clicked, this, &ReadinessView::saveReport);
  header->addWidget(save, 0, Qt::AlignTop);
  layout->addLayout(header);

  // The introduction makes way as soon as a drill has started, even before there is a report.
  if (!report && !model_.readinessRunning()) {
    auto* intro = card(content_);
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setContentsMargins(14, 14, 14, 14);
    introLayout->setSpacing(8);
    introLayout->addWidget(iconLabel("wifi.slash", "Turn the network off first for a real test.",
                                     TextStyle::body, std::nullopt, intro));
    introLayout->addWidget(iconLabel(
        "clock", "Takes 10–30 seconds. Nothing is changed; the drill only reads.", TextStyle::body,
        std::nullopt, intro));
    introLayout->addWidget(iconLabel("wrench.and.screwdriver",
                                     "Every amber or red line comes with a fix button.",
                                     TextStyle::body, std::nullopt, intro));
    // Told before the first drill because the fix needs the internet, which the introduction above
    // asks the user to turn off.
    if (model_.rosettaMissing())
      introLayout->addWidget(iconLabel(
          "exclamationmark.triangle.fill",
          "The processor emulator is not installed — kiwix-serve cannot run until it is. Install "
          "it while you still have internet.",
          TextStyle::body, red, intro));
    layout->addWidget(intro);
  }

  if (report) {
    const auto overall = report->overall();
    auto* summary = new QHBoxLayout;
    summary->setSpacing(14);
    // A status that is neither pass nor warn falls through to the red mark, here and for the
    // single items below.
    auto* verdict = new QLabel(content_);
    const std::pair<const char*, QColor> look =
        overall == ReadinessReport::Status::pass   ? std::pair{"checkmark.seal.fill", green}
        : overall == ReadinessReport::Status::warn ? std::pair{"exclamationmark.triangle.fill", warningColor()}
                                                   : std::pair{"xmark.octagon.fill", red};
    verdict->setPixmap(icon(look.first, look.second).pixmap(34, 34));
    summary->addWidget(verdict);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* headline = text(ReadinessTexts::headline(overall), TextStyle::title2, content_);
    headline->setObjectName("readiness-headline");
    lines->addWidget(headline);
    auto* counts = secondary(ReadinessTexts::countLine(*report), TextStyle::callout, content_);
    counts->setObjectName("readiness-counts");
    lines->addWidget(counts);
    summary->addLayout(lines, 1);
    layout->addLayout(summary);

    auto* checks = card(content_);
    checks->setObjectName("readiness-checks");
    auto* list = new QVBoxLayout(checks);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (std::size_t i = 0; i < report->items.size(); ++i) {
      const auto& item = report->items[i];
      auto* line = new QWidget(checks);
      // The item's id is part of the name, so a line and its fix button can be found without
      // knowing their position or title.
      line->setObjectName(toQString("readiness-item-" + item.id));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(12, 12, 12, 12);
      h->setSpacing(12);
      auto* mark = new QLabel(line);
      const std::pair<const char*, QColor> status =
          item.status == ReadinessReport::Status::pass   ? std::pair{"checkmark.circle.fill", green}
          : item.status == ReadinessReport::Status::warn ? std::pair{"exclamationmark.triangle.fill", warningColor()}
                                                         : std::pair{"xmark.circle.fill", red};
      mark->setPixmap(icon(status.first, status.second).pixmap(20, 20));
      mark->setFixedWidth(24);
      // The mark is only a picture; the status name gives screen readers the same information.
      mark->setAccessibleName(toQString(rawValue(item.status)));
      h->addWidget(mark, 0, Qt::AlignTop);
      auto* words = new QVBoxLayout;
      words->setSpacing(3);
      words->addWidget(text(item.title, TextStyle::headline, line));
      auto* detail = secondary(item.detail, TextStyle::callout, line);
      // Lets the user copy a path or an error message out of the detail.
      detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
      words->addWidget(detail);
      h->addLayout(words, 1);
      // showsFix is true only for an item that has a fix, which makes reading the optional inside
      // this block valid.
      if (ReadinessTexts::showsFix(item)) {
        auto* fix = new QPushButton(toQString(ReadinessTexts::fixTitle(*item.fix)), line);
        fix->setObjectName(toQString("readiness-fix-" + item.id));
        // The id is copied into the lambda, since the report this item belongs to may be replaced
        // while the button still exists.
        connect(fix, &QPushButton::clicked, this, [this, id = *item.fix] { model_.perform(id); });
        h->addWidget(fix, 0, Qt::AlignTop);
      }
      // Quick checks have no duration text, so their lines end without a time.
      if (const auto duration = ReadinessTexts::durationText(item.duration)) {
        auto* time = text(*duration, TextStyle::caption2, line);
        setTextColor(time, tertiaryColor(time->palette()));
        time->setWordWrap(false);
        h->addWidget(time, 0, Qt::AlignTop);
      }
      list->addWidget(line);
      // Lines are drawn between items and not after the last: three items get two dividers.
      if (i + 1 < report->items.size()) {
        auto* divider = new QFrame(checks);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        // A plain frame line is drawn in the palette's text colour, so colouring the text colours
        // the divider.
        setTextColor(divider, tertiaryColor(divider->palette()));
        list->addWidget(divider);
      }
    }
    layout->addWidget(checks);
  }

  if (model_.readinessRunning()) {
    auto* running = new QHBoxLayout;
    auto* bar = new QProgressBar(content_);
    // A range from 0 to 0 turns the bar into a busy indicator; the drill gives no fraction to show
    // here.
    bar->setRange(0, 0);
    bar->setMaximumWidth(80);
    running->addWidget(bar);
    running->addWidget(secondary("Running checks… the AI step can take a few seconds.",
                                 TextStyle::body, content_), 1);
    layout->addLayout(running);
  }

  auto* cadence = new QVBoxLayout;
  cadence->setSpacing(6);
  cadence->addWidget(text("Suggested cadence", TextStyle::headline, content_));
  cadence->addWidget(secondary(
      "Run the drill after every library update, after plugging in a drive that has been in "
      "storage, and once a season. Keep a paper copy of the Scenario cards and the pages you "
      "would need in the first day; batteries fail.",
      TextStyle::callout, content_));
  layout->addLayout(cadence);
  // Takes up the spare height, so a short page stays at the top instead of spreading its parts
  // over the window.
  layout->addStretch(1);
  install(scroll_, content_);
}

void ReadinessView::saveReport() {
  const auto& report = model_.readinessReport();
  // The save button is disabled without a report, but the slot checks for itself before the
  // optional is read below.
  if (!report) return;
  const QString file = QFileDialog::getSaveFileName(
      this, tr("Save Report"),
      toQString(ReadinessTexts::proposedFileName(std::chrono::system_clock::now())));
  // An empty name means that the dialog was cancelled.
  if (file.isEmpty()) return;
  // A full disk or a folder without write permission ends up in the model's error report. The
  // catch takes in other exceptions as well, since none may escape from a slot into Qt's event
  // loop.
  try {
    ReadinessTexts::saveReport(*report, file.toStdString());
  } catch (...) {
    model_.report(UserFacingError::from(std::current_exception()));
  }
}

// --- Maintenance -------------------------------------------------------------------------------

MaintenanceView::MaintenanceView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      screen_(new MaintenanceScreen(model, this)),
      scroll_(makePage(this)) {
  connect(screen_, &MaintenanceScreen::changed, this, &MaintenanceView::refresh);
  // The braces deduce one type for the whole list, so a signal with other parameters cannot join
  // it and needs a connect of its own.
  for (auto signal : {&AppModel::kiwixStateChanged, &AppModel::llamaStateChanged,
                      &AppModel::helperWarningsChanged, &AppModel::rosettaChanged,
                      &AppModel::libraryChanged, &AppModel::modelsChanged, &AppModel::booksChanged})
    connect(&model_, signal, this, &MaintenanceView::refresh);
  connect(&model_, &AppModel::memoryLevelChanged, this, &MaintenanceView::refresh);
  // The check runs in the background. The refresh that follows shows "Checking…", and the screen's
  // changed signal brings the result in later.
  screen_->checkIntegrity();
  refresh();
}

// Builds the sections in order, each made by section() and then filled through `body`. The texts
// and enabled states come from the screen object, while the helpers' states and logs come from the
// model.
void MaintenanceView::refresh() {
  auto* layout = freshContent(scroll_, content_, "maintenance-content");
  // Null until the first section() sets it, so no row may be added before that call.
  QVBoxLayout* body = nullptr;

  layout->addWidget(section(tr("Verify library files"), content_, body));
  body->addWidget(secondary(
      "Re-reads every installed book, model and map and compares it with the checksum recorded "
      "when it was downloaded. Catches damaged or truncated files on drives that sat in storage. "
      "Large libraries take minutes.",
      TextStyle::body, content_));
  auto* verifyRow = row(body);
  auto* verify = new QPushButton(toQString(screen_->verifyButtonTitle()), content_);
  verify->setObjectName("maintenance-verify");
  verify->setEnabled(screen_->canVerify());
  connect(verify, &QPushButton::clicked, screen_, &MaintenanceScreen::verifyAll);
  verifyRow->addWidget(verify);
  // The bar and the name of the current file exist only during a run; otherwise the row holds just
  // the button and the stretch.
  if (screen_->verifying()) {
    auto* bar = new QProgressBar(content_);
    bar->setObjectName("maintenance-verify-progress");
    bar->setRange(0, 1000);
    // The fraction, from 0 to 1, is scaled to the bar's 1000 steps and cut to a whole number:
    // 0.4567 becomes 456.
    bar->setValue(static_cast<int>(screen_->verifyReport().fraction * 1000));
    bar->setFixedWidth(220);
    verifyRow->addWidget(bar);
    verifyRow->addWidget(text(screen_->verifyReport().current, TextStyle::caption, content_), 1);
  }
  verifyRow->addStretch(1);
  // Both this list and the success text below speak only of a finished verification, and the
  // success text needs a run without failures, so the two do not appear together.
  const auto failures = screen_->failureLines();
  for (const auto& line : failures)
    body->addWidget(iconLabel("xmark.octagon", line, TextStyle::callout, warningColor(), content_));
  if (!failures.empty())
    body->addWidget(secondary(
        "Download damaged items again from Library updates, or restore them from your backup.",
        TextStyle::caption, content_));
  if (const auto success = screen_->verifySuccessText())
    body->addWidget(iconLabel("checkmark.seal", *success, TextStyle::body, green, content_));

  layout->addWidget(section(tr("Search index"), content_, body));
  body->addWidget(secondary(
      "Rebuilds what search and the assistant read from the files on disk. Use it after a power "
      "loss, when search returns nothing, or when the drill flags the index. Conversations, "
      "settings and playback positions are kept.",
      TextStyle::body, content_));
  auto* rebuildRow = row(body);
  auto* rebuild = new QPushButton(toQString(screen_->rebuildButtonTitle()), content_);
  rebuild->setObjectName("maintenance-rebuild");
  rebuild->setEnabled(screen_->canRebuild());
  connect(rebuild, &QPushButton::clicked, screen_, &MaintenanceScreen::rebuildIndex);
  rebuildRow->addWidget(rebuild);
  // The status stays after the rebuild has ended, so this row shows its progress first and its
  // outcome afterwards.
  if (const auto& status = screen_->rebuildStatus()) {
    // The whole width of the row, so that the error of a stopped rebuild wraps only when long.
    auto* label = secondary(*status, TextStyle::caption, content_);
    label->setObjectName("maintenance-rebuild-status");
    rebuildRow->addWidget(label, 1);
  } else {
    rebuildRow->addStretch(1);
  }
  for (const auto& problem : screen_->rebuildProblemLines()) {
    auto* line = iconLabel("exclamationmark.triangle", problem, TextStyle::caption, warningColor(),
                           content_);
    // The lines share one name, so a search by name can return several of them.
    line->setObjectName("maintenance-rebuild-problem");
    body->addWidget(line);
  }
  if (const auto more = screen_->moreRebuildProblems()) {
    auto* label = secondary(*more, TextStyle::caption, content_);
    label->setObjectName("maintenance-rebuild-more");
    // Under the texts of the lines above, past their icons.
    label->setContentsMargins(QFontMetrics(textFont(TextStyle::caption)).height() + 6, 0, 0, 0);
    body->addWidget(label);
  }
  auto* healthRow = row(body);
  healthRow->addWidget(text("Index health", TextStyle::body, content_));
  healthRow->addStretch(1);
  const auto health = screen_->healthText();
  // No text yet means that the check is still running. The colour is chosen by comparing with the
  // exact word that healthText returns, so rewording it there without changing it here would show
  // a healthy index in the warning colour.
  auto* healthLabel = health ? text(*health, TextStyle::body, content_,
                                    *health == "Healthy" ? green : warningColor())
                             : secondary("Checking…", TextStyle::body, content_);
  healthLabel->setObjectName("maintenance-health");
  healthLabel->setWordWrap(false);
  healthRow->addWidget(healthLabel);

  // Only a computer whose helpers are built for another processor has anything to see here.
  if (model_.rosettaNeeded()) {
    layout->addWidget(section(tr("Processor emulator"), content_, body));
    auto* statusRow = row(body);
    statusRow->addWidget(text("Status", TextStyle::body, content_));
    statusRow->addStretch(1);
    // Missing is marked red and not amber, because no reference book opens without the emulator.
    auto* status = model_.rosettaMissing()
                       ? text("Not installed — reference books cannot open", TextStyle::body, content_, red)
                       : text("Installed", TextStyle::body, content_, green);
    status->setObjectName("maintenance-emulator-status");
    status->setWordWrap(false);
    statusRow->addWidget(status);
    body->addWidget(secondary(
        "The reference-book engine is built for another processor; this computer runs it "
        "through an emulator (the qemu-user-binfmt package), which can only be downloaded from "
        "the internet. Install it now so it is there in an outage.",
        TextStyle::body, content_));
    // The fix is offered only while the emulator is missing; once it is there, the section keeps
    // just the status and the explanation.
    if (model_.rosettaMissing()) body->addWidget(new EmulatorFix(model_, content_));
  }

  layout->addWidget(section(tr("Helpers"), content_, body));
  constexpr int dotSize = 10;
  // Adds one helper's rows to the Helpers section. `model` picks between the AI helper (true) and
  // the reference books (false) for the texts, the object names and the restart. `body` is
  // captured by reference, so the section has to be made before the first call.
  const auto helperBlock = [&](const ManagedProcess::State& state, const char* name, bool model,
                               const std::string& output) {
    // A helper with nothing to run (no model, no book in the library) is not failing: its row
    // says what the library lacks and where to get it, and offers no restart.
    const bool nothingToRun = model ? !screen_->hasModel() : !screen_->hasBooks();
    const char* lacking = model ? MaintenanceScreen::noModelText : MaintenanceScreen::noBooksText;
    auto* top = row(body);
    auto* dot = new QLabel(content_);
    // The order of the tests matters: a helper with nothing to run is grey whatever its process
    // state. After that come green for running and amber for starting, and the remaining states
    // are red.
    const QColor mark = nothingToRun        ? tertiaryColor(dot->palette())
                        : state.isRunning() ? green
                        : state.kind() == ManagedProcess::State::Kind::starting ? warningColor()
                                                                                : red;
    dot->setPixmap(icon("circle.fill", mark).pixmap(dotSize, dotSize));
    top->addWidget(dot);
    top->addWidget(text(name, TextStyle::headline, content_));
    auto* description =
        secondary(nothingToRun ? lacking : state.description(), TextStyle::body, content_);
    description->setObjectName(model ? "maintenance-model-state" : "maintenance-books-state");
    description->setWordWrap(false);
    top->addWidget(description);
    top->addStretch(1);
    if (nothingToRun) {
      auto* hint =
          secondary(model ? MaintenanceScreen::noModelHint : MaintenanceScreen::noBooksHint,
                    TextStyle::caption, content_);
      hint->setObjectName(model ? "maintenance-model-hint" : "maintenance-books-hint");
      // Under the helper's name, past its mark.
      hint->setContentsMargins(dotSize + top->spacing(), 0, 0, 0);
      body->addWidget(hint);
    } else {
      auto* restart = new QPushButton(tr("Restart"), content_);
      restart->setObjectName(model ? "maintenance-model-restart" : "maintenance-books-restart");
      // `model` is captured by value, because the button outlives this call of the block.
      connect(restart, &QPushButton::clicked, this, [this, model] { model_.restartHelper(model); });
      top->addWidget(restart);
    }
    // A helper that has written nothing gets neither the toggle nor the area.
    if (!output.empty()) {
      auto* log = new QLabel(toQString(output), content_);
      log->setObjectName(QStringLiteral("maintenance-recent-log"));
      // A fixed-width font keeps columns in the helper's output aligned.
      log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      log->setTextInteractionFlags(Qt::TextSelectableByMouse);
      log->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      auto* scroll = new QScrollArea(content_);
      // Sized by the area, never less than the whole text: a label left at its first size shows
      // only a corner of the log (often its blank first line).
      scroll->setWidgetResizable(true);
      scroll->setWidget(log);
      // A long log scrolls inside its own area instead of stretching the page.
      scroll->setFixedHeight(120);
      auto* toggle = new QPushButton(tr("Recent log"), content_);
      toggle->setObjectName(QStringLiteral("maintenance-recent-log-toggle"));
      toggle->setCheckable(true);
      toggle->setFlat(true);
      // Hidden at first, matching the unchecked toggle. Neither state is kept, so a refresh closes
      // a log that was open.
      scroll->setVisible(false);
      connect(toggle, &QPushButton::toggled, scroll, &QWidget::setVisible);
      body->addWidget(toggle, 0, Qt::AlignLeft);
      body->addWidget(scroll);
    }
  };
  // The books come first. Both blocks give their toggle and log the same names, so a search that
  // takes the first match depends on this order.
  helperBlock(model_.kiwixState(), "Reference books", false, model_.kiwix().recentOutput());
  helperBlock(model_.llamaState(), "AI model", true, model_.llama().recentOutput());
  auto* memoryRow = row(body);
  memoryRow->addWidget(text("Memory", TextStyle::body, content_));
  memoryRow->addStretch(1);
  auto* memory = text(screen_->memoryText(), TextStyle::body, content_);
  memory->setObjectName("maintenance-memory");
  memory->setWordWrap(false);
  memoryRow->addWidget(memory);
  for (const auto& warning : model_.helperWarnings())
    body->addWidget(iconLabel("exclamationmark.triangle", warning, TextStyle::caption, warningColor(), content_));

  layout->addWidget(section(tr("Support"), content_, body));
  auto* exportButton = new QPushButton(tr("Export Diagnostics…"), content_);
  exportButton->setObjectName("maintenance-export");
  connect(exportButton, &QPushButton::clicked, this, &MaintenanceView::exportDiagnostics);
  body->addWidget(exportButton, 0, Qt::AlignLeft);
  body->addWidget(secondary(
      "A plain-text file with versions, helper logs, the last drill and index state. No "
      "personal content.",
      TextStyle::caption, content_));
  layout->addStretch(1);
  install(scroll_, content_);
}

void MaintenanceView::exportDiagnostics() {
  const auto folder =
      askForFolder(this, tr("Export Diagnostics"), tr("Choose a folder for the diagnostics file."),
                   tr("Save here"));
  // Nothing is written when the dialog is cancelled.
  if (!folder) return;
  try {
    const auto file = model_.exportDiagnostics(*folder);
    // When no file manager can point to the file itself, the chosen folder is opened instead, so
    // the user still sees where it went.
    if (!revealInFileManager(file)) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder->string())));
    }
  } catch (...) {
    // A failed export is reported like a failed report in the readiness view, and no exception
    // leaves the slot.
    model_.report(UserFacingError::from(std::current_exception()));
  }
}

// --- Backup ------------------------------------------------------------------------------------

BackupView::BackupView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      screen_(new BackupScreen(model, this)),
      scroll_(makePage(this)) {
  // Progress arrives as this signal too, so the page is rebuilt repeatedly while a backup runs.
  connect(screen_, &BackupScreen::changed, this, &BackupView::refresh);
  connect(&model_, &AppModel::libraryGenerationChanged, this, &BackupView::refresh);
  connect(&model_, &AppModel::libraryChanged, this, &BackupView::refresh);
  refresh();
}

// One page serves two kinds of run. A backup fills the progress block, while a verification of an
// existing copy fills only the result line, although both make the screen count as running.
void BackupView::refresh() {
  auto* layout = freshContent(scroll_, content_, "backup-content");
  QVBoxLayout* body = nullptr;
  layout->addWidget(section(tr("Second copy of the library"), content_, body));
  body->addWidget(secondary(
      "Two is one, one is none. Clone the whole library to another drive — an external SSD, a "
      "second computer, a drive in a Faraday bag. Files already identical on the destination are "
      "skipped; everything copied is checksum-verified. Power up and re-verify flash drives "
      "every few months.",
      TextStyle::body, content_));
  auto* last = row(body);
  auto* lastLabel = text("Last verified backup", TextStyle::body, content_);
  lastLabel->setWordWrap(false);
  last->addWidget(lastLabel);
  last->addStretch(1);
  auto* lastValue = secondary(screen_->lastBackupText(), TextStyle::body, content_);
  lastValue->setObjectName("backup-last");
  lastValue->setWordWrap(false);
  last->addWidget(lastValue);
  // The row is left out when no location is known.
  if (const auto location = screen_->locationText()) {
    auto* place = row(body);
    place->addWidget(text("Location", TextStyle::body, content_));
    place->addStretch(1);
    auto* value = secondary(*location, TextStyle::body, content_);
    value->setObjectName("backup-location");
    value->setWordWrap(false);
    place->addWidget(value);
  }
  auto* buttons = row(body);
  auto* backUp = new QPushButton(toQString(screen_->backupButtonTitle()), content_);
  backUp->setObjectName("backup-start");
  backUp->setDefault(true);
  // The two start buttons share one condition, so a backup and a verification cannot be started
  // side by side from this page.
  backUp->setEnabled(screen_->canStart());
  connect(backUp, &QPushButton::clicked, this, [this] {
    const auto folder = askForFolder(
        this, tr("Back Up"),
        tr("Choose a folder on another drive. A folder named “Larkspurhold Library” is created "
           "inside it."),
        tr("Back Up Here"));
    // The chosen folder is the parent of the copy: choosing "Spare" puts the library into
    // "Spare/Larkspurhold Library". Cancelling the dialog gives no folder and starts nothing.
    if (folder) screen_->backUp(*folder);
  });
  buttons->addWidget(backUp);
  auto* verify = new QPushButton(tr("Verify an Existing Backup…"), content_);
  verify->setObjectName("backup-verify");
  verify->setEnabled(screen_->canStart());
  connect(verify, &QPushButton::clicked, this, [this] {
    // Here the copy's own folder is wanted, not its parent. The dialog is offered the last known
    // location.
    const auto folder = askForFolder(this, tr("Verify Backup"),
                                     tr("Choose the backup's “Larkspurhold Library” folder."),
                                     tr("Verify"), toQString(screen_->locationText().value_or("")));
    if (folder) screen_->verify(*folder);
  });
  buttons->addWidget(verify);
  // Present for a verification as well as for a backup, since both set running().
  if (screen_->running()) {
    auto* cancel = new QPushButton(tr("Cancel"), content_);
    cancel->setObjectName("backup-cancel");
    connect(cancel, &QPushButton::clicked, screen_, &BackupScreen::cancel);
    buttons->addWidget(cancel);
  }
  buttons->addStretch(1);
  // A finished backup keeps its counts and outcome on the page after the run has ended.
  if (screen_->showsProgress()) {
    const auto& report = screen_->report();
    if (!report.current.empty()) {
      auto* current = secondary(report.current, TextStyle::caption, content_);
      // File names change quickly during a run; on a single line they do not make the rows below
      // jump as long names wrap.
      current->setWordWrap(false);
      body->addWidget(current);
    }
    auto* counts = text(screen_->countsLine(), TextStyle::caption, content_);
    counts->setObjectName("backup-counts");
    body->addWidget(counts);
    // The lines from here on are tested one by one, so a backup can show copies that differ, files
    // the drive could not take and an error at the same time.
    if (const auto mismatch = screen_->mismatchText())
      body->addWidget(iconLabel("exclamationmark.triangle", *mismatch, TextStyle::caption, warningColor(), content_));
    if (const auto problems = screen_->problemText())
      body->addWidget(iconLabel("exclamationmark.triangle", *problems, TextStyle::caption,
                                warningColor(), content_));
    if (report.error)
      body->addWidget(iconLabel("xmark.octagon", *report.error, TextStyle::caption, warningColor(), content_));
    if (screen_->showsSuccess())
      body->addWidget(iconLabel("checkmark.seal", "Backup complete and verified.", TextStyle::caption, green, content_));
  }
  if (const auto& result = screen_->verifyResult()) {
    // While a verification runs, the result holds its progress and the final verdict is not known
    // yet, so the line is shown without the warning icon.
    const bool allMatch = screen_->verifyAllMatches() || screen_->running();
    QWidget* line = allMatch ? text(*result, TextStyle::caption, content_)
                             : iconLabel("exclamationmark.triangle", *result, TextStyle::caption,
                                         warningColor(), content_);
    // The line is either the label itself or a row of icon and text. For a row the cast gives
    // null, and the last label found in it is the text, since iconLabel makes the icon's label
    // first.
    auto* label = qobject_cast<QLabel*>(line);
    if (!label) label = line->findChildren<QLabel*>().back();
    label->setObjectName("backup-verify-result");
    body->addWidget(line);
    // The advice waits for the end of the run. It is also left out when the only trouble is files
    // that the drive cannot keep, because another backup to the same place would leave them out
    // again.
    if (!screen_->running() && screen_->verifyAdvisesBackingUpAgain())
      body->addWidget(secondary(
          "Back up to the same folder again to replace what differs or is missing.",
          TextStyle::caption, content_));
  }
  layout->addWidget(section(tr("Paper"), content_, body));
  body->addWidget(secondary(
      "Articles, saved pages, documents, scenario cards and chat answers all print (Ctrl+P) or "
      "save as PDF. Keep a binder of the pages that matter most; batteries fail.",
      TextStyle::body, content_));
  layout->addStretch(1);
  install(scroll_, content_);
}

}  // namespace lh
