# The Reference screen and the sandboxed article web view.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LibraryView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryView.h
  ${CMAKE_CURRENT_LIST_DIR}/ReaderViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderViews.h
  ${CMAKE_CURRENT_LIST_DIR}/WebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebView.h
)
