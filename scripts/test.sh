#!/usr/bin/env bash
# Runs every test of Larkspurhold: the unit and integration tests through CTest, in
# parallel, then a short run of each libFuzzer target. Run scripts/setup.sh first on a new
# machine. LH_FUZZ_SECONDS sets the time per fuzz target (default 20; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."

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
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" "$@"

# The fuzz targets build apart with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery, so any report fails the run). Each starts from its seeds in fuzz/corpus;
# what it finds goes to fuzz/corpus-run, which git ignores.
run_fuzzers() {
  local seconds=${LH_FUZZ_SECONDS:-20}
  [ "$seconds" -gt 0 ] || return 0
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_BUILD_FUZZ=ON -DLH_BUILD_TESTS=OFF \
    -DLH_BUILD_BENCH=OFF -DLH_BUILD_APP=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  local target name run log seeds
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    run="fuzz/corpus-run/$name"
    log="fuzz/corpus-run/$name.log"
    mkdir -p "$run"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    echo "fuzz: $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -max_len=16384 -rss_limit_mb=4096 \
      -artifact_prefix="fuzz/corpus-run/$name-" "$run" "${seeds[@]}" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz: $name failed; the input is in fuzz/corpus-run/ (log: $log)"
      return 1
    fi
    grep -E '^Done [0-9]+ runs' "$log" || true
  done
}

run_fuzzers
