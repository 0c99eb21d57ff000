/*
 * Shows the folder import as a dialog whose widgets hold no import logic. User actions go to the
 * ImportHoardState, which emits changed(), and refresh() then redraws every varying part from that
 * state and fits the sheet's height. Only the problem list's open or closed state lives in the
 * widgets alone. Closing goes through the state's closeOrStop(), so the sheet stays up while a run
 * is on.
 */
#include "app/documents/ImportHoardSheet.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/documents/FlowLayout.h"
#include "app/documents/ImportHoardState.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"

namespace lh {

// The state is made before any widget and may take a pending folder in its own constructor. That
// changed() signal comes before the connection below, so the refresh() at the end of this
// constructor is what first shows the folder.
ImportHoardSheet::ImportHoardSheet(AppModel& model, QWidget* parent)
    : QDialog(parent), state_(new ImportHoardState(model, this)) {
  setObjectName(QStringLiteral("importHoardSheet"));
  setWindowTitle(tr("Import a folder of files"));
  // The fixed width is what refresh() measures the wrapped texts against to find the height.
  setFixedWidth(560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  auto* heading = new QLabel(tr("Import a folder of files"), this);
  QFont headingFont = textFont(TextStyle::title2);
  headingFont.setBold(true);
  heading->setFont(headingFont);
  column->addWidget(heading);
  auto* explanation = new QLabel(
      tr("Every PDF, EPUB, text file, video (with .vtt/.srt subtitles alongside) and saved HTML "
         "page under the folder is copied into the library, indexed for search and the "
         "assistant, tagged by subject, and de-duplicated by content. Nothing is modified in the "
         "source folder."),
      this);
  explanation->setWordWrap(true);
  setTextColor(explanation, secondaryColor(palette()));
  column->addWidget(explanation);

  auto* folderRow = new QHBoxLayout;
  folder_ = new QLabel(this);
  folder_->setObjectName(QStringLiteral("folderPath"));
  folder_->setMinimumWidth(200);
  folderRow->addWidget(folder_, 1);
  choose_ = new QPushButton(tr("Choose folder…"), this);
  choose_->setObjectName(QStringLiteral("chooseFolder"));
  folderRow->addWidget(choose_);
  column->addLayout(folderRow);

  // The toggle's long label wraps beside it; clicking the label toggles it too.
  auto* copyRow = new QHBoxLayout;
  copyVideos_ = new QCheckBox(this);
  copyVideos_->setObjectName(QStringLiteral("copyVideos"));
  // Matches the state's own default of true. The box is not connected yet, so this sends nothing
  // to the state; changing one default means changing the other.
  copyVideos_->setChecked(true);
  copyRow->addWidget(copyVideos_, 0, Qt::AlignTop);
  auto* copyLabel = new QLabel(
      tr("Copy videos into the library (off = link to the originals; the drive must stay "
         "connected)"),
      this);
  copyLabel->setWordWrap(true);
  // A QLabel has no clicked signal, so eventFilter() watches for the mouse release.
  copyLabel->installEventFilter(this);
  // The box itself has no text, so without this a screen reader would have no label to read for
  // it.
  copyVideos_->setAccessibleName(copyLabel->text());
  copyLabel_ = copyLabel;
  copyRow->addWidget(copyLabel, 1);
  column->addLayout(copyRow);

  // The run's widgets share one parent so that refresh() can show or hide them together.
  progressBlock_ = new QWidget(this);
  auto* block = new QVBoxLayout(progressBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(6);
  bar_ = new QProgressBar(progressBlock_);
  bar_->setTextVisible(false);
  block->addWidget(bar_);
  status_ = new QLabel(progressBlock_);
  status_->setObjectName(QStringLiteral("importStatus"));
  QFont digits = textFont(TextStyle::caption);
  digits.setStyleHint(QFont::Monospace);
  status_->setFont(digits);
  block->addWidget(status_);
  current_ = new QLabel(progressBlock_);
  current_->setFont(textFont(TextStyle::caption));
  setTextColor(current_, secondaryColor(palette()));
  block->addWidget(current_);
  chips_ = new FlowLayoutSimple(progressBlock_);
  block->addWidget(chips_);
  problemsToggle_ = new QToolButton(progressBlock_);
  problemsToggle_->setObjectName(QStringLiteral("problemsToggle"));
  problemsToggle_->setCheckable(true);
  problemsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  problemsToggle_->setArrowType(Qt::RightArrow);
  problemsToggle_->setAutoRaise(true);
  problemsToggle_->setFont(textFont(TextStyle::caption));
  block->addWidget(problemsToggle_);
  problems_ = new QLabel(progressBlock_);
  problems_->setFont(textFont(TextStyle::caption));
  problems_->setWordWrap(true);
  setTextColor(problems_, warningColor());
  // refresh() fills in this text but never shows the label; that is left to the toggle's handler
  // below.
  problems_->hide();
  block->addWidget(problems_);
  column->addWidget(progressBlock_);

  auto* buttons = new QHBoxLayout;
  closeOrStop_ = new QPushButton(this);
  closeOrStop_->setObjectName(QStringLiteral("closeOrStop"));
  buttons->addWidget(closeOrStop_);
  buttons->addStretch(1);
  import_ = new QPushButton(tr("Import"), this);
  import_->setObjectName(QStringLiteral("importButton"));
  import_->setDefault(true);
  buttons->addWidget(import_);
  column->addLayout(buttons);

  connect(choose_, &QPushButton::clicked, this, &ImportHoardSheet::chooseFolder);
  connect(copyVideos_, &QCheckBox::toggled, state_, &ImportHoardState::setCopyVideos);
  connect(import_, &QPushButton::clicked, state_, &ImportHoardState::start);
  // While a run is on, closeOrStop() only requests the stop and returns false, so the sheet stays
  // open to show the final tally. A second click, once the run has ended, closes it.
  connect(closeOrStop_, &QPushButton::clicked, this, [this] {
    if (state_->closeOrStop()) accept();
  });
  connect(problemsToggle_, &QToolButton::toggled, this, [this](bool open) {
    problemsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    problems_->setVisible(open);
    // Opening or closing the list changes no state and so emits no changed(); the height has to be
    // fitted here.
    refresh();
  });
  connect(state_, &ImportHoardState::changed, this, &ImportHoardSheet::refresh);
  refresh();
}

bool ImportHoardSheet::eventFilter(QObject* watched, QEvent* event) {
  // The label is not disabled during a run, only the box is, so the box's enabled state decides
  // for both. Toggling the box emits toggled(), which carries the choice to the state just as a
  // click on the box does.
  if (watched == copyLabel_ && event->type() == QEvent::MouseButtonRelease &&
      copyVideos_->isEnabled()) {
    copyVideos_->toggle();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ImportHoardSheet::chooseFolder() {
  QFileDialog dialog(this, tr("Choose a folder."));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, tr("Import"));
  // Cancelling keeps the folder chosen before.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // This only selects the folder, despite the dialog's "Import" button; the run waits for the
  // sheet's own Import button. The resulting changed() signal redraws the sheet.
  state_->setFolder(std::filesystem::path(dialog.selectedFiles().front().toStdString()));
}

// QDialog also calls this when the window's close button is used, so both ways out follow the same
// rule as the Close button.
void ImportHoardSheet::reject() {
  // Escape stops a run instead of leaving it unwatched.
  if (state_->closeOrStop()) QDialog::reject();
}

void ImportHoardSheet::refresh() {
  const auto& folder = state_->folder();
  const QString path = folder ? QString::fromStdString(folder->string()) : tr("No folder chosen");
  // Eliding in the middle keeps the start of the path and the folder's own name readable; the
  // tooltip has the full path.
  folder_->setText(folder_->fontMetrics().elidedText(path, Qt::ElideMiddle, 360));
  folder_->setToolTip(path);
  setTextColor(folder_, folder ? palette().color(QPalette::WindowText) : secondaryColor(palette()));
  const bool running = state_->running();
  choose_->setEnabled(!running);
  copyVideos_->setEnabled(!running);
  import_->setEnabled(state_->canImport());
  closeOrStop_->setText(running ? tr("Stop") : tr("Close"));

  const LibraryImporter::Progress& progress = state_->progress();
  progressBlock_->setVisible(state_->showsProgress());
  // A maximum of 0 would turn the bar into Qt's moving busy indicator, so an unknown total counts
  // as 1 and shows an empty bar. The maximum goes first because QProgressBar ignores a value
  // outside its range: with 10 of 40 scanned, setting 10 against a maximum of 1 would do nothing.
  bar_->setMaximum(static_cast<int>(std::max<std::int64_t>(progress.total, 1)));
  bar_->setValue(static_cast<int>(progress.scanned));
  status_->setText(toQString(state_->statusLine()));
  current_->setVisible(!progress.current.empty());
  // The sheet has 560 - 2 * 20 = 520 pixels between its margins, so 500 fits on one line.
  current_->setText(
      current_->fontMetrics().elidedText(toQString(progress.current), Qt::ElideMiddle, 500));
  chips_->setItems(state_->subjectChips());
  chips_->setVisible(!progress.bySubject.empty());
  problemsToggle_->setVisible(!progress.errors.empty());
  problemsToggle_->setText(tr("Problems (%1)").arg(progress.errors.size()));
  QStringList lines;
  for (const std::string& line : progress.errors) lines << toQString(line);
  problems_->setText(lines.join(QLatin1Char('\n')));
  // The wrapped texts and the chips need the height they take at the sheet's width.
  layout()->activate();
  const int height = layout()->totalHeightForWidth(width());
  // A layout that cannot give a height for a width answers -1, which must not become the fixed
  // height.
  if (height > 0) setFixedHeight(height);
}

}  // namespace lh
