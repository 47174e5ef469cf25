#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while, starting from its seed corpus.
set -euo pipefail
build=$1; seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work="$build/fuzz/corpus-$name"; mkdir -p "$work"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  echo "== $name ($seconds s)"
  if [ -d "$seeds" ]; then "$f" -max_total_time="$seconds" "$work" "$seeds"
  else "$f" -max_total_time="$seconds" "$work"; fi
done
