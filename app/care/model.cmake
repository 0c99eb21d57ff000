# Library care: the app model's drill, fix and diagnostics operations, the system checks it is
# given, and the state objects of the readiness, maintenance and backup screens (QtCore only).
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppModelCare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CareServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CareServices.h
  ${CMAKE_CURRENT_LIST_DIR}/CareScreens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CareScreens.h
)
