/*
 * Builds the main window and keeps it in step with the app model. A stack of three layouts holds
 * the drive wait, the setup wizard and the working split view, and refreshLayout picks one from
 * the model's state. User actions mostly change the model, whose signals then call the refresh
 * methods, so menus, sidebar and screens need not know of one another. Screens are made when their
 * section is first shown and kept for later visits. Widgets and menu actions must exist before the
 * first refresh, which is why the constructor builds, connects, and then refreshes.
 */
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>

#include "app/chat/ChatController.h"
#include "app/documents/DocumentChooser.h"
#include "app/documents/DocumentsScreen.h"
#include "app/documents/ImportHoardSheet.h"
#include "app/settings/SettingsView.h"
#include "app/settings/SetupView.h"
#include "app/shell/AboutWindow.h"
#include "app/shell/AppModel.h"
#include "app/shell/BannerFix.h"
#include "app/shell/FileManager.h"
#include "app/shell/GlobalSearchSheet.h"
#include "app/shell/GlobalSearchState.h"
#include "app/shell/Icons.h"
#include "app/shell/Screens.h"
#include "app/shell/Sidebar.h"
#include "app/shell/SmallViews.h"
#include "app/shell/VolumeMissingView.h"
#include "app/updates/AppUpdateCheck.h"
#include "app/updates/UpdatesSheet.h"

namespace lh {
namespace {

// A one-line label that elides in the middle, so the end of a long folder name stays visible.
class MiddleElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The text is kept in full_ and not passed to QLabel, so text() does not return it. The size
  // hint depends on full_, hence updateGeometry() besides the repaint.
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    updateGeometry();
    update();
  }
  const QString& fullText() const { return full_; }
  // With no minimum width, a long folder name cannot force the sidebar wider; it is elided
  // instead.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()};
  }

 protected:
  // Elides at paint time against the current width, so a resize needs no extra handling.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

 private:
  QString full_;
};

// Puts a symbol before `text`, which becomes a child of the returned row, so hiding the row hides
// both. A null `color` allows the desktop theme's icon; a given one draws the bundled glyph in
// that colour.
QWidget* iconRow(std::string_view symbol, QLabel* text, const QColor* color, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* mark = new QLabel(row);
  // The icon is as tall as a line of the label's font, so the caller sets the font before calling.
  const int side = text->fontMetrics().height();
  mark->setPixmap((color ? icon(symbol, *color) : icon(symbol)).pixmap(QSize(side, side)));
  mark->setFixedSize(side, side);
  layout->addWidget(mark);
  text->setParent(row);
  layout->addWidget(text, 1);
  return row;
}

}  // namespace

// Builds an object name from a menu title by dropping everything but letters and digits and
// raising the first letter of each word: "Licenses & Credits" gives actionLicensesCredits, the
// lone "&" leaving no letters and being skipped. Titles that differ in punctuation alone get the
// same name.
QString actionObjectName(const QString& title) {
  QString name = QStringLiteral("action");
  for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    QString letters;
    for (const QChar c : word) {
      if (c.isLetterOrNumber()) letters += c;
    }
    if (letters.isEmpty()) continue;
    letters[0] = letters[0].toUpper();
    name += letters;
  }
  return name;
}

// These rows are text for the shortcuts sheet and bind nothing. A key changed in buildMenus has to
// be changed here too. The list is built on the first call, so its translations are those in force
// then.
const std::vector<ShortcutsSheet::Row>& shortcutRows() {
  static const std::vector<ShortcutsSheet::Row> rows = {
      {QStringLiteral("Ctrl+K"), QObject::tr("Search everything")},
      {QStringLiteral("Ctrl+F"), QObject::tr("Find in the current screen")},
      {QStringLiteral("Ctrl+N"), QObject::tr("New conversation")},
      {QStringLiteral("Ctrl+Enter / Enter"),
       QObject::tr("Send message (Shift+Enter for a new line)")},
      {QStringLiteral("Ctrl+."), QObject::tr("Stop generating")},
      {QStringLiteral("Ctrl+1–Ctrl+7"),
       QObject::tr("Chat, Scenarios, Reference, Documents, Maps, Videos, Saved Pages")},
      {QStringLiteral("Ctrl+8 / Ctrl+9 / Ctrl+0"), QObject::tr("Downloads, Readiness, Settings")},
      {QStringLiteral("Ctrl+Shift+U"), QObject::tr("Check for library updates")},
      {QStringLiteral("Ctrl+Shift+R"), QObject::tr("Run the offline drill")},
      {QStringLiteral("Ctrl+O / Ctrl+Shift+I"), QObject::tr("Import files / a folder")},
      {QStringLiteral("Space"), QObject::tr("Preview a document or video")},
      {QStringLiteral("Ctrl+P"), QObject::tr("Print the current article, page or document")},
  };
  return rows;
}

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setObjectName("mainWindow");
  setWindowTitle(QStringLiteral("Larkspurhold"));
  // This hook and the next are replaceable members; exportDiagnostics calls whatever they hold at
  // the time.
  chooseDiagnosticsFolder = [this]() -> std::optional<std::filesystem::path> {
    return askForFolder(this, tr("Export Diagnostics"),
                        tr("Choose a folder for the diagnostics file."), tr("Save here"));
  };
  showExportedFile = [](const std::filesystem::path& file) {
    // When the file manager cannot point at the file itself, its folder is opened.
    if (revealInFileManager(file)) return;
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
  };
  setMinimumSize(1040, 680);

  // Created before its pages because buildSplitView also uses layouts_ as a parent.
  layouts_ = new QStackedWidget(this);
  waiting_ = new VolumeMissingView(model_, layouts_);
  setup_ = new SetupView(model_, layouts_);
  split_ = buildSplitView();
  layouts_->addWidget(waiting_);
  layouts_->addWidget(setup_);
  layouts_->addWidget(split_);
  setCentralWidget(layouts_);

  buildMenus();

  // Qt calls these slots in the order they are connected, so the layout is chosen before the
  // footer and commands are refreshed.
  connect(&model_, &AppModel::libraryChanged, this, &MainWindow::refreshLayout);
  connect(&model_, &AppModel::libraryChanged, this, &MainWindow::refreshFooter);
  connect(&model_, &AppModel::libraryChanged, this, &MainWindow::refreshCommands);
  connect(&model_, &AppModel::sharingChanged, this, &MainWindow::refreshFooter);
  connect(&model_, &AppModel::sharingChanged, this, &MainWindow::refreshCommands);
  connect(&model_, &AppModel::bannersChanged, this, &MainWindow::refreshBanners);
  connect(&model_, &AppModel::sectionChanged, this, &MainWindow::showCurrentSection);
  // The updates sheet shows while the model asks for it, and tells the model when it closes.
  connect(&model_, &AppModel::showUpdateSheetChanged, this, [this](bool shown) {
    // The open sheet is looked up among the window's children, so a repeated request does not
    // stack a second one.
    auto* open = findChild<UpdatesSheet*>();
    if (!shown) {
      if (open) open->close();
      return;
    }
    if (open) return;
    auto* sheet = new UpdatesSheet(model_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the sheet by hand clears the model's flag, so a later request counts as a change
    // again.
    connect(sheet, &QDialog::finished, &model_, [this] { model_.setShowUpdateSheet(false); });
    sheet->open();
  });
  connect(&model_, &AppModel::showImportSheetChanged, this, [this](bool shown) {
    // Unlike the updates sheet, a cleared flag does not close this one; it closes through the
    // dialog itself.
    if (!shown || findChild<ImportHoardSheet*>()) return;
    auto* sheet = new ImportHoardSheet(model_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { model_.setShowImportSheet(false); });
    sheet->open();
  });
  // needsSetup also follows the setup flag of the settings.
  settingsObserver_ = model_.settings().addObserver([this](std::string_view) {
    QMetaObject::invokeMethod(this, &MainWindow::refreshLayout, Qt::QueuedConnection);
  });

  // The signals report later changes only, so the state the model already has is applied here.
  refreshLayout();
  refreshBanners();
  refreshFooter();
  refreshCommands();
}

// The observer captures this window, so it must be removed before the window is gone.
MainWindow::~MainWindow() { model_.settings().removeObserver(settingsObserver_); }

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only the working layout takes files: the wizard and the drive wait have nowhere to put them.
  if (layouts_->currentWidget() == split_ && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  }
}

// A drop arrives only after dragEnterEvent accepted the drag, so the layout is not tested again.
// Files are routed one by one, and a mixed drop may reach several importers; URLs that are not
// local files are skipped.
void MainWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) model_.importFiles(url.toLocalFile().toStdString());
  }
}

// Creates the sidebar, footer, banner area and screen stack, and fills the members that the
// refresh methods use without a null check. It must therefore run before any of them.
QWidget* MainWindow::buildSplitView() {
  auto* splitter = new QSplitter(Qt::Horizontal, layouts_);
  splitter->setObjectName("splitView");
  splitter->setChildrenCollapsible(false);
  // Files dropped here go to the window's drop handling, which routes them by kind.
  setAcceptDrops(true);

  auto* column = new QWidget(splitter);
  column->setObjectName("sidebarColumn");
  column->setMinimumWidth(190);
  // A shade apart from the screens beside it, so the sidebar reads as its own column.
  QPalette shaded = column->palette();
  // darker(104) divides the colour's brightness by 1.04, a change of about four percent.
  shaded.setColor(QPalette::Window, shaded.color(QPalette::Window).darker(104));
  column->setPalette(shaded);
  column->setAutoFillBackground(true);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 6, 0, 0);
  columnLayout->setSpacing(0);

  sidebarModel_ = new SidebarModel(model_, column);
  sidebar_ = new QListView(column);
  sidebar_->setObjectName("sidebar");
  sidebar_->setModel(sidebarModel_);
  sidebar_->setItemDelegate(new SidebarDelegate(*sidebarModel_, sidebar_));
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setMouseTracking(true);
  sidebar_->setUniformItemSizes(false);
  sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the column's shaded background show through the list.
  sidebar_->viewport()->setAutoFillBackground(false);
  sidebar_->setAttribute(Qt::WA_MacShowFocusRect, false);
  columnLayout->addWidget(sidebar_, 1);
  // Handles choices made in the list. Selections made by selectSidebarRow do not come back here,
  // because it blocks the selection model's signals.
  connect(sidebar_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList chosen = sidebar_->selectionModel()->selectedIndexes();
    const auto section = chosen.isEmpty() ? std::nullopt : sidebarModel_->section(chosen.front());
    // A click on empty space selects nothing; the current section stays.
    if (!section) {
      selectSidebarRow();
      return;
    }
    // Choosing the section already shown is not passed on to the model.
    if (*section != model_.section()) model_.setSection(*section);
  });

  auto* footer = new QWidget(column);
  footer->setObjectName("sidebarFooter");
  auto* footerLayout = new QVBoxLayout(footer);
  footerLayout->setContentsMargins(10, 10, 10, 10);
  footerLayout->setSpacing(4);
  auto* name = new MiddleElidedLabel(footer);
  name->setObjectName("libraryName");
  // Set before iconRow, which sizes the icon from this font.
  name->setFont(textFont(TextStyle::caption));
  libraryName_ = name;
  libraryRow_ = iconRow("externaldrive", libraryName_, nullptr, footer);
  footerLayout->addWidget(libraryRow_);
  auto* sharingText = new QLabel(tr("Sharing on Wi-Fi"), footer);
  sharingText->setFont(textFont(TextStyle::caption2));
  // One colour for both the text and the icon, read when the row is built.
  const QColor accent = palette().color(QPalette::Highlight);
  setTextColor(sharingText, accent);
  sharingRow_ = iconRow("wifi", sharingText, &accent, footer);
  footerLayout->addWidget(sharingRow_);
  columnLayout->addWidget(footer);

  auto* detail = new QWidget(splitter);
  detail->setObjectName("detailColumn");
  auto* detailLayout = new QVBoxLayout(detail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->setSpacing(0);
  banners_ = new QWidget(detail);
  banners_->setObjectName("banners");
  // refreshBanners fills this layout. It sits above the screens, so banners stay in view when the
  // section changes.
  bannerList_ = new QVBoxLayout(banners_);
  bannerList_->setContentsMargins(12, 12, 12, 0);
  bannerList_->setSpacing(12);
  detailLayout->addWidget(banners_);
  screens_ = new QStackedWidget(detail);
  screens_->setObjectName("screens");
  detailLayout->addWidget(screens_, 1);

  splitter->addWidget(column);
  splitter->addWidget(detail);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // 210 for the sidebar and 830 for the detail column add up to the window's minimum width of
  // 1040. The stretch factors above give extra width to the detail column.
  splitter->setSizes({210, 1040 - 210});
  return splitter;
}

// Creates a menu entry, names it after its title and ties it to `run`. The returned action lets
// callers keep it to enable, disable or retitle it later.
QAction* MainWindow::addCommand(QMenu* menu, const QString& title, const QKeySequence& keys,
                                std::function<void()> run) {
  // A lone "&" would mark a mnemonic; titles show it as written.
  auto* action = menu->addAction(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
  action->setObjectName(actionObjectName(title));
  if (!keys.isEmpty()) action->setShortcut(keys);
  // Commands act wherever the window's focus is, also while a sheet of the window is open.
  action->setShortcutContext(Qt::WindowShortcut);
  if (run) {
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
  } else {
    // Its operation arrives with a later part of the app.
    action->setEnabled(false);
  }
  // The action belongs to the window as well as to the menu, so its shortcut does not hang on the
  // menu alone.
  addAction(action);
  return action;
}

// Fills the menu bar and stores the actions whose state depends on the model: refreshLayout sets
// the new conversation and import actions, refreshCommands the library folder and sharing ones.
void MainWindow::buildMenus() {
  // Makes a command that does no more than switch section; the resulting sectionChanged signal
  // brings up the screen.
  const auto show = [this](Section section) {
    return [this, section] { model_.setSection(section); };
  };

  QMenu* app = menuBar()->addMenu(tr("&Larkspurhold"));
  addCommand(app, tr("About Larkspurhold"), {}, [this] { showAbout(); });
  // The settings window; the View menu's "Settings" shows the same view as a section.
  addCommand(app, tr("Settings…"), QKeySequence(QStringLiteral("Ctrl+,")), [this] {
    // Made on first use and then reused, so choosing the command again brings the same window
    // forward.
    if (!settingsWindow_) settingsWindow_ = new SettingsWindow(model_, this);
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
  })->setObjectName(QStringLiteral("actionSettingsWindow"));
  QAction* appUpdates = addCommand(app, tr("Check for App Updates…"), {},
                                   [this] { checkForAppUpdates(model_, this); });
  // Decided once, while the menus are built; the refresh methods do not revisit it.
  appUpdates->setEnabled(model_.canCheckForAppUpdates());
  app->addSeparator();
  // Closing the windows, rather than quitting outright, sends each a close event that it can act
  // on or refuse.
  addCommand(app, tr("Quit Larkspurhold"), QKeySequence::Quit,
             [] { QApplication::closeAllWindows(); });

  QMenu* file = menuBar()->addMenu(tr("&File"));
  newConversation_ =
      addCommand(file, tr("New Conversation"), QKeySequence(QStringLiteral("Ctrl+N")), [this] {
        model_.chat().newConversation();
        model_.setSection(Section::chat);
      });
  file->addSeparator();
  // The Documents screen runs the file import and shows its progress, so it shows first. When
  // that screen could not be made (its module failed to load), the window's chooser hands the
  // files to the same import.
  importFiles_ =
      addCommand(file, tr("Import Files…"), QKeySequence(QStringLiteral("Ctrl+O")), [this] {
        model_.setSection(Section::documents);
        // A true result means the screen has taken the request, so the chooser below must not open
        // as well. An empty choice there imports nothing.
        if (model_.documentsScreen().requestFileImport()) return;
        const auto files = chooseDocumentsToImport(this);
        if (!files.empty()) model_.importDocuments(files);
      });
  importFolder_ =
      addCommand(file, tr("Import a Folder…"), QKeySequence(QStringLiteral("Ctrl+Shift+I")),
                 [this] { model_.requestFolderImport(std::nullopt); });
  file->addSeparator();
  openLibraryFolder_ = addCommand(file, tr("Open Library Folder in the File Manager"), {},
                                  [this] { openLibraryFolder(); });
  file->addSeparator();
  addCommand(file, tr("Close Window"), QKeySequence::Close, [this] { close(); });

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  // Makes an edit command that calls the named slot on whichever widget has the focus when it is
  // triggered. With no focus, or on a widget lacking that slot, it does nothing. `slot` must be a
  // string literal with parentheses, as the pointer is kept and the "(" is searched for.
  const auto forward = [](const char* slot) {
    return [slot] {
      if (QWidget* focus = QApplication::focusWidget()) {
        if (focus->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot)) >= 0) {
          // The lookup wants the whole signature but invokeMethod wants the bare name: for
          // "selectAll()" the "(" is at offset 9, which leaves "selectAll".
          const QByteArray name(slot, static_cast<int>(std::strchr(slot, '(') - slot));
          QMetaObject::invokeMethod(focus, name.constData());
        }
      }
    };
  };
  addCommand(edit, tr("Undo"), QKeySequence::Undo, forward("undo()"));
  addCommand(edit, tr("Redo"), QKeySequence::Redo, forward("redo()"));
  edit->addSeparator();
  addCommand(edit, tr("Cut"), QKeySequence::Cut, forward("cut()"));
  addCommand(edit, tr("Copy"), QKeySequence::Copy, forward("copy()"));
  addCommand(edit, tr("Paste"), QKeySequence::Paste, forward("paste()"));
  addCommand(edit, tr("Select All"), QKeySequence::SelectAll, forward("selectAll()"));
  edit->addSeparator();
  addCommand(edit, tr("Find"), QKeySequence(QStringLiteral("Ctrl+F")), [this] { focusSearch(); });
  // The command just sets the model's state; the presenter installed below is given the model and
  // this window to show the search.
  addCommand(edit, tr("Search Everything…"), QKeySequence(QStringLiteral("Ctrl+K")),
             [this] { model_.globalSearch().setPresented(true); });
  presentGlobalSearch(model_, this);

  QMenu* view = menuBar()->addMenu(tr("&View"));
  // The order here sets the keys: chat gets Ctrl+1 and pages Ctrl+7. It must match the
  // Ctrl+1–Ctrl+7 row of shortcutRows.
  const Section numbered[] = {Section::chat,      Section::scenarios, Section::library,
                              Section::documents, Section::maps,      Section::videos,
                              Section::pages};
  int number = 1;
  for (const Section section : numbered) {
    addCommand(view, toQString(title(section)),
               QKeySequence(QStringLiteral("Ctrl+%1").arg(number++)), show(section));
  }
  addCommand(view, toQString(title(Section::downloads)), QKeySequence(QStringLiteral("Ctrl+8")),
             show(Section::downloads));
  addCommand(view, toQString(title(Section::readiness)), QKeySequence(QStringLiteral("Ctrl+9")),
             show(Section::readiness));
  addCommand(view, toQString(title(Section::settings)), QKeySequence(QStringLiteral("Ctrl+0")),
             show(Section::settings));

  QMenu* library = menuBar()->addMenu(tr("Li&brary"));
  addCommand(library, tr("Check for Library Updates…"),
             QKeySequence(QStringLiteral("Ctrl+Shift+U")),
             [this] { model_.checkForLibraryUpdates(true); });
  addCommand(library, tr("Run Offline Drill"), QKeySequence(QStringLiteral("Ctrl+Shift+R")),
             [this] {
               // The section is switched first, so the Readiness screen is already up when the
               // drill starts.
               model_.setSection(Section::readiness);
               model_.runReadinessDrill();
             });
  library->addSeparator();
  addCommand(library, tr("Back Up Library…"), {}, show(Section::backup));
  addCommand(library, tr("Verify Library Files"), {}, show(Section::maintenance));
  // Only shows the Share screen; it neither starts nor stops sharing.
  sharing_ = addCommand(library, tr("Share on Wi-Fi…"), {}, show(Section::share));

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  addCommand(help, tr("Larkspurhold Help"), {}, show(Section::readiness));
  addCommand(help, tr("Keyboard Shortcuts"), {}, [this] { showShortcuts(); });
  help->addSeparator();
  addCommand(help, tr("Export Diagnostics…"), {}, [this] { exportDiagnostics(); });
  addCommand(help, tr("Licenses & Credits"), {}, [this] {
    // Two steps: the first brings up the Settings section, the second picks the tab within it.
    model_.setSection(Section::settings);
    model_.setSettingsTab(SettingsTab::about);
  });
}

void MainWindow::refreshCommands() {
  // Without a library layout there is no root folder for openLibraryFolder to show.
  openLibraryFolder_->setEnabled(model_.layout().has_value());
  sharing_->setText(model_.isSharing() ? tr("Stop Sharing on Wi-Fi") : tr("Share on Wi-Fi…"));
}

// Asks for a folder, has the model write the file there, then shows the result. No folder, as
// after a cancelled dialog, ends it silently, and so does an empty chooser hook.
void MainWindow::exportDiagnostics() {
  const auto folder = chooseDiagnosticsFolder ? chooseDiagnosticsFolder() : std::nullopt;
  if (!folder) return;
  std::filesystem::path file;
  try {
    file = model_.exportDiagnostics(*folder);
  } catch (...) {
    model_.report(UserFacingError::from(std::current_exception()));
    return;
  }
  if (showExportedFile) showExportedFile(file);
}

// Chooses the layout afresh from the model, so it can be called after any change. A missing volume
// is tested before setup: if both hold, the drive wait is shown, not the wizard.
void MainWindow::refreshLayout() {
  QWidget* wanted = split_;
  if (model_.libraryState().kind == LibraryState::Kind::volumeMissing) {
    wanted = waiting_;
  } else if (model_.needsSetup()) {
    wanted = setup_;
  }
  if (layouts_->currentWidget() != wanted) layouts_->setCurrentWidget(wanted);
  // The wizard and the drive wait have no library to import into or to talk about.
  for (QAction* command : {newConversation_, importFiles_, importFolder_}) {
    command->setEnabled(wanted == split_);
  }
  // Must follow the switch above, because showCurrentSection creates and shows screens only while
  // the split view is current.
  if (wanted == split_) showCurrentSection();
  // Needed for the other two layouts, where the title goes back to the app's name.
  refreshTitle();
}

// Throws away the old banner widgets and makes new ones from the model's list, so no banner has to
// be matched to an earlier one.
void MainWindow::refreshBanners() {
  clearLayout(bannerList_);
  for (const UserFacingError& error : model_.banners()) {
    std::optional<ViewAction> action;
    // The error's title decides whether the banner gets a button. A fix with a section leads
    // there; one without starts a library update check.
    if (const auto fix = bannerFix(error.title())) {
      action = ViewAction{toQString(fix->title), [this, section = fix->section] {
                            if (section) {
                              model_.setSection(*section);
                            } else {
                              model_.checkForLibraryUpdates(true);
                            }
                          }};
    }
    const auto kind =
        model_.isSuccess(error) ? ErrorBanner::Kind::success : ErrorBanner::Kind::warning;
    // The dismiss action holds its own copy of the error, since the loop's reference would not
    // outlive this call.
    bannerList_->addWidget(new ErrorBanner(
        error, action, [this, error] { model_.dismissBanner(error); }, banners_, kind));
  }
  // Hidden when empty, so the area's 12-pixel margins take no room above the screen.
  banners_->setVisible(!model_.banners().empty());
}

void MainWindow::refreshFooter() {
  const auto& layout = model_.layout();
  // The cast relies on buildSplitView having stored a MiddleElidedLabel in libraryName_.
  auto* name = static_cast<MiddleElidedLabel*>(libraryName_);
  // Shows the last part of the root path: /media/disk/Library appears as "Library".
  name->setFullText(layout ? QString::fromStdString(layout->root().filename().string())
                           : QString());
  libraryRow_->setVisible(layout.has_value());
  sharingRow_->setVisible(model_.isSharing());
}

// Shows the model's section, making its screen on the first visit and reusing it from screenOf_
// afterwards, so a screen keeps its state between visits. While another layout is up no screen is
// made; refreshLayout calls this again once the split view returns.
void MainWindow::showCurrentSection() {
  const Section section = model_.section();
  if (layouts_->currentWidget() == split_) {
    auto found = screenOf_.find(section);
    if (found == screenOf_.end()) {
      QWidget* screen = screenFor(section, model_, screens_);
      // The filter lets eventFilter hear when the screen changes its own title.
      screen->installEventFilter(this);
      screens_->addWidget(screen);
      found = screenOf_.emplace(section, screen).first;
    }
    screens_->setCurrentWidget(found->second);
  }
  selectSidebarRow();
  refreshTitle();
}

void MainWindow::refreshTitle() {
  // The screen shown names the window: by its own title (the selected video, the article being
  // read) or else by its section's, so no section keeps the title of one shown before it.
  QString title = QStringLiteral("Larkspurhold");
  if (QWidget* screen = currentScreen()) {
    title = screen->windowTitle();
    // The lh:: prefix is required, as the local variable `title` hides the function of that name.
    if (title.isEmpty()) title = toQString(lh::title(model_.section()));
  }
  setWindowTitle(title);
}

// Passes on title changes of the visible screen. A hidden screen's change is ignored here and
// picked up when showCurrentSection next refreshes the title. The event then goes on its normal
// way.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange && watched == currentScreen()) refreshTitle();
  return QMainWindow::eventFilter(watched, event);
}

// Makes the list's selection follow the model, after a section change or a click that selected
// nothing.
void MainWindow::selectSidebarRow() {
  const QModelIndex row = sidebarModel_->indexOf(model_.section());
  QItemSelectionModel* selection = sidebar_->selectionModel();
  // Without this, ClearAndSelect would run the selectionChanged handler and treat the model's own
  // change as a user's choice.
  const QSignalBlocker quiet(selection);
  if (row.isValid()) {
    selection->select(row, QItemSelectionModel::ClearAndSelect);
    // The current index moves too, so arrow keys continue from the shown section; NoUpdate leaves
    // the selection just made alone.
    selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
  } else {
    // Settings has no row.
    selection->clearSelection();
    selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  }
  // The view was not told of the change while signals were blocked, so the repaint is asked for
  // here.
  sidebar_->viewport()->update();
}

// Null while the wizard or drive wait is up, and before a first screen exists; callers test for
// it.
QWidget* MainWindow::currentScreen() const {
  if (layouts_->currentWidget() != split_) return nullptr;
  return screens_->currentWidget();
}

void MainWindow::focusSearch() {
  // A screen with a search field offers a focusSearch() slot; the others have nothing to find.
  QWidget* screen = currentScreen();
  // The lookup goes by name through the meta-object, so a screen takes part by declaring the slot,
  // with no shared base class.
  if (screen && screen->metaObject()->indexOfMethod("focusSearch()") >= 0) {
    QMetaObject::invokeMethod(screen, "focusSearch");
  }
}

void MainWindow::showShortcuts() {
  if (!shortcuts_) {
    shortcuts_ = new ShortcutsSheet(shortcutRows(), this);
    // The sheet deletes itself when closed; the test above depends on shortcuts_ reading null from
    // then on.
    shortcuts_->setAttribute(Qt::WA_DeleteOnClose);
  }
  shortcuts_->open();
  shortcuts_->raise();
}

AboutWindow* MainWindow::aboutWindow() const { return about_; }

void MainWindow::showAbout() {
  if (!about_) {
    about_ = new AboutWindow(model_, this);
    // The size must be settled before the centring below, which uses the width and height.
    about_->adjustSize();
    // Centred once; later showings keep wherever the user moved it.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      // On an available area of 1920 by 1080 at the origin the centre is (959, 539), so a window
      // of 400 by 300 goes to (759, 389).
      about_->move(area.center() - QPoint(about_->width() / 2, about_->height() / 2));
    }
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void MainWindow::openLibraryFolder() {
  const auto& layout = model_.layout();
  if (!layout) return;
  // Tries the file manager first, then falls back to the desktop's handler for the folder.
  if (revealInFileManager(layout->root())) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(layout->root().string())));
}

// Emits firstPainted once, after the window's first paint. The flag is set before the signal, so a
// repaint caused by a listener does not emit it again.
void MainWindow::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (painted_) return;
  painted_ = true;
  emit firstPainted();
}

}  // namespace lh
