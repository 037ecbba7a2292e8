#!/usr/bin/env bash
# The game-files build against curl (bench_game_files), then what one cold and one warm build ask
# of the system, each in a fresh process against the keep-alive vendor: flushes and connections
# (strace), and the cold build's peak resident size (/usr/bin/time -v).
#   bench/game_files.sh [build folder, default build/test-release] [benchmark arguments ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test-release}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_game_files >/dev/null
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
bench=$build/bench/bench_game_files
work=$(mktemp -d)
vendor=
cleanup() {
  [ -n "$vendor" ] && kill "$vendor" 2>/dev/null && wait "$vendor" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$bench" "$@"

"$bench" --serve "$work/vendor" 0 0 >"$work/ready" &
vendor=$!
for _ in $(seq 600); do grep -q '^ready' "$work/ready" 2>/dev/null && break; sleep 0.1; done
port=$(awk '{print $2}' "$work/ready")

count() {  # strace -c summary -> "name calls" for the calls asked about
  awk -v want="$2" 'BEGIN { n = split(want, w, ",") } { for (i = 1; i <= n; i++) if ($NF == w[i]) c[w[i]] = $4 }
    END { for (i = 1; i <= n; i++) printf "%s %d  ", w[i], c[w[i]] + 0; print "" }' "$1"
}
for build in cold warm; do
  [ $build = cold ] && rm -rf "$work/home"
  TOLVAN_HOME=$work/home strace -f -c -o "$work/$build.strace" \
    -e trace=fsync,fdatasync,syncfs,connect,write,rename "$bench" --build "$port"
  echo "$build build: $(count "$work/$build.strace" fsync,fdatasync,syncfs,connect,rename)"
done
rm -rf "$work/home"
TOLVAN_HOME=$work/home /usr/bin/time -v "$bench" --build "$port" 2>&1 |
  awk -F': ' '/Maximum resident/ { printf "cold build peak resident size %.1f MiB\n", $2 / 1024 }'
