# The saved-pages screen's state and logic (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PagesBody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PagesBody.h
  ${CMAKE_CURRENT_LIST_DIR}/PagesScreen.h
)
