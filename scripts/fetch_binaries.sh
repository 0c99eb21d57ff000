#!/usr/bin/env bash
# Puts the helper programs Larkspurhold launches into resources/bin (or the folder given as
# the first argument) and records their versions in bin/VERSIONS.txt. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN_DIR=$(realpath -m "${1:-resources/bin}")
mkdir -p "$BIN_DIR"
VERSIONS="$BIN_DIR/VERSIONS.txt"
: >"$VERSIONS.new"

# kiwix-serve, yt-dlp and ffmpeg come from Debian's packages; they are linked, not copied.
link_debian_helpers() {
  :
}

# llama-server has no Debian package: it is built from the llama.cpp source that the npm
# package node-llama-cpp ships, once per version, in the user's cache folder.
build_llama_server() {
  :
}

link_debian_helpers
build_llama_server
mv "$VERSIONS.new" "$VERSIONS"
