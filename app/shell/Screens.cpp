/*
 * Makes the widget for a section: an ordinary view directly, or a WebSlot for the screens that
 * need the web engine. A slot tries to fill itself when it is made and again when the shared
 * module reports that it has loaded or failed; being shown while empty makes it ask for the load.
 * Once filled, it passes the search command down to its content and takes over the content's
 * window title.
 */
#include "app/shell/Screens.h"

#include <QMetaObject>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/chat/ChatView.h"
#include "app/scenarios/ScenariosView.h"
#include "app/settings/SettingsView.h"
#include "app/share/ShareView.h"
#include "app/care/CareViews.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "app/shell/WebEngineModule.h"
#include "app/sources/SourcesView.h"
#include "app/updates/DownloadsView.h"
#include "app/videos/VideosView.h"

namespace lh {
namespace {

// The place of a screen that uses the web engine: empty until the web engine's module is
// loaded, then the screen itself (object name "<view>View", e.g. "libraryView"), or the reason
// it could not be loaded ("webEngineUnavailable"). Shown after the window's first paint, it
// loads the module at once.
class WebSlot : public QWidget {
  Q_OBJECT

 public:
  WebSlot(AppModel& model, Section section, const char* view, QWidget* parent)
      : QWidget(parent), model_(model), section_(section), view_(view) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    WebEngineModule& module = WebEngineModule::shared();
    connect(&module, &WebEngineModule::loaded, this, &WebSlot::fill);
    connect(&module, &WebEngineModule::failed, this, &WebSlot::fill);
    // The module may have loaded or failed before this slot connected to its signals, and that
    // result would otherwise go unnoticed.
    fill();
  }

 public slots:
  // The "Search" menu command, passed on to the screen.
  void focusSearch() {
    // The content is known here only as a QWidget, so the method is looked up at run time. An
    // empty slot, or content without that method, ignores the command. The lookup takes the full
    // signature with its parentheses, while invokeMethod takes the bare name.
    if (content_ && content_->metaObject()->indexOfMethod("focusSearch()") >= 0) {
      QMetaObject::invokeMethod(content_, "focusSearch");
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The user chose the Reference section before the module's turn came: load it now.
    if (!content_) WebEngineModule::shared().load();
  }

 private:
  // Does nothing while content exists, so repeated signals cannot add a second screen, and leaves
  // the slot empty while the module has neither loaded nor failed.
  void fill() {
    if (content_) return;
    WebEngineModule& module = WebEngineModule::shared();
    if (module.isLoaded()) {
      content_ = module.makeView(view_, model_, this);
      // A loaded module can still return no view for this name; the slot then says so instead of
      // staying blank.
      if (content_ == nullptr) {
        content_ = new EmptyState(systemImage(section_), tr("The screen cannot start"),
                                  tr("The web engine's part of Larkspurhold has no \"%1\" screen.")
                                      .arg(QString::fromLatin1(view_)),
                                  std::nullopt, this);
        content_->setObjectName(QStringLiteral("webEngineUnavailable"));
      } else {
        content_->setObjectName(QString::fromLatin1(view_) + QStringLiteral("View"));
      }
    } else if (module.hasFailed()) {
      content_ = new EmptyState(systemImage(section_), tr("The screen cannot start"),
                                module.error(), std::nullopt, this);
      // The screenshot tour looks for this name as well as "libraryView" to tell that the
      // Reference screen has its content.
      content_->setObjectName(QStringLiteral("webEngineUnavailable"));
    } else {
      return;
    }
    layout()->addWidget(content_);
    // The screen's title (the article being read) is the slot's, which titles the window.
    setWindowTitle(content_->windowTitle());
    // The title was copied once above; later changes arrive through eventFilter.
    content_->installEventFilter(this);
  }

 protected:
  // Giving the slot a new title raises the same event on the slot itself, so a filter installed on
  // the slot learns of the change without knowing the content.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == content_ && event->type() == QEvent::WindowTitleChange) {
      setWindowTitle(content_->windowTitle());
    }
    return QWidget::eventFilter(watched, event);
  }

 private:

  AppModel& model_;
  Section section_;
  // Only the pointer is kept, and fill may read it long after construction, so the text must
  // outlive the slot. The string literals passed by screenFor do.
  const char* view_;
  // Becomes null by itself if the content is destroyed, so the checks above never see a dangling
  // pointer.
  QPointer<QWidget> content_;
};

}  // namespace

// Each section needs a case here: a value without one would leave the screen null, and naming it
// below would dereference that null pointer.
QWidget* screenFor(Section section, AppModel& model, QWidget* parent) {
  QWidget* screen = nullptr;
  switch (section) {
    case Section::library:
      screen = new WebSlot(model, section, "library", parent);
      break;
    case Section::downloads:
      screen = new DownloadsView(model, parent);
      break;
    case Section::documents:
      screen = new WebSlot(model, section, "documents", parent);
      break;
    case Section::chat:
      screen = new ChatView(model, parent);
      break;
    case Section::maps:
      screen = new WebSlot(model, section, "maps", parent);
      break;
    case Section::videos:
      screen = new VideosView(model, parent);
      break;
    case Section::pages:
      screen = new WebSlot(model, section, "pages", parent);
      break;
    case Section::sources:
      screen = new SourcesView(model, parent);
      break;
    case Section::share:
      screen = new ShareView(model, parent);
      break;
    case Section::scenarios:
      screen = new ScenariosView(model, parent);
      break;
    case Section::readiness:
      screen = new ReadinessView(model, parent);
      break;
    case Section::backup:
      screen = new BackupView(model, parent);
      break;
    case Section::maintenance:
      screen = new MaintenanceView(model, parent);
      break;
    case Section::settings:
      screen = new SettingsView(model, std::nullopt, parent);
      break;
  }
  // The screenshot tour finds screens by this name, "screen-library" for one, so the prefix has to
  // stay the same in both places.
  screen->setObjectName(QStringLiteral("screen-") + toQString(rawValue(section)));
  return screen;
}

}  // namespace lh

#include "Screens.moc"
