#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds one fuzz target and runs it for a while.
#   fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
# TARGET is options, match, trim or lanes; SECONDS defaults to 30. New inputs go to
# fuzz/corpus-TARGET/ (kept between runs, not committed); the committed
# seeds in fuzz/seeds/TARGET/ are read only. Exits non-zero on a finding,
# with the reproducer saved under fuzz/out/TARGET/; replay it with
#   build-fuzz/fuzz/fuzz_TARGET fuzz/out/TARGET/crash-...
# HASHSUM_FUZZ_BUILD names the build folder (default build-fuzz);
# HASHSUM_FUZZ_NO_BUILD=1 skips the build (run_all.sh has done it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-30}
shift $(($# >= 2 ? 2 : 1))
build=${HASHSUM_FUZZ_BUILD:-$root/build-fuzz}

case $target in
  options | match | trim | lanes) ;;
  *)
    echo "unknown fuzz target: $target (options, match, trim, lanes)" >&2
    exit 2
    ;;
esac

if [ -z "${HASHSUM_FUZZ_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DHASHSUM_FUZZ=ON \
    -DBUILD_TESTING=OFF -DHASHSUM_BENCH=OFF -DHASHSUM_STATIC=OFF \
    -DHASHSUM_WERROR="${HASHSUM_WERROR:-OFF}" >/dev/null
  cmake --build "$build" -j 2 --target "fuzz_$target"
fi

corpus=$root/fuzz/corpus-$target
out=$root/fuzz/out/$target
mkdir -p "$corpus" "$out"
before=$(find "$corpus" -type f | wc -l)

status=0
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/$target.dict" -artifact_prefix="$out/" -print_final_stats=1 \
  "$@" "$corpus" "$root/fuzz/seeds/$target" || status=$?

after=$(find "$corpus" -type f | wc -l)
echo "fuzz $target: ${seconds}s, corpus $before -> $after files (seeds: $(find "$root/fuzz/seeds/$target" -type f | wc -l))"
if [ "$status" -ne 0 ]; then
  echo "fuzz $target: FINDING (libFuzzer exit status $status); reproducer:" >&2
  ls -t "$out" | head -n 3 | sed "s|^|  $out/|" >&2
  exit 1
fi
