#!/usr/bin/env bash
# Runs every test of Larkspurhold: the unit and integration tests through CTest, in
# parallel, then a short run of each libFuzzer target. Run scripts/setup.sh first on a new
# machine. LH_FUZZ_SECONDS sets the time per fuzz target (default 20; 0 skips fuzzing).
#
# scripts/test.sh --sanitize [CTEST ARGUMENTS] builds the whole suite apart, in build-asan, with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer (LH_SANITIZE), and runs it there instead:
# any memory error, leak or undefined behaviour fails its test. The suppressions in
# scripts/sanitize/ cover leaks inside uninstrumented system libraries only, never our code; the
# programs that load the web engine leave out the check of a delete's size, which Chromium's own
# code fails (app/shell/SanitizerDefaults.h).
# The first build compiles everything afresh: expect it to take a while.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi

# No private key belongs in the repository: tests and demos make their own. The pattern matches
# a PEM private-key header line ("-----BEGIN [WORD ]PRIVATE KEY-----") but not this text.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if keys=$(git grep -l -E -e '-----BEGIN ([A-Z0-9]+ )?PRIVATE KEY-----'); then
    echo "test: tracked files hold a private key:" >&2
    echo "$keys" >&2
    exit 1
  fi
fi

jobs=$(nproc)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Each step's wall time on one line, so a slow machine's log shows where the time went.
timed() {
  local label=$1 start=$SECONDS
  shift
  "$@"
  echo "test: $label took $((SECONDS - start)) s"
}

# The sanitized suite: its own build folder, sharing the fetched test documents and sites of
# ./build (scripts/setup.sh makes them). The build's test discovery runs each test program once
# only to list its tests, without leak checking; every test run then checks for leaks too.
run_sanitized() {
  local here=$PWD folder
  cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_SANITIZE=ON -DLH_BUILD_BENCH=OFF >/dev/null
  for folder in test-documents site-fixtures; do
    if [ -e "build/$folder" ] && [ ! -e "build-asan/$folder" ]; then
      ln -s "../build/$folder" "build-asan/$folder"
    fi
  done
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
  ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" \
    timed "sanitized build" cmake --build build-asan -j "$jobs"
  # Libraries stay loaded to the end (scripts/sanitize/keep_loaded.c), so that a leak made inside
  # one that a program unloads still names it.
  cc -shared -fPIC -O2 -o build-asan/libkeep_loaded.so scripts/sanitize/keep_loaded.c
  export LD_PRELOAD="$here/build-asan/libkeep_loaded.so${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:${ASAN_OPTIONS:-}"
  export LSAN_OPTIONS="suppressions=$here/scripts/sanitize/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
  timed "sanitized ctest" ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
}

if [ "$sanitize" -eq 1 ]; then
  run_sanitized "$@"
  exit 0
fi

timed build cmake --build build -j "$jobs"
timed ctest ctest --test-dir build --output-on-failure -j "$jobs" "$@"

# The fuzz targets build apart with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery, so any report fails the run). Each starts from its seeds in fuzz/corpus;
# what it finds goes to fuzz/corpus-run, which git ignores.
build_fuzzers() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_BUILD_FUZZ=ON -DLH_BUILD_TESTS=OFF \
    -DLH_BUILD_BENCH=OFF -DLH_BUILD_APP=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
}

# One target for its full time, its output in its own log.
fuzz_one() {
  local target=$1 seconds=$2 name run seeds
  name=$(basename "$target")
  run="fuzz/corpus-run/$name"
  mkdir -p "$run"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # What a target writes to the temporary folder goes into a folder of its own run.
  export TMPDIR="$fuzz_temp/$name"
  mkdir -p "$TMPDIR"
  exec "$target" -max_total_time="$seconds" -timeout=10 -max_len=16384 -rss_limit_mb=4096 \
    -artifact_prefix="fuzz/corpus-run/$name-" "$run" "${seeds[@]}" >"$run.log" 2>&1
}

# The targets run side by side, one per core, each for its whole time; the first to fail
# stops the others and fails the run with its log.
run_fuzzers() {
  local seconds=${LH_FUZZ_SECONDS:-20}
  local target name pid status log
  local -A running=()
  [ "$seconds" -gt 0 ] || return 0
  mkdir -p fuzz/corpus-run
  local targets=()
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
  done
  local next=0
  while [ "$next" -lt "${#targets[@]}" ] || [ "${#running[@]}" -gt 0 ]; do
    while [ "$next" -lt "${#targets[@]}" ] && [ "${#running[@]}" -lt "$jobs" ]; do
      target=${targets[$next]}
      next=$((next + 1))
      echo "fuzz: $(basename "$target") for ${seconds}s"
      fuzz_one "$target" "$seconds" &
      running[$!]=$(basename "$target")
    done
    # Poll rather than "wait -n": that can lose a job when two end together.
    sleep 0.5
    for pid in "${!running[@]}"; do
      kill -0 "$pid" 2>/dev/null && continue
      status=0
      wait "$pid" || status=$?
      name=${running[$pid]}
      unset "running[$pid]"
      log="fuzz/corpus-run/$name.log"
      if [ "$status" -ne 0 ]; then
        for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
        for pid in "${!running[@]}"; do wait "$pid" 2>/dev/null || true; done
        tail -n 60 "$log"
        echo "fuzz: $name failed; the input is in fuzz/corpus-run/ (log: $log)"
        return 1
      fi
      echo "fuzz: $name: $(grep -E '^Done [0-9]+ runs' "$log" || echo 'finished')"
    done
  done
}

if [ "${LH_FUZZ_SECONDS:-20}" -gt 0 ]; then
  timed "fuzz build" build_fuzzers
  # The targets end without tidying up after themselves: their files go with this folder.
  fuzz_temp=$(mktemp -d "${TMPDIR:-/tmp}/lh-fuzz.XXXXXX")
  trap 'rm -rf "$fuzz_temp"' EXIT
  timed "fuzz runs" run_fuzzers
fi
