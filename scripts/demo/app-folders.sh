# Sourced by the scripts that run the app on a demo library: gives the app its own settings,
# data and cache folders under $1, never the user's.
use_app_folders() {
  local base=$1
  export XDG_CONFIG_HOME=$base/config
  export XDG_DATA_HOME=$base/data
  export XDG_CACHE_HOME=$base/cache
  # Qt keeps sockets in the runtime folder; a session without one (a virtual display, a login
  # over ssh) gets a private one here.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$base/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
}
