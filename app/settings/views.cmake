# The settings window and screen, and the first-run setup wizard (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SettingsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsView.h
  ${CMAKE_CURRENT_LIST_DIR}/SetupView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetupView.h
  ${CMAKE_CURRENT_LIST_DIR}/SettingsTour.cpp
)
