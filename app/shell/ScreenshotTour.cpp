#include "app/shell/ScreenshotTour.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/storage/UserFacingError.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

// The field guide's article on severe bleeding, as build_test_zims.py lays out the sample book.
constexpr const char* bleedingArticle = "A/Severe_bleeding.html";

void say(const QString& line) {
  std::fprintf(stderr, "screenshot tour: %s\n", line.toLocal8Bit().constData());
}

// The Reference screen once its content is there: the reader, or why it cannot start (its
// place stays empty until the web engine's module is loaded).
QWidget* shownLibraryScreen() {
  QWidget* screen = shownWidget("screen-library");
  if (screen == nullptr) return nullptr;
  for (const char* name : {"libraryView", "webEngineUnavailable"}) {
    auto* content = screen->findChild<QWidget*>(name);
    if (content != nullptr && content->isVisible()) return screen;
  }
  return nullptr;
}

// The article's web view once `article` has loaded in it. Read through the meta-object system,
// as the web engine lives in a module this program does not link.
QWidget* loadedArticleView(const char* article) {
  QWidget* view = shownWidget("articleWebView");
  if (view == nullptr || !view->inherits("QWebEngineView")) return nullptr;
  const QVariant loading = view->property("loading");
  if (!loading.isValid()) return nullptr;
  const bool loaded =
      view->property("url").toUrl().path().endsWith(article) && !loading.toBool();
  return loaded ? view : nullptr;
}

// What the screen shows of the widget's window: read back from the display, so that what the
// web engine draws through the GPU path is in the picture too; drawn by Qt when the display
// cannot be read (the offscreen platform).
QPixmap capture(QWidget* widget) {
  QWidget* window = widget->window();
  if (QScreen* screen = window->screen()) {
    QPixmap shot = screen->grabWindow(window->winId());
    if (!shot.isNull()) return shot;
  }
  return window->grab();
}

class ScreenshotTour : public QObject {
 public:
  ScreenshotTour(AppModel& model, QMainWindow& window, QDir folder)
      : QObject(&window), model_(model), window_(window), folder_(std::move(folder)) {
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, [this] { check(); });
    steps_ = makeSteps();
    keepOnlyAskedStates();
  }

  void start() {
    tour_.start();
    say("writing the app's states to " + folder_.absolutePath());
    next();
  }

 private:
  static constexpr Milliseconds tourDeadline = 5min;

  std::vector<TourStep> makeSteps();

  // LARKSPURHOLD_SCREENSHOT_TOUR_STATES, when set, names the states to take (comma-separated),
  // for a run that needs only a few of them.
  void keepOnlyAskedStates() {
    const QString asked = qEnvironmentVariable("LARKSPURHOLD_SCREENSHOT_TOUR_STATES");
    if (asked.isEmpty()) return;
    const QStringList names = asked.split(',', Qt::SkipEmptyParts);
    std::erase_if(steps_, [&names](const TourStep& step) { return !names.contains(step.name); });
  }
  void addSectionSteps(std::vector<TourStep>& steps);
  void addReaderSteps(std::vector<TourStep>& steps);
  void addWindowSteps(std::vector<TourStep>& steps);
  void addLibrarySteps(std::vector<TourStep>& steps);

  void next() {
    if (index_ >= steps_.size() || tour_.elapsed() > tourDeadline.count()) return finish();
    TourStep& step = steps_[index_];
    const QString reason = step.enter();
    if (!reason.isEmpty()) return skip(reason);
    stepClock_.start();
    poll_.start();
  }

  void check() {
    TourStep& step = steps_[index_];
    if (step.shown()) {
      poll_.stop();
      QTimer::singleShot(step.settle, this, [this] { take(); });
    } else if (stepClock_.elapsed() > step.deadline.count()) {
      poll_.stop();
      skip(QString("not shown within %1 s").arg(step.deadline.count() / 1000));
    }
  }

  void take() {
    TourStep& step = steps_[index_];
    QWidget* widget = step.shown();
    if (widget == nullptr) return skip("gone before it could be captured");
    if (step.picture) {
      const QString file = folder_.filePath(step.name + ".png");
      if (capture(widget).save(file, "PNG")) {
        ++written_;
        say("wrote " + step.name + ".png");
      } else {
        return skip("could not write " + file);
      }
    }
    advance();
  }

  void skip(const QString& reason) {
    const TourStep& step = steps_[index_];
    say(QString("skipped %1: %2").arg(step.name, reason));
    skipped_.push_back(step.name);
    advance();
  }

  void advance() {
    steps_[index_].leave();
    ++index_;
    // Through the event loop, so that what leave closed is gone before the next state.
    QTimer::singleShot(0, this, [this] { next(); });
  }

  void finish() {
    if (index_ < steps_.size()) say("the tour ran out of time; quitting with what it has");
    say(QString("done: %1 written, %2 skipped%3")
            .arg(written_)
            .arg(skipped_.size())
            .arg(skipped_.empty() ? "" : " (" + skipped_.join(", ") + ")"));
    QCoreApplication::quit();
  }

  // Triggers the menu action later, from the event loop: an action that opens a modal dialog
  // runs that dialog's loop inside trigger(), and the tour must keep polling meanwhile.
  QString triggerLater(const QString& actionName) {
    QAction* action = menuAction(window_, actionName);
    if (action == nullptr) return "there is no action " + actionName;
    if (!action->isEnabled()) return actionName + " is disabled";
    QTimer::singleShot(0, action, &QAction::trigger);
    return {};
  }

  void closeShown(const QString& name) {
    if (QWidget* widget = shownWidget(name)) widget->window()->close();
  }

  std::string fieldGuideName() const {
    for (const ZimBook& book : model_.books()) {
      if (book.isFieldGuide()) return book.name;
    }
    return "fieldguide";
  }

  AppModel& model_;
  QMainWindow& window_;
  QDir folder_;
  std::vector<TourStep> steps_;
  std::size_t index_ = 0;
  QTimer poll_;
  QElapsedTimer stepClock_;
  QElapsedTimer tour_;
  int written_ = 0;
  QStringList skipped_;
};

std::vector<TourStep> ScreenshotTour::makeSteps() {
  std::vector<TourStep> steps;
  // The library opens and its books are served before the first picture, so every screen
  // shows the library as the user would find it.
  steps.push_back({.name = "library-open",
                   .picture = false,
                   .enter = [] { return QString(); },
                   .shown = [this]() -> QWidget* {
                     return model_.libraryState().kind == LibraryState::Kind::ready ? &window_
                                                                                    : nullptr;
                   },
                   .deadline = 60s,
                   .settle = 0ms});
  steps.push_back({.name = "books-served",
                   .picture = false,
                   .enter = [] { return QString(); },
                   .shown = [this]() -> QWidget* {
                     return model_.kiwixState().isRunning() ? &window_ : nullptr;
                   },
                   .deadline = 60s,
                   .settle = 0ms});
  addSectionSteps(steps);
  addReaderSteps(steps);
  addWindowSteps(steps);
  addLibrarySteps(steps);
  // Each area's own states, in its own file (app/<area>/*Tour.cpp).
  const TourContext context{model_, window_};
  addChatTourSteps(context, steps);
  addUpdatesTourSteps(context, steps);
  addDocumentsTourSteps(context, steps);
  addPagesTourSteps(context, steps);
  addMapsTourSteps(context, steps);
  addVideosTourSteps(context, steps);
  addShareTourSteps(context, steps);
  addCareTourSteps(context, steps);
  addEmptyPagesTourStep(context, steps);
  // Last: the first-run wizard's states leave the demo library.
  addSettingsTourSteps(context, steps);
  return steps;
}

void ScreenshotTour::addSectionSteps(std::vector<TourStep>& steps) {
  for (const Section section : allCases<Section>) {
    const QString raw = QString::fromUtf8(rawValue(section).data(), rawValue(section).size());
    steps.push_back({.name = "section-" + raw,
                     .enter =
                         [this, section] {
                           model_.setSection(section);
                           return QString();
                         },
                     .shown = [raw, section] {
                       return section == Section::library ? shownLibraryScreen()
                                                          : shownWidget("screen-" + raw);
                     }});
  }
}

void ScreenshotTour::addReaderSteps(std::vector<TourStep>& steps) {
  steps.push_back({.name = "reader-article",
                   .enter =
                       [this] {
                         model_.setSection(Section::library);
                         model_.setPendingArticle(PendingArticle{fieldGuideName(), bleedingArticle});
                         return QString();
                       },
                   .shown = [] { return loadedArticleView(bleedingArticle); },
                   .deadline = 30s,
                   .settle = 1500ms});
  // The reader's own "Find in Article" opens the bar; the menu's Find (Ctrl+F) goes to the
  // search field instead.
  steps.push_back({.name = "reader-find-bar",
                   .enter = [this] { return triggerLater("actionFindInArticle"); },
                   .shown = []() -> QWidget* {
                     QWidget* bar = shownWidget("findBar");
                     if (bar == nullptr) return nullptr;
                     // A word of the article, found as the user would: typed, then Return.
                     if (auto* field = bar->findChild<QLineEdit*>("findField");
                         field != nullptr && field->text().isEmpty()) {
                       field->setText("pressure");
                       emit field->textEdited(field->text());
                       emit field->returnPressed();
                     }
                     return shownWidget("screen-library");
                   },
                   .settle = 1500ms,
                   .leave =
                       [] {
                         if (QWidget* bar = shownWidget("findBar")) {
                           if (auto* close = bar->findChild<QAbstractButton*>("closeFindButton")) {
                             close->click();
                           }
                         }
                       }});
}

void ScreenshotTour::addWindowSteps(std::vector<TourStep>& steps) {
  // Three banners; the download one carries the fix button that titles with "Download" get.
  const std::vector<UserFacingError> banners = {
      UserFacingError("Not enough space",
                      "The library's drive has 1.2 GB free; this download needs 3.4 GB.",
                      "Free some space, or choose a smaller edition."),
      UserFacingError("Reference library unavailable", "kiwix-serve stopped answering.",
                      "Restart it from the Reference screen."),
      UserFacingError("Download failed",
                      "Pocket Encyclopedia stopped downloading: the connection was lost.",
                      "Check the connection, then resume it in Downloads."),
  };
  steps.push_back({.name = "banners",
                   .enter =
                       [this, banners] {
                         for (const auto& banner : banners) model_.report(banner);
                         return QString();
                       },
                   .shown = [] { return shownWidget("banners"); },
                   .leave =
                       [this, banners] {
                         for (const auto& banner : banners) model_.dismissBanner(banner);
                       }});
  // The one banner of a library whose drive takes no writes. Reporting it marks the library so;
  // the drive is looked at again on leaving, which finds it writable and clears the mark.
  steps.push_back({.name = "banner-read-only",
                   .enter =
                       [this] {
                         model_.report(libraryRefusal(WriteRefusal::driveReadOnly));
                         return QString();
                       },
                   .shown = [] { return shownWidget("banners"); },
                   .leave =
                       [this] {
                         model_.dismissBanner(libraryRefusal(WriteRefusal::driveReadOnly));
                         model_.checkDriveForWrites();
                       }});
  steps.push_back({.name = "shortcuts-sheet",
                   .enter = [this] { return triggerLater("actionKeyboardShortcuts"); },
                   .shown = [] { return shownWidget("shortcutsSheet"); },
                   .leave = [this] { closeShown("shortcutsSheet"); }});
  steps.push_back({.name = "about-window",
                   .enter = [this] { return triggerLater("actionAboutLarkspurhold"); },
                   .shown = [] { return shownWidget("aboutWindow"); },
                   .leave = [this] { closeShown("aboutWindow"); }});
}

void ScreenshotTour::addLibrarySteps(std::vector<TourStep>& steps) {
  steps.push_back({.name = "damaged-books",
                   .enter =
                       [this] {
                         const QString folder =
                             qEnvironmentVariable("LARKSPURHOLD_SCREENSHOT_DAMAGED_LIBRARY");
                         if (folder.isEmpty()) {
                           return QString("LARKSPURHOLD_SCREENSHOT_DAMAGED_LIBRARY is not set");
                         }
                         try {
                           model_.openLibrary(folder.toStdString());
                         } catch (const std::exception& error) {
                           return "opening " + folder + " failed: " + error.what();
                         }
                         model_.startLibraryServices();
                         model_.setSection(Section::library);
                         return QString();
                       },
                   .shown = [this]() -> QWidget* {
                     if (model_.damagedBooks().empty() || !model_.kiwixState().isRunning()) {
                       return nullptr;
                     }
                     // The article open before comes back once the books are served again.
                     if (QWidget* view = shownWidget("articleWebView")) {
                       const QVariant loading = view->property("loading");
                       if (!loading.isValid() || loading.toBool() ||
                           view->property("url").toUrl().isEmpty()) {
                         return nullptr;
                       }
                     }
                     return shownLibraryScreen();
                   },
                   .deadline = 60s,
                   .settle = 1000ms});
  steps.push_back({.name = "waiting-screen",
                   .enter =
                       [this] {
                         if (!model_.layout()) return QString("no library is open");
                         model_.stopLibraryProcesses(model_.layout()->root());
                         return QString();
                       },
                   .shown = [] { return shownWidget("volumeMissingView"); },
                   .deadline = 20s});
}

}  // namespace

QWidget* shownWidget(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == name && top->isVisible()) return top;
    for (QWidget* widget : top->findChildren<QWidget*>(name)) {
      if (widget->isVisible()) return widget;
    }
  }
  return nullptr;
}

QAction* menuAction(QMainWindow& window, const QString& name) {
  if (auto* action = window.findChild<QAction*>(name)) return action;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* action = top->findChild<QAction*>(name)) return action;
  }
  return nullptr;
}

void startScreenshotTourIfAsked(AppModel& model, QMainWindow& window) {
  const QString folder = qEnvironmentVariable("LARKSPURHOLD_SCREENSHOT_TOUR");
  if (folder.isEmpty()) return;
  if (!QDir().mkpath(folder)) {
    say("cannot create " + folder + "; no tour");
    return;
  }
  auto* tour = new ScreenshotTour(model, window, QDir(folder));  // owned by the window
  QTimer::singleShot(0, tour, [tour] { tour->start(); });
}

}  // namespace lh
