#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times operand expansion: whole-process runs of one or more hashsum builds
over large folders, repeated operands, a hostile bracket set, and runs under
small memory and descriptor limits. Prints a Markdown report on standard
output.

    bench/expand.py [--quick] [--cases ...] LABEL=HASHSUM [LABEL=HASHSUM ...]

Several builds (say, before=old/hashsum after=new/hashsum) are run
alternately, in a rotating order, so that a slow spell of the shared machine
falls on all of them alike; figures are medians. Time and peak resident size
come from `/usr/bin/time -f '%e %M'`. Every run digests with MD5, named by
the first operand.

Cases:
  folders  100,000 and 1,000,000 empty files, pattern `f*` (all match) and
           `nomatch*` (none does)
  repeat   5,000 files: `*` once, `*` 2,000 times, and `*` 10,000 times under
           a 2 GiB address-space limit
  hostile  `*[` + 120,000 x `b` + `]x` against 1,000 names of 255 bytes
  limits   `*` over 200,000 entries under two small address-space limits, and
           three files under `ulimit -n 3`: exit status and standard error
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from datetime import datetime, timezone


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def make_files(folder, count, name=lambda i: f"f{i:07d}"):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        # Empty files: the listing is what is measured, not the digests.
        os.close(os.open(os.path.join(folder, name(i)), os.O_CREAT | os.O_WRONLY, 0o644))


def run_once(argv, cwd, limit_v=None, limit_n=None, timeout=None):
    """(exit status or -signal, wall s, peak RSS KiB, output lines, last stderr line)."""
    prefix = []
    if limit_v or limit_n:
        # Under `ulimit -n 3` with the three standard streams open, the loader
        # could not open the C library: standard input is closed first, and
        # the program reopens it on the null device, which takes the last slot.
        limits = (f"ulimit -v {limit_v}; " if limit_v else "") + \
            (f"exec 0<&-; ulimit -n {limit_n}; " if limit_n else "")
        prefix = ["/bin/sh", "-c", limits + 'exec "$@"', "sh"]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as stats:
        # time's own line goes to a file: the command's standard error stays its own.
        cmd = ["/usr/bin/time", "-f", "%x %e %M", "-o", stats.name, *prefix, *argv]
        try:
            subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                           timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        lines = stats.read().splitlines()
        # A death by signal is reported as "Command terminated by signal N" first.
        signal = next((int(l.split()[-1]) for l in lines if "terminated by signal" in l), 0)
        status, wall, rss = lines[-1].split()
        out.seek(0)
        count = out.read().count(b"\n")
        err.seek(0)
        err_lines = err.read().decode(errors="replace").splitlines()
        return (-signal if signal else int(status), float(wall), int(rss), count,
                err_lines[-1] if err_lines else "")


def fmt_s(seconds):
    return f"{seconds * 1000:.0f} ms" if seconds < 1 else f"{seconds:.2f} s"


def fmt_kib(kib):
    return f"{kib / 1024:.1f} MiB"


def measure(builds, argv_tail, cwd, reps, **how):
    """{label: (median wall, median RSS, last result)} over alternating runs."""
    samples = {label: [] for label, _ in builds}
    for rep in range(reps):
        shift = rep % len(builds)
        for label, exe in builds[shift:] + builds[:shift]:
            r = run_once([exe, *argv_tail], cwd, **how)
            samples[label].append(r)
    res = {}
    for label, runs in samples.items():
        done = [r for r in runs if r is not None]
        if not done:
            res[label] = None
            continue
        res[label] = (statistics.median(r[1] for r in done), statistics.median(r[2] for r in done),
                      done[-1])
    return res


def row(case, label, r):
    if r is None:
        return f"| {case} | {label} | timed out | | | | |"
    wall, rss, (status, _, _, lines, err) = r
    status_text = f"signal {-status}" if status < 0 else str(status)
    return (f"| {case} | {label} | {fmt_s(wall)} | {fmt_kib(rss)} | {lines:,} | {status_text} | "
            f"{err.replace('|', '/')} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", help="LABEL=PATH of a hashsum executable")
    ap.add_argument("--quick", action="store_true", help="small sizes, one run each")
    ap.add_argument("--cases", default="folders,repeat,hostile,limits")
    ap.add_argument("--reps", type=int, help="runs per build and case (default 5, quick 1)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds before a run is given up")
    ap.add_argument("--workdir", help="where to put the folders (default: a temp folder)")
    args = ap.parse_args()
    builds = [(b.split("=", 1)[0], os.path.abspath(b.split("=", 1)[1])) for b in args.builds]
    cases = set(args.cases.split(","))
    reps = args.reps or (1 if args.quick else 5)
    folder_sizes = [1000, 10000] if args.quick else [100_000, 1_000_000]
    members = 1200 if args.quick else 120_000
    timeout = args.timeout

    work = tempfile.mkdtemp(prefix="hashsum-expand-", dir=args.workdir)
    report = ["| case | build | wall | peak RSS | lines out | status | last stderr line |",
              "| --- | --- | --- | --- | --- | --- | --- |"]
    try:
        if "folders" in cases:
            for size in folder_sizes:
                folder = os.path.join(work, f"folder-{size}")
                log(f"folders: creating {size:,} files")
                make_files(folder, size)
                for pattern in ["f*", "nomatch*"]:
                    log(f"folders: {size:,} entries, {pattern}")
                    res = measure(builds, ["md5sum", pattern], folder, reps, timeout=timeout)
                    for label, _ in builds:
                        report.append(row(f"{size:,} entries, `{pattern}`", label, res[label]))

        if "repeat" in cases:
            folder = os.path.join(work, "repeat")
            make_files(folder, 500 if args.quick else 5000)
            for times, limit in [(1, None), (2000, None), (10000, 2 << 20)]:
                log(f"repeat: '*' x {times}")
                res = measure(builds, ["md5sum", *["*"] * times], folder,
                              1 if times == 10000 else reps, limit_v=limit, timeout=timeout)
                what = f"`*` x {times:,}" + (" under `ulimit -v 2097152`" if limit else "")
                for label, _ in builds:
                    report.append(row(what, label, res[label]))

        if "hostile" in cases:
            folder = os.path.join(work, "hostile")
            make_files(folder, 1000, name=lambda i: f"{i:04d}" + "a" * 251)
            pattern = "*[" + "b" * members + "]x"
            log(f"hostile: {members:,} members")
            res = measure(builds, ["md5sum", pattern], folder, reps, timeout=timeout)
            for label, _ in builds:
                report.append(row(f"`*[` + {members:,} x `b` + `]x`, 1,000 names of 255 bytes",
                                  label, res[label]))

        if "limits" in cases:
            folder = os.path.join(work, "limits")
            make_files(folder, 20_000 if args.quick else 200_000)
            # The first limit is too small for the old code's listing held
            # whole; under the second, the paths alone do not fit.
            for limit in [20480, 12288]:
                log(f"limits: ulimit -v {limit}")
                res = measure(builds, ["md5sum", "*"], folder, 1, limit_v=limit, timeout=timeout)
                for label, _ in builds:
                    report.append(row(f"`*` over {len(os.listdir(folder)):,} entries, "
                                      f"`ulimit -v {limit}`", label, res[label]))
            small = os.path.join(work, "small")
            make_files(small, 3)
            log("limits: ulimit -n 3")
            res = measure(builds, ["md5sum", "*"], small, 1, limit_n=3, timeout=timeout)
            for label, _ in builds:
                report.append(row("`*` over 3 files, `ulimit -n 3`", label, res[label]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    date = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"Measured {date} on {os.cpu_count()} CPUs; load average at the start: {load}; "
          f"medians of {reps} alternating runs (the 10,000-operand and limit cases: one run)."
          + (" Quick mode: small sizes." if args.quick else "") + "\n")
    print("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
