# Shared by the tests in this folder (bash): an ordinary user (nobody) with a
# home of its own, the board simulator as that user on a pseudo-terminal
# reached through a by-id style link, and the installed files' checks.
set -euo pipefail

work=$(mktemp -d "${AUTOPKGTEST_TMP:-/tmp}/firmlift-test.XXXXXX")
chmod 755 "$work"
sim_pid=
finish() {
  stop_sim || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

program=/usr/lib/firmlift
sample=$program/sample/Kervo_Sample_1MB.hex
[ -r "$sample" ] || fail "$sample is not installed"

# The user's home, its XDG folders and the environment of a login.
home=$work/home
mkdir -p "$home"
chown nobody:nogroup "$home"
user_env() {
  local h=$1
  echo env -i PATH=/usr/bin:/bin HOME="$h" LANG=C.UTF-8 \
    XDG_STATE_HOME="$h/state" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data"
}
user_cmd=(setpriv --reuid=nobody --regid=nogroup --clear-groups $(user_env "$home"))
root_cmd=($(user_env "$work/root-home"))
as_user() { "${user_cmd[@]}" "$@"; }
as_root() { "${root_cmd[@]}" "$@"; }

# start_sim <as_user|as_root>: the simulator on a pseudo-terminal of that
# user; $link leads to it as /dev/serial/by-id/... would. Started without a
# shell in between, so that $sim_pid is the simulator's.
start_sim() {
  local -n cmd=${1#as_}_cmd
  "${cmd[@]}" kervo-sim >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "the simulator did not start"; }
    sleep 0.1
  done
  link=$work/usb-Kervo_Simulator_KV0001-if00-port0
  ln -sfn "$(head -n 1 "$work/sim.out")" "$link"
}
# stop_sim: the simulator ends; it fails on protocol deviations it saw.
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  local status=0
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" || status=$?
  sim_pid=
  [ "$status" = 0 ] || { cat "$work/sim.err" >&2; fail "the simulator saw protocol deviations (status $status)"; }
}

# The installed files as dpkg knows them, and every file below the program
# directory, so that a run can be shown to change none of them.
installed_state() {
  dpkg --verify "$@" || true
  find "$program" -printf '%p %s %T@ %m\n' | sort
}
