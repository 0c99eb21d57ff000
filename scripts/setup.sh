#!/usr/bin/env bash
# Sets up a Debian 12 machine for Larkspurhold and builds it. Idempotent: run it again at
# any time. Installs the Debian packages the project needs (as root, or through sudo),
# fetches the helper programs, configures and builds into ./build, then makes the demo library
# that scripts/run.sh opens (build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the build, the tests and the helpers need, from Debian 12; qt6-wayland lets the
# app open on a Wayland desktop that has no X server beside it; the emoji font draws the buttons
# of kiwix-serve's bar above each article (a minimal system has no font with those signs); the
# packaging tools build and check the Debian package (scripts/package.sh and its test); the exFAT
# tools give the drive tests a real exFAT drive (an image mounted through exfat-fuse, as root).
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsqlite3-dev libicu-dev libfmt-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libexpat1-dev zlib1g-dev libarchive-dev libpoppler-cpp-dev poppler-utils qpdf ghostscript
  python3 python3-lxml python3-html5lib openssl coreutils
  kiwix-tools zim-tools yt-dlp ffmpeg nginx-light
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-pdf-dev qt6-multimedia-dev
  qt6-positioning-dev qt6-svg-dev libqrencode-dev xvfb xauth dbus-daemon
  qt6-wayland
  fonts-noto-color-emoji
  nginx-light wget
  wrk zbar-tools
  libqt6positioning6-plugins fonts-dejavu-core
  util-linux iproute2 rsync
  desktop-file-utils appstream lintian dpkg-dev dbus
  exfat-fuse exfatprogs fuse3
)
# The map page's scripts and the test maps' builders come from npm: Debian's node and npm,
# unless the machine has an npm already.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

# Real web sites for the page-capture tests and benchmark, unpacked (never installed) into a
# cache under build/, one folder per package version, so tests serve them over loopback and
# never reach the network.
SITE_PACKAGES=(ghostscript-doc sphinx-rtd-theme-common debian-handbook)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' \
      || printf '%s\n' "$p"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages)
  [ -z "$missing" ] && return 0
  echo "setup: installing: $(echo $missing | tr '\n' ' ')"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  as_root apt-get install -y -qq --no-install-recommends $missing
}

fetch_helpers() {
  if [ -x scripts/fetch_binaries.sh ]; then scripts/fetch_binaries.sh; fi
  if [ -x scripts/fetch_test_documents.sh ]; then scripts/fetch_test_documents.sh; fi
}

build() {
  local jobs
  # Paths inside the tree are hashed relative to it, so a fresh clone elsewhere (as CI makes)
  # reuses the compiler cache of earlier builds. With debug information ccache would also hash
  # the build folder's own path (the debug information names it): left out, so that a second
  # clone's build shares the cache too.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  jobs=$(nproc)
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${LH_CMAKE_ARGS:-}
  cmake --build build -j "$jobs"
}

# The demo library: the sample reference books in a library, and the settings that open it.
# Only a build with the tests has the sample books.
make_demo() {
  local maker=build/scripts/demo/lh_make_demo_library
  if [ -x "$maker" ]; then "$maker" --root "$PWD/build/demo"; fi
}

fetch_sites() {
  local cache=build/site-fixtures p version wanted=""
  for p in "${SITE_PACKAGES[@]}"; do
    version=$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')
    wanted+="$p=$version"$'\n'
  done
  [ -f "$cache/tree/.versions" ] && [ "$(cat "$cache/tree/.versions")" = "${wanted%$'\n'}" ] && return 0
  # One tree for all of them, so the manual's links into the theme's style sheets and fonts
  # resolve as they do on an installed system.
  rm -rf "$cache" && mkdir -p "$cache/tree" "$cache/download"
  (cd "$cache/download" && apt-get download -qq "${SITE_PACKAGES[@]}")
  for p in "$cache"/download/*.deb; do dpkg -x "$p" "$cache/tree"; done
  printf '%s' "${wanted%$'\n'}" > "$cache/tree/.versions"
  rm -rf "$cache/download"
}

# Each step's wall time on one line, so a slow machine's log shows where the time went.
timed() {
  local label=$1 start=$SECONDS
  shift
  "$@"
  echo "setup: $label took $((SECONDS - start)) s"
}

timed packages install_packages
timed sites fetch_sites
timed helpers fetch_helpers
timed build build
timed demo make_demo
echo "setup: done (build in ./build)"
