# The app model, its closed sets and the platform layers it uses (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppModel.h
  ${CMAKE_CURRENT_LIST_DIR}/AppServices.h
  ${CMAKE_CURRENT_LIST_DIR}/Background.h
  ${CMAKE_CURRENT_LIST_DIR}/GlobalSearchState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalSearchState.h
  ${CMAKE_CURRENT_LIST_DIR}/HelperLane.h
  ${CMAKE_CURRENT_LIST_DIR}/ImportRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LazyModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LazyModule.h
  ${CMAKE_CURRENT_LIST_DIR}/ModelDisplayName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModelDisplayName.h
  ${CMAKE_CURRENT_LIST_DIR}/MountWatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MountWatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/Section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Section.h
)
