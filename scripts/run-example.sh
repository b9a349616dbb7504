#!/usr/bin/env bash
# Builds tarn and runs its bundled example on a Debian 12 machine.
#
#   scripts/run-example.sh [BUILD_DIR]
#
# Installs what is missing (needs root for apt-get), builds a Release build of the library
# and the tarn program (default build folder: build-release in the repository), then runs
# `tarn run --example` in the current folder, which leaves a tarn-example-DATE-TIME folder
# with the results.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-release}"

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C "$build" tarn_cli

echo
"$build/tarn" run --example
