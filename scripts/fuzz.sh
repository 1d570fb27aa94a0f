#!/usr/bin/env bash
# Fuzzes the map reader for a while.
# Usage: scripts/fuzz.sh <fuzz-build-dir> <seconds>
# Makes the starting corpus in a temporary folder and runs the libFuzzer target on it. Fails when
# the target crashes, leaks, runs out of memory or time; the input that did it is kept in
# <fuzz-build-dir>/fuzz-findings/.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <fuzz-build-dir> <seconds>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$work/start" "$work/corpus" "$findings"

"$build/fuzz/make_fuzz_corpus" "$work/start"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$build/fuzz/fuzz_map_reader" "$work/corpus" "$work/start" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=64 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz_map_reader failed (exit $status); inputs kept in $findings:" >&2
  ls -l "$findings" >&2
  exit 1
fi
echo "fuzz_map_reader: no finding in $seconds s"
