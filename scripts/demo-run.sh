#!/usr/bin/env bash
# Flashes the sample firmware into kervo-sim through the whole chain
# (Firmlift unattended and headless -> HLVDm -> HLVCmd -> SERLNKX ->
# pseudo-terminal -> board) and checks the board's flash against the image
# with srec_cat. The board starts as a Kervo running its factory firmware
# 0.9.0: its identity is read before, it is put into its programming mode,
# and after the update it restarts with the sample's 1.0.0.
set -euo pipefail
build=$(cd "$1" && pwd)
program=$build/program
hex=$program/sample/Kervo_Sample_1MB.hex
board=$program/Target/KELBOARD/Mx
work=$(mktemp -d "${TMPDIR:-/tmp}/firmlift-demo.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  [ -n "${KEEP_DEMO:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

for f in "$hex" "$board/Modul.ini" "$build/sim/kervo-sim" "$program/Firmlift" "$program/firmlift-cli"; do
  [ -e "$f" ] || { echo "demo: $f is missing" >&2; exit 1; }
done

# Firmlift writes the port into the module ini of its program directory: it
# runs from a copy, so the build stays as it is.
mkdir -p "$work/flash"
cp -a "$program" "$work/program"
board=$work/program/Target/KELBOARD/Mx

echo "== starting the board simulator"
control=$work/kervo.ctl
"$build/sim/kervo-sim" --program-dir "$program" --out "$work/flash" --start on --factory-firmware 0.9.0 \
  --control "$control" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; echo "demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || { echo "demo: the simulator printed no device" >&2; exit 1; }
export FIRMLIFT_COM_MAP="COM3=$device"
# The demo's own trust (the demo key, no policy), not this machine's /etc/firmlift.
export FIRMLIFT_TRUST_DIR=$build/demo-trust
echo "   board on $device, mapped as COM3"

echo "== the Kervo before the update (normal mode): firmlift-cli identify --port COM3"
"$work/program/firmlift-cli" identify --port COM3 | sed 's/^/   /' || { echo "DEMO FAILED: the Kervo did not answer"; exit 1; }

echo "== paper clip in, ON, clip out: the Kervo is in its programming mode"
echo program >"$control"

echo "== Firmlift COM3 1 $(basename "$hex")   (unattended, no display)"
job=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/program/Firmlift" COM3 1 "$hex" </dev/null \
  >"$work/firmlift.out" || job=$?
grep -v '^ *[0-9]* *%$' "$work/firmlift.out" | tail -n 4 | sed 's/^/   /'
after=$(grep '^After the update: ' "$work/firmlift.out" || true)

echo "== stopping the simulator"
kill -TERM "$sim_pid"
sim=0
wait "$sim_pid" || sim=$?
sim_pid=
sed 's/^/   /' "$work/sim.err"
if [ "$job" -ne 0 ]; then
  echo "DEMO FAILED: Firmlift ended with exit code $job"
  exit 1
fi

echo "== verifying the board's flash against the image"
ini_value() { sed -n "s/^$1=\(.*\)$/\1/p" "$board/Modul.ini" | tr -d '\r'; }
page=$(sed -n 's/^PageSize=\([0-9]*\).*/\1/p' "$program"/Flash/*.ini | head -n 1)
ok=1
for bank in 0 1; do
  suffix=$([ "$bank" = 0 ] && echo "" || echo "$bank")
  start=$(ini_value "FlashStart$suffix")
  end=$(( $(ini_value "FlashEnd$suffix") + 1 ))
  mode=$(ini_value "FlashMode$suffix")
  exp=$work/expected$bank.bin
  if [ "$(( mode ))" -eq 2 ]; then
    # Page-wise bank: every page the image touches is written whole, its
    # uncovered bytes as 0x00; untouched pages stay erased.
    srec_cat "$hex" -intel -crop "$start" "$end" -o "$work/bank$bank.hex" -intel
    srec_cat "$work/bank$bank.hex" -intel -fill 0x00 -within "$work/bank$bank.hex" -intel -range-pad "$page" \
      -o "$work/pages$bank.hex" -intel
    srec_cat "$work/pages$bank.hex" -intel -fill 0xFF "$start" "$end" -offset "-$start" -o "$exp" -binary
  else
    srec_cat "$hex" -intel -crop "$start" "$end" -fill 0xFF "$start" "$end" -offset "-$start" -o "$exp" -binary
  fi
  if cmp -s "$exp" "$work/flash/bank$bank.bin"; then
    echo "   bank $bank ($start..$(printf '0x%X' $((end - 1)))): equal to the image"
  else
    echo "   bank $bank: DIFFERS from the image: $(cmp "$exp" "$work/flash/bank$bank.bin" 2>&1 | head -n 1)"
    ok=0
  fi
done
[ "$sim" -eq 0 ] || { echo "   the simulator saw protocol deviations (status $sim)"; ok=0; }
case "$after" in
  *"firmware 1.0.0,"*) echo "   the Kervo restarted with the sample's firmware 1.0.0" ;;
  *) echo "   the Kervo did not report firmware 1.0.0 after the update: ${after:-no identity line}"; ok=0 ;;
esac

if [ "$ok" = 1 ]; then
  echo "DEMO OK: the board's flash holds exactly the sample image"
else
  echo "DEMO FAILED"
  exit 1
fi
