# The folder-import sheet and its flow layout, and the document import's file chooser (no web
# engine).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DocumentChooser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentChooser.h
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlowLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlowLayout.h
  ${CMAKE_CURRENT_LIST_DIR}/ImportHoardSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImportHoardSheet.h
)
# The documents screen, its off-screen browser for link downloads and its viewers (web engine's
# module, loaded after the first paint): the PDF viewer's Qt Pdf then stays out of the start.
list(APPEND LH_APP_WEB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DocumentViewers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentViewers.h
  ${CMAKE_CURRENT_LIST_DIR}/QuickLook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuickLook.h
  ${CMAKE_CURRENT_LIST_DIR}/BrowserFetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserFetcher.h
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsView.h
)
