# The readiness, maintenance and backup screens (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CareViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CareViews.h
  ${CMAKE_CURRENT_LIST_DIR}/CareTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmulatorFix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmulatorFix.h
)
