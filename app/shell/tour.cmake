# The screenshot tour (LARKSPURHOLD_SCREENSHOT_TOUR), which scripts/screenshots.sh runs.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ScreenshotTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenshotTour.h
  ${CMAKE_CURRENT_LIST_DIR}/TourSteps.h
)
