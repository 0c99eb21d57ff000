# The videos screen's state, its logic and the player (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MediaPlayer.h
  ${CMAKE_CURRENT_LIST_DIR}/PlayerController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerController.h
  ${CMAKE_CURRENT_LIST_DIR}/PlayerControlsState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerControlsState.h
  ${CMAKE_CURRENT_LIST_DIR}/VideosScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/VideosState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideosState.h
)
