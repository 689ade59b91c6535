#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times hashsum against the digest commands on this machine, and beside the
plain read loop, on one large file read from a disk of ordinary speed: every
command runs in a block-I/O control group that throttles reads from the
file's device (cgroup v1 blkio.throttle.read_bps_device, or v2 io.max).
Prints a Markdown report on standard output.

    bench/throttled.py --hashsum build-bench/hashsum --loop build-bench/bench/read_loop
                       [--baseline OTHER] [--rate-mb 150] [--size-mib 1024]
                       [--cpus 2] [--rounds 3] [--states warm,head,holes,cold,twice]
                       [--workdir DIR]

Needs root (the control group, and evicting the file's pages); run elsewhere,
or where no block-I/O controller is mounted, it says so and skips.

The file is written in 64 KiB writes into DIR (default: the folder of the
hashsum executable), which must be on the disk to be measured, then put in
each state before every run of every command (pages evicted with
posix_fadvise DONTNEED, which drops clean pages of this one file only):
  warm   all in memory
  head   its first tenth evicted (the kernel evicts a file read once, oldest
         pages first)
  holes  1% of it evicted, in 256 KiB stretches at random
  cold   none in memory
  twice  none in memory, then the SHA-256 command and the MD5 command one
         after the other (a second run finds what the first left in memory)
Each row gives the median wall and processor time over the rounds, the
ratio to hashsum's, and the share of the file in memory before the run
(fincore) and after it.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import fmt_s, log, machine  # noqa: E402
from layout import MIB, write_file  # noqa: E402

# The stretches evicted, 1% of them at random, in the "holes" state.
HOLE = 256 * 1024


def find_cgroup_root():
    """(kind, root) of a block-I/O controller hierarchy, or (None, why)."""
    if os.geteuid() != 0:
        return None, "not root: no control group can be made"
    v1 = "/sys/fs/cgroup/blkio"
    if os.path.exists(os.path.join(v1, "blkio.throttle.read_bps_device")):
        return "v1", v1
    v2 = "/sys/fs/cgroup"
    try:
        with open(os.path.join(v2, "cgroup.controllers")) as f:
            if "io" in f.read().split():
                return "v2", v2
    except OSError:
        pass
    return None, "no block-I/O controller (cgroup v1 blkio or v2 io) is mounted"


class Throttle:
    """A control group that limits reads from one device to `rate` bytes per
    second; commands join it as they start."""

    def __init__(self, kind, root, device, rate):
        self.path = os.path.join(root, f"hashsum-bench-{os.getpid()}")
        os.mkdir(self.path)
        if kind == "v1":
            with open(os.path.join(self.path, "blkio.throttle.read_bps_device"), "w") as f:
                f.write(f"{device} {rate}\n")
        else:
            with open(os.path.join(root, "cgroup.subtree_control"), "w") as f:
                f.write("+io\n")
            with open(os.path.join(self.path, "io.max"), "w") as f:
                f.write(f"{device} rbps={rate}\n")
        self.procs = os.path.join(self.path, "cgroup.procs")

    def wrap(self, argv):
        return ["/bin/sh", "-c", f'echo $$ > {self.procs} && exec "$@"', "sh", *argv]

    def close(self):
        os.rmdir(self.path)


def device_of(path):
    """The major:minor of the whole disk that holds `path`."""
    st = os.stat(path)
    major, minor = os.major(st.st_dev), os.minor(st.st_dev)
    # A partition throttles nothing: its disk does.
    sys_dev = os.path.realpath(f"/sys/dev/block/{major}:{minor}")
    if os.path.exists(os.path.join(sys_dev, "partition")):
        with open(os.path.join(os.path.dirname(sys_dev), "dev")) as f:
            return f.read().strip()
    return f"{major}:{minor}"


def resident_share(path):
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                         capture_output=True, text=True)
    try:
        return int(out.stdout.split()[0]) / os.path.getsize(path)
    except (ValueError, IndexError):
        return float("nan")


def evict(path, ranges):
    fd = os.open(path, os.O_RDONLY)
    try:
        for offset, length in ranges:
            os.posix_fadvise(fd, offset, length, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def warm(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def put_in_state(path, state, size, rng):
    os.sync()
    if state == "warm":
        warm(path)
    elif state == "head":
        warm(path)
        evict(path, [(0, size // 10)])
    elif state == "holes":
        warm(path)
        # In stretches: a file the system holds in large pages (ext4 on
        # Linux 6.x) lets go of none of a page's pieces alone.
        stretches = size // HOLE
        evict(path, [(k * HOLE, HOLE) for k in rng.sample(range(stretches), stretches // 100)])
    else:
        evict(path, [(0, size)])


def timed(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv}: exit status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--hashsum", required=True)
    p.add_argument("--loop", required=True, help="bench/read_loop")
    p.add_argument("--baseline", help="another hashsum executable, beside it")
    p.add_argument("--rate-mb", type=float, default=150, help="MB (10^6 bytes) per second")
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--cpus", default="2", help="processors, comma-separated counts (the first "
                   "of those this script may use)")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--states", default="warm,head,holes,cold,twice")
    p.add_argument("--workdir")
    args = p.parse_args()

    kind, root = find_cgroup_root()
    if kind is None:
        print(f"Throttled-disk benchmark skipped: {root}.")
        return 0
    work = tempfile.mkdtemp(prefix="throttled-",
                            dir=args.workdir or os.path.dirname(os.path.abspath(args.hashsum)))
    path = os.path.join(work, "big.bin")
    size = args.size_mib * MIB
    log(f"writing {args.size_mib} MiB in 64 KiB writes")
    write_file(path, size)
    device = device_of(path)
    rate = int(args.rate_mb * 1e6)
    throttle = Throttle(kind, root, device, rate)
    info = machine()
    rng = random.Random(20270102)

    commands = [("hashsum", [args.hashsum, "sha256sum"], [args.hashsum, "md5sum"])]
    if args.baseline:
        commands.append(("baseline", [args.baseline, "sha256sum"], [args.baseline, "md5sum"]))
    for label, exe, sha, md5 in [("rhash", "rhash", ["--sha256"], ["--md5"]),
                                 ("openssl dgst", "openssl", ["dgst", "-sha256"], ["dgst", "-md5"]),
                                 ("coreutils", "sha256sum", [], None)]:
        found = shutil.which(exe)
        if found:
            md5_argv = [found, *md5] if md5 is not None else [shutil.which("md5sum")]
            commands.append((label, [found, *sha], md5_argv))
    commands.append(("loop", [args.loop, "SHA256"], [args.loop, "MD5"]))

    report = []
    try:
        for cpus in [int(c) for c in args.cpus.split(",")]:
            # The first processors this script may use: `taskset -c 8-13
            # bench/throttled.py ...` keeps the runs off the others.
            allowed = sorted(os.sched_getaffinity(0))[:cpus]
            pin = ["taskset", "-c", ",".join(str(c) for c in allowed)]
            for state in args.states.split(","):
                samples = {label: ([], [], [], []) for label, _, _ in commands}
                for rnd in range(args.rounds):
                    shift = rnd % len(commands)
                    for label, sha, md5 in commands[shift:] + commands[:shift]:
                        put_in_state(path, state, size, rng)
                        before = resident_share(path)
                        wall, cpu = timed(throttle.wrap(pin + sha + [path]))
                        if state == "twice":
                            w2, c2 = timed(throttle.wrap(pin + md5 + [path]))
                            wall, cpu = wall + w2, cpu + c2
                        after = resident_share(path)
                        s = samples[label]
                        s[0].append(wall)
                        s[1].append(cpu)
                        s[2].append(before)
                        s[3].append(after)
                        log(f"{cpus} cpus, {state}, {label}: {wall:.2f} s")
                ours = statistics.median(samples["hashsum"][0])
                report.append(f"### {args.size_mib} MiB at {args.rate_mb:g} MB/s, {cpus} "
                              f"processor{'s' if cpus > 1 else ''}, {state}\n")
                report.append("| command | wall | CPU | ratio to hashsum | in memory before | after |")
                report.append("| --- | --- | --- | --- | --- | --- |")
                for label, _, _ in commands:
                    w, c, b, a = samples[label]
                    m = statistics.median(w)
                    report.append(f"| {label} | {fmt_s(m)} | {fmt_s(statistics.median(c))} | "
                                  f"{m / ours:.2f} | {statistics.median(b):.0%} | "
                                  f"{statistics.median(a):.0%} |")
                report.append("")
    finally:
        throttle.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), Linux "
          f"{info['kernel']}; reads from {device} throttled to {args.rate_mb:g} MB/s "
          f"(cgroup {kind}); SHA-256 (MD5 second in 'twice'); {args.rounds} rounds, "
          f"commands in rotated order; load average at the start: {info['load']}.\n")
    print("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
