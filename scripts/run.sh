#!/usr/bin/env bash
# Runs the desktop app from ./build.
#
# Usage: scripts/run.sh [--fresh | --demo]
#
# Without an argument: a newcomer's first run. The app starts with a private profile under
# build/run (its settings, support and cache folders, and a home folder of its own where the
# wizard's "Use Larkspurhold Library" puts the library), so the first-run wizard shows. When the
# local update service is part of this tree (scripts/dev_update_service.sh), it is started with
# the starter catalogue (scripts/starter_catalogue.py: the test books and maps, the demo's
# documents and the tiny demo model) and the app is pointed at it, so the wizard downloads a working starter
# library; the service stops when the app exits. Later runs reopen that library. --fresh
# forgets the profile and its library and starts over.
#
# --demo opens the demo library (build/demo): the two sample reference books, served by the
# real kiwix-serve, and no model; its profile is under build/demo.
#
# Either way a run never reads or changes the user's own settings. It builds what is out of
# date first. Extra environment (LARKSPURHOLD_TIMING, LARKSPURHOLD_SCREENSHOT_TOUR, …) is
# passed on to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

usage() {
  echo "usage: scripts/run.sh [--fresh | --demo]"
}

MODE=newcomer
FRESH=0
case "${1:-}" in
  "") ;;
  --fresh) FRESH=1 ;;
  --demo) MODE=demo ;;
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
# shellcheck source=scripts/demo/app-folders.sh
. "$ROOT/scripts/demo/app-folders.sh"

SERVICE_DIR=""
if [ "$MODE" = demo ]; then
  # Builds only what is out of date (nothing, usually); its report goes to stderr.
  cmake --build build --target larkspurhold lh_make_demo_library >&2
  DEMO=$ROOT/build/demo
  build/scripts/demo/lh_make_demo_library --root "$DEMO" >/dev/null
  use_app_folders "$DEMO"
else
  PROFILE=$ROOT/build/run
  [ "$FRESH" = 1 ] && rm -rf "$PROFILE"
  mkdir -p "$PROFILE/home"
  cmake --build build --target larkspurhold >&2
  use_app_folders "$PROFILE"
  # The wizard's default library folder lies in the home folder: this profile's own.
  export HOME=$PROFILE/home
  if [ -x scripts/dev_update_service.sh ]; then
    cmake --build build --target lh_test_zims lh_test_maps llama_fixtures lh_starter_documents >&2
    SERVICE_DIR=$PROFILE/updates
    scripts/dev_update_service.sh start "$SERVICE_DIR" >&2
    # The service lives as long as the app, and stops also when a step below fails.
    trap 'scripts/dev_update_service.sh stop "$SERVICE_DIR" >&2' EXIT
    # The service's own sample catalogue gives way to the starter catalogue.
    python3 scripts/starter_catalogue.py "$SERVICE_DIR/files" build
    export LARKSPURHOLD_UPDATES_URL=http://127.0.0.1:${LARKSPURHOLD_UPDATES_PORT:-8788}/
  else
    echo "run: the local update service is not part of this build: the wizard will not find" \
      "a catalogue; finish it and add content from the Library menu later" >&2
  fi
fi

# QtWebEngine refuses to run as root with its sandbox on. The app itself never turns the
# sandbox off; for a run as root this script does, and says so.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "run: running as root, so the web view's sandbox is off for this run" \
    "(QTWEBENGINE_DISABLE_SANDBOX=1); run as a normal user to keep it on" >&2
fi

if [ -n "$SERVICE_DIR" ]; then
  build/app/larkspurhold
else
  exec build/app/larkspurhold
fi
