#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds every fuzz target, then runs each for SECONDS (default 30), one
# after another. Exits non-zero if any target found anything.
#   fuzz/run_all.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=${HASHSUM_FUZZ_BUILD:-$root/build-fuzz}
targets=(options match trim lanes)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DHASHSUM_FUZZ=ON \
  -DBUILD_TESTING=OFF -DHASHSUM_BENCH=OFF -DHASHSUM_STATIC=OFF \
  -DHASHSUM_WERROR="${HASHSUM_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"

failed=()
for target in "${targets[@]}"; do
  HASHSUM_FUZZ_BUILD=$build HASHSUM_FUZZ_NO_BUILD=1 "$root/fuzz/run.sh" "$target" "$seconds" ||
    failed+=("$target")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no finding"
