#!/usr/bin/env bash
# Flashes the sample firmware into the board simulator through the whole chain.
set -euo pipefail
build=$1
if [ ! -x "$build/program/Firmlift" ] || [ ! -x "$build/sim/kervo-sim" ]; then
  echo "demo: the flash chain is not built yet" >&2
  exit 1
fi
exec "$(dirname "$0")/demo-run.sh" "$build"
