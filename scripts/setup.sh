#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt that are missing,
# and the build's own (Build-Depends of debian/control) when
# dpkg-checkbuilddeps finds some missing. Runs as root directly, or through
# sudo; does nothing when all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/debian-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
build_deps=ok
(cd "$here/.." && dpkg-checkbuilddeps) >/dev/null 2>&1 || build_deps=missing
[ ${#missing[@]} -eq 0 ] && [ "$build_deps" = ok ] && exit 0
[ ${#missing[@]} -eq 0 ] || echo "setup: installing ${missing[*]}"
[ "$build_deps" = ok ] || echo "setup: installing the build dependencies of debian/control"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
# apt reads the Build-Depends of the source tree's debian/control.
[ "$build_deps" = ok ] || (cd "$here/.." && $sudo apt-get build-dep -y -qq --no-install-recommends ./ </dev/null)
