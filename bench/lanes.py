#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Many files by every algorithm, with each lane level this machine runs
(builds capped by HASHSUM_LANES), beside the peers, on 1, 2 and all
processors: wall and processor time, and each level's ratio to the fastest
peer. Prints the tables and keeps the figures in a JSON file.

    bench/lanes.py --build LEVEL=PATH [--build LEVEL=PATH ...] [--reps 3]
                   [--cases m8,m1] [--algorithms md5,sha1,...] [--cpus 1,2,all]
                   [--workdir DIR] [--json FILE]

Workloads (the files of bench/speed.py, written in 64 KiB writes and read
again just before each round):
  m8    160 files of 8 MiB, one `*`
  m1    1,024 files of 1 MiB

The peers: coreutils `XXXsum *`, `openssl dgst *`, `rhash *`, and
`xargs -P N -n 64` of coreutils, rhash and busybox, and `hashdeep -j N`,
where each has the algorithm. Commands run alternately, each round in a
rotated order; figures are medians, a ratio the median over the rounds of
a level's time over the fastest peer's (the peer of the lowest median) in
the same round. Every command's lines are checked against the first
peer's.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import fmt_s  # noqa: E402
from layout import MIB, read_into_cache, write_files  # noqa: E402
from speed import Progress, check, processor_counts, run_case  # noqa: E402
from tree import Command, machine, plural  # noqa: E402

# hashsum's name, coreutils' command, openssl's, rhash's, busybox's applet,
# hashdeep's, the heading's.
ALGORITHMS = {
    "md5": ("md5sum", "md5sum", "md5", "--md5", "md5sum", "md5", "MD5"),
    "sha1": ("sha1sum", "sha1sum", "sha1", "--sha1", "sha1sum", "sha1", "SHA-1"),
    "sha256": ("sha256sum", "sha256sum", "sha256", "--sha256", "sha256sum", "sha256", "SHA-256"),
    "sha512": ("sha512sum", "sha512sum", "sha512", "--sha512", "sha512sum", None, "SHA-512"),
    "sha3-256": ("sha3sum256", None, "sha3-256", "--sha3-256", "sha3sum -a 256", None,
                 "SHA3-256"),
}
CASES = {"m8": (160, 8 * MIB, "160 files of 8 MiB"), "m1": (1024, MIB, "1,024 files of 1 MiB")}


def files(folder, count, size):
    """The case's files, made once (bench/speed.py's, where it made them)."""
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"f{i:06d}") for i in range(count)]
    marker = folder + ".made"
    try:
        with open(marker) as f:
            made = f.read()
    except OSError:
        made = ""
    if made != f"{count} {size}":
        for p in os.listdir(folder):
            os.unlink(os.path.join(folder, p))
        write_files(paths, size)
        with open(marker, "w") as f:
            f.write(f"{count} {size}")
    return paths


def commands(builds, algo, n, tools):
    """Each level's hashsum over `*`, then the peers that have `algo`."""
    name, co, ossl, rh, bb, hd, _ = ALGORITHMS[algo]
    cmds = [Command(f"hashsum {level}", f"exec {shlex.quote(path)} {name} '*'", ours=True)
            for level, path in builds]
    core = shutil.which(co) if co else None
    feed = f"printf '%s\\0' * | xargs -0 -P {n} -n 64"
    if core:
        cmds.append(Command(f"coreutils {co} *", f"exec {core} *"))
    if tools["openssl"]:
        cmds.append(Command(f"openssl dgst -{ossl} *", f"exec {tools['openssl']} dgst -r -{ossl} *"))
    if tools["rhash"]:
        cmds.append(Command(f"rhash {rh} *", f"exec {tools['rhash']} {rh} *"))
        cmds.append(Command(f"xargs -P N rhash {rh}", f"{feed} {tools['rhash']} {rh}"))
    if tools["busybox"]:
        cmds.append(Command(f"xargs -P N busybox {bb}", f"{feed} {tools['busybox']} {bb}"))
    if core and n > 1:
        cmds.append(Command(f"xargs -P N {co}", f"{feed} {core}"))
    if tools["hashdeep"] and hd:
        cmds.append(Command("hashdeep -j N", f"exec {tools['hashdeep']} -j {n} -c {hd} *",
                            form="hashdeep"))
    return cmds


def summarise(results, cmds):
    """Each level's medians and ratio to the fastest peer, and the peers'."""
    peers = [c.label for c in cmds if not c.ours]
    cell = {"peers": {p: statistics.median(results[p]["wall"]) for p in peers}, "levels": {}}
    fastest = min(peers, key=lambda p: cell["peers"][p]) if peers else None
    cell["fastest"] = fastest
    for c in cmds:
        if not c.ours:
            continue
        r = results[c.label]
        level = {"wall": statistics.median(r["wall"]), "cpu": statistics.median(r["cpu"])}
        if fastest:
            rounds = min(len(r["wall"]), len(results[fastest]["wall"]))
            level["ratio"] = statistics.median(
                a / b for a, b in zip(r["wall"][:rounds], results[fastest]["wall"][:rounds]))
        cell["levels"][c.label.split(" ", 1)[1]] = level
    return cell


def table(data):
    levels = data["levels"]
    out = []
    for case, rows in data["cells"].items():
        out.append(f"#### {CASES[case][2]}")
        out.append("")
        head = ["", "processors"] + [f"hashsum {lv}" for lv in levels] + ["fastest peer"]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + " --- |" * len(head))
        for algo, by_n in rows.items():
            for n, cell in by_n.items():
                row = [ALGORITHMS[algo][6], n]
                for lv in levels:
                    f = cell["levels"].get(lv)
                    row.append("" if f is None else
                               f"{fmt_s(f['wall'])} ({f.get('ratio', float('nan')):.2f}x), "
                               f"cpu {fmt_s(f['cpu'])}")
                fastest = cell["fastest"]
                row.append(f"{fastest} {fmt_s(cell['peers'][fastest])}" if fastest else "")
                out.append("| " + " | ".join(row) + " |")
        out.append("")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", required=True,
                    help="LEVEL=PATH: a hashsum built with lanes capped at LEVEL")
    ap.add_argument("--reps", type=int, default=3, help="rounds of every case (default 3)")
    ap.add_argument("--cases", default="m8,m1", help=f"of {', '.join(CASES)}")
    ap.add_argument("--algorithms", default=",".join(ALGORITHMS),
                    help=f"of {', '.join(ALGORITHMS)}")
    ap.add_argument("--cpus", default="1,2,all", help="processor counts (default 1,2,all)")
    ap.add_argument("--workdir", help="where the files go (default: build-bench/speed)")
    ap.add_argument("--json", help="the results file (default: build-bench/lanes.json)")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    builds = []
    for b in args.build:
        level, _, path = b.partition("=")
        builds.append((level, os.path.abspath(path)))
    counts = processor_counts(args.cpus)
    tools = {t: shutil.which(t) for t in ("openssl", "rhash", "busybox", "hashdeep")}
    work = os.path.abspath(args.workdir or os.path.join(root, "build-bench", "speed"))
    progress = Progress()
    cells, mismatches, notes = {}, [], []
    for case in args.cases.split(","):
        count, size, what = CASES[case]
        folder = os.path.join(work, case)
        paths = files(folder, count, size)
        for algo in args.algorithms.split(","):
            for n in counts:
                cmds = commands(builds, algo, n, tools)
                label = f"{what}, {ALGORITHMS[algo][6]}"
                results, outputs = run_case(label, cmds, n, folder, args.reps, progress,
                                            lambda: read_into_cache(paths, 1))
                check(f"{label}, {plural(n)}", cmds, outputs, folder, mismatches, notes)
                cells.setdefault(case, {}).setdefault(algo, {})[str(n)] = summarise(results, cmds)
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    data = {"machine": machine(work), "commit": commit, "levels": [lv for lv, _ in builds],
            "cells": cells, "notes": notes, "mismatches": mismatches}
    with open(args.json or os.path.join(root, "build-bench", "lanes.json"), "w") as f:
        json.dump(data, f, indent=1)
    print(table(data))
    for line in dict.fromkeys(notes + mismatches):
        print(line)
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
