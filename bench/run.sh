#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds hashsum and the benchmarks, then measures.
#   bench/run.sh [--quick] [--write-docs] [--layout=L,...] [--cases=C,...] [--baseline=OLD] [--reps=N] [--cpus=N]
#                                           hashsum against the peers on this machine
#                                           (bench/compare.py), its files written in
#                                           each layout L of bench/layout.py in turn
#                                           (default 64k,readback; readback root only);
#                                           with OLD, another hashsum beside it
#   bench/run.sh startup                    one tiny run: default and packager builds vs peers
#   bench/run.sh expand [OPTIONS] [OLD]     operand expansion (bench/expand.py and its
#                                           options); with OLD, another hashsum executable,
#                                           the two side by side
#   bench/run.sh cold [OPTIONS] [OLD]       files not in memory (bench/cold.py and its
#                                           options; root only: it empties the page
#                                           cache); with OLD, another hashsum beside it
#   bench/run.sh throttled [OPTIONS] [OLD]  one large file on a disk of ordinary speed
#                                           (bench/throttled.py and its options; root
#                                           only); with OLD, another hashsum beside it
#   bench/run.sh tree [OPTIONS] [OLD]       a system's library and data tree, 80,000 files,
#                                           on 1 to all processors (bench/tree.py and its
#                                           options); with OLD, another hashsum beside it
#   bench/run.sh torn [OPTIONS]             files changed while they are read (bench/torn.py
#                                           and its options; its loop-device file systems
#                                           root only)
# The report is printed and kept in build-bench/benchmarks-latest.md;
# --write-docs also puts it into doc/benchmarks.md between its markers.
# Takes a few minutes (--quick: under one); run it on an idle machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HASHSUM_BENCH_BUILD:-$root/build-bench}

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
}

if [ "${1:-}" = startup ]; then
  configure "$build-default"
  configure "$build-packager" -DHASHSUM_STATIC=OFF
  for dir in "$build-default" "$build-packager"; do
    cmake --build "$dir" -j 2 --target hashsum >&2
  done
  for name in sha256sum sha3sum256; do
    python3 "$root/bench/startup.py" --name "$name" \
      "default build=$build-default/hashsum" \
      "packager build=$build-packager/hashsum"
    echo
  done
  exit 0
fi

if [ "${1:-}" = expand ]; then
  shift
  options=() builds=()
  for arg in "$@"; do
    case $arg in
      -*) options+=("$arg") ;;
      *) builds+=("before=$arg") ;;
    esac
  done
  configure "$build" -DHASHSUM_BENCH=ON
  cmake --build "$build" -j 2 --target hashsum >&2
  label=hashsum
  [ ${#builds[@]} -eq 0 ] || label=after
  exec python3 "$root/bench/expand.py" "${options[@]}" "${builds[@]}" "$label=$build/hashsum"
fi

# The OPTIONS... [OLD] of the cold and throttled modes, into `options`:
# options pass on, a build named alone goes beside as the baseline.
options_with_baseline() {
  options=()
  for arg in "$@"; do
    case $arg in
      -*) options+=("$arg") ;;
      *) options+=(--baseline "$arg") ;;
    esac
  done
}

if [ "${1:-}" = cold ]; then
  shift
  options_with_baseline "$@"
  configure "$build"
  cmake --build "$build" -j 2 --target hashsum >&2
  exec python3 "$root/bench/cold.py" --hashsum "$build/hashsum" "${options[@]}"
fi

if [ "${1:-}" = throttled ]; then
  shift
  options_with_baseline "$@"
  configure "$build" -DHASHSUM_BENCH=ON
  cmake --build "$build" -j 2 --target hashsum read_loop >&2
  exec python3 "$root/bench/throttled.py" --hashsum "$build/hashsum" \
    --loop "$build/bench/read_loop" "${options[@]}"
fi

if [ "${1:-}" = tree ]; then
  shift
  options_with_baseline "$@"
  configure "$build" -DHASHSUM_BENCH=ON
  cmake --build "$build" -j 2 --target hashsum >&2
  exec python3 "$root/bench/tree.py" --hashsum "$build/hashsum" "${options[@]}"
fi

if [ "${1:-}" = torn ]; then
  shift
  configure "$build"
  cmake --build "$build" -j 2 --target hashsum >&2
  exec python3 "$root/bench/torn.py" --exe "$build/hashsum" --workdir "$build" "$@"
fi

options=() write_docs=""
for arg in "$@"; do
  case $arg in
    --quick | --layout=* | --cases=* | --baseline=* | --reps=* | --cpus=*) options+=("$arg") ;;
    --write-docs) write_docs=1 ;;
    *)
      sed -n '2,26p' "$0" >&2
      exit 2
      ;;
  esac
done

configure "$build" -DHASHSUM_BENCH=ON
cmake --build "$build" -j 2 --target hashsum digest_bench read_loop >&2
report=$build/benchmarks-latest.md
python3 "$root/bench/compare.py" --hashsum "$build/hashsum" --loop "$build/bench/read_loop" \
  "${options[@]}" >"$report"
cat "$report"

if [ -n "$write_docs" ]; then
  python3 - "$root/doc/benchmarks.md" "$report" <<'PY'
import sys
doc_path, report_path = sys.argv[1:]
doc = open(doc_path).read()
begin, end = "<!-- results begin -->\n", "<!-- results end -->"
head, rest = doc.split(begin, 1)
_, tail = rest.split(end, 1)
open(doc_path, "w").write(head + begin + open(report_path).read() + end + tail)
PY
  echo "doc/benchmarks.md updated" >&2
fi
