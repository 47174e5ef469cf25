#!/usr/bin/env bash
# The interactive wizard on the desktop against the board simulator: starts
# kervo-sim on a pseudo-terminal, maps COM3 to it and opens Firmlift with the
# sample package preselected. Choose COM3 in the port dialog. Firmlift runs
# from a copy of the program directory, so the port it writes into the module
# ini does not reach the build's own, which the tests copy.
#   scripts/wizard-sim.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program=$build/program
work=$(mktemp -d "${TMPDIR:-/tmp}/firmlift-wizard.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/sim/kervo-sim" --program-dir "$program" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
cp -a "$program" "$work/program"
export FIRMLIFT_COM_MAP="COM3=$(head -n 1 "$work/sim.out")"
# The sample is signed with the demo key: trusted here by the build's demo trust folder only.
export FIRMLIFT_TRUST_DIR=$build/demo-trust
echo "board simulator on ${FIRMLIFT_COM_MAP#COM3=}, mapped as COM3"
code=0
"$work/program/Firmlift" "$work/program/sample/Kervo_Sample.dup" || code=$?
echo "Firmlift ended with exit code $code"
exit "$code"
