# The Reference screen's small views (no web engine).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ReaderViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReaderViews.h
)
# Everything that uses the web engine: the Reference screen and the sandboxed article web view,
# and the module's entry points. They make up the web engine's module, loaded after the first
# paint (app/shell/WebEngineModule.h).
list(APPEND LH_APP_WEB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LibraryView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryView.h
  ${CMAKE_CURRENT_LIST_DIR}/WebSchemes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebSchemes.h
  ${CMAKE_CURRENT_LIST_DIR}/WebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebView.h
)
set(LH_APP_WEB_MODULE_ENTRY ${CMAKE_CURRENT_LIST_DIR}/WebModule.cpp)
