# The scenario checklists' state (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ScenariosScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScenariosScreen.h
)
