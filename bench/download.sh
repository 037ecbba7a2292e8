#!/usr/bin/env bash
# The release download against curl on loopback: throughput ratio of the fastest of ten interleaved
# runs each at 256 MiB, then the peak resident size of a download alone at two file sizes.
#   bench/download.sh [build folder, default build/test-release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_download >/dev/null
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
bench=$build/bench/bench_download
json=$(mktemp)
trap 'rm -f "$json"' EXIT

TOLVAN_BENCH_MIB=256 "$bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json 2>/dev/null |
  grep -E '_median '
fastest() { jq -r --arg n "$1/real_time_min" '.benchmarks[] | select(.name == $n) | .real_time' "$json"; }
ours=$(fastest download_release_file)
curl=$(fastest curl_to_file)
awk -v o="$ours" -v c="$curl" 'BEGIN {
  printf "fastest of 10 at 256 MiB: download_release_file %.0f ms (%.0f MB/s), curl -s -o %.0f ms (%.0f MB/s)\n",
         o, 268.435456 / o * 1000, c, 268.435456 / c * 1000
  printf "throughput ratio (download_release_file / curl): %.2f\n", c / o }'

for mib in 32 256; do
  TOLVAN_BENCH_MIB=$mib "$bench" --benchmark_filter=download_release_file --benchmark_repetitions=1 2>&1 >/dev/null |
    grep 'peak resident'
done
