# The map screen, its page bridge, URL-scheme handlers and the region sheet.
list(APPEND LH_APP_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LocationModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocationModule.h
  ${CMAKE_CURRENT_LIST_DIR}/LocationService.h
  ${CMAKE_CURRENT_LIST_DIR}/LocationService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PositionSource.h
  ${CMAKE_CURRENT_LIST_DIR}/MapBridge.h
  ${CMAKE_CURRENT_LIST_DIR}/MapBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegionExtraction.h
  ${CMAKE_CURRENT_LIST_DIR}/RegionExtraction.cpp
)
list(APPEND LH_APP_VIEW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MapsTour.cpp
)
list(APPEND LH_APP_WEB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MapSchemeHandlers.h
  ${CMAKE_CURRENT_LIST_DIR}/MapSchemeHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MapWebView.h
  ${CMAKE_CURRENT_LIST_DIR}/MapWebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MapsView.h
  ${CMAKE_CURRENT_LIST_DIR}/MapsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegionExtractSheet.h
  ${CMAKE_CURRENT_LIST_DIR}/RegionExtractSheet.cpp
)

# The map page's folder, assembled at build time from app/maps/web and the pinned npm scripts.
add_custom_target(lh_map_web ALL
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/build_map_web.sh" "${LH_SOURCE_RESOURCES_DIR}/web"
          "${CMAKE_BINARY_DIR}/map-web"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/web/map.html" "${CMAKE_CURRENT_LIST_DIR}/web/map.js"
          "${CMAKE_CURRENT_LIST_DIR}/web/map.css" "${CMAKE_CURRENT_LIST_DIR}/web/package-lock.json"
  COMMENT "Assembling the map page"
  VERBATIM)
# The location module (libLarkspurholdLocation.so): Qt Positioning, loaded on the first request
# for this computer's position (app/maps/LocationModule.h); the tests link its source.
list(APPEND LH_APP_LOCATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QtPositionSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtPositionSource.h
)
set(LH_APP_LOCATION_MODULE_ENTRY ${CMAKE_CURRENT_LIST_DIR}/LocationModuleEntry.cpp)
