#include "app/shell/Screens.h"

#include "app/reference/LibraryView.h"
#include "app/reference/WebView.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"

namespace lh {
namespace {

QWidget* notBuiltYet(Section section, QWidget* parent) {
  return new EmptyState(systemImage(section), toQString(title(section)),
                        QObject::tr("This part of Larkspurhold is not built yet."), std::nullopt,
                        parent);
}

}  // namespace

QWidget* screenFor(Section section, AppModel& model, QWidget* parent) {
  QWidget* screen = nullptr;
  switch (section) {
    case Section::library:
      screen = new LibraryView(model, parent);
      break;
    case Section::chat:
    case Section::scenarios:
    case Section::documents:
    case Section::maps:
    case Section::videos:
    case Section::pages:
    case Section::sources:
    case Section::downloads:
    case Section::readiness:
    case Section::backup:
    case Section::share:
    case Section::maintenance:
    case Section::settings:
      screen = notBuiltYet(section, parent);
      break;
  }
  (void)model;
  screen->setObjectName(QStringLiteral("screen-") + toQString(rawValue(section)));
  return screen;
}

}  // namespace lh
