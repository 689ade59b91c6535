#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs hashsum over many files under address-space and descriptor limits, on
one processor and on two, and checks every run against the unlimited one.

    bench/limits.py EXECUTABLE [--files 3000] [--name sha1sum]
                    [--kb-from 13000 --kb-to 25000 --kb-step 250]
                    [--nofile 4,5,6,8] [--repeat 1]

Every run must end in one of two ways: status 0 with the whole output, or
status 1 with a prefix of the whole output made of whole lines and exactly one
line on standard error. Anything else (a signal, status 0 with a line missing,
a gap, a cut line) is counted as BAD and shown. Prints a Markdown table per
limit kind and processor set, and exits 1 if any run was BAD.
"""

import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile


def make_files(folder, count):
    rng = random.Random(16)
    for i in range(count):
        with open(os.path.join(folder, "f%05d" % i), "wb") as f:
            f.write(rng.randbytes(rng.randrange(0, 3000)))


def run(link, folder, cpus, limit):
    def prepare():
        os.sched_setaffinity(0, cpus)
        kind, value = limit
        if kind == "as":
            resource.setrlimit(resource.RLIMIT_AS, (value * 1024, value * 1024))
        elif kind == "nofile":
            resource.setrlimit(resource.RLIMIT_NOFILE, (value, value))

    p = subprocess.run([link, "*"], cwd=folder, capture_output=True, preexec_fn=prepare)
    return p.returncode, p.stdout, p.stderr


def judge(full, status, out, err):
    """'ok', 'fail' (status 1, whole-line prefix, one message) or a BAD text."""
    if status == 0 and out == full and err == b"":
        return "ok"
    if status < 0:
        return "BAD signal %d" % -status
    if status == 0:
        missing = full.count(b"\n") - out.count(b"\n")
        return "BAD status 0, %d lines missing" % missing
    if status != 1:
        return "BAD status %d" % status
    if not full.startswith(out) or (out and not out.endswith(b"\n")):
        return "BAD output is not a whole-line prefix"
    if err.count(b"\n") != 1 or not err.endswith(b"\n"):
        return "BAD standard error: %r" % err[:200]
    return "fail"


def sweep(link, folder, full, limits, cpu_sets, repeat):
    bad = 0
    for cpus in cpu_sets:
        tally = {"ok": 0, "fail": 0}
        shown = []
        messages = set()
        for limit in limits:
            for _ in range(repeat):
                status, out, err = run(link, folder, cpus, limit)
                verdict = judge(full, status, out, err)
                if verdict in tally:
                    tally[verdict] += 1
                    if verdict == "fail":
                        messages.add(err.decode(errors="replace").strip())
                else:
                    bad += 1
                    shown.append("%s=%d: %s" % (limit[0], limit[1], verdict))
        label = ",".join(str(c) for c in sorted(cpus))
        print("| %s | %s %d..%d | %d | %d | %d | %s |" % (
            label, limits[0][0], limits[0][1], limits[-1][1], tally["ok"], tally["fail"],
            len(shown), "; ".join(sorted(messages)) or "-"))
        for line in shown:
            print("    " + line)
    return bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("executable")
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--name", default="sha1sum")
    parser.add_argument("--kb-from", type=int, default=13000)
    parser.add_argument("--kb-to", type=int, default=25000)
    parser.add_argument("--kb-step", type=int, default=250)
    parser.add_argument("--nofile", default="4,5,6,8")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    usable = sorted(os.sched_getaffinity(0))
    cpu_sets = [{usable[0]}] + ([set(usable[:2])] if len(usable) > 1 else [])
    if len(usable) < 2:
        print("one processor only: the two-processor runs are left out", file=sys.stderr)

    work = tempfile.mkdtemp(prefix="hashsum-limits-")
    try:
        link = os.path.join(work, args.name)
        shutil.copy(os.path.realpath(args.executable), link)
        folder = os.path.join(work, "files")
        os.mkdir(folder)
        make_files(folder, args.files)
        status, full, err = run(link, folder, set(usable), ("none", 0))
        if status != 0 or err or full.count(b"\n") != args.files:
            sys.exit("the unlimited run failed: status %d, %r" % (status, err[:200]))

        print("| processors | limit (KiB or descriptors) | complete | status 1, prefix | BAD | messages |")
        print("|---|---|---|---|---|---|")
        kbs = range(args.kb_from, args.kb_to + 1, args.kb_step)
        bad = sweep(link, folder, full, [("as", kb) for kb in kbs], cpu_sets, args.repeat)
        nofiles = [int(n) for n in args.nofile.split(",") if n]
        if nofiles:
            bad += sweep(link, folder, full, [("nofile", n) for n in nofiles], cpu_sets,
                         args.repeat)
    finally:
        shutil.rmtree(work)
    print("BAD runs: %d" % bad)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
