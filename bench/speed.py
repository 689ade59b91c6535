#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The speed a user sees: hashsum against the digest commands on this machine
on the common workloads, on 1, 2 and all processors, as times and as ratios
to the fastest peer. Prints the summary table on standard output and keeps
every figure in a JSON file, which --chart draws.

    bench/speed.py --hashsum build-bench/hashsum [--reps 3] [--cases C,...]
                   [--cpus 1,2,all] [--workdir DIR] [--json FILE]
    bench/speed.py --chart FILE.png [--json FILE]

Workloads (every file written in 64 KiB writes, as ordinary programs write
them, and read again just before each round: this machine evicts what has
been idle for a minute):
  tiny    `printf 'abc\\n' | sha256sum` 200 times in a shell loop, per run
  large   one 256 MiB file: SHA-256, MD5, SHA3-256 and SHA-512
  m8      160 files of 8 MiB, SHA-256, one `*`
  m1      1,024 files of 1 MiB
  k4      5,000 files of 4 KiB
  empty   100,000 empty files
  tree    the generated tree of bench/tree.py (80,000 files, 2.6 GB), one
          operand per depth
  pipe    2 GiB on standard input
  cold    1,024 files of 1 MiB not in memory: the page cache is emptied
          before every run (root only; elsewhere skipped, with the reason)

The peers: coreutils, `openssl dgst`, rhash and busybox; for many files also
`hashdeep -j N` and `xargs -P N -n 64` of coreutils, rhash and busybox (for
the tree `rhash -r`, `hashdeep -r` and `find | xargs`). Commands of a case
run alternately, each round in a rotated order; the figures are medians, the
ratio the median over the rounds of hashsum's time over the fastest peer's
(the peer of the lowest median) in the same round. A peer over 1.5x the
fastest peer's time after the first round runs no more: it is no contender.
Every command's lines are checked against coreutils' (or, where it has no
such command, the others').

On a terminal a line tells of each case as it starts, each run as it ends
(case, command, runs done of how many, time elapsed) and each case's result;
with no terminal, none.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import fmt_s  # noqa: E402
from layout import (MIB, can_empty_cache, empty_cache, read_into_cache,  # noqa: E402
                    write_file, write_files)
from tree import Command, generated_tree, machine, parse, plural  # noqa: E402
from tree import run_once as tree_run_once  # noqa: E402

# hashsum's name, coreutils' command, openssl's, rhash's, busybox's applet,
# hashdeep's, the heading's.
ALGORITHMS = {
    "sha256": ("sha256sum", "sha256sum", "sha256", "--sha256", "sha256sum", "sha256", "SHA-256"),
    "md5": ("md5sum", "md5sum", "md5", "--md5", "md5sum", "md5", "MD5"),
    "sha3-256": ("sha3sum256", None, "sha3-256", "--sha3-256", "sha3sum -a 256", None,
                 "SHA3-256"),
    "sha512": ("sha512sum", "sha512sum", "sha512", "--sha512", "sha512sum", None, "SHA-512"),
}

# Each row of the table: its key, its case, its heading, what limits it.
ROWS = [
    ("tiny", "tiny", "tiny run, `printf 'abc\\n' \\| sha256sum`, per run",
     "start-up: the exec and the library's set-up, beside the shell's own fork and pipe"),
    ("large-sha256", "large", "one 256 MiB file, SHA-256",
     "the library's rate on one stream: one file is one message"),
    ("large-md5", "large", "one 256 MiB file, MD5", "the same"),
    ("large-sha3-256", "large", "one 256 MiB file, SHA3-256", "the same"),
    ("large-sha512", "large", "one 256 MiB file, SHA-512", "the same"),
    ("m8", "m8", "160 files of 8 MiB, SHA-256",
     "the library's rate on each processor, one file per thread; on all, the copy out of the "
     "page cache"),
    ("m1", "m1", "1,024 files of 1 MiB, SHA-256", "the same"),
    ("k4", "k4", "5,000 files of 4 KiB, SHA-256",
     "the kernel's open, status and close of each file"),
    ("empty", "empty", "100,000 empty files, SHA-256", "the same, and listing the folder"),
    ("tree", "tree", "a tree of 80,000 files, 2.6 GB, SHA-256",
     "the digest on each processor; past four, listing its 7,203 folders"),
    ("pipe", "pipe", "2 GiB on standard input, SHA-256",
     "the digest of one stream and the pipe's copies; on one processor `cat` shares it"),
    ("cold", "cold", "1,024 files of 1 MiB not in memory, SHA-256",
     "the digest on one and two processors; on all, the disk's requests in flight"),
]
CASES = ["tiny", "large", "m8", "m1", "k4", "empty", "tree", "pipe", "cold"]

HEX = re.compile(rb"[0-9a-f]{32,128}")
SLOW = 1.5  # after the first round, a peer this much slower than the fastest runs no more
TINY_LOOPS = 200


class Progress:
    """Lines on standard error while it is a terminal: a long run shows
    where it is."""

    def __init__(self):
        self.began = time.monotonic()
        self.on = sys.stderr.isatty()

    def __call__(self, text):
        if self.on:
            minutes, seconds = divmod(int(time.monotonic() - self.began), 60)
            print(f"[{minutes:3d}:{seconds:02d}] {text}", file=sys.stderr, flush=True)


def processor_counts(wanted):
    """The processor counts of `wanted` ("1,2,all"), each at most those this
    process may use, without repeats."""
    n_all = len(os.sched_getaffinity(0))
    counts = []
    for c in wanted.split(","):
        n = min(n_all, n_all if c == "all" else int(c))
        if n not in counts:
            counts.append(n)
    return counts


def run_case(what, cmds, n, cwd, reps, progress, before_round=None, before_run=None):
    """{label: {"wall": [...], "cpu": [...]}} and {label: last output} of the
    commands run alternately on `n` processors."""
    results = {c.label: {"wall": [], "cpu": []} for c in cmds}
    outputs = {}
    running = list(cmds)
    progress(f"start  {what}, {plural(n)}: {len(cmds)} commands, {reps} rounds")
    for rep in range(reps):
        if rep == 1:
            peers = [c for c in running if not c.ours]
            if peers:
                best = min(statistics.median(results[c.label]["wall"]) for c in peers)
                running = [c for c in running if c.ours or
                           statistics.median(results[c.label]["wall"]) <= SLOW * best]
        if before_round:
            before_round()
        shift = rep % len(running)
        for cmd in running[shift:] + running[:shift]:
            if before_run:
                before_run()
            wall, cpu, _, _, output, status = tree_run_once(cmd, n, cwd)
            if status != 0:
                raise RuntimeError(f"{what}: {cmd.label}: exit status {status}")
            results[cmd.label]["wall"].append(wall)
            results[cmd.label]["cpu"].append(cpu)
            outputs[cmd.label] = output
            progress(f"       {what}, {plural(n)}: {cmd.label}, run {rep + 1} of {reps}")
    return results, outputs


def summarise(results, cmds):
    """The cell of a case: hashsum's medians, the fastest peer and the
    ratio, the median over the rounds of hashsum's time over its."""
    ours = next(c.label for c in cmds if c.ours)
    peers = [c.label for c in cmds if not c.ours]
    cell = {"wall": statistics.median(results[ours]["wall"]),
            "cpu": statistics.median(results[ours]["cpu"]),
            "peers": {p: statistics.median(results[p]["wall"]) for p in peers}}
    if peers:
        fastest = min(peers, key=lambda p: cell["peers"][p])
        rounds = min(len(results[ours]["wall"]), len(results[fastest]["wall"]))
        cell["fastest"] = fastest
        cell["ratio"] = statistics.median(
            a / b for a, b in zip(results[ours]["wall"][:rounds], results[fastest]["wall"][:rounds]))
    return cell


def check(what, cmds, outputs, cwd, mismatches, notes):
    """Every command's lines against the first peer's (coreutils' where it
    is installed): the same digests of the same paths; for standard input,
    whose name each tells its own way, the same digest. hashsum's differing
    is a mismatch; a peer's a note (busybox's processes under `xargs -P`
    write lines in pieces that the others' cut), its time still counted."""
    def lines(c):
        if c.form == "digest":
            m = HEX.search(outputs[c.label])
            return m.group(0) if m else None
        return parse(outputs[c.label], c.form, cwd)
    sets = {c.label: lines(c) for c in cmds}
    reference = next((c.label for c in cmds if not c.ours), None)
    if reference is None:
        return
    for c in cmds:
        if sets[c.label] == sets[reference]:
            continue
        if c.ours:
            mismatches.append(f"{what}: hashsum's lines differ from {reference}'s")
        else:
            notes.append(f"{c.label}: its lines differ from the other commands' (where its "
                         "processes write lines in pieces, they cut one another's); its times "
                         "still count.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hashsum", help="the hashsum executable")
    ap.add_argument("--reps", type=int, default=3, help="rounds of every case (default 3)")
    ap.add_argument("--cases", default=",".join(CASES), help=f"of {', '.join(CASES)}")
    ap.add_argument("--cpus", default="1,2,all", help="processor counts, 'all' for every one "
                    "this process may use (default 1,2,all)")
    ap.add_argument("--workdir", help="where the files go (default: build-bench/speed; the "
                    "tree stays in build-bench/tree)")
    ap.add_argument("--json", help="the results file (default: build-bench/speed.json)")
    ap.add_argument("--chart", help="draw the results file as this PNG and measure nothing")
    ap.add_argument("--table", action="store_true",
                    help="print the results file's table and measure nothing")
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    json_path = args.json or os.path.join(root, "build-bench", "speed.json")
    if args.chart or args.table:
        with open(json_path) as f:
            data = json.load(f)
        if args.chart:
            draw(data, args.chart)
        else:
            print(table(data))
        return 0
    if not args.hashsum:
        ap.error("--hashsum is needed to measure")
    cases = args.cases.split(",")
    unknown = set(cases) - set(CASES)
    if unknown:
        ap.error(f"unknown case(s): {', '.join(sorted(unknown))}")
    counts = processor_counts(args.cpus)
    progress = Progress()
    work = os.path.abspath(args.workdir or os.path.join(root, "build-bench", "speed"))
    os.makedirs(work, exist_ok=True)
    exe = shlex.quote(os.path.abspath(args.hashsum))
    core = {a: shutil.which(v[1]) if v[1] else None for a, v in ALGORITHMS.items()}
    openssl, rhash, busybox, hashdeep = (shutil.which(t) for t in
                                         ("openssl", "rhash", "busybox", "hashdeep"))
    notes = [f"{t} is not installed here: skipped." for t, p in
             (("openssl", openssl), ("rhash", rhash), ("busybox", busybox),
              ("hashdeep", hashdeep)) if not p]
    mismatches = []
    cells = {}

    def one_stream(algo, operand, feed=""):
        """hashsum and the peers on one file, or on standard input (`feed`)."""
        name, co, ossl, rh, bb, _, _ = ALGORITHMS[algo]
        arg = f" {shlex.quote(operand)}" if operand else ""
        form = "sum" if operand else "digest"
        cmds = [Command("hashsum", f"{feed}exec {exe} {name}{arg}", ours=True, form=form)]
        if core[algo]:
            cmds.append(Command(f"coreutils {co}", f"{feed}exec {core[algo]}{arg}", form=form))
        if openssl:
            cmds.append(Command(f"openssl dgst -{ossl}",
                                f"{feed}exec {openssl} dgst -r -{ossl}{arg}", form=form))
        if rhash:
            cmds.append(Command(f"rhash {rh}", f"{feed}exec {rhash} {rh}{arg or ' -'}", form=form))
        if busybox:
            cmds.append(Command(f"busybox {bb}", f"{feed}exec {busybox} {bb}{arg}", form=form))
        return cmds

    def many(n, empty=False):
        """hashsum's `*` and the peers over the files of the working folder."""
        cmds = [Command("hashsum", f"exec {exe} sha256sum '*'", ours=True)]
        feed = f"printf '%s\\0' * | xargs -0 -P {n} -n 64"
        if empty:  # too many names for one command line
            if core["sha256"]:
                cmds.append(Command("xargs sha256sum", f"{feed} {core['sha256']}"))
        elif core["sha256"]:
            cmds.append(Command("coreutils sha256sum *", f"exec {core['sha256']} *"))
        if openssl and not empty:
            cmds.append(Command("openssl dgst -sha256 *", f"exec {openssl} dgst -r -sha256 *"))
        if rhash:
            cmds.append(Command("xargs rhash --sha256", f"{feed} {rhash} --sha256"))
        if busybox:
            cmds.append(Command("xargs busybox sha256sum", f"{feed} {busybox} sha256sum"))
        if hashdeep and not empty:
            cmds.append(Command("hashdeep -j N", f"exec {hashdeep} -j {n} -c sha256 *",
                                form="hashdeep"))
        if n > 1 and core["sha256"] and not empty:
            cmds.append(Command("xargs -P N sha256sum", f"{feed} {core['sha256']}"))
        if rhash and not empty:
            cmds.append(Command("rhash --sha256 *", f"exec {rhash} --sha256 *"))
        return cmds

    def measure(key, what, cmds, cwd, reps, paths=(), cold=False, check_lines=True, per=1):
        """Each processor count's cell of the row `key`; with `per`, the
        times of one of that many runs."""
        for n in counts:
            # Pages idle for a minute are evicted here: read once before each round.
            before_round = None if cold or not paths else (lambda: read_into_cache(paths, 1))
            before_run = empty_cache if cold else None
            results, outputs = run_case(what, cmds(n), n, cwd, reps, progress,
                                        before_round, before_run)
            if check_lines:
                check(f"{what}, {plural(n)}", cmds(n), outputs, cwd, mismatches, notes)
            cell = summarise(results, cmds(n))
            cell["wall"] /= per
            cell["cpu"] /= per
            cell["peers"] = {p: t / per for p, t in cell["peers"].items()}
            cells.setdefault(key, {})[str(n)] = cell
            progress(f"end    {what}, {plural(n)}: hashsum {fmt_s(cell['wall'])}" +
                     (f", {cell['ratio']:.2f}x {cell['fastest']}" if "fastest" in cell else ""))

    def files(folder, count, size):
        os.makedirs(folder, exist_ok=True)
        paths = [os.path.join(folder, f"f{i:06d}") for i in range(count)]
        marker = folder + ".made"  # beside it: a `*` of hashsum takes names with a dot too
        if _read(marker) != f"{count} {size}":
            for p in os.listdir(folder):
                os.unlink(os.path.join(folder, p))
            if size:
                write_files(paths, size)
            else:
                for p in paths:
                    open(p, "wb").close()
            with open(marker, "w") as f:
                f.write(f"{count} {size}")
        return paths

    for case in cases:
        if case == "tiny":
            def tiny(n, run=None):
                def loop(argv0):
                    return (f"i=0; while [ $i -lt {TINY_LOOPS} ]; do printf 'abc\\n' | {argv0}; "
                            f"i=$((i+1)); done >/dev/null")
                cmds = [Command("hashsum", loop(f"{exe} sha256sum"), ours=True)]
                for label, argv0 in (("coreutils sha256sum", core["sha256"]),
                                     ("openssl dgst -sha256", openssl and f"{openssl} dgst -sha256"),
                                     ("rhash --sha256", rhash and f"{rhash} --sha256 -"),
                                     ("busybox sha256sum", busybox and f"{busybox} sha256sum")):
                    if argv0:
                        cmds.append(Command(label, loop(argv0)))
                return cmds
            measure("tiny", "tiny run", tiny, work, args.reps, check_lines=False, per=TINY_LOOPS)
        elif case == "large":
            big = os.path.join(work, "big.bin")
            if not os.path.exists(big) or os.path.getsize(big) != 256 * MIB:
                write_file(big, 256 * MIB)
            for algo in ("sha256", "md5", "sha3-256", "sha512"):
                measure(f"large-{algo}", f"one 256 MiB file, {ALGORITHMS[algo][6]}",
                        lambda n, a=algo: one_stream(a, big), work, args.reps, [big])
        elif case in ("m8", "m1", "k4", "empty"):
            count, size, what = {"m8": (160, 8 * MIB, "160 files of 8 MiB"),
                                 "m1": (1024, MIB, "1,024 files of 1 MiB"),
                                 "k4": (5000, 4096, "5,000 files of 4 KiB"),
                                 "empty": (100000, 0, "100,000 empty files")}[case]
            folder = os.path.join(work, case)
            paths = files(folder, count, size)
            measure(case, what, lambda n, e=(case == "empty"): many(n, e), folder, args.reps,
                    paths)
        elif case == "tree":
            full, _ = generated_tree(os.path.join(root, "build-bench", "tree"))
            name = os.path.basename(full)
            relative = list(_walk_files(full))
            depth = max(p.count("/") for p in relative)
            operands = " ".join(shlex.quote(f"{name}/" + "/".join(["*"] * d))
                                for d in range(1, depth + 1))
            q = shlex.quote(name)
            tree_paths = [os.path.join(os.path.dirname(full), p) for p in relative]

            def tree_cmds(n):
                find = f"find {q} -type f -print0 | xargs -0 -P {n} -n 64"
                cmds = [Command("hashsum", f"exec {exe} sha256sum {operands}", ours=True)]
                if core["sha256"]:
                    cmds.append(Command("xargs sha256sum", f"{find} {core['sha256']}"))
                if rhash:
                    cmds.append(Command("rhash -r", f"exec {rhash} -r --sha256 {q}"))
                    cmds.append(Command("xargs rhash --sha256", f"{find} {rhash} --sha256"))
                if hashdeep:
                    cmds.append(Command("hashdeep -r -j N", f"exec {hashdeep} -r -j {n} -c sha256 {q}",
                                        form="hashdeep"))
                if busybox:
                    cmds.append(Command("xargs busybox sha256sum", f"{find} {busybox} sha256sum"))
                return cmds
            measure("tree", "the tree", tree_cmds, os.path.dirname(full), args.reps, tree_paths)
        elif case == "pipe":
            piece = os.path.join(work, "pipe.bin")
            if not os.path.exists(piece) or os.path.getsize(piece) != 256 * MIB:
                write_file(piece, 256 * MIB)
            feed = f"cat {' '.join([shlex.quote(piece)] * 8)} | "
            measure("pipe", "2 GiB on standard input",
                    lambda n: one_stream("sha256", None, feed), work, args.reps, [piece])
        elif case == "cold":
            if not can_empty_cache():
                notes.append("Files not in memory: the page cache can be emptied only by root; "
                             "skipped.")
                continue
            folder = os.path.join(work, "m1")
            files(folder, 1024, MIB)
            measure("cold", "1,024 files of 1 MiB not in memory", many, folder, args.reps,
                    cold=True)

    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    info = machine(work)
    data = {"machine": info, "commit": commit, "counts": counts, "cells": cells,
            "notes": notes, "mismatches": mismatches}
    with open(json_path, "w") as f:
        json.dump(data, f, indent=1)
    print(table(data))
    return 1 if mismatches else 0


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def _walk_files(top):
    """The regular files below `top`, relative to its parent."""
    parent = os.path.dirname(top)
    for folder, _, names in os.walk(top):
        for n in names:
            p = os.path.join(folder, n)
            if os.path.isfile(p) and not os.path.islink(p):
                yield os.path.relpath(p, parent)


def table(data):
    """The summary table, as the README shows it."""
    info, counts, cells = data["machine"], data["counts"], data["cells"]
    lines = [f"Measured {info['date']} on {info['cpu']} ({info['nproc']} processors), "
             f"{info['openssl']}, Linux {info['kernel']}, commit {data['commit']}; "
             f"hashsum's median time, and over the fastest peer's (below 1: hashsum is faster).",
             "",
             "| workload | " + " | ".join(plural(n) for n in counts) + " | what limits hashsum |",
             "| --- | " + " | ".join("---" for _ in counts) + " | --- |"]
    for key, _, heading, limit in ROWS:
        if key not in cells:
            continue
        row = []
        for n in counts:
            c = cells[key].get(str(n))
            if not c:
                row.append("")
            elif "fastest" in c:
                row.append(f"{fmt_s(c['wall'])}, **{c['ratio']:.2f}x** {c['fastest']}")
            else:
                row.append(fmt_s(c["wall"]))
        lines.append(f"| {heading} | " + " | ".join(row) + f" | {limit} |")
    lines.append("")
    lines += [f"- {n}" for n in dict.fromkeys(data["notes"])]
    lines += [f"- **Lines differ** {m}" for m in data["mismatches"]]
    return "\n".join(lines)


def draw(data, png):
    """Time over the fastest peer's, per workload and processor count: one
    panel per count, a bar per workload, the fastest peer at 1."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    counts, cells = data["counts"], data["cells"]
    rows = [(key, heading.replace("\\|", "|").replace("`", ""))
            for key, _, heading, _ in ROWS if key in cells]
    fig, axes = plt.subplots(1, len(counts), figsize=(3.2 * len(counts) + 2.6, 0.34 * len(rows) + 1.4),
                             sharey=True, squeeze=False)
    for ax, n in zip(axes[0], counts):
        values = [cells[k].get(str(n), {}).get("ratio") for k, _ in rows]
        fastest = [cells[k].get(str(n), {}).get("fastest", "") for k, _ in rows]
        ys = range(len(rows))
        # Where hashsum is slower than the fastest peer, its bar shows it.
        ax.barh(ys, [v or 0 for v in values], height=0.62,
                color=["#2f6db5" if (v or 0) <= 1 else "#d9822b" for v in values])
        ax.axvline(1.0, color="#888888", linewidth=1.2, linestyle="--")
        for y, v, peer in zip(ys, values, fastest):
            if v is not None:
                ax.text(v + 0.02, y, f"{v:.2f}", va="center", fontsize=7)
                ax.text(max(v, 1.0) + 0.2, y, peer, va="center", fontsize=5.5,
                        color="#666666")
        ax.set_title(plural(n), fontsize=9)
        ax.set_xlim(0, max(1.9, max((v or 0) for v in values) + 0.9))
        ax.tick_params(labelsize=7)
        ax.invert_yaxis()
    axes[0][0].set_yticks(range(len(rows)))
    axes[0][0].set_yticklabels([h for _, h in rows], fontsize=7)
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    fig.legend(handles=[Patch(color="#2f6db5", label="hashsum, faster than every peer"),
                        Patch(color="#d9822b", label="hashsum, slower than one"),
                        Line2D([], [], color="#888888", linestyle="--", label="the fastest peer")],
               fontsize=7, loc="upper right", frameon=False)
    fig.suptitle(f"hashsum's time over the fastest peer's (below 1: faster)\n"
                 f"{data['machine']['cpu']}, {data['machine']['date']}, commit {data['commit']}",
                 fontsize=8)
    fig.tight_layout()
    fig.savefig(png, dpi=90)


if __name__ == "__main__":
    sys.exit(main())
