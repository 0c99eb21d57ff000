# Library updates and downloads: the download queue's list model, the updates sheet's state and
# the app's self-update wrapper (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DownloadsModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloadsModel.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/Updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Updater.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdatesSheetState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdatesSheetState.h
)

# The system's software updater the app's own updates are handed to (D-Bus).
list(APPEND LH_APP_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PackageKitCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackageKitCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/PackageKitUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackageKitUpdater.h
)
