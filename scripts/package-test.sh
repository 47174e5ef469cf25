#!/usr/bin/env bash
# The Debian packages end to end, from the tree `make build` built:
#  1. dpkg-buildpackage -b -nc packs <build dir> without compiling it again
#     (debian/rules builds in build/), and dpkg-source makes the source package;
#  2. lintian, pedantic, on the source and binary packages: any error or
#     warning fails;
#  3. as root, a clean bookworm root (mmdebstrap, kept as a tarball in
#     $FIRMLIFT_ROOT_CACHE, /var/cache/firmlift-package-test by default) gets
#     firmlift-cli and firmlift-simulator with apt; no Qt may come with them.
#     The autopkgtest station-flash runs there (an ordinary user and root
#     flash the simulator; dpkg --verify stays clean), then firmlift is
#     installed and wizard-unattended runs. Purging leaves nothing behind.
# Without root (no chroot) the third part is skipped, with status 77.
#   scripts/package-test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/firmlift-package.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }
step() { echo "== $* ($(date +%T))"; }

step "building the packages from $build"
pkg=$work/pkg
mkdir -p "$pkg"
[ "$build" = "$src/build" ] || fail "debian/rules builds in $src/build, not $build"
(cd "$src" && FIRMLIFT_DEB_DIR="$pkg" DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -nc -us -uc --buildinfo-option=-u"$pkg" --changes-option=-u"$pkg" \
  --buildinfo-file="$pkg/firmlift.buildinfo" --changes-file="$pkg/firmlift.changes" \
  >"$work/build.log" 2>&1) || { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
(cd "$pkg" && dpkg-source -b "$src" >"$work/source.log" 2>&1) || { cat "$work/source.log" >&2; fail "dpkg-source failed"; }
echo "   $(cd "$pkg" && echo *.dsc *.deb)"
for p in firmlift-cli firmlift firmlift-simulator; do
  ls "$pkg/${p}_"*.deb >/dev/null 2>&1 || fail "no package $p"
  ls "$pkg/${p}-dbgsym_"*.deb >/dev/null 2>&1 || fail "no debug package $p-dbgsym"
done
deb() { ls "$pkg/$1_"*.deb; }
# The command line's package holds no Qt program and needs no Qt library.
if dpkg-deb --contents "$(deb firmlift-cli)" | grep -E 'Firmlift$|trelm-communicator|kervo-sim|/sample/'; then
  fail "firmlift-cli holds the files above, which belong to firmlift or firmlift-simulator"
fi
case "$(dpkg-deb --field "$(deb firmlift-cli)" Depends)" in *qt*) fail "firmlift-cli depends on Qt" ;; esac
case "$(dpkg-deb --field "$(deb firmlift)" Depends)" in *libqt6widgets6*) ;; *) fail "firmlift does not depend on Qt" ;; esac

step "manual pages"
mkdir -p "$work/x"
for p in firmlift-cli firmlift firmlift-simulator; do dpkg-deb -x "$(deb "$p")" "$work/x"; done
for command in firmlift firmlift-cli trelm-communicator kervo-sim kervo-sim-normal; do
  page=$work/x/usr/share/man/man1/$command.1.gz
  [ -f "$page" ] || fail "$command has no manual page"
  MANWIDTH=80 man --no-hyphenation --no-justification -l "$page" 2>"$work/man.err" >"$work/man.txt" ||
    { cat "$work/man.err" >&2; fail "man cannot show the page of $command"; }
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man warns about the page of $command"; }
  wide=$(awk 'length > 80' "$work/man.txt")
  [ -z "$wide" ] || { echo "$wide" >&2; fail "the page of $command has lines wider than 80 columns"; }
  for section in "EXIT STATUS" FILES; do
    case $command in kervo-sim*) continue ;; esac
    grep -q "^$section" "$work/man.txt" || fail "the page of $command has no $section"
  done
done

step "AppStream metainfo"
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (scripts/debian-packages.txt)"
metainfo=$(ls "$work"/x/usr/share/metainfo/*.metainfo.xml) || fail "firmlift has no AppStream metainfo"
appstreamcli validate --no-net $metainfo >"$work/appstream.out" 2>&1 || { cat "$work/appstream.out" >&2; fail "appstreamcli validate"; }

step "lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/debian-packages.txt)"
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$pkg"/*.dsc "$pkg"/*.deb \
  >"$work/lintian.out" 2>&1 || { cat "$work/lintian.out" >&2; fail "lintian reports errors or warnings"; }
grep -v '^N:' "$work/lintian.out" | grep -v 'running with root privileges' | sed 's/^/   /' || true

if [ "$(id -u)" != 0 ]; then
  echo "package test: SKIPPED the clean-root install and the autopkgtest: they need root (chroot)"
  exit 77
fi

# A clean bookworm root with what the packages depend on, made once and
# kept: the key names the dependencies, so new ones make a new root.
# The dependencies of the wizard's package are only downloaded: the station's
# packages must install without them.
names() { dpkg-deb --field "$1" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' |
          grep -v -E '^(firmlift|firmlift-cli|firmlift-simulator)$' | sort -u; }
station=$( (names "$(deb firmlift-cli)"; names "$(deb firmlift-simulator)"; echo udev) | sort -u | paste -sd, -)
desktop=$(names "$(deb firmlift)" | paste -sd' ' -)
cache=${FIRMLIFT_ROOT_CACHE:-/var/cache/firmlift-package-test}
key=$(echo "bookworm $station $desktop" | sha256sum | cut -c1-16)
tarball=$cache/bookworm-$key.tar
# A root older than a week is made again, with the distribution's updates.
find "$cache" -maxdepth 1 -name 'bookworm-*.tar' -mtime +7 -delete 2>/dev/null || true
if [ ! -s "$tarball" ]; then
  step "making the clean root (once; kept in $cache)"
  command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/debian-packages.txt)"
  mkdir -p "$cache"
  mmdebstrap --variant=apt --format=tar --dpkgopt=force-unsafe-io --include="$station" \
    --skip=cleanup/apt/lists --skip=cleanup/apt/cache \
    --customize-hook='chroot "$1" apt-get clean' \
    --customize-hook="chroot \"\$1\" apt-get install --download-only -y --no-install-recommends $desktop" \
    bookworm "$tarball.part" >"$work/mmdebstrap.log" 2>&1 ||
    { rm -f "$tarball.part"; tail -n 40 "$work/mmdebstrap.log" >&2; fail "mmdebstrap could not make the clean root"; }
  mv "$tarball.part" "$tarball"
fi

step "installing into the clean root"
root=$work/root
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mkdir -p "$root/tmp/debs" "$root/tmp/source"
cp "$pkg"/*.deb "$root/tmp/debs/"
cp -r "$src/debian" "$root/tmp/source/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"

# Everything in the root runs in a mount namespace of its own: /proc and a
# private /dev/pts go with it when it ends.
cat >"$root/tmp/run.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
fail() { echo "package test: $*" >&2; exit 1; }
cd /tmp/source
apt_install() { apt-get install -y -q --no-install-recommends -o APT::Get::List-Cleanup=false "$@" >/tmp/apt.log 2>&1 ||
                { cat /tmp/apt.log >&2; fail "apt-get install $* failed"; }; }

echo "   firmlift-cli and firmlift-simulator"
apt_install /tmp/debs/firmlift-cli_*.deb /tmp/debs/firmlift-simulator_*.deb
if dpkg-query -W -f '${Package}\n' | grep -i -E 'qt|libx11|mesa'; then fail "the station's packages pulled in the above"; fi
[ -f /etc/firmlift/policy.ini ] && [ -d /etc/firmlift/keys ] || fail "no /etc/firmlift/policy.ini or keys/"
grep -qxF /etc/firmlift/policy.ini /var/lib/dpkg/info/firmlift-cli.conffiles || fail "policy.ini is no conffile"
debian/tests/station-flash

echo "   firmlift"
apt_install /tmp/debs/firmlift_*.deb
debian/tests/wizard-unattended

echo "   purging"
apt-get purge -y -q firmlift firmlift-simulator firmlift-cli >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "purge failed"; }
left=$(find /usr/lib/firmlift /etc/firmlift /usr/share/doc/firmlift* /var/lib/firmlift 2>/dev/null || true)
[ -z "$left" ] || fail "purge left $left"
EOF
chmod +x "$root/tmp/run.sh"
step "the autopkgtest in the clean root"
unshare --mount --pid --fork --propagation private bash -c '
  set -e
  root=$1
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  rm -f "$root/dev/ptmx"; ln -s pts/ptmx "$root/dev/ptmx"
  exec chroot "$root" /tmp/run.sh' _ "$root" >"$work/root.log" 2>&1 ||
  { cat "$work/root.log" >&2; fail "the autopkgtest in the clean root failed"; }
sed 's/^/   /' "$work/root.log"
echo "package test: passed"
