# The scenario checklist screen (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ScenariosView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScenariosView.h
)
