#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when they are missing.
# Usage: scripts/bootstrap.sh [run|test]
set -euo pipefail
what=${1:-test}
packages=(cmake ninja-build g++ qt6-base-dev libgl-dev libattr1-dev libacl1-dev)
if [ "$what" = test ]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth xdotool)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
