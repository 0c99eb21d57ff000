#!/usr/bin/env bash
# Runs the desktop app from ./build on the demo library (build/demo): the two sample reference
# books, served by the real kiwix-serve, and no model.
#
# Usage: scripts/run.sh [--demo]
#
# Without an argument it also opens the demo, until first-run setup can fill a new library.
# The app gets its own settings, support and cache folders under build/demo (XDG_CONFIG_HOME,
# XDG_DATA_HOME, XDG_CACHE_HOME), so a run never reads or changes the user's own. It builds
# what is out of date first and makes the demo library when it is missing (an up-to-date demo
# is left as it is). Extra environment (LARKSPURHOLD_TIMING, LARKSPURHOLD_SCREENSHOT_TOUR, …)
# is passed on to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

usage() {
  echo "usage: scripts/run.sh [--demo]"
}

case "${1:-}" in
  "" | --demo) ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run: there is no display to open the app on (DISPLAY and WAYLAND_DISPLAY are unset).
run: on a desktop session, run it from a terminal of that session; on a machine without one,
run: give it a virtual display:  xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run.sh
EOF
  exit 1
fi

if [ ! -f build/CMakeCache.txt ]; then
  echo "run: nothing is built yet: run scripts/setup.sh first" >&2
  exit 1
fi
# Builds only what is out of date (nothing, usually); its report goes to stderr.
cmake --build build --target larkspurhold lh_make_demo_library >&2

DEMO=$ROOT/build/demo
build/scripts/demo/lh_make_demo_library --root "$DEMO" >/dev/null

# shellcheck source=scripts/demo/app-folders.sh
. "$ROOT/scripts/demo/app-folders.sh"
use_app_folders "$DEMO"

# QtWebEngine refuses to run as root with its sandbox on. The app itself never turns the
# sandbox off; for a run as root this script does, and says so.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "run: running as root, so the web view's sandbox is off for this run" \
    "(QTWEBENGINE_DISABLE_SANDBOX=1); run as a normal user to keep it on" >&2
fi

exec build/app/larkspurhold
