#pragma once
// The one place where each section's screen plugs into the main window.

#include <QWidget>

#include "app/shell/Section.h"

namespace lh {

class AppModel;

// A new screen widget for `section`, named "screen-<raw value>". Sections whose screen is not
// built yet show a plain empty state with the section's title and icon.
QWidget* screenFor(Section section, AppModel& model, QWidget* parent);

}  // namespace lh
