# The saved-pages screen: it shows pages in the sandboxed web view, so it is part of the web
# engine's module.
list(APPEND LH_APP_WEB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PagesView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PagesView.h
)
# Its states in the screenshot tour (in the executable, which does not link the web engine).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PagesTour.cpp
)
