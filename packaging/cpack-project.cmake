# Read by CPack when it makes the package: the apt source is a conffile of a package that
# carries it (packaging/app-updates.cmake decides, from the same values the install step reads).
include("${CPACK_LH_PACKAGING_DIR}/app-updates.cmake")
lh_app_update_settings("${CPACK_LH_APP_UPDATE_REPOSITORY}" "${CPACK_LH_APP_UPDATE_KEY_FILE}")
if(NOT repository STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_LH_CONFFILES}")
endif()
