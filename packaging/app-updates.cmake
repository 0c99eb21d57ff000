# The app's own updates: the address of the package's signed apt repository and its public key.
#
# They are read when the package is made, not when the app is compiled, so scripts/package.sh
# can make a package with them from any build: the environment variables
# LH_APP_UPDATE_REPOSITORY and LH_APP_UPDATE_KEY_FILE when set (even empty), else the build's
# CMake cache values of the same names. A package made with both carries
#   /etc/apt/sources.list.d/larkspurhold.list   the apt source, signed-by= its keyring
#   /usr/share/keyrings/larkspurhold-archive-keyring.{gpg,asc}
#   P/share/larkspurhold/app-updates.conf        what the app reads (app/updates/Updater.h)
#   P/share/lintian/overrides/larkspurhold       a line of lintian's consent to the apt source
#
# Used by the install step (packaging/CMakeLists.txt), by CPack (cpack-project.cmake) and, run
# as `cmake -P app-updates.cmake`, by scripts/package.sh to check the values before it builds.

# Sets `repository` and `keyring` (the keyring's installed path) in the caller, and `key_file`;
# all empty when the package carries no update settings. A bad value stops with a message
# naming it.
function(lh_app_update_settings default_repository default_key_file)
  set(repository "${default_repository}")
  if(DEFINED ENV{LH_APP_UPDATE_REPOSITORY})
    set(repository "$ENV{LH_APP_UPDATE_REPOSITORY}")
  endif()
  set(key_file "${default_key_file}")
  if(DEFINED ENV{LH_APP_UPDATE_KEY_FILE})
    set(key_file "$ENV{LH_APP_UPDATE_KEY_FILE}")
  endif()
  set(keyring "")
  if(repository STREQUAL "" AND key_file STREQUAL "")
    set(repository "" PARENT_SCOPE)
    set(key_file "" PARENT_SCOPE)
    set(keyring "" PARENT_SCOPE)
    return()
  endif()
  if(repository STREQUAL "" OR key_file STREQUAL "")
    message(FATAL_ERROR "App updates need both the repository's address "
            "(LH_APP_UPDATE_REPOSITORY, --update-repository) and its public key "
            "(LH_APP_UPDATE_KEY_FILE, --update-key-file); only one is given")
  endif()
  # The address goes into an apt source line: one http(s) URL, nothing apt would read as
  # another field or option.
  if(NOT repository MATCHES "^https?://[^][ \t\r\n\"'#]+$")
    message(FATAL_ERROR "The app update repository \"${repository}\" is not an http:// or "
            "https:// address without spaces, quotes, brackets or line breaks")
  endif()
  if(NOT IS_ABSOLUTE "${key_file}" OR NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "The app update key file \"${key_file}\" is not an existing file "
            "(give its full path)")
  endif()
  # apt reads an armoured key only under the .asc extension, a binary one under .gpg. A binary
  # key starts with a public-key packet: tag 6, in the old (0x98-0x9b) or new (0xc6) format.
  file(READ "${key_file}" armour_head LIMIT 36)
  file(READ "${key_file}" first_byte LIMIT 1 HEX)
  if(armour_head MATCHES "^-----BEGIN PGP PUBLIC KEY BLOCK-----")
    set(keyring "/usr/share/keyrings/larkspurhold-archive-keyring.asc")
  elseif(first_byte MATCHES "^(98|99|9a|9b|c6)$")
    set(keyring "/usr/share/keyrings/larkspurhold-archive-keyring.gpg")
  else()
    message(FATAL_ERROR "The app update key file \"${key_file}\" is not an OpenPGP public key "
            "(export it with `gpg --export KEY` or `gpg --armor --export KEY`)")
  endif()
  set(repository "${repository}" PARENT_SCOPE)
  set(key_file "${key_file}" PARENT_SCOPE)
  set(keyring "${keyring}" PARENT_SCOPE)
endfunction()

# Writes the apt source, the keyring and the app's settings file into the package, and adds
# lintian's consent to the package's overrides (the install step of the component
# "package_only", after those overrides; `staging` is a folder of the build for the written
# files).
function(lh_install_app_update_settings default_repository default_key_file staging)
  lh_app_update_settings("${default_repository}" "${default_key_file}")
  if(repository STREQUAL "")
    return()
  endif()
  file(WRITE "${staging}/larkspurhold.list"
       "# Larkspurhold's own repository: the system's updates bring new versions of the app.\n"
       "deb [signed-by=${keyring}] ${repository} stable main\n")
  file(WRITE "${staging}/app-updates.conf"
       "# Larkspurhold's own updates come through the system's package manager from here.\n"
       "repository=${repository}\n"
       "keyring=${keyring}\n")
  get_filename_component(keyring_name "${keyring}" NAME)
  get_filename_component(keyring_folder "${keyring}" DIRECTORY)
  # System folders, not the prefix's: only the package carries them.
  list(APPEND CMAKE_ABSOLUTE_DESTINATION_FILES "/etc/apt/sources.list.d/larkspurhold.list"
       "${keyring}")
  set(CMAKE_ABSOLUTE_DESTINATION_FILES "${CMAKE_ABSOLUTE_DESTINATION_FILES}" PARENT_SCOPE)
  file(INSTALL DESTINATION "/etc/apt/sources.list.d" TYPE FILE FILES "${staging}/larkspurhold.list")
  file(INSTALL DESTINATION "${keyring_folder}" TYPE FILE RENAME "${keyring_name}"
       FILES "${key_file}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/larkspurhold" TYPE FILE
       FILES "${staging}/app-updates.conf")
  # Debian's archive leaves the choice of sources to the administrator; here installing the
  # publisher's package is that choice, and the source stays a conffile they may edit or remove.
  file(APPEND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/lintian/overrides/larkspurhold"
       "# The apt source of the app's own signed repository, installed on purpose.\n"
       "larkspurhold: package-installs-apt-sources [etc/apt/sources.list.d/larkspurhold.list]\n")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # `cmake -DDEFAULT_REPOSITORY=… -DDEFAULT_KEY_FILE=… -P app-updates.cmake`: checks the values
  # and names the package's settings.
  lh_app_update_settings("${DEFAULT_REPOSITORY}" "${DEFAULT_KEY_FILE}")
  if(repository STREQUAL "")
    message(STATUS "App updates: not configured")
  else()
    message(STATUS "App updates: ${repository}, signed by ${key_file} (${keyring})")
  endif()
endif()
