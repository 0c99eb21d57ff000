# The main window, its sidebar and banners, the waiting screen, the About window, the menus,
# the icon table and the shared small views.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AboutWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/BannerFix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BannerFix.h
  ${CMAKE_CURRENT_LIST_DIR}/CatalogueBadge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogueBadge.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalSearchSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalSearchSheet.h
  ${CMAKE_CURRENT_LIST_DIR}/Icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Icons.h
  ${CMAKE_CURRENT_LIST_DIR}/Icons.qrc
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/PrintModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrintModule.h
  ${CMAKE_CURRENT_LIST_DIR}/QrCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QrCode.h
  ${CMAKE_CURRENT_LIST_DIR}/Screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Screens.h
  ${CMAKE_CURRENT_LIST_DIR}/Sidebar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sidebar.h
  ${CMAKE_CURRENT_LIST_DIR}/SmallViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmallViews.h
  ${CMAKE_CURRENT_LIST_DIR}/VolumeMissingView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VolumeMissingView.h
  ${CMAKE_CURRENT_LIST_DIR}/WebEngineModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebEngineModule.h
)
# Printing (Qt Print Support): the print module (libLarkspurholdPrint.so), loaded on the first
# print (app/shell/PrintModule.h); the widget tests link the same sources.
list(APPEND LH_APP_PRINT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Printing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Printing.h
)
set(LH_APP_PRINT_MODULE_ENTRY ${CMAKE_CURRENT_LIST_DIR}/PrintModuleEntry.cpp)
