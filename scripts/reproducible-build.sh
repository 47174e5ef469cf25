#!/usr/bin/env bash
# Builds the binary packages twice from the committed tree, in folders of
# different names and depths, with a different umask, time zone and locale,
# and compares them byte for byte. Not part of `make test`: two full builds.
#   scripts/reproducible-build.sh [JOBS]
# Prints "reproducible: N packages identical" or names the packages and the
# files in them that differ; exits 1 then. ccache is off, so both builds
# compile everything.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/firmlift-repro.XXXXXX")
# Both builds take the same commit, even if the branch moves meanwhile.
commit=$(git -C "$src" rev-parse HEAD)
# The unpacked packages stay for a closer look when they differ.
trap '[ "${differ:-0}" = 1 ] && echo "kept for comparison: $work" || rm -rf "$work"' EXIT

build_in() {  # <folder> <umask> <TZ> <LANG>
  local tree=$1
  mkdir -p "$tree" "$tree.out"
  git -C "$src" archive --format=tar "$commit" | tar -C "$tree" -xf -
  echo "== building $commit in $tree ($(date +%T))"
  (cd "$tree" && umask "$2" && TZ=$3 LANG=$4 LC_ALL=$4 CCACHE_DISABLE=1 FIRMLIFT_DEB_DIR="$tree.out" \
     DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
     dpkg-buildpackage -b -us -uc --buildinfo-option=-u"$tree.out" --changes-option=-u"$tree.out" \
       --buildinfo-file="$tree.out/firmlift.buildinfo" --changes-file="$tree.out/firmlift.changes" \
     >"$tree.log" 2>&1) || { tail -n 40 "$tree.log" >&2; echo "the build in $tree failed" >&2; exit 2; }
}
build_in "$work/a/firmlift" 022 UTC C.UTF-8
build_in "$work/second/deeper/firmlift-1.0" 002 Pacific/Auckland C

differ=0
count=0
for first in "$work"/a/firmlift.out/*.deb; do
  name=$(basename "$first")
  second=$work/second/deeper/firmlift-1.0.out/$name
  count=$((count + 1))
  if [ ! -f "$second" ]; then echo "only in the first build: $name"; differ=1; continue; fi
  if cmp -s "$first" "$second"; then echo "   identical: $name"; continue; fi
  differ=1
  echo "DIFFERS: $name"
  mkdir -p "$work/x1/$name" "$work/x2/$name"
  dpkg-deb -R "$first" "$work/x1/$name"
  dpkg-deb -R "$second" "$work/x2/$name"
  diff -rq "$work/x1/$name" "$work/x2/$name" | sed 's/^/     /' || true
done
if [ "$differ" = 0 ]; then
  echo "reproducible: $count packages identical"
else
  echo "not reproducible: see above"
  exit 1
fi
