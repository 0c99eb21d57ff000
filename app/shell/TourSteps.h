#pragma once
// The pieces of the screenshot tour (app/shell/ScreenshotTour.h) that each area uses to add
// its own states: a state, what it runs on, and how to find what it shows. An area adds its
// states in a function of its own, `void add<Area>TourSteps(const TourContext&,
// std::vector<TourStep>&)`, declared below and called by the tour in section order.
//
// Threads: GUI thread only.

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QWidget;

namespace lh {

class AppModel;

// One state of the tour.
struct TourStep {
  QString name{};       // of the state, and of its picture without ".png"
  bool picture = true;  // false for a state that is only waited for
  // Brings the state about; returns why it cannot be, or an empty text.
  std::function<QString()> enter{};
  // The widget to capture once the state shows, else null.
  std::function<QWidget*()> shown{};
  std::chrono::milliseconds deadline = std::chrono::seconds(15);
  // Time for the last paint (and the web engine's compositing) after the widget appeared.
  std::chrono::milliseconds settle = std::chrono::milliseconds(600);
  // Undoes what enter did, so the next picture is not cluttered by it.
  std::function<void()> leave = [] {};
};

// What the tour runs on.
struct TourContext {
  AppModel& model;
  QMainWindow& window;
};

// The areas' own states.
void addDocumentsTourSteps(const TourContext& context, std::vector<TourStep>& steps);

// The shown widget with this object name: a window of its own, or inside any window; else null.
QWidget* shownWidget(const QString& name);

// The menu action with this object name, in the main window or any other window; else null.
QAction* menuAction(QMainWindow& window, const QString& name);

// Each area's own states.
void addChatTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The Downloads screen and the Library updates sheet (app/updates/UpdatesTour.cpp).
void addUpdatesTourSteps(const TourContext& context, std::vector<TourStep>& steps);
void addPagesTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The Saved Pages screen with no pages: it deletes the library's pages, so it comes after every
// other picture of the library.
void addEmptyPagesTourStep(const TourContext& context, std::vector<TourStep>& steps);
// The map screen, its menu and the region sheet (app/maps/MapsTour.cpp).
void addMapsTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The video screens' states (app/videos/VideosTour.cpp).
void addVideosTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The scenario cards, each settings tab, and last the first-run wizard (app/settings).
void addSettingsTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The share screen: off, on with addresses, on with none (app/share/ShareTour.cpp).
void addShareTourSteps(const TourContext& context, std::vector<TourStep>& steps);
// The readiness, maintenance and backup screens' states (app/care/CareTour.cpp).
void addCareTourSteps(const TourContext& context, std::vector<TourStep>& steps);

}  // namespace lh
