#pragma once
// The screenshot tour: when the environment variable LARKSPURHOLD_SCREENSHOT_TOUR names a
// folder, the app walks through its screens by itself once the main window is up, writes a PNG
// of each into that folder (named by the state: "section-library.png", "reader-article.png",
// …) and quits. scripts/screenshots.sh runs it on the demo library under a virtual display.
//
// The tour acts only as the user's actions would: through AppModel's public operations and the
// menu actions, and it finds what to capture by object name. Each state has a deadline; a
// state whose widget does not appear in time is skipped and named on stderr, and the tour goes
// on. The whole tour has a deadline too, after which the app quits with what it has.
//
// When LARKSPURHOLD_SCREENSHOT_DAMAGED_LIBRARY names a library with damaged books in its "zim"
// folder, the tour opens it for the damaged-books list; the last state, the waiting screen,
// stops that library's processes as an unplugged drive would.

class QMainWindow;

namespace lh {

class AppModel;

// Starts the tour when LARKSPURHOLD_SCREENSHOT_TOUR is set and not empty, else does nothing.
// Call it once, right after the main window is first shown; the tour lives as long as `window`.
void startScreenshotTourIfAsked(AppModel& model, QMainWindow& window);

}  // namespace lh
