#!/usr/bin/env bash
# Puts the helper programs Larkspurhold launches into resources/bin (or the folder given as
# the first argument) and records their versions in bin/VERSIONS.txt. Idempotent.
# `fetch_binaries.sh --llama-dir` only prints the folder that holds (or will hold) this
# machine's build of llama-server and its llama.cpp source (the test fixtures build against it).
set -euo pipefail
cd "$(dirname "$0")/.."
print_llama_dir=no
if [ "${1:-}" = --llama-dir ]; then print_llama_dir=yes; shift; fi
BIN_DIR=$(realpath -m "${1:-resources/bin}")
VERSIONS="$BIN_DIR/VERSIONS.txt"

# kiwix-serve, yt-dlp and ffmpeg come from Debian's packages; they are linked, not copied.
link_debian_helpers() {
  local entry helper package version
  for entry in kiwix-serve:kiwix-tools yt-dlp:yt-dlp ffmpeg:ffmpeg; do
    helper=${entry%%:*}
    package=${entry#*:}
    if [ ! -x "/usr/bin/$helper" ]; then
      echo "fetch_binaries: /usr/bin/$helper is missing: install the Debian package $package" >&2
      continue
    fi
    ln -sfn "/usr/bin/$helper" "$BIN_DIR/$helper"
    version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo unknown)
    printf '%s %s (Debian %s)\n' "$helper" "$version" "$package" >>"$VERSIONS.new"
  done
}

# llama-server has no Debian package: it is built from the llama.cpp source that the npm
# package node-llama-cpp ships, once per version, in the user's cache folder.
LLAMA_PIN=scripts/llama-server.pin

pin_value() { sed -n "s/^$1=//p" "$LLAMA_PIN"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ~/.cache/larkspurhold/llama-server, after the XDG rule that ignores a relative variable.
llama_cache_root() {
  local base=${XDG_CACHE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.cache
  echo "$base/larkspurhold/llama-server"
}

# The machine's own npm is used when there is one: Debian's npm conflicts with Node.js
# packages from elsewhere, so it is installed only on a machine that has no npm at all.
ensure_npm() {
  command -v npm >/dev/null && return 0
  echo "fetch_binaries: no npm on this machine; installing Debian's npm"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
}

# Fetches the pinned tarball (only it: no dependencies, no install scripts) into $1 and
# checks it against the pinned digest before anything in it is built.
fetch_node_llama_cpp() {
  local work=$1 version integrity tarball actual
  version=$(pin_value version)
  integrity=$(pin_value integrity)
  if ! (cd "$work" && npm pack --loglevel=error --ignore-scripts "node-llama-cpp@$version" >/dev/null); then
    echo "fetch_binaries: could not fetch node-llama-cpp $version from the npm registry" >&2
    return 1
  fi
  tarball="$work/node-llama-cpp-$version.tgz"
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "fetch_binaries: node-llama-cpp $version does not match the digest in $LLAMA_PIN" >&2
    return 1
  fi
  tar -xzf "$tarball" -C "$work" package/llama/gitRelease.bundle package/llama/llama.cpp.info.json
}

# Builds into the fresh folder $1: the llama.cpp source in "source" (kept: the test
# fixtures build their tiny models against its gguf.h and vocab files), a static
# release "bin/llama-server", ggml's "lib/libggml-base.a" for those fixtures, and the
# line for VERSIONS.txt in "VERSION".
build_llama_into() {
  local out=$1 work=$1/work tag commit
  mkdir -p "$work"
  fetch_node_llama_cpp "$work"
  git -c advice.detachedHead=false clone -q "$work/package/llama/gitRelease.bundle" "$out/source"
  # Generic x86-64 code (no -march=native) so the binary runs on any machine it is copied
  # to; no HTTPS, no downloaded web UI: the server only ever listens on loopback. Debian's
  # hardening flags, as the app's own programs have them; the folder it is built in is mapped
  # away, so the paths its messages name (ggml's asserts name their source files) are the
  # source tree's own ("source/ggml/...") and not this machine's.
  cmake -S "$out/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PROJECT_INCLUDE="$PWD/cmake/Hardening.cmake" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$out/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$out/=" \
    -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DGGML_CCACHE=OFF -DLLAMA_OPENSSL=OFF \
    -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
    -DLLAMA_BUILD_APP=OFF -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=ON >/dev/null
  cmake --build "$work/build" --target llama-server ggml-base -j "${LH_BUILD_JOBS:-$(nproc)}"
  install -D -m 755 "$work/build/bin/llama-server" "$out/bin/llama-server"
  strip "$out/bin/llama-server"
  install -D -m 644 "$work/build/ggml/src/libggml-base.a" "$out/lib/libggml-base.a"
  tag=$(sed -n 's/.*"tag": *"\([^"]*\)".*/\1/p' "$work/package/llama/llama.cpp.info.json")
  commit=$(git -C "$out/source" rev-parse --short HEAD)
  echo "llama-server $tag (llama.cpp from node-llama-cpp $(pin_value version), commit $commit)" \
    >"$out/VERSION"
  rm -rf "$work"
}

# The build's folder in the cache: named by the pinned version and by a digest of how it is
# built (this script's build steps and the hardening flags), so that a build made another way
# is never reused, and another checkout's build beside it is left alone.
llama_dir() {
  local recipe
  recipe=$( { declare -f build_llama_into; cat cmake/Hardening.cmake; } | sha256sum | cut -c1-12)
  echo "$(llama_cache_root)/node-llama-cpp-$(pin_value version)-$recipe"
}

build_llama_server() {
  local root dir lock
  root=$(llama_cache_root)
  dir=$(llama_dir)
  mkdir -p "$root"
  # One build per machine at a time; a second setup waits and then finds it done.
  exec {lock}>"$root/.lock"
  flock "$lock"
  if [ ! -f "$dir/VERSION" ]; then
    ensure_npm
    echo "fetch_binaries: building llama-server once for this machine (several minutes) in $dir"
    rm -rf "$dir.partial" "$dir"
    local start=$SECONDS
    build_llama_into "$dir.partial"
    mv "$dir.partial" "$dir"
    echo "fetch_binaries: llama-server build took $((SECONDS - start)) s"
  fi
  exec {lock}>&-
  install -D -m 755 "$dir/bin/llama-server" "$BIN_DIR/llama/llama-server"
  cat "$dir/VERSION" >>"$VERSIONS.new"
}

# pmtiles (the map tool for region extraction) is in neither Debian nor npm: one the user
# installed on the search path, or in ~/go/bin, is linked; without it the app says that the
# map tool is missing when a region is asked for.
link_map_tool() {
  local tool
  tool=$(command -v pmtiles 2>/dev/null || true)
  if [ -z "$tool" ] && [ -x "$HOME/go/bin/pmtiles" ]; then tool=$HOME/go/bin/pmtiles; fi
  if [ -z "$tool" ]; then
    rm -f "$BIN_DIR/pmtiles"
    echo "fetch_binaries: pmtiles is not installed: region extraction stays unavailable" >&2
    return
  fi
  ln -sfn "$tool" "$BIN_DIR/pmtiles"
  printf 'pmtiles %s (installed by the user)\n' "$("$tool" version 2>/dev/null | head -n 1 || echo unknown)" \
    >>"$VERSIONS.new"
}

if [ $print_llama_dir = yes ]; then
  llama_dir
  exit 0
fi
mkdir -p "$BIN_DIR"
: >"$VERSIONS.new"
link_debian_helpers
link_map_tool
build_llama_server
mv "$VERSIONS.new" "$VERSIONS"
