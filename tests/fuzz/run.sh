#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# Each target <build>/fuzz/<name> starts from its seed corpus
# tests/fuzz/corpus/<name>/ (read only: new inputs go to a scratch
# directory). A crash, a sanitizer report, a leak or an input that runs
# longer than 10 seconds makes the run fail; the input is kept in
# <build>/fuzz-artifacts/ and its name printed.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quillan-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

shopt -s nullglob
targets=("$build"/fuzz/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
failed=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  seeds="$here/corpus/$name"
  work="$scratch/$name"
  mkdir -p "$work"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "== fuzz $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "${args[@]}" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    echo "FAILED: $name (inputs kept in $artifacts)" >&2
    failed=1
  else
    sed -n -e '/^stat::number_of_executed_units/p' -e '/^Done /p' "$scratch/$name.log"
  fi
done
exit $failed
