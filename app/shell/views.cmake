# The main window, its sidebar and banners, the waiting screen, the About window, the menus,
# the icon table and the shared small views.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.h
)
