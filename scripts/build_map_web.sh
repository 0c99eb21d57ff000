#!/bin/sh
# Assembles the offline map page's folder (resources/web): the page's own files from
# app/maps/web, the page scripts from npm at the versions and integrity hashes pinned in
# app/maps/web/package-lock.json, and label glyphs built from Debian's DejaVu Sans with
# fontnik. Nothing here is loaded from the network when the page runs.
#
# Usage: build_map_web.sh OUTPUT_FOLDER WORK_FOLDER
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
page="$here/app/maps/web"
out=$1
work=$2
mkdir -p "$out" "$work"

# npm ci only when the pinned list changed since the last run.
if ! cmp -s "$page/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
  cp "$page/package.json" "$page/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
modules="$work/node_modules"

cp "$modules/maplibre-gl/dist/maplibre-gl.mjs" "$out/maplibre-gl.js"
cp "$modules/maplibre-gl/dist/maplibre-gl-worker.mjs" "$out/maplibre-gl-worker.mjs"
cp "$modules/maplibre-gl/dist/maplibre-gl.css" "$out/maplibre-gl.css"
cp "$modules/pmtiles/dist/pmtiles.js" "$out/pmtiles.js"
cp "$modules/@protomaps/basemaps/dist/basemaps.js" "$out/basemaps.js"
mkdir -p "$out/licenses"
cp "$modules/maplibre-gl/LICENSE.txt" "$out/licenses/maplibre-gl.txt"
cp "$modules/pmtiles/LICENSE" "$out/licenses/pmtiles.txt" 2>/dev/null || true
cp "$modules/@protomaps/basemaps/LICENSE.md" "$out/licenses/basemaps.txt" 2>/dev/null || true

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ ! -f "$work/glyphs/.built" ] || [ "$font" -nt "$work/glyphs/.built" ]; then
  rm -rf "$work/glyphs"
  mkdir -p "$work/glyphs"
  node "$modules/fontnik/bin/build-glyphs" "$font" "$work/glyphs"
  touch "$work/glyphs/.built"
fi
mkdir -p "$out/glyphs"
cp "$work/glyphs/"*.pbf "$out/glyphs/"

cp "$page/map.html" "$page/map.js" "$page/map.css" "$out/"
