# The reference screen's state and logic, and the web sandbox's rules (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LibraryScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryScreen.h
  ${CMAKE_CURRENT_LIST_DIR}/ReferenceReaderState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReferenceReaderState.h
  ${CMAKE_CURRENT_LIST_DIR}/RuleListCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuleListCache.h
  ${CMAKE_CURRENT_LIST_DIR}/WebSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebSandbox.h
)
