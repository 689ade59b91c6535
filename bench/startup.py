#!/usr/bin/env python3
"""Where the time of one tiny run goes: `printf 'abc\\n' | sha256sum` for
several builds of hashsum and for reference commands, as a Markdown table.

    bench/startup.py LABEL=EXECUTABLE... [--runs 200] [--rounds 7]

Every executable is started through a hard link named sha256sum (made in a
temporary folder), so a hashsum build selects SHA-256 as after `-install`.
Figures per build:
  instructions  valgrind --tool=callgrind, whole process: stable across runs
  of which      the dynamic loader's relocation, and the first digest fetch
                (libcrypto's one-time set-up of its algorithm tables)
  wall, CPU     medians over rounds of RUNS runs each, builds alternating
  faults        minor page faults per run
  config read   whether strace saw an openssl.cnf (or any file of OpenSSL's
                directories) opened
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

INPUT = b"abc\n"


def callgrind(exe, work):
    out = os.path.join(work, "callgrind.out")
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        res = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", exe],
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, check=True)
    total = int(re.search(r"Collected : (\d+)", res.stderr).group(1))
    ann = subprocess.run(["callgrind_annotate", "--inclusive=yes", out],
                         capture_output=True, text=True, check=True).stdout
    os.unlink(out)

    def inclusive(symbol):
        for line in ann.splitlines():
            m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*)", line)
            if m and re.search(symbol, m.group(2)):
                return int(m.group(1).replace(",", ""))
        return 0

    return total, inclusive(r":_dl_relocate_object "), inclusive(r"[:?]EVP_MD_fetch ")


def config_files(exe, work):
    log = os.path.join(work, "strace.log")
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", log, exe],
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
    with open(log) as f:
        opened = re.findall(r'open(?:at)?\([^"]*"([^"]+)"', f.read())
    os.unlink(log)
    return [p for p in opened if re.search(r"openssl\.cnf|/ssl/|ossl-modules|engines-", p)]


def one_run(exe, work):
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen([exe], stdin=stdin, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"{exe}: exit status {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", help="LABEL=EXECUTABLE (a hashsum build)")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="hashsum-startup-")
    try:
        with open(os.path.join(work, "in.txt"), "wb") as f:
            f.write(INPUT)
        subjects = []  # (label, path of the link, is hashsum)
        for i, build in enumerate(args.builds):
            label, exe = build.split("=", 1)
            d = os.path.join(work, str(i))
            os.mkdir(d)
            link = os.path.join(d, "sha256sum")
            os.link(os.path.abspath(exe), link)
            subjects.append((label, link, True))
        if shutil.which("sha256sum"):
            subjects.append(("coreutils sha256sum", shutil.which("sha256sum"), False))
        subjects.append(("floor: /bin/true", "/bin/true", False))

        rows = {label: {"wall": [], "cpu": [], "faults": []} for label, _, _ in subjects}
        for rnd in range(args.rounds):
            shift = rnd % len(subjects)
            for label, exe, _ in subjects[shift:] + subjects[:shift]:
                walls, cpus, faults = [], [], []
                for _ in range(args.runs):
                    w, c, f = one_run(exe, work)
                    walls.append(w)
                    cpus.append(c)
                    faults.append(f)
                rows[label]["wall"].append(statistics.median(walls))
                rows[label]["cpu"].append(statistics.mean(cpus))
                rows[label]["faults"].append(statistics.median(faults))
            print(f"round {rnd + 1}/{args.rounds}", file=sys.stderr, flush=True)

        print(f"One run of `printf 'abc\\n' | sha256sum`; wall and CPU: medians of {args.rounds} "
              f"rounds of {args.runs} runs, started from Python (its spawn cost is in every row).\n")
        print("Wall vs first: the median over rounds of each round's wall time over the first "
              "build's in the same round, so that drift of the machine cancels out.\n")
        print("| build | instructions | loader relocation | first digest fetch | wall | wall vs first "
              "| CPU | minor faults | OpenSSL files opened |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
        first = rows[subjects[0][0]]["wall"]
        for label, exe, ours in subjects:
            total, reloc, fetch = callgrind(exe, work)
            opened = config_files(exe, work) if ours else []
            r = rows[label]
            print(f"| {label} | {total:,} | {reloc:,} | {fetch:,} | "
                  f"{statistics.median(r['wall']) * 1000:.2f} ms | "
                  f"{statistics.median(w / f for w, f in zip(r['wall'], first)):.2f} | "
                  f"{statistics.median(r['cpu']) * 1000:.2f} ms | "
                  f"{statistics.median(r['faults']):.0f} | "
                  f"{', '.join(opened) if opened else ('none' if ours else '')} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
