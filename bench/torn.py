#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Races hashsum against a writer that changes the file it digests, and counts
what each run gave: a line of a state the file really held, a line of a state
it never held, the "file changed as we read it" message, or anything else.
Prints a Markdown report on standard output.

    bench/torn.py --exe build/hashsum [--runs 300] [--runs-c 10]
                  [--fs root,tmpfs,ext4,xfs,btrfs,ext4-128]
                  [--scenarios a,b,c,d] [--cpus one,all] [--algo sha256sum]
                  [--beside N]
                  [--workdir DIR] [--image-mib 1024] [--delay-ms 15]
    bench/torn.py --probe [--fs ...] [--probe-loops 200000]

--beside N digests N steady files of 64 KiB with the raced one (in a folder
"beside" next to it), so that it is read in lanes beside them where the
processor has lanes for the algorithm; each must give its line too.

File systems:
  root      a folder made in DIR (default: the current folder), on whatever
            file system holds it
  tmpfs     a folder in /dev/shm
  ext4, xfs, btrfs
            a loop device over a sparse image in DIR, made and mounted by
            this script (root only; skipped with the reason where a tool or
            root is missing)
  ext4-128  ext4 made with 128-byte inodes, whose times hold whole seconds
Everything made (images, loop devices, mounts, files) is removed at the end,
also after an error or Ctrl-C.

Processors: "one" pins hashsum to one processor and the writer to another
(as `taskset -c N` does); "all" leaves both free.

Scenarios (bench/torn_writer.c is the writer; it is built here with $CC or cc):
  a  two versions in turn: a 388 KiB file rewritten in place without pause,
     version A then version B, each as one pwrite from offset 0. A and B
     differ only in the first byte of each 4 KiB page, so any reading is
     told by which pages held A's first byte. The file held X[pages 0..k) +
     Y[pages k..) for (X, Y) = (A, B) or (B, A); any other digest is of a
     state it never held, classified where it has at most two boundaries or
     is made of whole 128 KiB pieces.
  b  truncate and save: a 1 MiB file saved in a loop by open with O_TRUNC,
     one write of 1 MiB, close, two versions in turn. The file held each
     version whole and every prefix of it a multiple of 4 KiB long (while
     the write is under way); whole, empty and other prefixes are counted
     apart, and a mix of the two versions is a state never held.
  c  one-second times (ext4-128 only, unless --c-everywhere): a 64 MiB file
     written just before each run (64 KiB writes), then, --delay-ms after
     hashsum starts, rewritten once front to back with other bytes (64 KiB
     pwrites). The old digest, the new one and the message are allowed; a
     line of a mix is of a state never held. --runs-c runs (default 10).
  d  cut and write back: a 1 MiB file; a 256 KiB range punched out
     (fallocate PUNCH_HOLE) and written back by one pwrite, in a loop. The
     whole file is allowed; so are the range read as zeros, and the range
     partly zeros from either end (the punch or the write under way), each
     counted apart.
For a, b and d the writer runs ~20 ms before the first of the --runs runs of
hashsum, and is killed after the last.

--probe runs bench/mtime_probe.c on each file system instead: whether a
change made after a status query always moves the modification and change
times there, how fine the stamps are, and the coarse clock's resolution.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = 4096
PIECE = 128 * 1024
CHANGED = "file changed as we read it"
ALL_FS = ["root", "tmpfs", "ext4", "xfs", "btrfs", "ext4-128"]
LOOP_FS = {
    "ext4": ["mkfs.ext4", "-q", "-F"],
    "ext4-128": ["mkfs.ext4", "-q", "-F", "-I", "128"],
    "xfs": ["mkfs.xfs", "-q", "-f"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
}



def sandwiches(hash_name, head, outer, inner, tail):
    """The digests of head + outer's pages [0, i) + inner's [i, j) + outer's
    [j, end) + tail, for every 1 <= i < j <= pages - 1: a reading whose
    middle came from the other state. Yields (digest, i, j)."""
    pages = len(outer) // PAGE
    prefix = hashlib.new(hash_name)
    prefix.update(head)
    for i in range(1, pages - 1):
        prefix.update(outer[(i - 1) * PAGE: i * PAGE])
        h = prefix.copy()
        for j in range(i, pages - 1):
            h.update(inner[j * PAGE: (j + 1) * PAGE])
            t = h.copy()
            t.update(outer[(j + 1) * PAGE:])
            t.update(tail)
            yield t.hexdigest(), i, j + 1

class Skip(Exception):
    """A file system or scenario that cannot be had here, with the reason."""


class Cleanup:
    """What was made, undone in reverse order, whatever happened meanwhile."""

    def __init__(self):
        self.steps = []
        self.procs = []

    def add(self, what, fn):
        self.steps.append((what, fn))

    def track(self, proc):
        self.procs.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        if proc in self.procs:
            self.procs.remove(proc)

    def run(self):
        for proc in list(self.procs):
            self.stop(proc)
        while self.steps:
            what, fn = self.steps.pop()
            try:
                fn()
            except Exception as err:  # go on: the rest must still be undone
                print(f"torn.py: cleanup of {what} failed: {err}", file=sys.stderr)


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def umount(path):
    for _ in range(20):
        if subprocess.run(["umount", path], capture_output=True).returncode == 0:
            return
        time.sleep(0.2)
    sh(["umount", "-l", path])


def build(scratch, name):
    cc = os.environ.get("CC", "cc")
    out = os.path.join(scratch, name)
    sh([cc, "-O2", "-Wall", "-o", out, os.path.join(HERE, name + ".c")])
    return out


def make_fs(name, scratch, cleanup, image_mib):
    """A folder on file system `name`, made for this run; raises Skip."""
    if name == "root":
        return tempfile.mkdtemp(prefix="root-", dir=scratch)
    if name == "tmpfs":
        if not os.path.isdir("/dev/shm") or fs_type("/dev/shm") != "tmpfs":
            raise Skip("/dev/shm is no tmpfs here")
        path = tempfile.mkdtemp(prefix="torn-", dir="/dev/shm")
        cleanup.add(path, lambda: shutil.rmtree(path, ignore_errors=True))
        return path
    if os.geteuid() != 0:
        raise Skip("needs root (loop device and mount)")
    mkfs = LOOP_FS[name]
    for tool in (mkfs[0], "losetup", "mount", "umount"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} not found")
    image = os.path.join(scratch, name + ".img")
    with open(image, "wb") as f:
        f.truncate(image_mib << 20)
    cleanup.add(image, lambda: os.unlink(image))
    try:
        sh(mkfs + [image])
    except subprocess.CalledProcessError as err:
        raise Skip(f"{mkfs[0]} failed: {err.stderr.strip()}")
    try:
        dev = sh(["losetup", "--find", "--show", image]).stdout.strip()
    except subprocess.CalledProcessError as err:
        raise Skip(f"losetup failed: {err.stderr.strip()}")
    cleanup.add(dev, lambda: sh(["losetup", "-d", dev]))
    mnt = os.path.join(scratch, "mnt-" + name)
    os.mkdir(mnt)
    cleanup.add(mnt, lambda: os.rmdir(mnt))
    try:
        sh(["mount", dev, mnt])
    except subprocess.CalledProcessError as err:
        raise Skip(f"mount failed: {err.stderr.strip()}")
    cleanup.add("mount " + mnt, lambda: umount(mnt))
    return mnt


def fs_type(path):
    """The type of the file system holding `path`, by its mount."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            mnt = fields[1].encode().decode("unicode_escape")
            if (path == mnt or path.startswith(mnt.rstrip("/") + "/")) and len(mnt) >= len(best):
                best, kind = mnt, fields[2]
    return kind


def pattern(seed, size):
    """Bytes that do not repeat within a page or across pages."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha512(b"%s:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Runner:
    def __init__(self, args, cleanup):
        self.exe = args.exe
        self.algo = args.algo
        self.beside = args.beside
        self.cleanup = cleanup
        cpus = sorted(os.sched_getaffinity(0))
        self.reader_cpu = cpus[-1]
        self.writer_cpu = cpus[-2] if len(cpus) > 1 else None

    def pin(self, mode, role):
        if mode != "one":
            return None
        cpu = self.reader_cpu if role == "reader" else self.writer_cpu
        return lambda: os.sched_setaffinity(0, {cpu})

    def steady_files(self, path):
        """--beside files that nothing changes, made once in a folder beside
        `path`: with them the raced file is one of many, digested in lanes
        where the processor has them."""
        folder = os.path.join(os.path.dirname(path), "beside")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for i in range(self.beside):
                write_file(os.path.join(folder, f"s{i:03d}"), os.urandom(64 * 1024 + i))
        return [os.path.join(folder, f"s{i:03d}") for i in range(self.beside)]

    def start_hashsum(self, path, mode):
        # Tracked, so that an interrupt leaves no reader holding a mount.
        steady = self.steady_files(path) if self.beside else []
        return self.cleanup.track(subprocess.Popen(
            [self.exe, self.algo, path] + steady, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, preexec_fn=self.pin(mode, "reader")))

    def finish(self, proc, path):
        res = outcome(proc, path, self.beside)
        self.cleanup.procs.remove(proc)
        return res

    def hashsum(self, path, mode):
        return self.finish(self.start_hashsum(path, mode), path)

    def writer(self, argv, mode, **kw):
        return self.cleanup.track(subprocess.Popen(argv, preexec_fn=self.pin(mode, "writer"),
                                                   **kw))


def outcome(proc, path, beside=0):
    """("line", hex) | ("changed", None) | ("other", text), of `path`; the
    `beside` steady files must each give one line too."""
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return ("other", "timed out")
    out, err = out.decode(errors="replace"), err.decode(errors="replace")
    suffix = "  " + path + "\n"
    lines = out.splitlines(keepends=True)
    mine = [line for line in lines if line.endswith(suffix)]
    if len(lines) - len(mine) == beside:
        if proc.returncode == 0 and not err and len(mine) == 1:
            return ("line", mine[0][: -len(suffix)])
        if (proc.returncode == 1 and not mine and err.strip().endswith(CHANGED) and
                err.count("\n") == 1):
            return ("changed", None)
    return ("other", f"status {proc.returncode}, out {out!r}, err {err!r}")


class Tally:
    def __init__(self, allowed_labels):
        self.allowed = {label: 0 for label in allowed_labels}
        self.never = {}
        self.changed = 0
        self.other = {}
        self.runs = 0
        self.wall = 0.0
        self.note = ""

    def count(self, kind, label):
        self.runs += 1
        if kind == "allowed":
            self.allowed[label] += 1
        elif kind == "never":
            self.never[label] = self.never.get(label, 0) + 1
        elif kind == "changed":
            self.changed += 1
        else:
            self.other[label] = self.other.get(label, 0) + 1


# --- scenario a: two versions in turn ---------------------------------------

class Scenario:
    """A writer's scenario: `allowed` maps the digest of each state the file
    held to its label; `classify` names a digest of any other state."""

    def judge(self, res):
        kind, value = res
        if kind != "line":
            return kind, value
        if value in self.allowed:
            return "allowed", self.allowed[value]
        return "never", self.classify(value)


class Turns(Scenario):
    name = "a"
    title = "a. Two versions in turn (388 KiB, one pwrite each, A and B differ in each page's first byte)"
    labels = ["pure A or B", "one boundary"]

    def __init__(self, hash_name):
        self.hash_name = hash_name
        size = 388 * 1024
        common = bytearray(pattern(b"turns", size))
        self.npages = size // PAGE
        a, b = bytearray(common), bytearray(common)
        for p in range(self.npages):
            a[p * PAGE] = 0xAA
            b[p * PAGE] = 0xBB
        self.a, self.b = bytes(a), bytes(b)
        self.allowed = {}
        for x, y in ((self.a, self.b), (self.b, self.a)):
            for k in range(self.npages + 1):
                data = x[: k * PAGE] + y[k * PAGE:]
                label = "pure A or B" if k in (0, self.npages) else "one boundary"
                self.allowed.setdefault(self.digest(data), label)
        self._never = None

    def digest(self, data):
        return hashlib.new(self.hash_name, data).hexdigest()

    def classify_never(self, hexd):
        if self._never is None:
            self._never = self._never_held()
        return self._never.get(hexd, "unrecognised: three or more boundaries")

    def _never_held(self):
        """Digests of page patterns the file never held: two boundaries, and
        whole 128 KiB pieces of A or B (a reader's pieces each from another
        version)."""
        n = self.npages
        table = {}
        for (xn, x), (yn, y) in ((("A", self.a), ("B", self.b)), (("B", self.b), ("A", self.a))):
            for hexd, i, j in sandwiches(self.hash_name, b"", x, y, b""):
                table[hexd] = f"two boundaries: {xn}[0,{i}) {yn}[{i},{j}) {xn}[{j},{n}) (pages)"
        pieces = (len(self.a) + PIECE - 1) // PIECE
        for bits in range(1 << pieces):
            data = b"".join((self.b if bits >> p & 1 else self.a)[p * PIECE:(p + 1) * PIECE]
                            for p in range(pieces))
            hexd = self.digest(data)
            if hexd not in self.allowed and hexd not in table:
                word = "".join("B" if bits >> p & 1 else "A" for p in range(pieces))
                table[hexd] = f"128 KiB pieces {word}"
        return table

    def classify(self, hexd):
        return self.classify_never(hexd)

    def setup(self, folder, scratch):
        self.path = os.path.join(folder, "turns.bin")
        write_file(self.path, self.a)
        self.a_file = os.path.join(scratch, "turns-a")
        self.b_file = os.path.join(scratch, "turns-b")
        write_file(self.a_file, self.a)
        write_file(self.b_file, self.b)

    def writer_argv(self, writer):
        return [writer, "turns", self.path, self.a_file, self.b_file]

    def teardown(self):
        for p in (self.path, self.a_file, self.b_file):
            os.unlink(p)


# --- scenario b: truncate and save ------------------------------------------

class Save(Scenario):
    name = "b"
    title = ("b. Truncate and save (1 MiB, two versions in turn: O_TRUNC, one write, close, "
             "in a loop)")
    labels = ["whole", "empty", "4 KiB-multiple prefix"]

    def __init__(self, hash_name):
        self.hash_name = hash_name
        self.data = pattern(b"save", 1 << 20)
        self.other = pattern(b"other save", 1 << 20)
        self.allowed = {}
        self.odd = {}
        step = 512
        for data in (self.data, self.other):
            h = hashlib.new(self.hash_name)
            for at in range(0, len(data) + 1, step):
                hexd = h.hexdigest()
                if at == len(data):
                    self.allowed[hexd] = "whole"
                elif at == 0:
                    self.allowed[hexd] = "empty"
                elif at % PAGE == 0:
                    self.allowed[hexd] = "4 KiB-multiple prefix"
                else:
                    self.odd[hexd] = f"prefix of {at} bytes (no 4 KiB multiple)"
                h.update(data[at: at + step])

    def classify(self, hexd):
        return self.odd.get(hexd, "unrecognised")

    def setup(self, folder, scratch):
        self.path = os.path.join(folder, "save.bin")
        write_file(self.path, self.data)
        self.data_file = os.path.join(scratch, "save-data")
        write_file(self.data_file, self.data)
        self.other_file = os.path.join(scratch, "save-other")
        write_file(self.other_file, self.other)

    def writer_argv(self, writer):
        return [writer, "save", self.path, self.data_file, self.other_file]

    def teardown(self):
        for p in (self.path, self.data_file, self.other_file):
            os.unlink(p)


# --- scenario d: cut and write back -----------------------------------------

class Punch(Scenario):
    name = "d"
    title = "d. Cut and write back (1 MiB; 256 KiB at 384 KiB punched out, then one pwrite back, in a loop)"
    labels = ["whole", "range zeros", "range partly zeros"]
    OFF, LEN = 384 * 1024, 256 * 1024

    def __init__(self, hash_name):
        self.hash_name = hash_name
        self.data = pattern(b"punch", 1 << 20)
        self.allowed = {}
        d, off, n = self.data, self.OFF, self.LEN
        self.allowed[self.digest(d)] = "whole"
        self.allowed[self.digest(d[:off] + bytes(n) + d[off + n:])] = "range zeros"
        for k in range(PAGE, n, PAGE):
            writing = d[: off + k] + bytes(n - k) + d[off + n:]
            punching = d[:off] + bytes(k) + d[off + k:]
            for data in (writing, punching):
                self.allowed.setdefault(self.digest(data), "range partly zeros")
        self._never = None

    def digest(self, data):
        return hashlib.new(self.hash_name, data).hexdigest()

    def classify(self, hexd):
        if self._never is None:
            self._never = self._never_held()
        return self._never.get(hexd, "unrecognised")

    def _never_held(self):
        """The range's pages, told apart as data or zeros, with one run of
        the one between the other at both ends: a reading that met the
        punch and the write back in another order than they ran."""
        d, off, n = self.data, self.OFF, self.LEN
        pages = n // PAGE
        tail = d[off + n:]
        table = {}
        for inner, outer, name in ((bytes(n), d[off: off + n], "zeros"),
                                   (d[off: off + n], bytes(n), "data")):
            for hexd, i, j in sandwiches(self.hash_name, d[:off], outer, inner, tail):
                table.setdefault(hexd, f"{name} only in pages [{i},{j}) of the range's {pages}")
        return table

    def setup(self, folder, scratch):
        self.path = os.path.join(folder, "punch.bin")
        write_file(self.path, self.data)

    def writer_argv(self, writer):
        return [writer, "punch", self.path, str(self.OFF), str(self.LEN)]

    def teardown(self):
        os.unlink(self.path)


def run_batch(scenario, runner, writer, folder, scratch, mode, runs):
    tally = Tally(scenario.labels)
    scenario.setup(folder, scratch)
    try:
        proc = runner.writer(scenario.writer_argv(writer), mode, stderr=subprocess.PIPE)
        time.sleep(0.02)
        start = time.monotonic()
        results = []
        for _ in range(runs):
            if proc.poll() is not None:
                raise RuntimeError("the writer stopped: " + proc.stderr.read().decode())
            results.append(runner.hashsum(scenario.path, mode))
        tally.wall = time.monotonic() - start
        runner.cleanup.stop(proc)
    finally:
        scenario.teardown()
    # Judged after the batch: classifying a digest takes long, and the runs
    # are to follow one another as they do when nothing else is in between.
    for res in results:
        tally.count(*scenario.judge(res))
    return tally


# --- scenario c: one-second times -------------------------------------------

SIZE_C = 64 << 20
TITLE_C = ("c. One-second times (64 MiB written just before the run, rewritten once front to back "
           "in 64 KiB pwrites ~15 ms after hashsum starts)")
LABELS_C = ["old", "new"]


def run_rewrite(runner, writer, folder, scratch, mode, runs, hash_name, delay_ms):
    old = pattern(b"old", SIZE_C)
    new = pattern(b"new", SIZE_C)
    digests = {hashlib.new(hash_name, old).hexdigest(): "old",
               hashlib.new(hash_name, new).hexdigest(): "new"}
    del old, new
    old_file = os.path.join(scratch, "rewrite-old")
    new_file = os.path.join(scratch, "rewrite-new")
    write_file(old_file, pattern(b"old", SIZE_C))
    write_file(new_file, pattern(b"new", SIZE_C))
    path = os.path.join(folder, "rewrite.bin")
    tally = Tally(LABELS_C)
    env = dict(os.environ, TORN_DELAY_US=str(int(delay_ms * 1000)))
    try:
        start = time.monotonic()
        seconds_crossed = 0
        for _ in range(runs):
            sh([writer, "fill", path, old_file])
            w = runner.writer([writer, "rewrite", path, new_file], mode, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=env)
            if w.stdout.readline() != b"ready\n":
                raise RuntimeError("the rewriting writer did not start")
            before = os.stat(path).st_mtime_ns
            h = runner.start_hashsum(path, mode)
            w.stdin.write(b"go\n")
            w.stdin.flush()
            res = runner.finish(h, path)
            w.stdin.close()
            if w.wait() != 0:
                raise RuntimeError("the rewriting writer failed")
            runner.cleanup.procs.remove(w)
            after = os.stat(path).st_mtime_ns
            seconds_crossed += before // 10**9 != after // 10**9
            kind, value = res
            if kind == "line":
                label = digests.get(value)
                kind, value = ("allowed", label) if label else ("never", "mix of old and new")
            tally.count(kind, value)
            os.unlink(path)
        tally.wall = time.monotonic() - start
        tally.note = f"mtime moved to another second in {seconds_crossed} of {runs} runs"
    finally:
        for p in (path, old_file, new_file):
            if os.path.exists(p):
                os.unlink(p)
    return tally


# --- report -----------------------------------------------------------------

def table(title, labels, rows):
    print(f"### {title}\n")
    head = ["file system", "processors", "runs"] + [f"allowed: {l}" for l in labels]
    head += ["never held", "changed (status 1)", "other", "wall s"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    details = []
    for fs, mode, t in rows:
        if isinstance(t, str):
            print(f"| {fs} | {mode} | skipped: {t} |" + " |" * (len(head) - 3))
            continue
        cells = [fs, mode, str(t.runs)] + [str(t.allowed[l]) for l in labels]
        cells += [str(sum(t.never.values())), str(t.changed), str(sum(t.other.values())),
                  f"{t.wall:.1f}"]
        print("| " + " | ".join(cells) + " |")
        for label, n in sorted(t.never.items(), key=lambda kv: -kv[1]):
            details.append(f"- {fs}, {mode}: never held, {n}x {label}")
        for label, n in sorted(t.other.items(), key=lambda kv: -kv[1]):
            details.append(f"- {fs}, {mode}: other, {n}x {label}")
        if t.note:
            details.append(f"- {fs}, {mode}: {t.note}")
    if details:
        print()
        limit = 60
        print("\n".join(details[:limit]))
        if len(details) > limit:
            print(f"- ... and {len(details) - limit} more")
    print()
    sys.stdout.flush()


def probe(args, cleanup, scratch, folders):
    exe = build(scratch, "mtime_probe")
    print("### Change and modification times after a change that follows a status query\n")
    print(f"{args.probe_loops} rounds of each kind on each file system.\n")
    head = ["file system", "type", "pwrite after fstat: mtime unmoved", "ctime unmoved",
            "fchmod after fstat: ctime unmoved", "mtime with 0 ns (of statuses)",
            "CLOCK_REALTIME_COARSE res", "least mtime step", "mtime steps"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for fs, folder in folders:
        if isinstance(folder, Skip):
            print(f"| {fs} | skipped: {folder} |" + " |" * (len(head) - 2))
            continue
        path = os.path.join(folder, "probe.bin")
        out = sh([exe, path, str(args.probe_loops)]).stdout.split()
        os.unlink(path)
        f = dict(kv.split("=") for kv in out)
        loops = int(f["loops"])
        step = int(f["min_mtime_step_ns"])
        cells = [fs, fs_type(folder), f"{f['write_mtime_same']} of {loops}",
                 f"{f['write_ctime_same']} of {loops}", f"{f['chmod_ctime_same']} of {loops}",
                 f"{f['mtime_nsec_zero']} of {2 * loops}", f"{int(f['coarse_res_ns'])} ns",
                 "none" if step < 0 else f"{step} ns", f['mtime_steps']]
        print("| " + " | ".join(cells) + " |")
        sys.stdout.flush()
    print()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", help="the hashsum executable")
    p.add_argument("--runs", type=int, default=300)
    p.add_argument("--runs-c", type=int, default=10)
    p.add_argument("--fs", default=",".join(ALL_FS))
    p.add_argument("--scenarios", default="a,b,c")
    p.add_argument("--cpus", default="one,all")
    p.add_argument("--algo", default="sha256sum", choices=["sha256sum", "sha1sum", "md5sum"])
    p.add_argument("--beside", type=int, default=0,
                   help="steady files digested with the raced one (its lanes' neighbours)")
    p.add_argument("--workdir", default=os.getcwd())
    p.add_argument("--image-mib", type=int, default=1024)
    p.add_argument("--delay-ms", type=float, default=15)
    p.add_argument("--c-everywhere", action="store_true")
    p.add_argument("--probe", action="store_true")
    p.add_argument("--probe-loops", type=int, default=200000)
    args = p.parse_args()
    fss = [f for f in args.fs.split(",") if f]
    for f in fss:
        if f not in ALL_FS:
            p.error(f"unknown file system {f}")
    if not args.probe and not args.exe:
        p.error("--exe is needed (or --probe)")
    if args.exe:
        args.exe = os.path.abspath(args.exe)
    modes = [m for m in args.cpus.split(",") if m]
    if "one" in modes and len(os.sched_getaffinity(0)) < 2:
        p.error("--cpus one needs two processors")

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    cleanup = Cleanup()
    wall0 = time.monotonic()
    scratch = tempfile.mkdtemp(prefix=".torn-", dir=args.workdir)
    cleanup.add(scratch, lambda: shutil.rmtree(scratch, ignore_errors=True))
    try:
        print(f"## Torn readings: {' '.join(sys.argv[1:])}\n")
        print(f"Kernel {os.uname().release}; {len(os.sched_getaffinity(0))} processors; "
              f"root folder on {fs_type(args.workdir)} ({args.workdir}).\n")
        folders = []
        for fs in fss:
            try:
                folders.append((fs, make_fs(fs, scratch, cleanup, args.image_mib)))
            except Skip as why:
                folders.append((fs, why))
        if args.probe:
            probe(args, cleanup, scratch, folders)
            return
        hash_name = args.algo[: -len("sum")]
        print(f"hashsum: {args.exe} {args.algo}\n")
        writer = build(scratch, "torn_writer")
        runner = Runner(args, cleanup)
        if "one" in modes:
            print(f"One processor: hashsum on CPU {runner.reader_cpu}, "
                  f"the writer on CPU {runner.writer_cpu}.\n")
        makers = {"a": Turns, "b": Save, "d": Punch}
        for name in [s for s in args.scenarios.split(",") if s]:
            rows = []
            if name == "c":
                for fs, folder in folders:
                    if fs != "ext4-128" and not args.c_everywhere:
                        continue
                    for mode in modes:
                        if isinstance(folder, Skip):
                            rows.append((fs, mode, str(folder)))
                            continue
                        rows.append((fs, mode, run_rewrite(runner, writer, folder, scratch, mode,
                                                           args.runs_c, hash_name, args.delay_ms)))
                table(TITLE_C.replace("~15", f"~{args.delay_ms:g}"), LABELS_C, rows)
                continue
            if name not in makers:
                raise SystemExit(f"unknown scenario {name}")
            scenario = makers[name](hash_name)
            for fs, folder in folders:
                for mode in modes:
                    if isinstance(folder, Skip):
                        rows.append((fs, mode, str(folder)))
                        continue
                    rows.append((fs, mode, run_batch(scenario, runner, writer, folder, scratch,
                                                     mode, args.runs)))
            table(scenario.title, scenario.labels, rows)
    except KeyboardInterrupt:
        print("torn.py: interrupted; cleaning up", file=sys.stderr)
        raise SystemExit(130)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        cleanup.run()
        print(f"Total wall time: {time.monotonic() - wall0:.1f} s")


if __name__ == "__main__":
    main()
