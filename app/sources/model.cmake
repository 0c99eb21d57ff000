# The video sources screen's state (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SourcesScreen.h
)
