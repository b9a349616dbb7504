#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run Tarn, when any is missing.
# Needs root (or sudo) only when something has to be installed.
set -euo pipefail

packages=(cmake ninja-build g++ binutils libgtest-dev libbenchmark-dev)
# Each part of the product beside the library (the tarn host, the Python and R packages, the
# cluster example, ...) lists the Debian packages it needs in a packages.txt of its own folder.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
shopt -s nullglob
for list in "$here"/../*/packages.txt "$here"/../examples/*/packages.txt; do
  while read -r p; do [[ -n "$p" && "$p" != \#* ]] && packages+=("$p"); done < "$list"
done
shopt -u nullglob

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
