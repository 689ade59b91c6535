#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times whole-process runs of hashsum against the digest commands installed
on this machine and prints a Markdown report on standard output.

    bench/compare.py --hashsum build-bench/hashsum [--baseline OTHER] [--quick]
        [--cases large,many,...] [--layout 64k,readback] [--cpus N]
        [--loop build-bench/bench/read_loop]

hashsum runs through hard links named after each algorithm, made in a
temporary folder, as it would after `-install`. Commands of one case are run
alternately, in a rotating order, so that a slow spell of the (shared) machine
falls on all of them alike; the figures are medians. Peers that are not
installed are skipped with a note. The in-memory rates, the most digesting
can reach, come from `openssl speed`, measured in the same rounds.

The files are written as bench/layout.py says: by default in 64 KiB writes,
as cp and downloaders write them. The large and many cases are measured in
each layout of --layout in turn (default: 64 KiB writes, then read back from
the disk, which needs root and is skipped with the reason elsewhere): a
speed-up counts only if it holds in every layout. Every table names the
processor it came from, and how many processors the commands could use
(--cpus N runs them all, and this script, on the first N processors it may
use). With --loop, a plain loop that reads 128 KiB at a time into one
page-aligned buffer and feeds the digest library stands beside the peers in
the large-file and pipe tables, as the reference a reader can reach; it is
no peer.

Cases:
  large  a 256 MiB file in memory, every algorithm, hashsum vs every peer,
         with processor time and peak memory (and one 1 GiB file for
         hashsum's peak memory); with --baseline, goals of no more wall or
         processor time than the baseline's
  many   160 files of 8 MiB and 5,000 files of 4 KiB from one "*" operand vs
         every peer on the shell's glob, hashsum on 1 and on 2 processors
  empty  100,000 empty files: hashsum's "*" vs peers fed by xargs
  pipe   2 GiB on standard input, with the consumer's peak resident memory
         and the share of the in-memory SHA-256 rate it reaches
  spaces 2 GiB of spaces and one letter on standard input, against
         `cat | cat` of the same bytes: the pipe's own limit
  tiny   `printf 'abc\\n' | sha256sum` 200 times in a shell loop
"""

import argparse
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

from layout import DEFAULT, LAYOUTS, MIB, describe, parse_layouts, short, write_file, write_files

# A build no slower than another beyond this ratio is as fast: runs of one
# command on this shared machine differ by about that much.
NOISE = 1.03

# hashsum's name, libcrypto's name for `openssl dgst`, coreutils' command,
# rhash's option, busybox's applet and arguments.
ALGORITHMS = [
    ("md5sum", "md5", "md5sum", "--md5", ["md5sum"]),
    ("sha1sum", "sha1", "sha1sum", "--sha1", ["sha1sum"]),
    ("sha256sum", "sha256", "sha256sum", "--sha256", ["sha256sum"]),
    ("sha384sum", "sha384", "sha384sum", "--sha384", None),
    ("sha512sum", "sha512", "sha512sum", "--sha512", ["sha512sum"]),
    ("sha3sum224", "sha3-224", None, "--sha3-224", ["sha3sum", "-a", "224"]),
    ("sha3sum256", "sha3-256", None, "--sha3-256", ["sha3sum", "-a", "256"]),
    ("sha3sum384", "sha3-384", None, "--sha3-384", ["sha3sum", "-a", "384"]),
    ("sha3sum512", "sha3-512", None, "--sha3-512", ["sha3sum", "-a", "512"]),
]

HEX = re.compile(rb"\b[0-9a-f]{32,128}\b")


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Command:
    """One command line of a comparison: argv, or a shell snippet."""

    def __init__(self, label, argv=None, shell=None, cwd=None):
        self.label = label
        self.argv = argv if argv is not None else ["/bin/sh", "-c", shell]
        self.cwd = cwd


def run_once(cmd, stdin_feed=None, peak_memory=False):
    """Wall seconds, CPU seconds, peak RSS in KiB (0 unless asked) and output
    of one run.

    stdin_feed: file paths that `cat` streams into the command's standard
    input, so that the feeding costs every command the same.
    peak_memory: run under `/usr/bin/time -f %M`. The RSS that wait4 reports
    for our own child would include the pages of this Python process, which
    the child holds between fork and exec.
    """
    feeder = None
    stdin = subprocess.DEVNULL
    if stdin_feed:
        feeder = subprocess.Popen(["cat", *stdin_feed], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    argv = cmd.argv
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as rss_file:
        if peak_memory:
            argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file.name, *argv]
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdin=stdin, stdout=out, cwd=cmd.cwd)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if feeder:
            feeder.stdout.close()
            feeder.wait()
        out.seek(0)
        output = out.read()
        rss = int(rss_file.read().split()[-1]) if peak_memory else 0
    if child.returncode != 0:
        raise RuntimeError(f"{cmd.label}: exit status {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, rss, output


class Samples:
    def __init__(self):
        self.wall, self.cpu, self.rss = [], [], []

    def median(self):
        return statistics.median(self.wall)

    def median_cpu(self):
        return statistics.median(self.cpu)

    def per_round(self, other):
        """The median over the rounds of this command's wall time over
        another's in the same round."""
        return statistics.median(a / b for a, b in zip(self.wall, other.wall))

    def of_in_memory(self, size, rates):
        """The median over the rounds of the rate at which the command took
        `size` bytes over the in-memory rate of the same round (rates[i]): a
        slow spell of the shared machine slows both alike."""
        return statistics.median(size / w / r for w, r in zip(self.wall, rates))


def compare(commands, reps, each_round=None, **how):
    """Runs the commands alternately `reps` times each, each round in a
    rotated order, `each_round()` first in every round when given: ({label:
    Samples}, {label: last output})."""
    results = {c.label: Samples() for c in commands}
    outputs = {}
    for rep in range(reps):
        if each_round:
            each_round()
        shift = rep % len(commands)
        for cmd in commands[shift:] + commands[:shift]:
            wall, cpu, rss, output = run_once(cmd, **how)
            r = results[cmd.label]
            r.wall.append(wall)
            r.cpu.append(cpu)
            r.rss.append(rss)
            outputs[cmd.label] = output
    return results, outputs


def first_hex(output):
    m = HEX.search(output)
    return m.group(0).decode() if m else None


def fmt_s(seconds):
    if seconds < 0.01:
        return f"{seconds * 1000:.2f} ms"
    if seconds < 1:
        return f"{seconds * 1000:.0f} ms"
    return f"{seconds:.2f} s"


def fmt_rate(size, seconds):
    return f"{size / MIB / seconds:,.0f} MiB/s"


def ratio(peer, ours):
    """Peer time over hashsum time: above 1 means hashsum is faster."""
    return f"{peer / ours:.2f}"


def machine():
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if not key.strip():
                    break  # the first processor's fields only
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    # The model name alone can be as vague as "AMD EPYC": family and model
    # tell the generations apart.
    cpu = fields.get("model name", "unknown")
    if "cpu family" in fields:
        cpu += f", family {fields['cpu family']} model {fields.get('model', '?')}"
    ssl = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": os.cpu_count(),
        "cpu": cpu,
        "openssl": ssl or "not installed",
        "kernel": platform.release(),
        "load": " ".join(f"{x:.2f}" for x in os.getloadavg()),
    }


def print_ending(cpu, goals, notes, mismatches, goal_note=None):
    """Prints the goals table (what, met, figures) of figures taken on
    processor `cpu`, the notes and the digest mismatches; returns the exit
    status: 1 on any mismatch."""
    if goals:
        print(f"### Goals ({cpu})\n")
        if goal_note:
            print(goal_note + "\n")
        print("| goal | met | figures |")
        print("| --- | --- | --- |")
        for what, ok, fig in goals:
            print(f"| {what} | {'yes' if ok else '**no**'} | {fig} |")
        print()
    for n in notes:
        print(f"- {n}")
    for m in mismatches:
        print(f"- **Digest mismatch** {m}")
    return 1 if mismatches else 0


def in_memory_rate(openssl, name):
    """Bytes per second of `openssl speed` digesting 8 KiB at a time on one
    processor for a second: the most that digesting a file in memory can
    reach (hashsum's own libcrypto is the same library, linked in). Over wall
    time, as the files' runs are timed: on a machine shared with other work,
    its default, user time, leaves out what the others take."""
    res = subprocess.run([openssl, "speed", "-elapsed", "-evp", name, "-bytes", "8192",
                          "-seconds", "1", "-mr"],
                         capture_output=True, text=True, check=True)
    for line in res.stdout.splitlines():
        if line.startswith("+F:"):
            return float(line.split(":")[3])
    raise RuntimeError(f"openssl speed -evp {name}: no rate in its output")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hashsum", required=True, help="the hashsum executable")
    ap.add_argument("--baseline", help="another hashsum build, run beside it in the "
                    "large, many and standard-input cases (before and after a change)")
    ap.add_argument("--quick", action="store_true", help="small sizes, one repetition")
    ap.add_argument("--reps", type=int, help="rounds of the large, many and standard-input "
                    "cases (default 5, 7 for many; more on a busy machine)")
    ap.add_argument("--cases", default="large,many,empty,pipe,spaces,tiny")
    ap.add_argument("--layout", default="64k,readback",
                    help="how the files of the large and many cases are written, each "
                    f"measured in turn: {', '.join(LAYOUTS)} (bench/layout.py); the "
                    "other cases' files are written in the first")
    ap.add_argument("--workdir", help="where to put the test files (default: a temp folder)")
    ap.add_argument("--cpus", type=int, help="run everything on the first N processors")
    ap.add_argument("--loop", help="bench/read_loop, the reference row")
    args = ap.parse_args()
    if args.cpus:
        allowed = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, allowed[:args.cpus])
    loop = os.path.abspath(args.loop) if args.loop else None
    cases = set(args.cases.split(","))
    layouts, notes = parse_layouts(args.layout)
    first_layout = layouts[0] if layouts else DEFAULT

    big = (32 if args.quick else 256) * MIB
    pipe_copies = 1 if args.quick else 8
    n_files = 500 if args.quick else 5000
    reps_big, reps_pipe, reps_many, reps_tiny = (1, 1, 1, 1) if args.quick else (5, 5, 7, 5)
    if args.reps:
        reps_big = reps_pipe = reps_many = args.reps
    loops = 200

    rhash = shutil.which("rhash")
    busybox = shutil.which("busybox")
    openssl = shutil.which("openssl")
    if not rhash:
        notes.append("rhash is not installed here: skipped.")
    if not busybox:
        notes.append("busybox is not installed here: skipped.")
    if not openssl:
        notes.append("openssl is not installed here: skipped, and with it the in-memory rates.")

    work = tempfile.mkdtemp(prefix="hashsum-bench-", dir=args.workdir)
    def link_all(exe, folder):
        folder = os.path.join(work, folder)
        os.mkdir(folder)
        for name, *_ in ALGORITHMS:
            try:
                os.link(exe, os.path.join(folder, name))
            except OSError:  # another file system: a copy selects the same way
                shutil.copy2(exe, os.path.join(folder, name))
        return folder

    links = link_all(os.path.abspath(args.hashsum), "bin")
    baseline_links = link_all(os.path.abspath(args.baseline), "baseline") if args.baseline else None

    def ours(name):
        return os.path.join(links, name)

    def baseline(label, name, *operands, cwd=None):
        """The baseline build's command beside hashsum's, if any; under `sh -c`
        when `cwd` is given (a `*` operand)."""
        if not baseline_links:
            return []
        exe = os.path.join(baseline_links, name)
        if cwd:
            return [Command(f"{label} (baseline)", shell=f"exec '{exe}' " +
                            " ".join(f"'{o}'" for o in operands), cwd=cwd)]
        return [Command(f"{label} (baseline)", [exe, *operands])]

    def is_peer(label):
        return "hashsum" not in label and not label.startswith("loop")

    info = machine()
    report = []
    goals = []
    mismatches = []

    def heading(title):
        """Every table says which processor it came from: figures of one
        machine kind are not those of another."""
        cpus = len(os.sched_getaffinity(0))
        report.append(f"### {title} ({info['cpu']}, {cpus} processor{'s' if cpus > 1 else ''})\n")

    def in_memory(ossl_name):
        """(rates list, a callable that adds one more) for compare()'s rounds:
        the in-memory rate measured between the runs, where the machine's
        speed of the moment is the runs' own."""
        rates = []
        if not openssl:
            return rates, None
        return rates, lambda: rates.append(in_memory_rate(openssl, ossl_name))

    def check_same(outputs, what):
        digests = {label: first_hex(out) for label, out in outputs.items()}
        if len(set(digests.values())) != 1:
            mismatches.append(f"{what}: " + ", ".join(f"{k}={v}" for k, v in digests.items()))

    def against_baseline(res, ours_label):
        """Goals of no more wall and processor time than the baseline
        build's, beyond the noise of this machine: [(goal, met, ratio)]. The
        wall times are compared round by round (the median of the ratios),
        the processor times, which a busy machine stretches less, as
        medians."""
        base = f"{ours_label} (baseline)"
        if base not in res:
            return []
        ours_r, base_r = res[ours_label], res[base]
        return [(f"{kind} at most {NOISE:.2f}x the baseline's", r <= NOISE, r)
                for kind, r in (("wall", ours_r.per_round(base_r)),
                                ("CPU", ours_r.median_cpu() / base_r.median_cpu()))]

    def files_table(cmds, res, count):
        """The table of a many-files case; returns hashsum's median."""
        report.append("| command | median | files/s | CPU | peak RSS | ratio |")
        report.append("| --- | --- | --- | --- | --- | --- |")
        t = res[cmds[0].label].median()
        for c in cmds:
            m = res[c.label].median()
            report.append(f"| {c.label} | {fmt_s(m)} | {count / m:,.0f} | "
                          f"{fmt_s(res[c.label].median_cpu())} | "
                          f"{max(res[c.label].rss) / 1024:.1f} MiB | {ratio(m, t)} |")
        report.append("")
        return t

    def many_files(what, folder, count, reps, goal):
        """One `*` over `folder` (SHA-256), hashsum on every processor and on
        one, against every peer on the shell's glob; the goal: hashsum's time
        at most `goal` times the fastest peer's."""
        glob = f"exec '{ours('sha256sum')}' '*'"
        cmds = [Command("hashsum '*'", shell=glob, cwd=folder),
                Command("hashsum '*', 1 processor", shell=f"exec taskset -c 0 {glob[5:]}", cwd=folder),
                *baseline("hashsum '*'", "sha256sum", "*", cwd=folder)]
        if shutil.which("sha256sum"):
            cmds.append(Command("coreutils sha256sum *", shell="exec sha256sum *", cwd=folder))
        if openssl:
            cmds.append(Command("openssl dgst -sha256 *", shell=f"exec '{openssl}' dgst -sha256 *", cwd=folder))
        if rhash:
            cmds.append(Command("rhash --sha256 *", shell=f"exec '{rhash}' --sha256 *", cwd=folder))
        if busybox:
            cmds.append(Command("busybox sha256sum *", shell=f"exec '{busybox}' sha256sum *", cwd=folder))
        log(f"many: {what}")
        res, outs = compare(cmds, reps, peak_memory=True)
        for label, out in outs.items():
            if len(out.splitlines()) != count:
                mismatches.append(f"{what}: {label} printed {len(out.splitlines())} lines")
        if outs[cmds[0].label] != outs[cmds[1].label]:
            mismatches.append(f"{what}: hashsum's output differs between 1 and 2 processors")
        heading(f"{what}, one `*` operand")
        report.append("All run under `sh -c`; for the peers the shell expands the `*`. Ratio: the "
                      "command's median over hashsum's (above 1: hashsum is faster). CPU: user + "
                      "system time, median.\n")
        t = files_table(cmds, res, count)
        peers = [c.label for c in cmds if is_peer(c.label)]
        if peers:
            best = min(res[p].median() for p in peers)
            goals.append((f"{what}: at most {goal:.2f}x the fastest peer's time", t <= goal * best,
                          f"hashsum {fmt_s(t)}, fastest peer {fmt_s(best)} ({t / best:.2f}x)"))
        for goal, met, r in against_baseline(res, cmds[0].label):
            goals.append((f"{what}: {goal}", met, f"{r:.2f}x"))
        rss = max(res[cmds[0].label].rss) / 1024
        goals.append((f"{what}: peak RSS at most 16 MiB", rss <= 16, f"{rss:.1f} MiB"))

    def large_file(layout):
        """One file in `layout`, every algorithm, hashsum against every peer."""
        big_file = os.path.join(work, "big.bin")
        log(f"writing a {big >> 20} MiB file, {describe(layout)}")
        write_file(big_file, big, layout)
        # Goal: [(algorithm, met, figure)], one row of the goals table each.
        checks = {}
        heading(f"One {big >> 20} MiB file in memory, {describe(layout)}")
        report.append(
            "Wall and CPU (user + system): medians. Ratio: the command's median time over "
            "hashsum's (above 1: hashsum is faster). In memory: `openssl speed -evp ALG -bytes "
            "8192 -elapsed` on one processor, one second of it in every round of the runs, the median; "
            "'of in-memory': the command's file rate (wall) over the in-memory rate of the same "
            "round, the median over the rounds.\n")
        report.append("| algorithm | command | wall | CPU | peak RSS | of in-memory | ratio |")
        report.append("| --- | --- | --- | --- | --- | --- | --- |")
        for name, ossl, core, rh, bb in ALGORITHMS:
            cmds = [Command("hashsum", [ours(name), big_file]),
                    *baseline("hashsum", name, big_file)]
            if core and shutil.which(core):
                cmds.append(Command(f"coreutils {core}", [shutil.which(core), big_file]))
            if openssl:
                cmds.append(Command(f"openssl dgst -{ossl}", [openssl, "dgst", f"-{ossl}", big_file]))
            if rhash:
                cmds.append(Command(f"rhash {rh}", [rhash, rh, big_file]))
            if busybox and bb:
                cmds.append(Command(f"busybox {' '.join(bb)}", [busybox, *bb, big_file]))
            if loop:
                cmds.append(Command("loop (reference)", [loop, ossl.upper(), big_file]))
            log(f"large, {layout}: {name}")
            rates, measure_rate = in_memory(ossl)
            res, outs = compare(cmds, reps_big, each_round=measure_rate, peak_memory=True)
            check_same(outs, f"{big >> 20} MiB file, {short(layout)}, {name}")
            mem = statistics.median(rates) if rates else None
            t = res["hashsum"].median()
            for i, c in enumerate(cmds):
                r = res[c.label]
                m = r.median()
                report.append("| " + " | ".join([
                    (name + (f" (in memory {fmt_rate(1, 1 / mem)})" if mem else "")) if i == 0 else "",
                    c.label,
                    f"{fmt_s(m)} ({fmt_rate(big, m)})",
                    fmt_s(r.median_cpu()),
                    f"{max(r.rss) / 1024:.1f} MiB",
                    f"{r.of_in_memory(big, rates):.2f}" if mem else "n/a",
                    ratio(m, t),
                ]) + " |")
            peers = [c.label for c in cmds if is_peer(c.label)]
            if peers:
                best = min(res[p].median() for p in peers)
                checks.setdefault("at most 1.00x the fastest peer's time", []).append(
                    (name, t <= best, f"{t / best:.2f}x"))
            if mem:
                share = res["hashsum"].of_in_memory(big, rates)
                checks.setdefault("at least 0.90 of the in-memory rate", []).append(
                    (name, share >= 0.9, f"{share:.2f}"))
            for goal, met, r in against_baseline(res, "hashsum"):
                checks.setdefault(goal, []).append((name, met, f"{r:.2f}x"))
        report.append("")
        os.unlink(big_file)
        for goal, figures in checks.items():
            goals.append((f"{big >> 20} MiB file, {short(layout)}, every algorithm: {goal}",
                          all(met for _, met, _ in figures),
                          ", ".join(f"{n} {fig}" if met else f"{n} **{fig}**"
                                    for n, met, fig in figures)))

    try:
        if "large" in cases:
            for layout in layouts:
                large_file(layout)
            if not args.quick:
                gib_file = os.path.join(work, "gib.bin")
                write_file(gib_file, 1 << 30, first_layout)
                res, _ = compare([Command("hashsum", [ours("sha256sum"), gib_file])], 1,
                                 peak_memory=True)
                rss = max(res["hashsum"].rss) / 1024
                os.unlink(gib_file)
                report.append(f"One 1 GiB file ({describe(first_layout)}), SHA-256: hashsum's "
                              f"peak RSS {rss:.1f} MiB.\n")
                goals.append(("1 GiB file: peak RSS at most 16 MiB", rss <= 16, f"{rss:.1f} MiB"))

        if "many" in cases:
            for layout in layouts:
                for count, size, goal in ([(40, 8 * MIB, 0.55), (n_files, 4096, 0.60)] if args.quick
                                          else [(160, 8 * MIB, 0.55), (n_files, 4096, 0.60)]):
                    folder = os.path.join(work, f"many-{count}")
                    os.mkdir(folder)
                    log(f"writing {count} files of {size} bytes, {describe(layout)}")
                    write_files([os.path.join(folder, f"f{i:05d}.dat") for i in range(count)],
                                size, layout)
                    what = (f"{count:,} files of {size // MIB} MiB" if size >= MIB else
                            f"{count:,} files of {size // 1024} KiB") + f", {short(layout)}"
                    many_files(what, folder, count, reps_many, goal)
                    shutil.rmtree(folder)
            report.append("")

        if "empty" in cases:
            count = 10000 if args.quick else 100000
            folder = os.path.join(work, "empty")
            os.mkdir(folder)
            log(f"writing {count} empty files")
            for i in range(count):
                open(os.path.join(folder, f"f{i:06d}"), "wb").close()
            cmds = [Command("hashsum sha256sum '*'", shell=f"exec '{ours('sha256sum')}' '*'", cwd=folder)]
            feed = "printf '%s\\0' * | xargs -0"
            if busybox:
                cmds.append(Command("busybox sha256sum (xargs)", shell=f"{feed} {busybox} sha256sum", cwd=folder))
            if shutil.which("sha256sum"):
                cmds.append(Command("coreutils sha256sum (xargs)", shell=f"{feed} sha256sum", cwd=folder))
            log("empty files")
            res, outs = compare(cmds, reps_many, peak_memory=True)
            if len(outs[cmds[0].label].splitlines()) != count:
                mismatches.append("empty files: hashsum did not print one line per file")
            heading(f"{count:,} empty files")
            report.append("hashsum expands its `*` itself; the peers get the names from `xargs`.\n")
            t = files_table(cmds, res, count)
            rss = max(res[cmds[0].label].rss) / 1024
            goals.append((f"{count:,} empty files: peak RSS at most 16 MiB", rss <= 16, f"{rss:.1f} MiB"))
            if busybox:
                bt = res[cmds[1].label].median()
                goals.append((f"{count:,} empty files: faster than busybox sha256sum fed by xargs",
                              t < bt, f"hashsum {fmt_s(t)}, busybox {fmt_s(bt)}"))

        if "pipe" in cases:
            pipe_file = os.path.join(work, "pipe.bin")
            write_file(pipe_file, big, first_layout)
            total = os.path.getsize(pipe_file) * pipe_copies
            feed = [pipe_file] * pipe_copies
            cmds = [Command("hashsum sha256sum", [ours("sha256sum")])]
            cmds += baseline("hashsum sha256sum", "sha256sum")
            if shutil.which("sha256sum"):
                cmds.append(Command("coreutils sha256sum", [shutil.which("sha256sum")]))
            if openssl:
                cmds.append(Command("openssl dgst -sha256", [openssl, "dgst", "-sha256"]))
            if loop:
                cmds.append(Command("loop (reference)", [loop, "SHA256"]))
            log("pipe")
            rates, measure_rate = in_memory("sha256")
            res, outs = compare(cmds, reps_pipe, each_round=measure_rate, stdin_feed=feed,
                                peak_memory=True)
            os.unlink(pipe_file)
            check_same(outs, "pipe")
            heading(f"{total / (1 << 30):g} GiB through a pipe on standard input")
            report.append("`cat` feeds every command; the content has no white space at either end, "
                          "so trimming leaves it whole and all digest the same bytes.\n")
            mem = statistics.median(rates) if rates else None
            if mem:
                report.append(f"'of in-memory': the rate over SHA-256's in-memory rate "
                              f"(`openssl speed`, {fmt_rate(1, 1 / mem)}, median), each round's "
                              f"over that round's, the median.\n")
            report.append("| command | median | rate | CPU | of in-memory | peak RSS | ratio |")
            report.append("| --- | --- | --- | --- | --- | --- | --- |")
            t = res[cmds[0].label].median()
            for c in cmds:
                m = res[c.label].median()
                rss = max(res[c.label].rss)
                share = f"{res[c.label].of_in_memory(total, rates):.2f}" if mem else "n/a"
                report.append(f"| {c.label} | {fmt_s(m)} | {fmt_rate(total, m)} | "
                              f"{fmt_s(res[c.label].median_cpu())} | {share} | "
                              f"{rss / 1024:.1f} MiB | {ratio(m, t)} |")
            report.append("")
            if mem:
                share = res[cmds[0].label].of_in_memory(total, rates)
                goals.append(("pipe: at least 0.75 of the in-memory SHA-256 rate", share >= 0.75,
                              f"{fmt_rate(total, t)} vs {fmt_rate(1, 1 / mem)} in memory "
                              f"({share:.2f})"))

        if "spaces" in cases:
            spaces_file = os.path.join(work, "spaces.bin")
            letter_file = os.path.join(work, "letter")
            write_file(spaces_file, big, first_layout, fill=lambda n: b" " * n)
            with open(letter_file, "wb") as f:
                f.write(b"x")
            total = os.path.getsize(spaces_file) * pipe_copies + 1
            feed = [spaces_file] * pipe_copies + [letter_file]
            cmds = [Command("hashsum sha256sum", [ours("sha256sum")]),
                    *baseline("hashsum sha256sum", "sha256sum"),
                    Command("cat", shell="exec cat >/dev/null")]
            log("spaces")
            res, outs = compare(cmds, reps_pipe, stdin_feed=feed, peak_memory=True)
            for label, out in outs.items():
                if label != "cat" and first_hex(out) != hashlib.sha256(b"x").hexdigest():
                    mismatches.append(f"spaces: {label} did not print the digest of the letter alone")
            heading(f"{total / (1 << 30):g} GiB of spaces and one letter on standard input")
            report.append("`cat` feeds every command; `cat` reading into the null device is the "
                          "pipe's own limit. Ratio: each command's median over cat's.\n")
            report.append("| command | median | rate | CPU | peak RSS | ratio |")
            report.append("| --- | --- | --- | --- | --- | --- |")
            floor = res["cat"].median()
            for c in cmds:
                m = res[c.label].median()
                rss = max(res[c.label].rss)
                report.append(f"| {c.label} | {fmt_s(m)} | {fmt_rate(total, m)} | "
                              f"{fmt_s(res[c.label].median_cpu())} | "
                              f"{rss / 1024:.1f} MiB | {m / floor:.2f} |")
            report.append("")
            t = res["hashsum sha256sum"].median()
            goals.append(("spaces: within 1.2x of `cat` into `cat`", t <= 1.2 * floor,
                          f"hashsum {fmt_s(t)}, cat {fmt_s(floor)} ({t / floor:.2f}x)"))

        if "tiny" in cases:
            def loop(argv0):
                return (f"i=0; while [ $i -lt {loops} ]; do printf 'abc\\n' | {argv0}; "
                        f"i=$((i+1)); done >/dev/null")
            cmds = [Command("hashsum sha256sum", shell=loop(f"'{ours('sha256sum')}'"))]
            if shutil.which("sha256sum"):
                cmds.append(Command("coreutils sha256sum", shell=loop(shutil.which("sha256sum"))))
            if openssl:
                cmds.append(Command("openssl dgst -sha256", shell=loop(f"{openssl} dgst -sha256")))
            cmds.append(Command("floor: /bin/true", shell=loop("/bin/true")))
            log("tiny")
            res, _ = compare(cmds, reps_tiny)
            heading(f"`printf 'abc\\n' | sha256sum`, {loops} times in a shell loop")
            report.append("Per run: the loop's median time over its count, the shell's own fork, "
                          "pipe and `printf` included. The floor row runs `/bin/true` instead: "
                          "the least any command can cost here.\n")
            report.append("| command | loop median | per run | ratio | above floor |")
            report.append("| --- | --- | --- | --- | --- |")
            t = res[cmds[0].label].median()
            floor = res["floor: /bin/true"].median()
            for c in cmds:
                m = res[c.label].median()
                report.append(f"| {c.label} | {fmt_s(m)} | {fmt_s(m / loops)} | {ratio(m, t)} | "
                              f"{fmt_s((m - floor) / loops)} |")
            report.append("")
            if shutil.which("sha256sum"):
                ct = res["coreutils sha256sum"].median()
                goals.append(("tiny run: within 1.3x of coreutils' wall time", t <= 1.3 * ct,
                              f"hashsum {fmt_s(t / loops)}, coreutils {fmt_s(ct / loops)} per run "
                              f"({t / ct:.2f}x)"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"Measured {info['date']} on {info['nproc']} CPUs ({info['cpu']}), "
          f"{info['openssl']}, Linux {info['kernel']}; load average at the start: {info['load']}."
          + (" Quick mode: small sizes, one run each." if args.quick else "") + "\n")
    print("\n".join(report))
    return print_ending(info["cpu"], goals, notes, mismatches,
                        "Quick mode: start-up weighs far more on the small sizes; judge goals on "
                        "a full run." if args.quick else None)


if __name__ == "__main__":
    sys.exit(main())
