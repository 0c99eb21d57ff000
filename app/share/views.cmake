# The share screen.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ShareView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShareView.h
  ${CMAKE_CURRENT_LIST_DIR}/ShareTour.cpp
)
