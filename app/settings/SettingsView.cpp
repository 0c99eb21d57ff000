/*
 * Draws the settings tabs from the app model and the shared settings, and turns clicks into calls
 * on them. The three changing tabs are never patched in place: a refresh clears the tab's column
 * and builds its rows again from current values, while the About tab is filled once in the
 * constructor. Model signals and a settings observer name the affected tabs as bits, and
 * refreshWhenShown either rebuilds those tabs or stores the bits in stale_ for showEvent to work
 * off. Slots can outlive the state they were drawn from, so several of them ask the model again
 * when clicked.
 */
#include "app/settings/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/Background.h"
#include "app/shell/FileManager.h"
#include "app/shell/Icons.h"
#include "app/shell/ModelDisplayName.h"
#include "app/shell/SmallViews.h"
#include "app/updates/AppUpdateCheck.h"
#include "app/updates/Updater.h"
#include "core/assistant/LlamaServerService.h"
#include "core/maps/MapsService.h"
#include "core/setup/SettingsRules.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/DayFormat.h"
#include "core/storage/PhysicalMemory.h"
#include "core/updates/Catalogue.h"
#include "core/updates/UpdateService.h"

namespace lh {
namespace {

QLabel* text(const QString& content, TextStyle style, QWidget* parent, bool secondary = false) {
  return styledLabel(content, style, parent, secondary);
}

// A titled group of rows, as a grouped form shows it.
QFormLayout* addSection(QVBoxLayout* column, const QString& title, const char* name) {
  auto* box = new QGroupBox(title);
  box->setObjectName(QLatin1String(name));
  auto* form = new QFormLayout(box);
  // Fields keep their natural width, so a combo box does not stretch across the whole window.
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  column->addWidget(box);
  return form;
}

// A tab's scrollable column; `column` receives its layout.
QWidget* scrollingTab(QVBoxLayout*& column) {
  auto* scroll = new QScrollArea;
  // The content widget follows the width of the viewport, which lets long paragraphs wrap. Without
  // this it would keep its own size inside the scroll area.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A permanent scroll bar keeps the viewport width constant, so the text does not rewrap when a
  // rebuild makes a tab longer or shorter.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget(scroll);
  column = new QVBoxLayout(content);
  column->setSpacing(14);
  // The layout has to be on the content widget before this call, otherwise Qt does not show the
  // widget properly. The scroll area owns the content from here on.
  scroll->setWidget(content);
  return scroll;
}

// A button at its natural width on a row of its own.
void addButtonRow(QFormLayout* form, QPushButton* button) {
  auto* row = new QHBoxLayout;
  row->addWidget(button);
  row->addStretch(1);
  form->addRow(row);
}

QString bytes(std::int64_t count) { return toQString(ByteFormat::string(count)); }

}  // namespace

SettingsView::SettingsView(AppModel& model, std::optional<std::uint64_t> physicalMemory,
                           QWidget* parent)
    : QWidget(parent), model_(model), physicalMemory_(physicalMemory) {
  setObjectName(QStringLiteral("settingsView"));
  setMinimumSize(620, 440);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("settingsTabs"));
  layout->addWidget(tabs_);

  // The order of these addTab calls must match the numeric values of SettingsTab, because the tab
  // index is cast to that enum and back below. Each call also sets its column pointer, which the
  // refresh methods need.
  tabs_->addTab(scrollingTab(general_), icon("gearshape"), tr("General"));
  tabs_->addTab(scrollingTab(models_), icon("cpu"), tr("AI Model"));
  tabs_->addTab(scrollingTab(updates_), icon("arrow.triangle.2.circlepath"), tr("Updates"));
  // A local pointer is enough here: no refresh touches this column after the constructor has
  // filled it.
  QVBoxLayout* about = nullptr;
  tabs_->addTab(scrollingTab(about), icon("info.circle"), tr("About"));

  // The About tab's texts are fixed; only the version varies.
  auto* name = text(tr("Larkspurhold %1").arg(toQString(Config::appVersion())), TextStyle::title2,
                    this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  name->setObjectName(QStringLiteral("aboutVersion"));
  about->addWidget(name);
  about->addWidget(text(tr("An offline knowledge hub: reference library, manuals, maps, videos and "
                           "saved pages, with an assistant that cites your library. Everything "
                           "works in airplane mode after setup."),
                        TextStyle::body, this));
  const std::pair<QString, QString> paragraphs[] = {
      {tr("Content attribution"),
       tr("Wikipedia and other Wikimedia content: CC BY-SA 4.0, by the Wikipedia contributors. "
          "Other reference books carry the license shown in the Reference tab. ZIM files are "
          "produced by the Kiwix / openZIM projects. Map data © OpenStreetMap contributors (ODbL), "
          "builds by Protomaps. US government publications are public domain.")},
      // No app self-update framework ships on this system, so it has no credit here.
      {tr("Software"),
       tr("kiwix-serve, libkiwix, libzim — GPL-3.0 (Kiwix). llama.cpp — MIT. yt-dlp — Unlicense. "
          "FFmpeg — GPL. MapLibre GL, pmtiles, Protomaps basemaps — BSD. Qwen3 models — "
          "Apache-2.0 (Alibaba Cloud). SQLite — public domain. Noto Sans — SIL OFL.")},
      {tr("Videos and web pages"),
       tr("Larkspurhold never distributes video or web content. This computer fetches what you "
          "choose from sources you add, for your own offline use. Respect the terms of the sites "
          "you save.")},
      {tr("AI answers"),
       tr("Answers come from a local model and the sources in your library. For medical, "
          "electrical, structural and other safety-critical topics, follow the cited source "
          "text. Anything marked “Unverified” did not come from your library.")},
  };
  for (const auto& [heading, paragraph] : paragraphs) {
    about->addWidget(text(heading, TextStyle::headline, this));
    about->addWidget(text(paragraph, TextStyle::callout, this));
  }
  about->addStretch(1);

  // The stored tab is selected before currentChanged is connected, so restoring it does not write
  // it back to the model.
  tabs_->setCurrentIndex(static_cast<int>(model_.settingsTab()));
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    model_.setSettingsTab(static_cast<SettingsTab>(index));
  });
  // The two connections form a loop that ends by itself: QTabWidget emits currentChanged only when
  // the index really changes, so setting the index it already has goes no further. This is also
  // how two open settings views stay on the same tab.
  connect(&model_, &AppModel::settingsTabChanged, this,
          [this](SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); });

  // The braced list deduces a single element type, so a signal can join it only if its signature
  // equals that of the others. A signal with different parameters needs its own connect call.
  for (auto signal : {&AppModel::libraryChanged, &AppModel::storageChanged,
                      &AppModel::installedChanged, &AppModel::booksChanged,
                      &AppModel::downloadsFinished}) {
    connect(&model_, signal, this, [this] { refreshWhenShown(generalTab); });
  }
  connect(&model_, &AppModel::libraryGenerationChanged, this,
          [this] { refreshWhenShown(generalTab); });
  for (auto signal : {&AppModel::modelsChanged, &AppModel::llamaStateChanged,
                      &AppModel::installedChanged, &AppModel::libraryChanged}) {
    connect(&model_, signal, this, [this] { refreshWhenShown(modelsTab); });
  }
  // The AI Model tab is included because its larger-model rows take their status from the diff of
  // the last update check.
  connect(&model_, &AppModel::updateCheckChanged, this,
          [this] { refreshWhenShown(modelsTab | updatesTab); });
  // The changed key is ignored and the three tabs are refreshed together. The refresh is queued
  // because the change may come from a combo box or check box on one of these tabs: a direct
  // rebuild could clear that control while its own signal is still being delivered. With this view
  // as context object, a queued call is dropped if the view is destroyed first.
  settingsObserver_ = model_.settings().addObserver([this](std::string_view) {
    QMetaObject::invokeMethod(this, [this] {
      refreshWhenShown(generalTab | modelsTab | updatesTab);
    }, Qt::QueuedConnection);
  });

  // The click handlers look up chooseFolder and confirm at the moment of use, so a replacement
  // assigned after construction takes effect without reconnecting anything.
  chooseFolder = [this]() -> std::optional<std::filesystem::path> {
    return askForFolder(
        this, tr("Choose Library Folder"),
        tr("Choose an existing Larkspurhold Library folder, or a folder to create one in."),
        tr("Use"));
  };
  confirm = [this](const QString& message, const QString& detail) {
    return confirmAlert(this, message, detail, tr("Remove"));
  };

  // Called directly rather than through refreshWhenShown, so the tabs have their rows before the
  // view is first shown.
  refreshGeneral();
  refreshModels();
  refreshUpdates();
}

// The observer's lambda holds a bare pointer to this view, and unlike Qt connections it is not
// undone automatically. Left registered, it would be called on a destroyed object at the next
// settings change.
SettingsView::~SettingsView() { model_.settings().removeObserver(settingsObserver_); }

std::uint64_t SettingsView::memory() const {
  // The optional is tested, not the number in it, so a supplied value of 0 is used as given and
  // does not fall back to the system call.
  return physicalMemory_ ? *physicalMemory_ : physicalMemory();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // stale_ is emptied before the refresh starts, so bits that arrive during it are kept for later
  // instead of being wiped afterwards. For example, a value of 5 becomes 0 and rebuilds General
  // (1) and Updates (4), leaving AI Model alone.
  refreshWhenShown(std::exchange(stale_, 0U));
  // Changes that this reload signals come back through the connections made in the constructor and
  // refresh the tabs they concern.
  model_.reloadLibrary();
}

void SettingsView::refreshWhenShown(unsigned tabs) {
  // A closed settings window, or the settings screen behind another one, is brought up to date
  // when it shows again rather than on every change of the library and its downloads.
  if (isPutAway(*this)) {
    // Bits accumulate, so many changes cost one rebuild per tab. A model change (2) followed by an
    // update check (2 | 4) leaves 6, and AI Model is still rebuilt once.
    stale_ |= tabs;
    return;
  }
  if (tabs & generalTab) refreshGeneral();
  if (tabs & modelsTab) refreshModels();
  if (tabs & updatesTab) refreshUpdates();
}

// --- General --------------------------------------------------------------------------------

void SettingsView::refreshGeneral() {
  // Only the contents go; the column layout stays in the scroll area and is filled again. Widgets
  // from an earlier pass must therefore not be remembered between refreshes.
  clearLayout(general_);
  const auto& layout = model_.layout();
  const auto& storage = model_.storage();

  auto* library = addSection(general_, tr("Library"), "sectionLibrary");
  auto* location = new QLabel(layout ? toQString(layout->root().string()) : QStringLiteral("—"));
  location->setObjectName(QStringLiteral("libraryLocation"));
  location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  library->addRow(tr("Location"), location);
  // Storage figures can be absent, in which case this row is left out and the storage section
  // further down shows a busy bar instead.
  if (storage) {
    auto* size = new QLabel(tr("%1 · %2 free on the drive")
                                .arg(bytes(storage->totalBytes()), bytes(storage->volumeFreeBytes)));
    size->setObjectName(QStringLiteral("librarySize"));
    library->addRow(tr("Size"), size);
  }
  auto* buttons = new QHBoxLayout;
  auto* show = new QPushButton(tr("Show in File Manager"));
  show->setObjectName(QStringLiteral("showLibrary"));
  connect(show, &QPushButton::clicked, this, [this] {
    // Asked again at click time, since the library may have been closed after the button was
    // drawn. The root is then copied, so it does not depend on the model's layout staying in
    // place.
    if (!model_.layout()) return;
    const auto root = model_.layout()->root();
    // The file manager's ShowItems selects the folder; without one, open the folder itself.
    if (!revealInFileManager(root)) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(root.string())));
    }
  });
  auto* choose = new QPushButton(tr("Choose a Different Library…"));
  choose->setObjectName(QStringLiteral("chooseLibrary"));
  connect(choose, &QPushButton::clicked, this, [this] {
    // An unset chooseFolder is treated like a cancelled dialog, because calling an empty
    // std::function would throw.
    if (auto folder = chooseFolder ? chooseFolder() : std::nullopt) switchToLibrary(*folder);
  });
  buttons->addWidget(show);
  buttons->addWidget(choose);
  buttons->addStretch(1);
  library->addRow(buttons);

  auto* world = addSection(general_, tr("World map"), "sectionWorldMap");
  // With no maps service the list stays empty, and the status text is still worked out from the
  // other two facts.
  std::vector<OfflineMap> maps;
  if (auto service = model_.mapsService()) maps = service->maps();
  auto* status = new QLabel(toQString(SettingsRules::worldMapStatus(
      model_.hasDetailedWorldMap(), layout.has_value(), maps)));
  status->setObjectName(QStringLiteral("worldMapStatus"));
  world->addRow(tr("Installed"), status);
  const bool downloading = model_.isDownloadingWorldMap();
  auto* download = new QPushButton(downloading ? tr("Downloading… (see Downloads)")
                                               : tr("Download the Full-Detail World Map…"));
  download->setObjectName(QStringLiteral("downloadWorldMap"));
  // Needs a library to store the file in, and refuses a second download while one is running or
  // once the detailed map is present.
  download->setEnabled(!downloading && !model_.hasDetailedWorldMap() && layout.has_value());
  connect(download, &QPushButton::clicked, this, [this] {
    // The model gets a callback that might be called when this view no longer exists. The QPointer
    // is null by then, so the callback answers false and the download counts as not confirmed.
    // This question goes straight to confirmAlert, not through the replaceable confirm member.
    QPointer<SettingsView> self = this;
    model_.downloadWorldMap([self](const std::string& message, const std::string& detail) {
      return self && confirmAlert(self, toQString(message), toQString(detail), tr("Download"));
    });
  });
  addButtonRow(world, download);
  world->addRow(text(tr("Street-level maps for the entire planet in one file, about 130 GB. For "
                        "people who want everything before the internet goes away. Needs an "
                        "external SSD or a large internal drive; the download is resumable and "
                        "shows in Downloads. Smaller option: Maps › Download Detail Here for just "
                        "your area."),
                     TextStyle::caption, this, true));

  auto* video = addSection(general_, tr("Video downloads"), "sectionVideo");
  auto* quality = new QComboBox;
  quality->setObjectName(QStringLiteral("defaultQuality"));
  for (const auto q : allCases<VideoQuality>) {
    quality->addItem(toQString(rawValue(q)), static_cast<int>(q));
    if (q == model_.settings().defaultQuality()) quality->setCurrentIndex(quality->count() - 1);
  }
  // activated fires for choices made by the user, not for setCurrentIndex, so selecting the stored
  // entry while building the box does not write the setting. The value comes from the item's data,
  // which keeps it independent of the entry's position.
  connect(quality, &QComboBox::activated, this, [this, quality](int index) {
    model_.settings().setDefaultQuality(static_cast<VideoQuality>(quality->itemData(index).toInt()));
  });
  video->addRow(tr("Default quality"), quality);
  auto* threshold = new QComboBox;
  threshold->setObjectName(QStringLiteral("batchConfirm"));
  for (const auto choice : SettingsRules::batchConfirmChoices) {
    threshold->addItem(toQString(SettingsRules::batchConfirmText(choice)),
                       QVariant::fromValue<qint64>(choice));
    if (choice == model_.settings().batchConfirmBytes()) {
      threshold->setCurrentIndex(threshold->count() - 1);
    }
  }
  connect(threshold, &QComboBox::activated, this, [this, threshold](int index) {
    model_.settings().setBatchConfirmBytes(threshold->itemData(index).toLongLong());
  });
  video->addRow(tr("Ask before downloading more than"), threshold);

  auto* kinds = addSection(general_, tr("Storage by kind"), "sectionStorage");
  if (!storage) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("storageSpinner"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    kinds->addRow(spinner);
  } else {
    // At least 1, so an empty library gives bars at zero instead of a division by zero.
    const std::int64_t total = std::max<std::int64_t>(storage->totalBytes(), 1);
    for (const auto category : allCases<LibraryLayout::Category>) {
      const auto found = storage->bytesByCategory.find(category);
      // A category without an entry counts as 0 bytes and still gets its row, so the list keeps
      // the same rows whatever the library holds.
      const std::int64_t size = found == storage->bytesByCategory.end() ? 0 : found->second;
      auto* row = new QHBoxLayout;
      auto* bar = new QProgressBar;
      bar->setTextVisible(false);
      bar->setFixedWidth(140);
      // Byte counts beyond an int are scaled to thousandths of the total.
      bar->setRange(0, 1000);
      // With 1,500,000,000 bytes out of 6,000,000,000 the bar stands at 250. The cast cuts off
      // fractions, so a kind below a thousandth of the total shows an empty bar, although its
      // figure still gives the size.
      bar->setValue(static_cast<int>(1000.0 * static_cast<double>(size) / static_cast<double>(total)));
      auto* figure = new QLabel(bytes(size));
      QFont digits = figure->font();
      digits.setStyleHint(QFont::Monospace);
      digits.setFamily(QStringLiteral("monospace"));
      figure->setFont(digits);
      // The fixed width, right alignment and monospaced digits together line the figures up in a
      // column across the rows.
      figure->setFixedWidth(80);
      figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      row->addWidget(bar);
      row->addWidget(figure);
      row->addStretch(1);
      kinds->addRow(toQString(title(category)), row);
    }
  }

  auto* installed = addSection(general_, tr("Installed content"), "sectionInstalled");
  if (model_.installed().empty()) {
    auto* none = text(tr("Nothing installed yet."), TextStyle::body, this, true);
    none->setObjectName(QStringLiteral("nothingInstalled"));
    installed->addRow(none);
  } else {
    // Loaded once per rebuild and shared by the rows, so the file is not read again for each
    // artefact. Without a library it stays empty and displayName has to do without it.
    std::optional<Catalogue> catalogue;
    if (layout) catalogue = Catalogue::load(layout->catalogueURL());
    for (const auto& artefact : model_.installed()) {
      const QString name = toQString(SettingsRules::displayName(artefact, model_.books(), catalogue));
      auto* row = new QHBoxLayout;
      auto* names = new QVBoxLayout;
      names->setSpacing(0);
      names->addWidget(text(name, TextStyle::callout, this));
      names->addWidget(new Meta({std::string(title(artefact.kind)),
                                 ByteFormat::string(artefact.sizeBytes),
                                 "installed " + DayFormat::string(artefact.installedAt)}));
      row->addLayout(names, 1);
      auto* remove = new QPushButton(tr("Remove…"));
      remove->setObjectName(QStringLiteral("remove-") + toQString(artefact.id));
      // The artefact is copied into the slot, because the model's list can be replaced while the
      // button still exists and a reference from this loop would then dangle.
      connect(remove, &QPushButton::clicked, this, [this, artefact] { confirmRemove(artefact); });
      row->addWidget(remove);
      installed->addRow(row);
    }
  }
  general_->addStretch(1);
}

// The steps depend on their order: the current library is let go first, then the new one is
// opened, and setup and services are decided from what is there afterwards. The chosen folder may
// be a library or a place for one, which libraryFolder resolves before anything is changed.
void SettingsView::switchToLibrary(const std::filesystem::path& chosen) {
  const auto folder = AppModel::libraryFolder(chosen);
  model_.startNewLibrary();
  try {
    model_.openLibrary(folder);
  } catch (...) {
    // Dropping this error would leave the user in setup with no word on why the folder failed.
    model_.report(UserFacingError::from(std::current_exception()));
  }
  // Runs after a failed opening as well, so the flag reflects whether the folder is a library and
  // not whether an exception was thrown.
  model_.settings().setSetupCompleted(LibraryLayout::isLibrary(folder));
  // The layout is present only if a library is open, so services are not started after a failed
  // switch.
  if (model_.layout()) model_.startLibraryServices();
}

void SettingsView::confirmRemove(const InstalledArtefact& artefact) {
  std::optional<Catalogue> catalogue;
  if (model_.layout()) catalogue = Catalogue::load(model_.layout()->catalogueURL());
  const QString name = toQString(SettingsRules::displayName(artefact, model_.books(), catalogue));
  const QString detail =
      bytes(artefact.sizeBytes) +
      tr(" is deleted from the library. It can be downloaded again from Library updates.");
  // An unset confirm counts as a refusal, so nothing is deleted without an explicit yes.
  if (!confirm || !confirm(tr("Remove “%1”?").arg(name), detail)) return;
  // Fetched after the dialog has closed, so it is the service in use at the moment of removal.
  // With none available, the method ends without deleting anything.
  const auto service = model_.updateService();
  if (!service) return;
  // Deleting a large artefact's files takes a while: off the GUI thread. A failure is shown and
  // leaves the list as it was.
  AppModel* model = &model_;
  // The job is tied to the model and its callbacks capture the model pointer, not this view,
  // because settings may be closed before a long deletion ends. The worker holds its own copies of
  // the service handle and the artefact id.
  runInBackground(
      &model_,
      [service, id = artefact.id](std::stop_token) {
        service->uninstall(id);
        // The value carries no information; the job merely needs a result, and success or failure
        // is read from the outcome.
        return true;
      },
      [model](Outcome<bool>& outcome) {
        if (!outcome.ok()) {
          model->report(UserFacingError::from(outcome.error()));
          return;
        }
        // The installed list is reloaded first, so that the reference books are then synchronised
        // against a library without the removed artefact.
        model->reloadLibrary();
        model->syncReferenceBooks();
      });
}

// --- AI Model -------------------------------------------------------------------------------

void SettingsView::refreshModels() {
  clearLayout(models_);
  // Read once per rebuild, so the picker, the profile line and the larger-model rows judge by the
  // same figure.
  const std::uint64_t mem = memory();
  auto* assistant = addSection(models_, tr("Assistant model"), "sectionAssistant");
  const auto& models = model_.models();
  if (!models.empty()) {
    const auto active = model_.activeModel();
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("activeModel"));
    for (const auto& m : models) {
      const QString fileName = toQString(m.fileURL.filename().string());
      QString entry = toQString(modelDisplayName(m.displayName)) + QStringLiteral(" · ") +
                      bytes(m.sizeBytes);
      if (!m.fitsComfortably(mem)) entry += tr(" · needs more memory");
      // The file name travels as item data because the visible text is decorated with size and
      // memory notes and cannot identify the model.
      picker->addItem(entry, fileName);
      if (active && active->fileURL == m.fileURL) picker->setCurrentIndex(picker->count() - 1);
    }
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
      const std::string fileName = picker->itemData(index).toString().toStdString();
      const auto& list = model_.models();
      // The list may have changed since the picker was filled, so a file that is no longer among
      // the models is ignored and the stored selection stays as it was.
      if (std::none_of(list.begin(), list.end(),
                       [&](const auto& m) { return m.fileURL.filename() == fileName; })) {
        return;
      }
      // The selection has to be stored before loadModel, which takes no argument and so cannot be
      // told which file was picked.
      model_.settings().setSelectedModelFile(fileName);
      model_.loadModel();
    });
    assistant->addRow(tr("Active model"), picker);
    if (active) {
      auto* profile = text(toQString(SettingsRules::profileLine(active->fileURL, mem)),
                           TextStyle::caption, this, true);
      profile->setObjectName(QStringLiteral("profileLine"));
      assistant->addRow(profile);
    }
  } else {
    auto* none = text(tr("No model installed yet. The default (Qwen3 4B, about 2.5 GB) comes with "
                         "the Core tier of Library updates."),
                      TextStyle::body, this, true);
    none->setObjectName(QStringLiteral("noModel"));
    assistant->addRow(none);
  }
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(new StatusDot(model_.llamaState()));
  auto* stateText = new QLabel(toQString(model_.llamaState().description()));
  stateText->setObjectName(QStringLiteral("modelStatus"));
  statusRow->addWidget(stateText);
  statusRow->addStretch(1);
  assistant->addRow(tr("Status"), statusRow);
  auto* buttons = new QHBoxLayout;
  auto* reload = new QPushButton(tr("Reload Model"));
  reload->setObjectName(QStringLiteral("reloadModel"));
  connect(reload, &QPushButton::clicked, this, [this] { model_.restartHelper(true); });
  auto* unload = new QPushButton(tr("Unload"));
  unload->setObjectName(QStringLiteral("unloadModel"));
  connect(unload, &QPushButton::clicked, this, [this] {
    // The server is stopped first and the chat detached right after, so the chat does not stay
    // attached to a model that is no longer running.
    model_.llama().stop();
    model_.chat().detachModel();
  });
  // With no model installed there is nothing to load or unload.
  reload->setEnabled(!models.empty());
  unload->setEnabled(!models.empty());
  buttons->addWidget(reload);
  buttons->addWidget(unload);
  buttons->addStretch(1);
  assistant->addRow(buttons);
  auto* onDemand = new QCheckBox(tr("Load the model only when Chat is opened"));
  onDemand->setObjectName(QStringLiteral("loadOnDemand"));
  // Set before toggled is connected; in the other order, drawing the box would itself write the
  // setting.
  onDemand->setChecked(model_.settings().loadModelOnDemand());
  connect(onDemand, &QCheckBox::toggled, this,
          [this](bool on) { model_.settings().setLoadModelOnDemand(on); });
  assistant->addRow(onDemand);
  assistant->addRow(text(tr("Recommended on computers with 8 GB of memory: the rest of the app "
                            "starts instantly and the model (about 2.5 GB in memory) loads on "
                            "first use. It is unloaded automatically under critical memory "
                            "pressure."),
                         TextStyle::caption, this, true));

  auto* larger = addSection(models_, tr("Larger models"), "sectionLarger");
  auto* memoryLine = text(tr("This computer has %1 of memory. Larger models answer more thoroughly "
                             "but load slower and reply slower; Qwen3 4B stays the recommended "
                             "default for quick, cited answers.")
                              .arg(bytes(static_cast<std::int64_t>(mem))),
                          TextStyle::body, this, true);
  memoryLine->setObjectName(QStringLiteral("memoryLine"));
  larger->addRow(memoryLine);
  for (const auto& row : SettingsRules::largerModels()) {
    // Before the first update check there is no diff, and the status is then derived from memory
    // size and installed artefacts alone.
    const auto& check = model_.updateCheck();
    const auto status = SettingsRules::largerModelStatus(
        row, mem, model_.installed(), check ? std::optional(check->diff) : std::nullopt);
    auto* line = new QHBoxLayout;
    auto* rowTitle = text(toQString(row.title), TextStyle::headline, this);
    rowTitle->setWordWrap(false);
    line->addWidget(rowTitle);
    line->addStretch(1);
    // The text is drawn as secondary unless the model is installed, in which case it turns green
    // and gets a check mark.
    auto* state = text(toQString(status.text), TextStyle::caption, this,
                       status.kind != SettingsRules::LargerModelStatus::Kind::installed);
    state->setObjectName(QStringLiteral("larger-") + toQString(row.artefactId));
    state->setWordWrap(false);
    if (status.kind == SettingsRules::LargerModelStatus::Kind::installed) {
      setTextColor(state, QColor(0x34, 0xA8, 0x53));
      auto* mark = new QLabel;
      mark->setPixmap(icon("checkmark.circle", QColor(0x34, 0xA8, 0x53)).pixmap(12, 12));
      line->addWidget(mark);
    }
    if (status.kind == SettingsRules::LargerModelStatus::Kind::download) {
      auto* download = new QPushButton(toQString(status.text));
      download->setObjectName(QStringLiteral("download-") + toQString(row.artefactId));
      // The changes are copied into the slot, since status is local to this pass of the loop and
      // is gone by the time of a click.
      connect(download, &QPushButton::clicked, this,
              [this, changes = status.changes] { model_.downloadUpdates(changes); });
      // The button already shows the status text. The explicit hide also keeps the label hidden
      // when its parent is shown.
      state->hide();
      line->addWidget(download);
    }
    // A hidden label is added too: it was created as a child of the view, and being in the row is
    // what lets the next clearLayout of this column reach it.
    line->addWidget(state);
    larger->addRow(line);
    larger->addRow(text(toQString(row.note), TextStyle::caption, this, true));
  }
  models_->addStretch(1);
}

// --- Updates --------------------------------------------------------------------------------

void SettingsView::refreshUpdates() {
  clearLayout(updates_);
  auto* content = addSection(updates_, tr("Library content"), "sectionLibraryContent");
  auto* autoCheck = new QCheckBox(tr("Check for library updates when Larkspurhold opens"));
  autoCheck->setObjectName(QStringLiteral("autoCheckUpdates"));
  autoCheck->setChecked(model_.settings().autoCheckUpdates());
  connect(autoCheck, &QCheckBox::toggled, this,
          [this](bool on) { model_.settings().setAutoCheckUpdates(on); });
  content->addRow(autoCheck);
  auto* checkNow = new QPushButton(tr("Check for Library Updates Now"));
  checkNow->setObjectName(QStringLiteral("checkLibraryUpdates"));
  connect(checkNow, &QPushButton::clicked, this, [this] {
    // The button stays enabled without a library and explains itself through a reported error, so
    // the user learns what to do first.
    if (!model_.layout()) {
      model_.report(UserFacingError("No library", "Choose a library folder first."));
      return;
    }
    model_.checkForLibraryUpdates(true);
  });
  addButtonRow(content, checkNow);
  if (const auto& check = model_.updateCheck()) {
    // QDateTime takes whole seconds here, so the clock's finer duration is cut down first:
    // 1,700,000,000.9 s becomes 1,700,000,000. The result is shown in local time and in the short
    // format of the user's locale.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(check->checkedAt.time_since_epoch())
            .count());
    auto* last = new QLabel(QLocale().toString(when, QLocale::ShortFormat));
    last->setObjectName(QStringLiteral("lastCheck"));
    content->addRow(tr("Last check"), last);
  }

  auto* app = addSection(updates_, tr("App"), "sectionApp");
  auto* appUpdates = new QPushButton(tr("Check for App Updates…"));
  appUpdates->setObjectName(QStringLiteral("checkAppUpdates"));
  // The same condition decides on the note below, so a disabled button is accompanied by its
  // reason.
  appUpdates->setEnabled(model_.canCheckForAppUpdates());
  connect(appUpdates, &QPushButton::clicked, this, [this] { checkForAppUpdates(model_, this); });
  addButtonRow(app, appUpdates);
  if (!model_.canCheckForAppUpdates()) {
    // The length is passed along with the pointer, so the conversion does not rely on a
    // terminating null character.
    auto* note = text(QString::fromUtf8(Updater::notConfiguredText.data(), Updater::notConfiguredText.size()),
                      TextStyle::caption, this, true);
    note->setObjectName(QStringLiteral("appUpdatesNote"));
    app->addRow(note);
  }
  updates_->addStretch(1);
}

// --- The window -----------------------------------------------------------------------------

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(tr("Settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // No memory size is supplied, so the view asks the system. It fills the window edge to edge
  // because the margins are zero and the view brings its own.
  layout->addWidget(new SettingsView(model, std::nullopt, this));
  resize(720, 560);
}

}  // namespace lh
