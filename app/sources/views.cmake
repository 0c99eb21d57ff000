# The video sources screen (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SourcesView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourcesView.h
)
