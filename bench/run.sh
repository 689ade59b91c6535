#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds hashsum and the benchmarks, then measures.
#   bench/run.sh speed [--reps=N] [--cases=C,...] [--cpus=1,2,all] [--write-docs]
#                                           the summary: the common workloads on 1, 2 and
#                                           all processors against the peers (bench/speed.py),
#                                           kept in build-bench/speed.json; --write-docs puts
#                                           its table into README.md and doc/benchmarks.md
#   bench/run.sh --chart                    draws build-bench/speed.json as doc/speed.png
#                                           (python3-matplotlib, installed where missing)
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
#   bench/run.sh tree [OPTIONS] [OLD]       a system's library and data tree, 80,000 files, warm or --cold,
#                                           on 1 to all processors (bench/tree.py and its
#                                           options); with OLD, another hashsum beside it
#   bench/run.sh lanes [--levels=all,sha-ni,none] [OPTIONS]
#                                           many files by every algorithm with each lane
#                                           level (a build capped at it) beside the peers
#                                           (bench/lanes.py and its options)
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

if [ "${1:-}" = lanes ]; then
  shift
  # One build per lane level asked for (--levels=all,sha-ni,none by default;
  # all: the default build, every level this processor has).
  levels=all,sha-ni,none options=()
  for arg in "$@"; do
    case $arg in
      --levels=*) levels=${arg#--levels=} ;;
      *) options+=("$arg") ;;
    esac
  done
  builds=()
  for level in ${levels//,/ }; do
    if [ "$level" = all ]; then
      dir=$build
      configure "$dir" -DHASHSUM_BENCH=ON -DHASHSUM_LANES=avx512
    else
      dir=$build-lanes-$level
      configure "$dir" -DHASHSUM_LANES="$level"
    fi
    cmake --build "$dir" -j 2 --target hashsum >&2
    builds+=(--build "$level=$dir/hashsum")
  done
  python3 "$root/bench/lanes.py" "${builds[@]}" "${options[@]}" | tee "$build/lanes-latest.md"
  exit "${PIPESTATUS[0]}"
fi

if [ "${1:-}" = tree ]; then
  shift
  options_with_baseline "$@"
  configure "$build" -DHASHSUM_BENCH=ON
  cmake --build "$build" -j 2 --target hashsum >&2
  exec python3 "$root/bench/tree.py" --hashsum "$build/hashsum" "${options[@]}"
fi

# Puts the file $3 between the markers `<!-- $1 begin -->` and
# `<!-- $1 end -->` of the file $2.
put_between_markers() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
name, doc_path, part_path = sys.argv[1:]
doc = open(doc_path).read()
begin, end = f"<!-- {name} begin -->\n", f"<!-- {name} end -->"
head, rest = doc.split(begin, 1)
_, tail = rest.split(end, 1)
open(doc_path, "w").write(head + begin + open(part_path).read().rstrip("\n") + "\n" + end + tail)
PY
}

if [ "${1:-}" = speed ]; then
  shift
  options=() write_docs=""
  for arg in "$@"; do
    case $arg in
      --reps=* | --cases=* | --cpus=*) options+=("$arg") ;;
      --write-docs) write_docs=1 ;;
      *)
        sed -n '3,9p' "$0" >&2
        exit 2
        ;;
    esac
  done
  configure "$build"
  cmake --build "$build" -j 2 --target hashsum >&2
  report=$build/speed-latest.md
  python3 "$root/bench/speed.py" --hashsum "$build/hashsum" "${options[@]}" >"$report"
  cat "$report"
  if [ -n "$write_docs" ]; then
    put_between_markers speed "$root/README.md" "$report"
    put_between_markers speed "$root/doc/benchmarks.md" "$report"
    echo "README.md and doc/benchmarks.md updated" >&2
  fi
  exit 0
fi

if [ "${1:-}" = --chart ]; then
  # Debian's python3-matplotlib is the system interpreter's.
  py=python3
  [ ! -x /usr/bin/python3 ] || py=/usr/bin/python3
  if ! "$py" -c 'import matplotlib' 2>/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-matplotlib </dev/null
  fi
  "$py" "$root/bench/speed.py" --chart "$root/doc/speed.png" --json "$build/speed.json"
  echo "doc/speed.png: $(($(stat -c %s "$root/doc/speed.png") / 1024)) KiB" >&2
  exit 0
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
      sed -n '2,35p' "$0" >&2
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
  put_between_markers results "$root/doc/benchmarks.md" "$report"
  echo "doc/benchmarks.md updated" >&2
fi
