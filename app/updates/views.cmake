# The Library updates sheet and the Downloads screen (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdateCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppUpdateCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/DownloadsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloadsView.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdatesSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdatesSheet.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdatesTour.cpp
)
