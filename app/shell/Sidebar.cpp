/*
 * Turns the fixed section groups into a flat list of rows and paints them. The model builds its
 * rows once, in its constructor; after that only the marks change, and they are read from the app
 * model each time they are asked for. A change signal from the app model or the download queue
 * leads to a dataChanged over the whole list. The delegate takes titles and icons through the item
 * roles but asks the model directly for the marks, then lays the row out from both edges towards
 * the title.
 */
#include "app/shell/Sidebar.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/updates/DownloadsModel.h"

namespace lh {

// Built on the first call and shared from then on. The order here is the order on screen, and a
// section missing from both groups gets no row, so indexOf finds nothing for it.
const std::vector<SidebarGroup>& sidebarGroups() {
  static const std::vector<SidebarGroup> groups = {
      {"Knowledge",
       {Section::chat, Section::scenarios, Section::library, Section::documents, Section::maps,
        Section::videos, Section::pages}},
      {"Manage",
       {Section::sources, Section::downloads, Section::readiness, Section::backup, Section::share,
        Section::maintenance}},
  };
  return groups;
}

QColor drillColor(ReadinessStatus status) {
  switch (status) {
    case ReadinessStatus::pass:
      return QColor(0x34, 0xA8, 0x53);
    case ReadinessStatus::warn:
      return warningColor();
    case ReadinessStatus::fail:
      return QColor(0xE5, 0x3E, 0x3E);
  }
  // Reached only by a value outside the three named ones; the switch has no default, so a compiler
  // can warn when a new status is not handled.
  return Qt::gray;
}

QString drillLabel(ReadinessStatus status) {
  switch (status) {
    case ReadinessStatus::pass:
      return QStringLiteral("Last drill: pass");
    case ReadinessStatus::warn:
      return QStringLiteral("Last drill: warn");
    case ReadinessStatus::fail:
      return QStringLiteral("Last drill: fail");
  }
  return {};
}

// --- SidebarModel ------------------------------------------------------------------------------

SidebarModel::SidebarModel(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
  // Flattens the groups to fifteen rows: "Knowledge" is row 0 and Chat row 1, "Manage" is row 8
  // and Video Sources row 9. A row without a section is what marks a group title everywhere below.
  for (const auto& group : sidebarGroups()) {
    rows_.push_back({group.title, std::nullopt});
    for (const Section section : group.sections) rows_.push_back({{}, section});
  }
  connect(&model_, &AppModel::llamaStateChanged, this, &SidebarModel::refreshMarks);
  connect(&model_, &AppModel::kiwixStateChanged, this, &SidebarModel::refreshMarks);
  connect(&model_, &AppModel::lastDrillStatusChanged, this, &SidebarModel::refreshMarks);
  // The downloads badge counts the queue's active items, which change with the queue.
  if (DownloadsModel* queue = model_.downloadsModel()) {
    connect(queue, &DownloadsModel::queueChanged, this, &SidebarModel::refreshMarks);
  }
}

// A valid parent means a row is being asked for its children, and a flat list has none.
int SidebarModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Returns none for an invalid or out-of-range index as well as for a title row, so flags() and
// marks() need no bounds check of their own. Only the row number is used, so the index must come
// from this model and not from a proxy over it.
std::optional<Section> SidebarModel::section(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return std::nullopt;
  return rows_[static_cast<std::size_t>(index.row())].section;
}

// Title rows hold an empty optional, which never equals a wanted section, so they are passed over
// without a separate test.
QModelIndex SidebarModel::indexOf(Section wanted) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].section == wanted) return index(static_cast<int>(row));
  }
  return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
  if (!section(index)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Fills at most one field, chosen by the section; title rows and the remaining sections return the
// defaults, which draw nothing.
SidebarMarks SidebarModel::marks(const QModelIndex& index) const {
  SidebarMarks marks;
  const auto shown = section(index);
  if (!shown) return marks;
  switch (*shown) {
    case Section::chat:
      marks.process = model_.llamaState();
      break;
    case Section::library:
      marks.process = model_.kiwixState();
      break;
    case Section::readiness:
      marks.drill = model_.lastDrillStatus();
      break;
    case Section::downloads:
      marks.badge = model_.downloads().activeItems();
      break;
    default:
      break;
  }
  return marks;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (!row.section) {
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return toQString(row.groupTitle);
    }
    if (role == IsGroupTitleRole) return true;
    return {};
  }
  const Section section = *row.section;
  switch (role) {
    case Qt::DisplayRole:
      return toQString(title(section));
    case Qt::DecorationRole:
      return icon(systemImage(section));
    case SectionRole:
      // Chat's value is 0, which is also what an empty QVariant converts to, so a title row read
      // through this role alone looks like Chat. Check IsGroupTitleRole first.
      return static_cast<int>(section);
    case IsGroupTitleRole:
      return false;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
      // The painted marks carry no text, so tooltip and accessible description put them into
      // words. An idle queue gives an empty value rather than "0 active".
      const SidebarMarks shownMarks = marks(index);
      if (shownMarks.process) return QString::fromStdString(shownMarks.process->description());
      if (shownMarks.drill) return drillLabel(*shownMarks.drill);
      if (shownMarks.badge > 0) return tr("%n active", nullptr, shownMarks.badge);
      return {};
    }
    default:
      return {};
  }
}

void SidebarModel::refreshMarks() {
  // With no rows the last index would be row -1, which is invalid.
  if (rows_.empty()) return;
  emit dataChanged(index(0), index(rowCount() - 1),
                   {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

// --- SidebarDelegate ---------------------------------------------------------------------------

namespace {
constexpr int rowHeight = 28;
constexpr int groupTitleHeight = 30;
constexpr int sidePadding = 10;
constexpr int iconSize = 16;
}  // namespace

SidebarDelegate::SidebarDelegate(const SidebarModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// The constants are minimums and a large font makes the row grow: at a text height of 17 a section
// row stays 28 high (17 + 10 = 27), at 24 it becomes 34.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const bool groupTitle = index.data(SidebarModel::IsGroupTitleRole).toBool();
  const int textHeight = option.fontMetrics.height();
  return {option.rect.width(), groupTitle ? std::max(groupTitleHeight, textHeight + 14)
                                          : std::max(rowHeight, textHeight + 10)};
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QPalette& palette = option.palette;
  const QRect area = option.rect;

  if (index.data(SidebarModel::IsGroupTitleRole).toBool()) {
    QFont font = textFont(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(secondaryColor(palette));
    const QRect text = area.adjusted(sidePadding, 0, -sidePadding, -4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
    // This early exit needs its own restore to balance the save above.
    painter->restore();
    return;
  }

  const bool selected = option.state & QStyle::State_Selected;
  // The inset of 1 above and below leaves a gap of 2 between the fills of neighbouring rows.
  const QRect pill = area.adjusted(4, 1, -4, -1);
  if (selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.color(QPalette::Highlight));
    painter->drawRoundedRect(pill, 6, 6);
  } else if (option.state & QStyle::State_MouseOver) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(quaternaryFill(palette));
    painter->drawRoundedRect(pill, 6, 6);
  }
  const QColor textColor =
      selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);

  // Icon and title on the leading side.
  const QIcon rowIcon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  // The + 1 makes up for the integer centre rounding down. In a row 28 high starting at 0, the
  // pill covers 1 to 26 and its centre is 13, so the icon covers 6 to 21 with 5 pixels free on
  // each side.
  const QRect iconRect(pill.left() + sidePadding - 2, pill.center().y() - iconSize / 2 + 1,
                       iconSize, iconSize);
  rowIcon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

  // Marks and badge on the trailing side, 4 apart, 2 in from the edge.
  int trailing = pill.right() - 2 - 6;
  const SidebarMarks marks = model_.marks(index);
  if (marks.badge > 0) {
    QFont badgeFont = textFont(TextStyle::caption);
    badgeFont.setWeight(QFont::DemiBold);
    const QString count = QString::number(marks.badge);
    const QFontMetrics metrics(badgeFont);
    // The width never drops below the badge's height, so a single digit sits in a circle and
    // longer counts stretch it into a capsule.
    const int width = std::max(metrics.horizontalAdvance(count) + 10, metrics.height() + 2);
    const QRect badge(trailing - width, pill.center().y() - metrics.height() / 2 - 1, width,
                      metrics.height() + 2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? palette.color(QPalette::HighlightedText).darker(105)
                               : tertiaryColor(palette));
    painter->drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
    painter->setFont(badgeFont);
    painter->setPen(selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
    painter->drawText(badge, Qt::AlignCenter, count);
    trailing = badge.left() - 4;
  }
  // On the selected row's accent fill a coloured mark would all but vanish: it gets a ring in
  // the selected text's colour.
  const auto ring = [&](const QRectF& dot) {
    if (!selected) return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.color(QPalette::HighlightedText));
    painter->drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
  };
  if (marks.drill) {
    const QRectF dot(trailing - 8, pill.center().y() - 3.5, 8.0, 8.0);
    ring(dot);
    painter->setPen(Qt::NoPen);
    painter->setBrush(drillColor(*marks.drill));
    painter->drawEllipse(dot);
    trailing = static_cast<int>(dot.left()) - 4;
  }
  if (marks.process) {
    const QRectF dot(trailing - 8, pill.center().y() - 3.5, 8.0, 8.0);
    ring(dot);
    paintStatusMark(*painter, dot, *marks.process);
    trailing = static_cast<int>(dot.left()) - 4;
  }

  // Font and pen are set again because the badge and marks may have left a smaller font and no
  // pen, and text is not drawn without a pen. The font must also match option.fontMetrics, which
  // measures the elision below.
  painter->setFont(option.font);
  painter->setPen(textColor);
  // Ends at the trailing limit, so a long title is cut with an ellipsis instead of running under a
  // mark. In the 200-wide row the icon ends at 27 and the text starts at 35, with 152 pixels free
  // without marks and 140 beside one dot.
  const QRect text(iconRect.right() + 8, pill.top(), trailing - iconRect.right() - 8,
                   pill.height());
  const QString title =
      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width());
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
  painter->restore();
}

}  // namespace lh
