#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times hashsum against the digest commands on this machine on files that are
not in memory: the page cache is emptied before every cold run. Prints a
Markdown report on standard output.

    bench/cold.py --hashsum build-bench/hashsum [--baseline OTHER]
                  [--workdir DIR] [--rounds 5] [--cases many,large,busy]
                  [--settle SECONDS] [--keep-data] [--quick]

Needs root: the page cache is emptied with `sync; echo 3 >
/proc/sys/vm/drop_caches`, which also slows whatever else runs on the machine
for a moment. Run elsewhere, it says so and skips.

The test data go into DIR (default: the folder of the hashsum executable),
which must be on the disk to be measured: a file system held in memory
(tmpfs) has no cold state. About 2 GiB, written as bench/layout.py writes
by default (64 KiB writes); removed at the end unless --keep-data (then
reused by the next run). How they were written does not matter here: every
run finds them either on the disk or read back from it by this script.

--settle waits that long after emptying the cache before each cold run. On a
virtual machine that hands its free memory back to its host (a balloon
device's free page reporting, which reports free blocks of 2 MiB and more
after about two seconds), the memory the run then fills its cache with comes
from the host again, as on a machine that has been idle, and costs the
kernel far more to touch; at 0 it is mostly the memory the emptying has just
freed.

Cases, all SHA-256:
  many   1,024 files of 1 MiB from one "*" operand (the peers get the
         shell's glob)
  large  one 1 GiB file
  busy   the same file while another process keeps one processor busy
Each round runs every command once cold (page cache emptied just before)
and once warm (right after, the data read into the cache just before by
this script, twice, so that every command finds the pages in the same
state, whatever its cold run left in memory), in a rotated order;
the figures are the best and the median over rounds, and the median
processor time (user and system, the command's own and its children's):
a cold run that takes more of it than a warm one spent it filling memory
with the file (on a virtual machine whose host takes back freed memory,
also in faults on the host, counted as the program's own time). Beside
them, the device's own figure: the same bytes read cold with O_DIRECT (no
page cache, no read-ahead by the kernel) in 4 MiB requests by parallel
readers, timed in this process.
"""

import argparse
import mmap
import os
import queue
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import Command, first_hex, fmt_s, log, machine, print_ending, run_once  # noqa: E402
from layout import (DROP_CACHES, MIB, can_empty_cache, empty_cache, read_into_cache,  # noqa: E402
                    write_files)

DIRECT_BLOCK = 4 * MIB


def make_data(work, files, file_size, large_size):
    """The folder of many files and the large file, made or reused."""
    folder = os.path.join(work, "many")
    large = os.path.join(work, "large.bin")
    names = [os.path.join(folder, f"f{i:05d}.dat") for i in range(files)]
    if not (os.path.isdir(folder) and sorted(os.listdir(folder)) == [os.path.basename(n) for n in names]
            and all(os.path.getsize(n) == file_size for n in names)):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log(f"writing {files} files of {file_size >> 20} MiB")
        write_files(names, file_size)
    if not (os.path.isfile(large) and os.path.getsize(large) == large_size):
        log(f"writing a {large_size >> 20} MiB file")
        write_files([large], large_size)
    os.sync()
    return folder, names, large


def direct_read(pieces, readers):
    """Reads (path, offset, length) pieces with O_DIRECT on `readers`
    threads; returns the wall seconds. The device's own pace: no page cache
    and no read-ahead of the kernel in between."""
    work = queue.SimpleQueue()
    for p in pieces:
        work.put(p)
    failures = []

    def reader():
        buf = mmap.mmap(-1, DIRECT_BLOCK)  # page-aligned, as O_DIRECT wants
        try:
            while True:
                try:
                    path, offset, length = work.get_nowait()
                except queue.Empty:
                    return
                fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
                try:
                    done = 0
                    while done < length:
                        n = os.preadv(fd, [memoryview(buf)[:min(DIRECT_BLOCK, length - done)]],
                                      offset + done)
                        if n <= 0:
                            break
                        done += n
                finally:
                    os.close(fd)
        except OSError as e:
            failures.append(e)
        finally:
            buf.close()

    start = time.perf_counter()
    threads = [threading.Thread(target=reader) for _ in range(readers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if failures:
        raise RuntimeError(f"O_DIRECT read failed: {failures[0]}")
    return elapsed


def pieces_of(paths):
    out = []
    for p in paths:
        size = os.path.getsize(p)
        out += [(p, off, min(DIRECT_BLOCK, size - off)) for off in range(0, size, DIRECT_BLOCK)]
    return out


class Busy:
    """Another process keeping one processor busy for the duration."""

    def __enter__(self):
        self.proc = subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"])
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def digests(output):
    """Every digest in an output, in order, whatever the command's format."""
    return [first_hex(line) for line in output.splitlines() if first_hex(line)]


def run_case(what, commands, pieces, readers, rounds, busy, settle):
    """Runs each command cold then warm, `rounds` times, rotated; the device
    read once per round. Returns ({label: (cold list, warm list, rss KiB,
    cold CPU list, warm CPU list)}, device list, mismatches)."""
    times = {c.label: ([], [], 0, [], []) for c in commands}
    device = []
    paths = sorted({p for p, _, _ in pieces})
    expected = None
    mismatches = []
    for r in range(rounds):
        log(f"{what}: round {r + 1} of {rounds}")
        shift = r % len(commands)
        with Busy() if busy else _Nothing():
            empty_cache()
            device.append(direct_read(pieces, readers))
            for cmd in commands[shift:] + commands[:shift]:
                cold, warm, rss, cold_cpu, warm_cpu = times[cmd.label]
                empty_cache()
                time.sleep(settle)
                wall, cpu, peak, out = run_once(cmd, peak_memory=True)
                cold.append(wall)
                cold_cpu.append(cpu)
                # Twice (bench/layout.py): a command whose cold run left the
                # cache as it filled it would have its warm run spared the
                # second read's work that another pays (1,024 files of 1 MiB:
                # about 20 ms, the first warm run 0.41-0.45 s against
                # 0.39-0.40 after).
                read_into_cache(paths)
                wall, cpu, _, out_warm = run_once(cmd)
                warm.append(wall)
                warm_cpu.append(cpu)
                times[cmd.label] = (cold, warm, max(rss, peak), cold_cpu, warm_cpu)
                for o in (out, out_warm):
                    d = digests(o)
                    if expected is None:
                        expected = d
                    elif d != expected:
                        mismatches.append(f"{what}: {cmd.label} printed other digests")
    return times, device, mismatches


class _Nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hashsum", required=True, help="the hashsum executable")
    ap.add_argument("--baseline", help="another hashsum build, run beside it")
    ap.add_argument("--workdir", help="where the data go (default: the executable's folder)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", default="many,large,busy")
    ap.add_argument("--settle", type=float, default=0,
                    help="seconds to wait between emptying the cache and a cold run")
    ap.add_argument("--keep-data", action="store_true", help="keep the data for the next run")
    ap.add_argument("--quick", action="store_true", help="small sizes, one round")
    args = ap.parse_args()

    if not can_empty_cache():
        print("Skipped: the cold-cache benchmark empties the page cache "
              f"({DROP_CACHES}), which needs root.")
        return 0

    cases = args.cases.split(",")
    files, file_size, large_size = (64, MIB, 64 * MIB) if args.quick else (1024, MIB, 1 << 30)
    rounds = 1 if args.quick else args.rounds
    work = os.path.join(os.path.abspath(args.workdir or os.path.dirname(os.path.abspath(args.hashsum))),
                        "cold-data")
    os.makedirs(work, exist_ok=True)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)

    def link(label, exe):
        path = os.path.join(bin_dir, label, "sha256sum")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        try:
            os.link(os.path.abspath(exe), path)
        except OSError:
            shutil.copy2(exe, path)
        return path

    ours = [("hashsum", link("new", args.hashsum))]
    if args.baseline:
        ours.append(("hashsum (baseline)", link("baseline", args.baseline)))
    openssl, rhash, coreutils = shutil.which("openssl"), shutil.which("rhash"), shutil.which("sha256sum")
    notes = [f"{name} is not installed here: skipped." for name, path in
             (("openssl", openssl), ("rhash", rhash), ("coreutils sha256sum", coreutils)) if not path]

    info = machine()
    folder, names, large = make_data(work, files, file_size, large_size)
    report, goals, mismatches = [], [], []
    try:
        for case in cases:
            if case == "many":
                what = f"{files:,} files of {file_size >> 20} MiB, one `*` operand"
                cmds = [Command(label, shell=f"exec '{exe}' '*'", cwd=folder) for label, exe in ours]
                peers = [(coreutils, "coreutils sha256sum *", "exec sha256sum *"),
                         (openssl, "openssl dgst -sha256 *", f"exec '{openssl}' dgst -sha256 *"),
                         (rhash, "rhash --sha256 *", f"exec '{rhash}' --sha256 *")]
                cmds += [Command(label, shell=sh, cwd=folder) for path, label, sh in peers if path]
                pieces, readers, busy = pieces_of(names), 8, False
            elif case in ("large", "busy"):
                what = f"one {large_size >> 20} MiB file"
                busy = case == "busy"
                if busy:
                    what += ", another process busy on one processor"
                cmds = [Command(label, [exe, large]) for label, exe in ours]
                peers = [(coreutils, "coreutils sha256sum", [coreutils or "", large]),
                         (openssl, "openssl dgst -sha256", [openssl or "", "dgst", "-sha256", large]),
                         (rhash, "rhash --sha256", [rhash or "", "--sha256", large])]
                cmds += [Command(label, argv) for path, label, argv in peers if path]
                pieces, readers = pieces_of([large]), 4
            else:
                raise SystemExit(f"unknown case {case}")
            times, device, bad = run_case(what, cmds, pieces, readers, rounds, busy, args.settle)
            mismatches += bad
            report.append(f"### {what} ({info['cpu']})\n")
            report.append("| command | cold best | cold median | warm best | warm median | "
                          "cold / warm (best) | cold vs fastest peer | CPU cold / warm (medians) "
                          "| peak RSS |")
            report.append("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
            peer_labels = [c.label for c in cmds[len(ours):]]
            fastest = min((min(times[p][0]) for p in peer_labels), default=None)
            for c in cmds:
                cold, warm, rss, cold_cpu, warm_cpu = times[c.label]
                vs = f"{min(cold) / fastest:.2f}x" if fastest else ""
                report.append(f"| {c.label} | {fmt_s(min(cold))} | {fmt_s(statistics.median(cold))} | "
                              f"{fmt_s(min(warm))} | {fmt_s(statistics.median(warm))} | "
                              f"{min(cold) / min(warm):.2f} | {vs} | "
                              f"{fmt_s(statistics.median(cold_cpu))} / {fmt_s(statistics.median(warm_cpu))} | "
                              f"{rss / 1024:.1f} MiB |")
            total = sum(p[2] for p in pieces)
            report.append(f"| device: {readers} readers, O_DIRECT, 4 MiB requests | {fmt_s(min(device))} "
                          f"| {fmt_s(statistics.median(device))} | | | | | | |")
            report.append(f"\nDevice rate, best: {total / MIB / min(device):,.0f} MiB/s.\n")
            cold, warm, rss, _, _ = times["hashsum"]
            goals.append((f"{what}: cold within 1.10x of warm", min(cold) <= 1.10 * min(warm),
                          f"cold {fmt_s(min(cold))}, warm {fmt_s(min(warm))} "
                          f"({min(cold) / min(warm):.2f}x)"))
            if fastest:
                bound = 0.60 if case == "many" else 0.90
                goals.append((f"{what}: cold at most {bound:.2f}x the fastest peer's",
                              min(cold) <= bound * fastest,
                              f"hashsum {fmt_s(min(cold))}, fastest peer {fmt_s(fastest)} "
                              f"({min(cold) / fastest:.2f}x)"))
            goals.append((f"{what}: peak RSS at most 16 MiB", rss <= 16 * 1024, f"{rss / 1024:.1f} MiB"))
    finally:
        if not args.keep_data:
            shutil.rmtree(work, ignore_errors=True)

    print(f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), {info['openssl']}, "
          f"Linux {info['kernel']}; load average at the start: {info['load']}; "
          f"{rounds} rounds." + (" Quick mode: small sizes." if args.quick else "") + "\n")
    settled = f" and {args.settle:g} s waited" if args.settle else ""
    print(f"Cold: the page cache emptied{settled} just before the run; warm: the same run right after, "
          "the data read into the cache just before. "
          "Best and median over the rounds; 'cold vs fastest peer': hashsum's best cold time "
          "over the fastest peer's.\n")
    print("\n".join(report))
    return print_ending(info["cpu"], goals, notes, mismatches)


if __name__ == "__main__":
    sys.exit(main())
