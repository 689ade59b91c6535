#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Where the time of one tiny run goes: `printf 'abc\\n' | sha256sum` (or
sha3sum256) for several builds of hashsum and for the peer commands on the
machine, as a Markdown table.

    bench/startup.py LABEL=EXECUTABLE... [--name sha256sum|sha3sum256]
                     [--runs 200] [--rounds 7]

Every build is started through a hard link named after the algorithm (made in
a temporary folder), so it selects the algorithm as after `-install`.
Figures per build:
  instructions  valgrind --tool=callgrind, whole process: stable across runs
  of which      the dynamic loader's relocation, and the first digest fetch
                (libcrypto's one-time set-up of its algorithm tables)
  wall, CPU     medians over rounds of RUNS runs each, commands alternating
  vs peer       median over rounds of the round's wall time over the first
                peer's (coreutils for SHA-256, busybox for SHA3-256)
  faults        minor page faults per run
  config read   whether strace saw an openssl.cnf (or any file of OpenSSL's
                directories) opened
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

INPUT = b"abc\n"


# Peer commands per algorithm name: label and argument vector.
PEERS = {
    "sha256sum": [("coreutils sha256sum", ["sha256sum"]),
                  ("busybox sha256sum", ["busybox", "sha256sum"])],
    "sha3sum256": [("busybox sha3sum -a 256", ["busybox", "sha3sum", "-a", "256"]),
                   ("rhash --sha3-256", ["rhash", "--sha3-256", "-"]),
                   ("openssl dgst -sha3-256", ["openssl", "dgst", "-sha3-256"])],
}


def callgrind(cmd, work):
    out = os.path.join(work, "callgrind.out")
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        res = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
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


def config_files(cmd, work):
    log = os.path.join(work, "strace.log")
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", log] + cmd,
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
    with open(log) as f:
        opened = re.findall(r'open(?:at)?\([^"]*"([^"]+)"', f.read())
    os.unlink(log)
    return [p for p in opened if re.search(r"openssl\.cnf|/ssl/|ossl-modules|engines-", p)]


def one_run(cmd, work):
    with open(os.path.join(work, "in.txt"), "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"{cmd}: exit status {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", help="LABEL=EXECUTABLE (a hashsum build)")
    ap.add_argument("--name", choices=sorted(PEERS), default="sha256sum")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="hashsum-startup-")
    try:
        with open(os.path.join(work, "in.txt"), "wb") as f:
            f.write(INPUT)
        subjects = []  # (label, argument vector, is hashsum)
        for i, build in enumerate(args.builds):
            label, exe = build.split("=", 1)
            d = os.path.join(work, str(i))
            os.mkdir(d)
            link = os.path.join(d, args.name)
            os.link(os.path.abspath(exe), link)
            subjects.append((label, [link], True))
        peers = [(label, cmd) for label, cmd in PEERS[args.name] if shutil.which(cmd[0])]
        for label, cmd in PEERS[args.name]:
            if not shutil.which(cmd[0]):
                print(f"skipped: {label} (not installed)", file=sys.stderr)
        # hashsum digests the trimmed line, the peers the raw bytes.
        algo = {"sha256sum": "sha256", "sha3sum256": "sha3_256"}[args.name]
        for label, cmd, _ in subjects + [(l, c, False) for l, c in peers]:
            raw = INPUT if label in dict(peers) else INPUT.strip()
            want = hashlib.new(algo, raw).hexdigest().encode()
            got = subprocess.run(cmd, input=INPUT, capture_output=True, check=True).stdout
            if want not in got:
                raise RuntimeError(f"{label}: wrong digest {got!r}, expected {want!r}")
        subjects += [(label, cmd, False) for label, cmd in peers]
        subjects.append(("floor: /bin/true", ["/bin/true"], False))

        rows = {label: {"wall": [], "cpu": [], "faults": []} for label, _, _ in subjects}
        for rnd in range(args.rounds):
            shift = rnd % len(subjects)
            for label, cmd, _ in subjects[shift:] + subjects[:shift]:
                walls, cpus, faults = [], [], []
                for _ in range(args.runs):
                    w, c, f = one_run(cmd, work)
                    walls.append(w)
                    cpus.append(c)
                    faults.append(f)
                rows[label]["wall"].append(statistics.median(walls))
                rows[label]["cpu"].append(statistics.mean(cpus))
                rows[label]["faults"].append(statistics.median(faults))
            print(f"round {rnd + 1}/{args.rounds}", file=sys.stderr, flush=True)

        ref = peers[0][0] if peers else subjects[0][0]
        print(f"One run of `printf 'abc\\n' | {args.name}`; wall and CPU: medians of {args.rounds} "
              f"rounds of {args.runs} runs, started from Python (its spawn cost is in every row).\n")
        print(f"Wall vs {ref}: the median over rounds of each round's wall time over {ref}'s "
              "in the same round, so that drift of the machine cancels out.\n")
        print(f"| command | instructions | loader relocation | first digest fetch | wall "
              f"| wall vs {ref} | CPU | minor faults | OpenSSL files opened |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
        first = rows[ref]["wall"]
        for label, cmd, ours in subjects:
            total, reloc, fetch = callgrind(cmd, work)
            opened = config_files(cmd, work) if ours else []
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
