#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, side by side.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# As many targets run at once as there are cores (JOBS=N: N at once); each
# still runs for the full SECONDS. Each target <build>/fuzz/<name> starts
# from its seed corpus tests/fuzz/corpus/<name>/ (read only: new inputs go
# to a scratch directory). A crash, a sanitizer report, a leak or an input
# that runs longer than 10 seconds makes the run fail; the input is kept in
# <build>/fuzz-artifacts/ and its name printed. Each target's lines are
# printed together when it ends, under `== fuzz <name> for <SECONDS>s`.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
jobs="${JOBS:-$(nproc)}"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quillan-fuzz.XXXXXX")"
runners=()
# An interrupted run stops the targets still running (each runner passes
# the signal on to its own target) and leaves no scratch behind.
trap 'for p in "${runners[@]}"; do kill "$p" 2>/dev/null || true; done; wait; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# Runs one target and prints its lines as one block; its exit code goes to
# <scratch>/<name>.status.
run_target() {
  local target="$1" name
  name="$(basename "$target")"
  local seeds="$here/corpus/$name" work="$scratch/$name" log="$scratch/$name.log"
  mkdir -p "$work"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${args[@]}" >"$log" 2>&1 &
  fuzzer=$!
  trap 'kill "$fuzzer" 2>/dev/null; exit 1' TERM
  local status=0
  wait "$fuzzer" || status=$?
  {
    flock 9
    echo "== fuzz $name for ${seconds}s"
    if [ "$status" -ne 0 ]; then
      tail -n 60 "$log"
      echo "FAILED: $name (inputs kept in $artifacts)" >&2
    else
      sed -n -e '/^stat::number_of_executed_units/p' -e '/^Done /p' "$log"
    fi
  } 9>"$scratch/output.lock"
  echo "$status" >"$scratch/$name.status"
}

shopt -s nullglob
targets=()
for t in "$build"/fuzz/*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
echo "== fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at once"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
  runners+=($!)
done
wait
runners=()
failed=0
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  [ "$(cat "$scratch/$name.status" 2>/dev/null || echo 1)" -eq 0 ] || failed=1
done
exit $failed
