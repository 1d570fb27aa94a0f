#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers, runs every test, then fuzzes the map reader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh test
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBW_SANITIZE=ON -DBW_BENCH=ON
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 600)

if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_FUZZ=ON
  cmake --build build/fuzz -j "$jobs"
  scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-60}"
fi
