# The share screen's state (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ShareState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShareState.h
)
