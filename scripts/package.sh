#!/usr/bin/env bash
# Builds the Debian package of the app: OUT/larkspurhold_VERSION_ARCH.deb (BUILD is ./build
# unless given; OUT is BUILD unless --output names another folder), with CPack's DEB generator
# over the installed tree (packaging/). Its Depends come from dpkg-shlibdeps and the Debian
# packages of the helpers; llama-server is carried.
# A package made with the address of the app's signed apt repository and its public key also
# carries that apt source, its keyring and the app's settings file (packaging/app-updates.cmake);
# they default to the build's LH_APP_UPDATE_REPOSITORY and LH_APP_UPDATE_KEY_FILE, and giving
# them here recompiles nothing.
#
# Usage: scripts/package.sh [--update-repository URL --update-key-file FILE] [--output OUT] [BUILD]
#
# Fails, naming it, when a helper program or a packaging tool is missing; nothing is left
# half-written (CPack stages in OUT/_CPack_Packages, and a package that cannot be finished is
# removed).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
usage="usage: scripts/package.sh [--update-repository URL --update-key-file FILE] [--output OUT] [BUILD]"
BUILD=build
OUT=
repository_given=no key_given=no
while [ $# -gt 0 ]; do
  case $1 in
    --update-repository|--update-key-file)
      if [ $# -lt 2 ]; then echo "package: $1 needs a value" >&2; echo "$usage" >&2; exit 2; fi
      if [ "$1" = --update-repository ]; then repository=$2 repository_given=yes
      else key_file=$2 key_given=yes; [[ $key_file = /* || -z $key_file ]] || key_file=$caller/$key_file; fi
      shift 2 ;;
    --output)
      if [ $# -lt 2 ] || [ -z "$2" ]; then echo "package: $1 needs a folder" >&2; echo "$usage" >&2; exit 2; fi
      OUT=$2; [[ $OUT = /* ]] || OUT=$caller/$OUT
      shift 2 ;;
    -h|--help) echo "$usage"; exit 0 ;;
    -*) echo "package: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) BUILD=$1; shift ;;
  esac
done

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "package: nothing is configured in $BUILD: run scripts/setup.sh first" >&2
  exit 1
fi
for entry in cpack:cmake dpkg-shlibdeps:dpkg-dev dpkg-deb:dpkg gzip:gzip; do
  tool=${entry%%:*}
  if ! command -v "$tool" >/dev/null; then
    echo "package: $tool is missing: install the Debian package ${entry#*:} (scripts/setup.sh does)" >&2
    exit 1
  fi
done

# The update settings: given here, else the build's cache values. CPack reads them from the
# environment when it installs the package's tree (packaging/app-updates.cmake).
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" | head -n 1
}
[ $repository_given = yes ] || repository=$(cache_value LH_APP_UPDATE_REPOSITORY)
[ $key_given = yes ] || key_file=$(cache_value LH_APP_UPDATE_KEY_FILE)
export LH_APP_UPDATE_REPOSITORY=$repository LH_APP_UPDATE_KEY_FILE=$key_file
if ! check=$(cmake -P packaging/app-updates.cmake 2>&1); then
  echo "package: $(printf '%s\n' "$check" | sed -n 's/^ *//; /^CMake Error/d; /^$/d; p' | tr '\n' ' ')" >&2
  exit 1
fi
printf '%s\n' "$check" >&2

# Only what the package holds.
cmake --build "$BUILD" --target larkspurhold_installed lh_app_web lh_app_media lh_app_print \
  lh_app_location lh-launch lh-pdf-text lh_map_web lh_package_docs >&2

# CPack stages and writes under OUT, so packages made with other settings (a test's, say) never
# take the place of the build's own.
[ -n "$OUT" ] || OUT=$(cd "$BUILD" && pwd)
if ! mkdir -p "$OUT" || [ ! -w "$OUT" ]; then
  echo "package: cannot write the package into $OUT" >&2
  exit 1
fi
rm -rf "$OUT/_CPack_Packages"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$BUILD/CPackConfig.cmake" | head -n 1)
deb="$OUT/larkspurhold_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
if ! (cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$OUT" >&2); then
  rm -rf "$OUT/_CPack_Packages"
  echo "package: the package could not be built (see above)" >&2
  exit 1
fi
if [ ! -f "$deb" ]; then
  rm -rf "$OUT/_CPack_Packages"
  echo "package: CPack did not write $deb" >&2
  exit 1
fi

# CPack gives a package with any shared object below /usr/lib a postinst and a postrm that run
# ldconfig. Ours are the program's modules in /usr/lib/larkspurhold, which it finds through its
# own search path ($ORIGIN/../lib/larkspurhold), in a folder the loader's cache never lists: the
# package is written again without those scripts (only they are dropped, never one that does
# more than run ldconfig).
only_ldconfig() {
  [ -z "$(sed '/^#!\/bin\/sh$/d; /^set -e$/d; /^if \[ "$1" = "[a-z]*" \]; then$/d;
              /^[[:space:]]*ldconfig$/d; /^fi$/d; /^$/d' "$1")" ]
}
tree="$OUT/_CPack_Packages/unpacked"
dropped=no
if ! dpkg-deb --raw-extract "$deb" "$tree"; then
  rm -rf "$OUT/_CPack_Packages" "$deb"
  echo "package: the package CPack wrote could not be unpacked" >&2
  exit 1
fi
for script in postinst postrm; do
  if [ -f "$tree/DEBIAN/$script" ] && only_ldconfig "$tree/DEBIAN/$script"; then
    rm "$tree/DEBIAN/$script"
    dropped=yes
  fi
done
if [ $dropped = yes ] && ! dpkg-deb --root-owner-group -Zgzip --build "$tree" "$deb.new" >&2; then
  rm -rf "$OUT/_CPack_Packages" "$deb" "$deb.new"
  echo "package: the package could not be written again without its ldconfig scripts" >&2
  exit 1
fi
[ $dropped = no ] || mv "$deb.new" "$deb"
rm -rf "$OUT/_CPack_Packages"
echo "$deb"
