# The videos screen, the player pane and its Qt Multimedia engine (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QtMediaPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtMediaPlayer.h
  ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerPane.h
  ${CMAKE_CURRENT_LIST_DIR}/VideosView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideosTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideosView.h
)
