#!/usr/bin/env bash
# Writes a PNG of each screen of the app into a folder (default build/screenshots): every
# section, the reader with the field guide's article on bleeding and its find bar, three
# banners, the shortcuts sheet, the About window, the damaged-books list, the waiting screen
# and the first-run wizard (with the starter catalogue of the local update service). The app runs its screenshot tour (app/shell/ScreenshotTour.h) on a virtual display,
# 1280x1024, and quits when it is done; the tour names each state it had to skip.
#
# Usage: scripts/screenshots.sh [FOLDER]
#
# The tour runs on its own copy of the demo (build/screenshots-work): it opens a second library
# holding two damaged books, which must not become build/demo's stored library.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-build/screenshots}")
WORK=$ROOT/build/screenshots-work

if ! command -v xvfb-run >/dev/null; then
  echo "screenshots: xvfb-run is missing: install the Debian packages xvfb and xauth" \
    "(scripts/setup.sh does)" >&2
  exit 1
fi
if [ ! -f build/CMakeCache.txt ]; then
  echo "screenshots: nothing is built yet: run scripts/setup.sh first" >&2
  exit 1
fi
cmake --build build --target larkspurhold lh_make_demo_library lh_test_zims lh_test_maps \
  llama_fixtures lh_starter_documents >&2

rm -rf "$WORK"
build/scripts/demo/lh_make_demo_library --root "$WORK" >/dev/null
# The damaged-books list: the demo library with a book whose header is wrong and one that
# kiwix-serve refuses to load (see tests/fixtures/build_test_zims.py).
cp -a "$WORK/library" "$WORK/damaged-library"
cp build/tests/fixtures/zim/damaged/bad-magic.zim build/tests/fixtures/zim/damaged/damaged-body.zim \
  "$WORK/damaged-library/zim/"

mkdir -p "$OUT"
rm -f "$OUT"/*.png

# shellcheck source=scripts/demo/app-folders.sh
. "$ROOT/scripts/demo/app-folders.sh"
use_app_folders "$WORK"
export LARKSPURHOLD_SCREENSHOT_TOUR=$OUT
# The wizard's pictures of the starter library come from the project's local update service,
# which the tour's wizard alone is pointed at (the demo library's own checks find no service).
# A free port, so that a developer's own service (scripts/run.sh, on 8788) can keep running.
SERVICE_DIR=$WORK/updates
SERVICE_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if LARKSPURHOLD_UPDATES_PORT=$SERVICE_PORT scripts/dev_update_service.sh start "$SERVICE_DIR" >&2 &&
  python3 scripts/starter_catalogue.py "$SERVICE_DIR/files" build; then
  export LARKSPURHOLD_SCREENSHOT_UPDATES_URL=http://127.0.0.1:$SERVICE_PORT/
else
  echo "screenshots: the local update service did not start: no pictures of the starter" \
    "library" >&2
fi
trap 'scripts/dev_update_service.sh stop "$SERVICE_DIR" >&2' EXIT
export LARKSPURHOLD_SCREENSHOT_DAMAGED_LIBRARY=$WORK/damaged-library
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# The map page needs WebGL 2, which the engine offers on the virtual display's software GL only
# when its GPU block list is ignored.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --ignore-gpu-blocklist"
# QtWebEngine refuses to run as root with its sandbox on; the app never turns it off itself.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "screenshots: running as root, so the web view's sandbox is off for this run" \
    "(QTWEBENGINE_DISABLE_SANDBOX=1)" >&2
fi

# The tour quits the app itself; the timeout only ends a run that hangs (the whole process
# group, so no helper is left behind).
status=0
timeout --kill-after=10 400 \
  xvfb-run -a -s "-screen 0 1280x1024x24" build/app/larkspurhold || status=$?

shots=$(find "$OUT" -maxdepth 1 -name '*.png' | wc -l)
echo "screenshots: $shots pictures in $OUT" >&2
if [ "$status" -ne 0 ]; then
  echo "screenshots: the app ended with status $status" >&2
  exit "$status"
fi
