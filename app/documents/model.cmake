# The documents screen's state and logic, and the link fetcher without a browser engine
# (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsBody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsBody.h
  ${CMAKE_CURRENT_LIST_DIR}/DocumentsScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/ImportHoardState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImportHoardState.h
  ${CMAKE_CURRENT_LIST_DIR}/LinkFetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkFetcher.h
  ${CMAKE_CURRENT_LIST_DIR}/PDFViewerState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PDFViewerState.h
)
