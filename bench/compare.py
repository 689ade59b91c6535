#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times whole-process runs of hashsum against the digest commands installed
on this machine and prints a Markdown report on standard output.

    bench/compare.py --hashsum build-bench/hashsum \
        [--digest-bench build-bench/bench/digest_bench] [--baseline OTHER] [--quick]
        [--cases large,many,...]

hashsum runs through hard links named after each algorithm, made in a
temporary folder, as it would after `-install`. Commands of one case are run
alternately, in a rotating order, so that a slow spell of the (shared) machine
falls on all of them alike; the figures are medians. Peers that are not
installed are skipped with a note.

Cases:
  large  a 256 MiB page-cached file, every algorithm, hashsum vs every peer,
         with peak memory (and one 1 GiB file for hashsum's peak memory)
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
import json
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

MIB = 1 << 20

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


def compare(commands, reps, **how):
    """Runs the commands alternately `reps` times each, each round in a
    rotated order: ({label: Samples}, {label: last output})."""
    results = {c.label: Samples() for c in commands}
    outputs = {}
    for rep in range(reps):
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


def write_file(path, size):
    """Random bytes, none of them white space at either end, so that trimming
    standard input leaves them whole."""
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))
    with open(path, "r+b") as f:
        f.write(b"x")
        f.seek(size - 1)
        f.write(b"y")


def write_spaces(path, size):
    """`size` bytes of spaces: leading white space that trimming drops."""
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(b" " * MIB)


def warm(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    ssl = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": os.cpu_count(),
        "cpu": cpu,
        "openssl": ssl or "not installed",
        "kernel": platform.release(),
        "load": " ".join(f"{x:.2f}" for x in os.getloadavg()),
    }


def print_ending(goals, notes, mismatches, goal_note=None):
    """Prints the goals table (what, met, figures), the notes and the digest
    mismatches; returns the exit status: 1 on any mismatch."""
    if goals:
        print("### Goals\n")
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


def in_memory_rates(digest_bench):
    """{algorithm name: bytes per second} from the Google Benchmark program:
    the best of five repetitions, since a ceiling is what the code reaches
    when nothing else gets in its way."""
    if not digest_bench or not os.access(digest_bench, os.X_OK):
        return {}
    res = subprocess.run(
        [digest_bench, "--benchmark_filter=DigestInMemory", "--benchmark_min_time=0.3",
         "--benchmark_repetitions=5", "--benchmark_format=json"],
        capture_output=True, text=True, check=True)
    rates = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"].split("/")[1]
            rates[name] = max(rates.get(name, 0), b["bytes_per_second"])
    return rates


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hashsum", required=True, help="the hashsum executable")
    ap.add_argument("--digest-bench", help="bench/digest_bench, for the in-memory rates")
    ap.add_argument("--baseline", help="another hashsum build, run beside it in the "
                    "large, many and standard-input cases (before and after a change)")
    ap.add_argument("--quick", action="store_true", help="small sizes, one repetition")
    ap.add_argument("--cases", default="large,many,empty,pipe,spaces,tiny")
    ap.add_argument("--workdir", help="where to put the test files (default: a temp folder)")
    args = ap.parse_args()
    cases = set(args.cases.split(","))

    big = (32 if args.quick else 256) * MIB
    pipe_copies = 1 if args.quick else 8
    n_files = 500 if args.quick else 5000
    reps_big, reps_pipe, reps_many, reps_tiny = (1, 1, 1, 1) if args.quick else (5, 5, 7, 5)
    loops = 200

    rhash = shutil.which("rhash")
    busybox = shutil.which("busybox")
    openssl = shutil.which("openssl")
    notes = []
    if not rhash:
        notes.append("rhash is not installed here: skipped.")
    if not busybox:
        notes.append("busybox is not installed here: skipped.")
    if not openssl:
        notes.append("openssl is not installed here: skipped.")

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
        return "hashsum" not in label

    info = machine()
    rates = None
    report = []
    goals = []
    mismatches = []

    def check_same(outputs, what):
        digests = {label: first_hex(out) for label, out in outputs.items()}
        if len(set(digests.values())) != 1:
            mismatches.append(f"{what}: " + ", ".join(f"{k}={v}" for k, v in digests.items()))

    def files_table(cmds, res, count):
        """The table of a many-files case; returns hashsum's median."""
        report.append("| command | median | files/s | peak RSS | ratio |")
        report.append("| --- | --- | --- | --- | --- |")
        t = res[cmds[0].label].median()
        for c in cmds:
            m = res[c.label].median()
            report.append(f"| {c.label} | {fmt_s(m)} | {count / m:,.0f} | "
                          f"{max(res[c.label].rss) / 1024:.1f} MiB | {ratio(m, t)} |")
        report.append("")
        return t

    def many_files(what, folder, count, reps):
        """One `*` over `folder` (SHA-256), hashsum on every processor and on
        one, against every peer on the shell's glob."""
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
        report.append(f"### {what}, one `*` operand\n")
        report.append("All run under `sh -c`; for the peers the shell expands the `*`. Ratio: the "
                      "command's median over hashsum's (above 1: hashsum is faster).\n")
        t = files_table(cmds, res, count)
        peers = [c.label for c in cmds if is_peer(c.label)]
        if peers:
            best = min(res[p].median() for p in peers)
            goal = 0.70 if "MiB" in what else 0.60
            goals.append((f"{what}: at most {goal:.2f}x the fastest peer's time", t <= goal * best,
                          f"hashsum {fmt_s(t)}, fastest peer {fmt_s(best)} ({t / best:.2f}x)"))
        rss = max(res[cmds[0].label].rss) / 1024
        goals.append((f"{what}: peak RSS at most 16 MiB", rss <= 16, f"{rss:.1f} MiB"))

    try:
        if "large" in cases:
            big_file = os.path.join(work, "big.bin")
            log(f"writing {big >> 20} MiB file")
            write_file(big_file, big)
            warm(big_file)
            log("in-memory rates")
            rates = in_memory_rates(args.digest_bench)
            report.append(f"### One {big >> 20} MiB page-cached file\n")
            report.append(
                "Ratio: the peer's median time over hashsum's (above 1: hashsum is faster). "
                "In-memory: DigestState over updates of the read size, best of 5 (bench/digest_bench); "
                "'of in-memory' is hashsum's file rate (wall) over it. CPU: user + system time.\n")
            report.append("| algorithm | hashsum wall | CPU | peak RSS | of in-memory | peer | peer wall | ratio |")
            report.append("| --- | --- | --- | --- | --- | --- | --- | --- |")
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
                log(f"large: {name}")
                res, outs = compare(cmds, reps_big, peak_memory=True)
                check_same(outs, f"large {name}")
                t = res["hashsum"].median()
                mem = rates.get(name)
                share = f"{big / t / mem * 100:.0f}%" if mem else "n/a"
                peers = [c.label for c in cmds if is_peer(c.label)]
                best = min((res[p].median() for p in peers), default=None)
                for i, p in enumerate([c.label for c in cmds[1:]] or ["(none)"]):
                    pt = res[p].median() if p in res else None
                    report.append(
                        "| " + " | ".join([
                            name if i == 0 else "",
                            f"{fmt_s(t)} ({fmt_rate(big, t)})" if i == 0 else "",
                            fmt_s(res["hashsum"].median_cpu()) if i == 0 else "",
                            f"{max(res['hashsum'].rss) / 1024:.1f} MiB" if i == 0 else "",
                            share if i == 0 else "",
                            p,
                            f"{fmt_s(pt)} ({fmt_rate(big, pt)})" if pt else "",
                            ratio(pt, t) if pt else "",
                        ]) + " |")
                if best is not None:
                    goals.append((f"large file {name}: at least as fast as the fastest peer",
                                  t <= best, f"hashsum {fmt_s(t)}, fastest peer {fmt_s(best)}"))
                if mem:
                    goals.append((f"large file {name}: at least 0.90 of the in-memory rate",
                                  big / t >= 0.9 * mem,
                                  f"{fmt_rate(big, t)} vs {fmt_rate(1, 1 / mem)} in memory"))
            report.append("")
            if not args.quick:
                gib_file = os.path.join(work, "gib.bin")
                write_file(gib_file, 1 << 30)
                warm(gib_file)
                res, _ = compare([Command("hashsum", [ours("sha256sum"), gib_file])], 1,
                                 peak_memory=True)
                rss = max(res["hashsum"].rss) / 1024
                os.unlink(gib_file)
                report.append(f"One 1 GiB file, SHA-256: hashsum's peak RSS {rss:.1f} MiB.\n")
                goals.append(("1 GiB file: peak RSS at most 16 MiB", rss <= 16, f"{rss:.1f} MiB"))

        if "many" in cases:
            for count, size in ([(40, 8 * MIB), (n_files, 4096)] if args.quick
                                else [(160, 8 * MIB), (n_files, 4096)]):
                folder = os.path.join(work, f"many-{count}")
                os.mkdir(folder)
                log(f"writing {count} files of {size} bytes")
                for i in range(count):
                    with open(os.path.join(folder, f"f{i:05d}.dat"), "wb") as f:
                        f.write(os.urandom(size))
                for i in range(count):
                    warm(os.path.join(folder, f"f{i:05d}.dat"))
                what = f"{count:,} files of {size // MIB} MiB" if size >= MIB else \
                    f"{count:,} files of {size // 1024} KiB"
                many_files(what, folder, count, reps_many)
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
            report.append(f"### {count:,} empty files\n")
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
            if "large" in cases:
                pipe_file = big_file
            else:
                write_file(pipe_file, big)
                warm(pipe_file)
            total = os.path.getsize(pipe_file) * pipe_copies
            feed = [pipe_file] * pipe_copies
            cmds = [Command("hashsum sha256sum", [ours("sha256sum")])]
            cmds += baseline("hashsum sha256sum", "sha256sum")
            if shutil.which("sha256sum"):
                cmds.append(Command("coreutils sha256sum", [shutil.which("sha256sum")]))
            if openssl:
                cmds.append(Command("openssl dgst -sha256", [openssl, "dgst", "-sha256"]))
            log("pipe")
            res, outs = compare(cmds, reps_pipe, stdin_feed=feed, peak_memory=True)
            check_same(outs, "pipe")
            report.append(f"### {total / (1 << 30):g} GiB through a pipe on standard input\n")
            report.append("`cat` feeds every command; the content has no white space at either end, "
                          "so trimming leaves it whole and all digest the same bytes.\n")
            if rates is None:
                log("in-memory rates")
                rates = in_memory_rates(args.digest_bench)
            mem = rates.get("sha256sum")
            if mem:
                report.append(f"'of in-memory': the rate over SHA-256's in-memory rate "
                              f"({fmt_rate(1, 1 / mem)}, bench/digest_bench, best of 5).\n")
            report.append("| command | median | rate | of in-memory | peak RSS | ratio |")
            report.append("| --- | --- | --- | --- | --- | --- |")
            t = res[cmds[0].label].median()
            for c in cmds:
                m = res[c.label].median()
                rss = max(res[c.label].rss)
                share = f"{total / m / mem:.2f}" if mem else "n/a"
                report.append(f"| {c.label} | {fmt_s(m)} | {fmt_rate(total, m)} | {share} | "
                              f"{rss / 1024:.1f} MiB | {ratio(m, t)} |")
            report.append("")
            if mem:
                goals.append(("pipe: at least 0.75 of the in-memory SHA-256 rate",
                              total / t >= 0.75 * mem,
                              f"{fmt_rate(total, t)} vs {fmt_rate(1, 1 / mem)} in memory "
                              f"({total / t / mem:.2f})"))

        if "spaces" in cases:
            spaces_file = os.path.join(work, "spaces.bin")
            letter_file = os.path.join(work, "letter")
            write_spaces(spaces_file, big)
            with open(letter_file, "wb") as f:
                f.write(b"x")
            warm(spaces_file)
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
            report.append(f"### {total / (1 << 30):g} GiB of spaces and one letter on standard input\n")
            report.append("`cat` feeds every command; `cat` reading into the null device is the "
                          "pipe's own limit. Ratio: each command's median over cat's.\n")
            report.append("| command | median | rate | peak RSS | ratio |")
            report.append("| --- | --- | --- | --- | --- |")
            floor = res["cat"].median()
            for c in cmds:
                m = res[c.label].median()
                rss = max(res[c.label].rss)
                report.append(f"| {c.label} | {fmt_s(m)} | {fmt_rate(total, m)} | "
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
            report.append(f"### `printf 'abc\\n' | sha256sum`, {loops} times in a shell loop\n")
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
    return print_ending(goals, notes, mismatches,
                        "Quick mode: start-up weighs far more on the small sizes; judge goals on "
                        "a full run." if args.quick else None)


if __name__ == "__main__":
    sys.exit(main())
