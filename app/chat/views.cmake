# The chat screen: the transcript with its rendering, the composer and the screen itself.
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ChatTour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChatView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChatView.h
  ${CMAKE_CURRENT_LIST_DIR}/ComposerTextView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComposerTextView.h
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptRendering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptRendering.h
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscriptView.h
)
