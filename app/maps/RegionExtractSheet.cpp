/*
 * Shows a form for one region and drives a RegionExtraction that holds the values and does the
 * work. Edits travel from the fields to the extraction through takeFields, and its changed signal
 * brings bounds, log and running state back to the widgets. Because values flow both ways, the
 * order of filling and connecting matters, and signals are blocked where the extraction writes to
 * the fields. Success closes the sheet, while a press on Cancel during a run leaves it open.
 */
#include "app/maps/RegionExtractSheet.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/maps/MapBridge.h"
#include "app/maps/RegionExtraction.h"
#include "app/shell/SmallViews.h"
#include "core/storage/Resources.h"

namespace lh {

RegionExtractSheet::RegionExtractSheet(AppModel& model, const std::optional<RegionPreset>& preset,
                                       MapBridge* bridge, QWidget* parent)
    : QDialog(parent), extraction_(new RegionExtraction(model, Resources::folder(), this)) {
  setObjectName(QStringLiteral("regionExtractSheet"));
  setWindowTitle(tr("Download a map region"));
  setModal(true);
  setFixedWidth(560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);

  auto* title = new QLabel(tr("Download a map region"));
  QFont titleFont = textFont(TextStyle::title2);
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* explanation = new QLabel(
      tr("Street-level detail is fetched per area because the whole planet at that level is over "
         "100 GB. A city or county is about 100–400 MB; a US state 2–6 GB. Needs internet while it "
         "runs; the map works offline afterwards."));
  explanation->setWordWrap(true);
  setTextColor(explanation, secondaryColor(explanation->palette()));
  layout->addWidget(explanation);

  if (bridge != nullptr) {
    auto* useArea = new QPushButton(tr("Use the Area on Screen"));
    useArea->setObjectName(QStringLiteral("actionUseTheAreaOnScreen"));
    useArea->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QPointer<MapBridge> weakBridge = bridge;
    connect(useArea, &QPushButton::clicked, this, [this, weakBridge] {
      if (!weakBridge) return;
      QPointer<RegionExtractSheet> self = this;
      // The bounds may arrive after the sheet has closed, hence the second guarded pointer. The
      // fields are taken over first, so that the extraction has the current name and detail when
      // its bounds are replaced.
      weakBridge->bounds([self](std::optional<GeoBounds> bounds) {
        if (!self || !bounds) return;
        self->takeFields();
        self->extraction_->fillBounds(*bounds);
      });
    });
    layout->addWidget(useArea, 0, Qt::AlignLeft);
  }

  // The placeholders are only examples: a field left untouched gives an empty string, not the
  // number shown in it.
  auto field = [](const char* placeholder, const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QString::fromUtf8(placeholder));
    edit->setObjectName(QString::fromLatin1(objectName));
    return edit;
  };
  name_ = field("home", "regionName");
  name_->setFixedWidth(220);
  west_ = field("-105.9", "regionWest");
  south_ = field("38.5", "regionSouth");
  east_ = field("-103.5", "regionEast");
  north_ = field("40.9", "regionNorth");
  for (auto* edit : {west_, south_, east_, north_}) edit->setFixedWidth(106);
  detail_ = new QComboBox;
  detail_->setObjectName(QStringLiteral("regionDetail"));
  detail_->setFixedWidth(260);
  // The zoom is stored as the item's data, which takeFields reads; the label can be translated or
  // reworded freely.
  detail_->addItem(tr("Towns and roads (zoom 10)"), 10);
  detail_->addItem(tr("Streets (zoom 14)"), 14);
  detail_->addItem(tr("Full street detail (zoom 15)"), 15);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  auto pair = [](QLineEdit* a, QLineEdit* b) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(a);
    row->addWidget(b);
    row->addStretch();
    return row;
  };
  grid->addWidget(new QLabel(tr("Name")), 0, 0);
  grid->addWidget(name_, 0, 1, Qt::AlignLeft);
  grid->addWidget(new QLabel(tr("West / South")), 1, 0);
  grid->addLayout(pair(west_, south_), 1, 1);
  grid->addWidget(new QLabel(tr("East / North")), 2, 0);
  grid->addLayout(pair(east_, north_), 2, 1);
  grid->addWidget(new QLabel(tr("Detail")), 3, 0);
  grid->addWidget(detail_, 3, 1, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  log_ = new QPlainTextEdit;
  log_->setObjectName(QStringLiteral("regionLog"));
  log_->setReadOnly(true);
  log_->setFixedHeight(120);
  QFont mono = textFont(TextStyle::caption);
  mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  log_->setFont(mono);
  layout->addWidget(log_);

  auto* buttons = new QHBoxLayout;
  close_ = new QPushButton(tr("Close"));
  close_->setObjectName(QStringLiteral("regionClose"));
  download_ = new QPushButton(tr("Download"));
  download_->setObjectName(QStringLiteral("regionDownload"));
  download_->setDefault(true);
  buttons->addWidget(close_);
  buttons->addStretch();
  buttons->addWidget(download_);
  layout->addLayout(buttons);

  // The fields are filled before they are connected. Were textChanged already connected, setting
  // the name would run takeFields and overwrite the preset's bounds with the still empty fields.
  if (preset) extraction_->fill(*preset);
  name_->setText(QString::fromStdString(extraction_->name));
  west_->setText(QString::fromStdString(extraction_->west));
  south_->setText(QString::fromStdString(extraction_->south));
  east_->setText(QString::fromStdString(extraction_->east));
  north_->setText(QString::fromStdString(extraction_->north));
  const int index = detail_->findData(extraction_->detail);
  if (index >= 0) {
    detail_->setCurrentIndex(index);
  } else {
    // A preset's zoom other than the three choices is kept and passed on as it is.
    detail_->addItem(tr("Zoom %1").arg(extraction_->detail), extraction_->detail);
    // For a preset of zoom 12, findData gives -1, a fourth item "Zoom 12" is added and index 3 is
    // selected.
    detail_->setCurrentIndex(detail_->count() - 1);
  }

  for (auto* edit : {name_, west_, south_, east_, north_}) {
    connect(edit, &QLineEdit::textChanged, this, [this] {
      takeFields();
      refresh();
    });
  }
  connect(detail_, &QComboBox::currentIndexChanged, this, [this] { takeFields(); });
  connect(download_, &QPushButton::clicked, this, [this] {
    takeFields();
    extraction_->run();
  });
  // During a run the button only cancels and the sheet stays open; a press when nothing is running
  // closes it.
  connect(close_, &QPushButton::clicked, this, [this] {
    if (extraction_->running()) {
      extraction_->cancel();
    } else {
      reject();
    }
  });
  connect(extraction_, &RegionExtraction::changed, this, [this] {
    if (west_->text().toStdString() != extraction_->west) {
      // Without the blockers, setting the west field would run takeFields at once and copy the old
      // south, east and north back over the new ones before they are shown.
      const QSignalBlocker a(west_), b(south_), c(east_), d(north_);
      west_->setText(QString::fromStdString(extraction_->west));
      south_->setText(QString::fromStdString(extraction_->south));
      east_->setText(QString::fromStdString(extraction_->east));
      north_->setText(QString::fromStdString(extraction_->north));
    }
    refresh();
  });
  connect(extraction_, &RegionExtraction::succeeded, this, &QDialog::accept);
  refresh();
}

// Copies the texts as they stand, unparsed, so half-typed numbers such as "-" reach the extraction
// too; isValid then decides whether Download is enabled.
void RegionExtractSheet::takeFields() {
  extraction_->name = name_->text().toStdString();
  extraction_->west = west_->text().toStdString();
  extraction_->south = south_->text().toStdString();
  extraction_->east = east_->text().toStdString();
  extraction_->north = north_->text().toStdString();
  extraction_->detail = detail_->currentData().toInt();
}

void RegionExtractSheet::refresh() {
  const bool running = extraction_->running();
  close_->setText(running ? tr("Cancel") : tr("Close"));
  download_->setText(running ? tr("Downloading…") : tr("Download"));
  download_->setEnabled(!running && extraction_->isValid());
  log_->setVisible(running || !extraction_->log().empty());
  // The text is set only when it differs, so a refresh caused by typing does not disturb the place
  // the user has scrolled to. New output moves the view to the end, where the latest line is.
  if (log_->toPlainText().toStdString() != extraction_->log()) {
    log_->setPlainText(QString::fromStdString(extraction_->log()));
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
  }
}

}  // namespace lh
