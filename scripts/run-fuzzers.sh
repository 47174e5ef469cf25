#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while, starting from its
# seed corpus. A target that finds something does not stop the others: every
# finding is listed at the end, and the script fails only then.
#   scripts/run-fuzzers.sh <fuzz build dir> [seconds per target]
set -uo pipefail
build=$1; seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
findings=()
ran=0
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work="$build/fuzz/corpus-$name"; mkdir -p "$work"
  artifacts="$build/fuzz/findings-$name/"; mkdir -p "$artifacts"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  echo "== $name ($seconds s)"
  args=(-max_total_time="$seconds" -artifact_prefix="$artifacts" "$work")
  [ -d "$seeds" ] && args+=("$seeds")
  ran=$((ran + 1))
  if ! "$f" "${args[@]}"; then
    found=$(ls "$artifacts" 2>/dev/null | head -n 3 | tr '\n' ' ')
    findings+=("$name: ${found:-no input saved} (in $artifacts)")
  fi
done
echo "== $ran fuzz targets run"
if [ "$ran" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
if [ "${#findings[@]}" -gt 0 ]; then
  echo "== findings:" >&2
  printf '   %s\n' "${findings[@]}" >&2
  exit 1
fi
echo "== no findings"
