#!/usr/bin/env bash
# Renders every wizard step and dialog offscreen into docs/ (or DIR).
#   scripts/screenshots.sh [BUILD_DIR] [DIR]
set -euo pipefail
build=${1:-build}
out=${2:-$(dirname "$0")/../docs}
tool=$build/updater/firmlift-screenshots
[ -x "$tool" ] || { echo "screenshots: $tool is not built (cmake --build $build --target firmlift-screenshots)" >&2; exit 1; }
# The sample is signed with the demo key, which only the build's demo trust folder trusts.
FIRMLIFT_TRUST_DIR=$(cd "$build" && pwd)/demo-trust XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)} "$tool" "$out"
