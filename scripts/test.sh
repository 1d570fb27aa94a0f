#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers, fuzzes the map reader for a minute, then
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh test
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBW_SANITIZE=ON -DBW_BENCH=ON -DBW_WERROR=ON
cmake --build build/test -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_FUZZ=ON -DBW_WERROR=ON
cmake --build build/fuzz -j "$jobs"
if ! scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-60}" > build/fuzz/fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fuzz.log
  exit 1
fi
tail -n 1 build/fuzz/fuzz.log

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 600
