# The videos screen, the player pane and the loader of the media module (Qt Widgets).
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MediaModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaModule.h
  ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoPlayerPane.h
  ${CMAKE_CURRENT_LIST_DIR}/VideosView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideosTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideosView.h
)
# The media module (libLarkspurholdMedia.so): everything that uses Qt Multimedia, loaded when a
# video or a sound is first played (app/videos/MediaModule.h).
list(APPEND LH_APP_MEDIA_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MediaModuleEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtMediaPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtMediaPlayer.h
)
