# Desktop services over D-Bus: notifications, revealing files, the launcher badge.
list(APPEND LH_APP_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifications.h
  ${CMAKE_CURRENT_LIST_DIR}/FileManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileManager.h
  ${CMAKE_CURRENT_LIST_DIR}/UnityLauncherBadge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnityLauncherBadge.h
)
