#!/usr/bin/env bash
# Builds Brackenwolde (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBW_TESTS=OFF >/dev/null
cmake --build build/release --target brackenwolde
exec build/release/src/app/brackenwolde "$@"
