#!/usr/bin/env bash
# Builds the Debian package of the app: BUILD/larkspurhold_VERSION_ARCH.deb (BUILD is ./build
# unless given), with CPack's DEB generator over the installed tree (packaging/). Its Depends
# come from dpkg-shlibdeps and the Debian packages of the helpers; llama-server is carried.
# A build configured with LH_APP_UPDATE_REPOSITORY and LH_APP_UPDATE_KEY_FILE also carries the
# apt source of that repository and its keyring.
#
# Usage: scripts/package.sh [BUILD]
#
# Fails, naming it, when a helper program or a packaging tool is missing; nothing is left
# half-written (CPack stages in BUILD/_CPack_Packages and writes the .deb last).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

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

# Only what the package holds.
cmake --build "$BUILD" --target larkspurhold lh_app_web lh-launch lh-pdf-text lh_map_web \
  lh_package_docs >&2

rm -rf "$BUILD/_CPack_Packages"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$BUILD/CPackConfig.cmake" | head -n 1)
deb="$BUILD/larkspurhold_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
if ! (cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake >&2); then
  rm -rf "$BUILD/_CPack_Packages"
  echo "package: the package could not be built (see above)" >&2
  exit 1
fi
rm -rf "$BUILD/_CPack_Packages"
if [ ! -f "$deb" ]; then
  echo "package: CPack did not write $deb" >&2
  exit 1
fi
echo "$deb"
