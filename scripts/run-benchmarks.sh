#!/usr/bin/env bash
# Runs every benchmark program of a build; each prints its own figures.
set -euo pipefail
build=$1
# The build's own trust (the demo key, no policy), never this machine's /etc/firmlift.
export FIRMLIFT_TRUST_DIR=$(cd "$build" && pwd)/demo-trust
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
