# Desktop services over D-Bus: notifications, revealing files, the launcher badge.
list(APPEND LH_APP_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.h
)
