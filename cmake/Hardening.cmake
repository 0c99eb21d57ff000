# Debian's hardening flags, as dpkg-buildflags gives them on Debian 12 with hardening=+all:
# format-string checks, fortified libc calls, a strong stack protector, and full RELRO with
# immediate binding (the relocations are made read-only before the program runs). Position-
# independent executables are the compiler's default there. Optimisation and debug information
# stay the build type's.
#
# The top-level CMakeLists.txt includes it for every build but the sanitized and fuzz ones, which
# set their own flags; scripts/fetch_binaries.sh injects it into llama-server's build
# (CMAKE_PROJECT_INCLUDE), and a change here gives that build a new cache folder.
include_guard(GLOBAL)

add_compile_options(-Wformat -Werror=format-security -fstack-protector-strong)
# The fortified calls need optimisation: glibc warns, and does nothing, without it.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
