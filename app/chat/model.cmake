# The chat controller (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ChatController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChatController.h
)
