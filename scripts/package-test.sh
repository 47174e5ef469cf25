#!/usr/bin/env bash
# The Debian packages end to end: build them, check them with lintian (any
# error or warning fails), install them into a scratch root (dpkg --root as
# root, else unpacked with dpkg -x) that nobody but root may write, as an
# installed package is, and flash the packaged board simulator from there as
# an unprivileged user, the port given by a by-id style link. The user's
# module ini must be the one written, and nothing below the scratch root may
# change.
#   scripts/package-test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/firmlift-package.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

echo "== building the packages"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/firmlift_*.deb)
sim_deb=$(ls "$work"/pkg/firmlift-simulator_*.deb)
for d in firmlift firmlift-simulator; do
  ls "$work"/pkg/"$d"-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no debug package $d-dbgsym"
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "   $(cd "$work/pkg" && echo *.deb *.ddeb)"
echo "   firmlift Depends: $depends"
for lib in libqt6widgets6 libzip; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends does not name $lib" ;; esac
done
# The user's package holds nothing of the simulator, the sample firmware or the benchmarks.
if dpkg-deb --contents "$deb" | grep -E 'kervo-sim|/sample/|bench_'; then
  fail "the user's package holds the simulator's files above"
fi

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/debian-packages.txt)"
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$work"/pkg/*.deb "$work"/pkg/*.ddeb \
  >"$work/lintian.out" 2>&1 || { cat "$work/lintian.out" >&2; fail "lintian reports errors or warnings"; }
grep -v '^N:' "$work/lintian.out" | grep -v 'running with root privileges' | sed 's/^/   /' || true

echo "== installing them"
root=$work/root
if [ "$(id -u)" = 0 ]; then
  # A root of its own with an empty package database; the libraries the
  # packages depend on are the build machine's.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" "$sim_deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
else
  dpkg -x "$deb" "$root"
  dpkg -x "$sim_deb" "$root"
fi
program=$root/usr/lib/firmlift
for f in "$program/HLVDm.so" "$program/HLVCmd.so" "$program/SERLNKX.so" "$program/Target/KELBOARD/Mx/Modul.ini" \
         "$program/dup" "$program/zip" "$root/usr/lib/udev/rules.d/60-firmlift-serial.rules" \
         "$root/usr/share/applications/firmlift.desktop" "$root/usr/share/mime/packages/firmlift.xml" \
         "$root/usr/share/icons/hicolor/scalable/apps/firmlift.svg" "$root/usr/share/doc/firmlift/README.md" \
         "$root/usr/share/doc/firmlift/docs/production.md" "$root/usr/share/doc/firmlift/docs/wizard-step1.png" \
         "$root/usr/share/doc/firmlift/copyright" "$root/usr/share/doc/firmlift/changelog.gz"; do
  [ -e "$f" ] || fail "${f#"$root"} is not installed"
done
for command in firmlift firmlift-cli trelm-communicator kervo-sim kervo-sim-normal; do
  found=$(PATH=$root/usr/bin command -v "$command") || fail "$command is not on the PATH"
  [ "$(dirname "$(readlink -f "$found")")" = "$program" ] || fail "usr/bin/$command does not lead into the program directory"
  [ -e "$root/usr/share/man/man1/$command.1.gz" ] || fail "$command has no manual page"
done
man --manpath="$root/usr/share/man" -P cat firmlift-cli 2>"$work/man.err" | grep -q "firmlift-cli flash" ||
  { cat "$work/man.err" >&2; fail "man firmlift-cli does not show the page"; }
chmod -R a-w "$root"
chmod 755 "$work"
before=$(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort)

# An ordinary user: nobody when the test runs as root (as in CI), else the caller.
home=$work/home
mkdir -p "$home"
as=()
if [ "$(id -u)" = 0 ]; then
  chown nobody "$home"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# The scratch root's policy and keys, never the machine's /etc/firmlift.
user_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config"
          XDG_DATA_HOME="$home/data" FIRMLIFT_TRUST_DIR="$root/etc/firmlift")
# A sanitizer build keeps its settings (suppressions) for the user's run.
for v in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!v:-}" ] && user_env+=("$v=${!v}")
done

echo "== the board simulator, as $("${as[@]}" id -un)"
"${as[@]}" "${user_env[@]}" "$root/usr/bin/kervo-sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "the simulator did not start"; }
  sleep 0.1
done
device=$(head -n 1 "$work/sim.out")
link=$home/usb-Kervo_Simulator_KV0001-if00-port0
"${as[@]}" ln -s "$device" "$link"

echo "== flashing from the package as $("${as[@]}" id -un), port $link"
job=0
"${as[@]}" "${user_env[@]}" "$root/usr/bin/firmlift" "$link" 1 "$program/sample/Kervo_Sample_1MB.hex" /no_debug \
  >"$work/firmlift.out" 2>"$work/firmlift.err" || job=$?
kill -TERM "$sim_pid"
sim=0
wait "$sim_pid" || sim=$?
sim_pid=
[ "$job" = 0 ] || { cat "$work/firmlift.out" "$work/firmlift.err" "$work/sim.err" >&2; fail "firmlift ended with status $job"; }
[ "$sim" = 0 ] || { cat "$work/sim.err" >&2; fail "the simulator saw protocol deviations (status $sim)"; }

ini=$home/state/firmlift/Target/KELBOARD/Mx/Modul.ini
tr -d '\r' <"$ini" | grep -qxF "COM=$link" || fail "the user's module ini $ini does not hold the port"
after=$(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2 || true; fail "the installed files changed"; }
echo "package test: passed"
