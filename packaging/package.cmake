# The Debian package of the installed tree (scripts/package.sh runs CPack with it).

# The program and its modules (web engine, media, printing, location); the helpers
# and own small programs go to libexec (launcher/, pdftext/ and install-helpers.cmake.in).
# The program installed is the one that knows no build tree (app/CMakeLists.txt).
foreach(program IN ITEMS larkspurhold larkspurhold_installed)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/larkspurhold")
endforeach()
install(TARGETS larkspurhold_installed RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS lh_app_web lh_app_media lh_app_print lh_app_location
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/larkspurhold"
        NAMELINK_SKIP)

# Debian's documentation files: the changelog and the program's manual page (gzip -n, so the
# package is reproducible), and the copyright file.
function(lh_gzip plain compressed)
  add_custom_command(OUTPUT "${compressed}" COMMAND gzip -9nc "${plain}" > "${compressed}"
                     DEPENDS "${plain}" VERBATIM)
endfunction()
set(changelog "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
set(manual "${CMAKE_CURRENT_BINARY_DIR}/larkspurhold.1.gz")
lh_gzip("${CMAKE_CURRENT_SOURCE_DIR}/changelog" "${changelog}")
configure_file(larkspurhold.1.in "${CMAKE_CURRENT_BINARY_DIR}/larkspurhold.1" @ONLY)
lh_gzip("${CMAKE_CURRENT_BINARY_DIR}/larkspurhold.1" "${manual}")
add_custom_target(lh_package_docs ALL DEPENDS "${changelog}" "${manual}")
install(FILES "${changelog}" copyright DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/larkspurhold")
install(FILES "${manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspurhold)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Larkspurhold contributors")
set(CPACK_PACKAGE_CONTACT "The Larkspurhold contributors <maintainers@larkspurhold.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline knowledge library with a citing local assistant")
set(CPACK_PACKAGE_DESCRIPTION
    "Larkspurhold keeps an offline knowledge library in a folder on a local or
external drive: reference books, documents, saved web pages, videos, maps and
language models beside one index. It answers questions from the library with a
local language model that cites its sources. Once the library is filled,
everything works with the network down.")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://larkspurhold.org/")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The helpers that come from Debian, the fonts kiwix-serve's pages and the map page draw with,
# the Qt plug-ins the app loads (places, and a Wayland session without an X server), and
# libqrencode, which the app opens itself when it first draws a QR code.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "kiwix-tools, yt-dlp, ffmpeg, fonts-noto-color-emoji, fonts-dejavu-core, libqt6positioning6-plugins, libqrencode4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, packagekit")
# One package with every component: what only the package holds (lintian's overrides, the apt
# source and its keyring) is a component of its own only so that a plain `cmake --install`
# leaves the system's folders alone.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified package_only)
# Whether the package carries the apt source is decided when it is made (cpack-project.cmake).
set(CPACK_LH_APP_UPDATE_REPOSITORY "${LH_APP_UPDATE_REPOSITORY}")
set(CPACK_LH_APP_UPDATE_KEY_FILE "${LH_APP_UPDATE_KEY_FILE}")
set(CPACK_LH_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/conffiles" "/etc/apt/sources.list.d/larkspurhold.list\n")
set(CPACK_LH_CONFFILES "${CMAKE_CURRENT_BINARY_DIR}/conffiles")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cpack-project.cmake")
include(CPack)
