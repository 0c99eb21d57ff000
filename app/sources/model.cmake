# The video sources screen's state and logic (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SourcesScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/SourcesState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourcesState.h
)
