/*
 * Draws the state of the library update check as a dialog and turns clicks into changes of that
 * state. The widgets hold no truth of their own: a tick goes into state_, and the texts, colours
 * and enabled buttons are then read back from it. There are two levels of redrawing: rebuildList()
 * replaces the whole page when the check changes, and refreshSizes() updates the existing widgets
 * after a tick or new storage figures. The member pointers to widgets refer to the current page
 * and are null where the page has no such widget.
 */
#include "app/updates/UpdatesSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/shell/AppModel.h"
#include "app/shell/CatalogueBadge.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/storage/ByteFormat.h"

namespace lh {

namespace {

// Wraps by default, so long texts fit the fixed width of the sheet; callers that need a single
// line turn wrapping off afterwards.
QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
  auto* result = new QLabel(text, parent);
  result->setFont(textFont(style));
  result->setWordWrap(true);
  return result;
}

// A symbol and a text on one line; a text that wraps keeps the symbol beside its first line.
QWidget* symbolLabel(std::string_view symbol, const QString& text, TextStyle style,
                     QWidget* parent) {
  // The symbol is drawn as a square as high as a line of the text's font, so it matches the first
  // line at any text style.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* mark = new QLabel(row);
  const int side = QFontMetrics(textFont(style)).height();
  mark->setPixmap(icon(symbol).pixmap(side, side));
  layout->addWidget(mark, 0, Qt::AlignTop);
  auto* words = label(text, style, row);
  layout->addWidget(words, 1);
  return row;
}

}  // namespace

UpdatesSheet::UpdatesSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("updates-sheet"));
  setWindowTitle(tr("Library updates"));
  setModal(true);
  setFixedWidth(560);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(20, 20, 20, 20);
  // The order matters: preselect() reads the check, and rebuildList() reads the ticks.
  // Preselection happens here and not in the handler below, so a check that arrives while the
  // sheet is open keeps what the user has ticked.
  state_.setCheck(model_.updateCheck());
  state_.preselect();
  rebuildList();
  connect(&model_, &AppModel::updateCheckChanged, this, [this] {
    state_.setCheck(model_.updateCheck());
    rebuildList();
  });
  // New storage figures leave the list alone, so the scroll position and the widget under the
  // pointer survive.
  connect(&model_, &AppModel::storageChanged, this, [this] { refreshSizes(); });
}

void UpdatesSheet::refresh() { rebuildList(); }

void UpdatesSheet::rebuildList() {
  // Everything of the sheet lives in one page, made anew: nothing of the old one stays behind.
  if (page_) {
    // Deletion waits for the event loop, so a rebuild is possible while a widget of the old page
    // is still handling a signal. Until then the old page is hidden, which also takes it out of
    // the layout, so the two pages never share the space.
    page_->hide();
    page_->deleteLater();
  }
  // These point into the page that is about to be deleted. refreshSizes() tests the three pointers
  // and loops over the toggles, so anything left over here would be used after its widget is gone.
  selection_ = nullptr;
  free_ = nullptr;
  download_ = nullptr;
  boxes_.clear();
  toggles_.clear();
  page_ = new QWidget(this);
  auto* content = new QVBoxLayout(page_);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(12);
  content_->addWidget(page_);
  // Parent of the widgets made below, directly or through the scroll area, so that deleting the
  // page deletes them with it.
  QWidget* const sheet = page_;
  auto* title = label(tr("Library updates"), TextStyle::title2, sheet);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  content->addWidget(title);

  const auto& check = state_.check();
  if (check) {
    content->addWidget(new CatalogueBadge(check->trust, check->manifest.version, sheet));
    if (const auto warning = state_.futureDateWarning()) {
      auto* line =
          symbolLabel("exclamationmark.triangle", toQString(*warning), TextStyle::caption, sheet);
      line->setObjectName(QStringLiteral("updates-future-date"));
      setTextColor(line, warningColor());
      content->addWidget(line);
    }
    // An empty diff gets one line instead of the list, and then selection_, free_ and download_
    // stay null. The note on incompatible items further down stands outside this choice and can
    // appear in both cases.
    if (check->diff.isEmpty()) {
      auto* upToDate =
          symbolLabel("checkmark.seal", tr("Your library is up to date."), TextStyle::body, sheet);
      upToDate->setObjectName(QStringLiteral("updates-up-to-date"));
      upToDate->setContentsMargins(0, 8, 0, 8);
      content->addWidget(upToDate);
    } else {
      auto* scroll = new QScrollArea(sheet);
      scroll->setObjectName(QStringLiteral("updates-list"));
      scroll->setWidgetResizable(true);
      scroll->setMinimumHeight(260);
      auto* list = new QWidget(scroll);
      auto* rows = new QVBoxLayout(list);
      rows->setSpacing(8);
      for (const auto& section : state_.sections()) {
        auto* header = new QHBoxLayout;
        auto* headerText =
            label(toQString(UpdatesSheetState::headerText(section)), TextStyle::headline, list);
        header->addWidget(headerText, 1);
        auto* toggle = new QPushButton(
            state_.allSelected(section.tier) ? tr("Deselect All") : tr("Select All"), list);
        toggle->setObjectName(QStringLiteral("updates-toggle-") +
                              toQString(rawValue(section.tier)));
        toggle->setFont(textFont(TextStyle::caption));
        toggles_[section.tier] = toggle;
        // The tier is captured by value because `section` belongs to a temporary list that ends
        // with the loop.
        connect(toggle, &QPushButton::clicked, this, [this, tier = section.tier] {
          state_.toggleAll(tier);
          // The state has already changed, so the boxes just follow it. Blocking their signals
          // keeps each setChecked() from running the toggled handler, which would write the same
          // tick back and refresh the sizes once per box. Boxes of other tiers are set to the
          // value they already show.
          for (auto& [id, box] : boxes_) {
            const QSignalBlocker quiet(box);
            box->setChecked(state_.isSelected(id));
          }
          refreshSizes();
        });
        header->addWidget(toggle);
        rows->addLayout(header);
        for (const auto& change : section.changes) {
          auto* row = new QHBoxLayout;
          auto* box = new QCheckBox(list);
          box->setObjectName(QStringLiteral("updates-check-") + toQString(change.id()));
          // Set before the handler is connected, so building a ticked row does not count as a
          // click.
          box->setChecked(state_.isSelected(change.id()));
          // Kept by change id, the same key the selection uses, so that a section's toggle can
          // find the boxes to update.
          boxes_[change.id()] = box;
          connect(box, &QCheckBox::toggled, this, [this, id = change.id()](bool on) {
            state_.setSelected(id, on);
            refreshSizes();
          });
          row->addWidget(box, 0, Qt::AlignTop);
          auto* mark = new QLabel(list);
          mark->setPixmap(icon(UpdatesSheetState::symbol(change.artefact.kind)).pixmap(20, 20));
          mark->setFixedWidth(20);
          row->addWidget(mark, 0, Qt::AlignTop);
          auto* texts = new QVBoxLayout;
          texts->setSpacing(2);
          auto* titleRow = new QHBoxLayout;
          titleRow->setSpacing(6);
          auto* name = label(toQString(change.artefact.displayTitle()), TextStyle::headline, list);
          // Titles are short: kept on one line, with the tag right beside them.
          name->setWordWrap(false);
          titleRow->addWidget(name);
          if (change.artefact.external) {
            titleRow->addWidget(new ExternalTag(change.artefact.external, list));
          }
          titleRow->addStretch();
          texts->addLayout(titleRow);
          auto* reason =
              label(toQString(UpdatesSheetState::reasonText(change)), TextStyle::caption, list);
          setTextColor(reason, secondaryColor(palette()));
          texts->addWidget(reason);
          if (change.artefact.summary) {
            texts->addWidget(label(toQString(*change.artefact.summary), TextStyle::caption, list));
          }
          if (change.artefact.external) {
            auto* note = label(toQString(change.artefact.external->provenanceNote()),
                               TextStyle::caption, list);
            setTextColor(note, secondaryColor(palette()));
            texts->addWidget(note);
          }
          row->addLayout(texts, 1);
          auto* size = label(toQString(ByteFormat::string(change.artefact.sizeBytes)),
                             TextStyle::body, list);
          size->setWordWrap(false);
          row->addWidget(size, 0, Qt::AlignTop);
          rows->addLayout(row);
        }
        auto* footer = label(toQString(summaryText(section.tier)), TextStyle::caption2, list);
        setTextColor(footer, secondaryColor(palette()));
        rows->addWidget(footer);
      }
      // Takes up the spare height, so a few rows stay at the top of the list instead of spreading
      // out.
      rows->addStretch();
      scroll->setWidget(list);
      content->addWidget(scroll, 1);

      auto* sizes = new QHBoxLayout;
      // Created empty, as is the free-space label; refreshSizes() at the end of the rebuild fills
      // both in.
      selection_ = label({}, TextStyle::callout, sheet);
      selection_->setObjectName(QStringLiteral("updates-selection"));
      selection_->setWordWrap(false);
      sizes->addWidget(selection_);
      sizes->addStretch();
      free_ = label({}, TextStyle::callout, sheet);
      free_->setObjectName(QStringLiteral("updates-free"));
      free_->setWordWrap(false);
      sizes->addWidget(free_);
      content->addLayout(sizes);
    }
    // These items are not among the changes to tick; they are just counted, so the user learns why
    // they are missing from the list.
    if (!check->diff.incompatible.empty()) {
      content->addWidget(symbolLabel(
          "info.circle",
          tr("%1 item(s) need a newer version of Larkspurhold — update the app to get them.")
              .arg(check->diff.incompatible.size()),
          TextStyle::caption, sheet));
    }
  }

  auto* buttons = new QHBoxLayout;
  auto* close = new QPushButton(tr("Close"), sheet);
  close->setObjectName(QStringLiteral("updates-close"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  buttons->addStretch();
  // The same condition as for the list above: with nothing to tick there is no download button,
  // and "Close" stands alone.
  if (check && !check->diff.isEmpty()) {
    download_ = new QPushButton(tr("Download selected"), sheet);
    download_->setObjectName(QStringLiteral("updates-download"));
    download_->setDefault(true);
    connect(download_, &QPushButton::clicked, this, [this] {
      // The ticked changes are passed on as they are at the click, before accept() closes the
      // sheet.
      model_.downloadUpdates(state_.selectedChanges());
      accept();
    });
    buttons->addWidget(download_);
  }
  content->addLayout(buttons);
  // Has to come last, once the labels, toggles and the download button exist; it gives them their
  // first texts, colour and enabled state.
  refreshSizes();
}

// Safe to call for a page of any shape: widgets the page lacks are null and are skipped. It
// changes existing widgets only, which is why the tick handlers can call it from within a click.
void UpdatesSheet::refreshSizes() {
  for (auto& [tier, toggle] : toggles_) {
    toggle->setText(state_.allSelected(tier) ? tr("Deselect All") : tr("Select All"));
  }
  if (download_) download_->setEnabled(state_.canDownload());
  if (selection_) selection_->setText(toQString(state_.selectionText()));
  if (!free_) return;
  const auto& storage = model_.storage();
  // Without storage figures the label is hidden rather than left with an old number, and there is
  // nothing more to update.
  free_->setVisible(storage.has_value());
  if (!storage) return;
  free_->setText(tr("Free: %1").arg(toQString(ByteFormat::string(storage->volumeFreeBytes))));
  // The number shown comes from the storage figures, the colour from the open library's own volume
  // capacity. With no layout the 0 is not used, because freeSpaceIsShort() answers true before it
  // looks at the bytes.
  const auto& layout = model_.layout();
  const bool short_ =
      state_.freeSpaceIsShort(layout.has_value(), layout ? layout->volumeCapacity().available : 0);
  setTextColor(free_, short_ ? warningColor() : secondaryColor(palette()));
}

}  // namespace lh
