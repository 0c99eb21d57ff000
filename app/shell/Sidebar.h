#pragma once
// The main window's sidebar: thirteen sections in two titled groups ("Knowledge", "Manage"), each
// row with its icon and title, the downloads count as a badge, and status marks (the model
// server's state on Chat, the reference server's on Reference, the last offline drill on
// Readiness). Settings has no row: it is reached from the menus, and then no row is selected.
//
// The model is a flat list: a group's title row, then its sections. Title rows cannot be
// selected. Threads: GUI thread only.

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>
#include <string_view>
#include <vector>

#include "app/shell/AppServices.h"
#include "app/shell/Section.h"
#include "core/processes/ManagedProcess.h"

namespace lh {

class AppModel;

struct SidebarGroup {
  std::string_view title;
  std::vector<Section> sections;
};
// The two groups, in order.
const std::vector<SidebarGroup>& sidebarGroups();

// What a row shows beside its title.
struct SidebarMarks {
  std::optional<ManagedProcess::State> process;  // chat: the model server; library: kiwix-serve
  std::optional<ReadinessStatus> drill;          // readiness: the last drill's overall status
  int badge = 0;                                 // downloads: items queued or running
};

class SidebarModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { SectionRole = Qt::UserRole + 1, IsGroupTitleRole };

  explicit SidebarModel(AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The section of a row; none for a group title.
  std::optional<Section> section(const QModelIndex& index) const;
  // The row of a section; invalid for settings.
  QModelIndex indexOf(Section section) const;
  SidebarMarks marks(const QModelIndex& index) const;

  // Re-reads the marks and badges (they come from the app model's states and the download queue).
  void refreshMarks();

 private:
  struct Row {
    std::string_view groupTitle;     // set for a group title row
    std::optional<Section> section;  // set for a section row
  };
  AppModel& model_;
  std::vector<Row> rows_;
};

// Draws group titles and section rows: icon, title, status marks and the count badge.
class SidebarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit SidebarDelegate(const SidebarModel& model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const SidebarModel& model_;
};

// The colour of the readiness mark for a drill status.
QColor drillColor(ReadinessStatus status);
// "Last drill: pass", "Last drill: warn" or "Last drill: fail".
QString drillLabel(ReadinessStatus status);

}  // namespace lh
