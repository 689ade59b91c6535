#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Times hashsum over a whole tree of the shape of a system's library and
shared-data folders, against the recursive and find/xargs peers, on several
processor counts, warm (or, with --cold, every run with the page cache
emptied just before it: root only). Prints a Markdown report on standard
output.

    bench/tree.py --hashsum build-bench/hashsum [--baseline OLD] [--quick]
        [--cases tree,expand] [--cpus 1,2,3,6,all] [--algos sha256,md5]
        [--reps N] [--tree DIR] [--workdir DIR] [--cold]

The tree (made once, then reused while its marker file records the same
seed and parameters) is `usr/` with `lib/` and `share/` beneath: about
80,000 regular files in 7,200 folders, files up to 14 levels below `usr/`,
2.6 GB in all, of which 48 files over 8 MiB hold 1.2 GB (three of 100-150
MB); the rest follow the size quantiles, files per folder and folder depths
measured on /usr/lib and /usr/share of a Debian system with compilers
(median about 2 KiB, a quarter under 1 KiB, a tail of 64 KiB-8 MiB), with
six folders of 1,000-2,900 files. Names are of the lengths and characters
of such a system's (libraries' .so.N, Python, headers, locales, icons,
manual pages, data). No symbolic links: the peers treat them differently.
Every file is written in 64 KiB writes, its content a per-file header and
then one pseudo-random MiB repeated. Beside it, an emptied twin (the same
folders and names, every file empty) times expansion alone. --tree DIR
takes an existing tree instead (a copy of /usr/lib and /usr/share, say);
its emptied twin is made in the work folder.

Every command runs from the tree's parent folder (so paths are relative),
under `/usr/bin/time -f %M` and `taskset -c 0-(N-1)` around `/bin/sh -c`:
the same wrapping for all. hashsum gets one operand per depth, `'usr/*'
'usr/*/*' ...`, as deep as the deepest file; the peers are `rhash -r`,
`hashdeep -r -j N`, and `find usr -type f -print0 | xargs -0 -P N -n 64`
with coreutils, rhash and busybox. Peers that are not installed are skipped
with a note. Before each case (one algorithm on one processor count) every
file is read once with `cat` (this machine evicts page cache left idle for
about a minute); the commands of a case then run alternately, in a rotating
order, `--reps` rounds, so that a slow spell of the shared machine falls on
all of them alike. Figures are medians: wall time, processor time (user +
system of the whole process tree, from wait4), the time from the spawn to
the first byte on standard output (read here through a pipe of 1 MiB, in
1 MiB reads, the rest discarded), and the peak resident size of the
largest process of the tree (GNU time's figure for what it waited on).
Ratios are taken round by round: the median of hashsum's time over the
fastest peer's (the peer of the lowest median) in the same round.

hashsum's lines, and OLD's, must be the same set of (digest, path) as
coreutils' (`find | xargs` on one processor, run once per algorithm
untimed), else the report says MISMATCH; a peer whose lines differ is
named in the notes, its figures being of other work.

Cases:
  tree    the full tree, every --algos algorithm on every --cpus count
  expand  the emptied twin, MD5, on 1, 6 and all processors: finding and
          opening the files and writing the lines, alone

Peers' quirks: hashdeep prints size,digest,path with the path made
absolute, and header lines (its paths are taken relative again for the
check); busybox's lines under xargs -P N cut in the middle and mixed (its
processes write 4 KiB pieces into the one pipe): the same bytes, so the
figures hold, but its lines fail the check, which says so; rhash -r is one
thread on any processor count.

After 3 rounds, a peer over 1.25 times the fastest peer's median runs no
more, its cells marked: it is no contender for the fastest, and on one
processor the slowest peers take four times hashsum's time. So a full
default run (5 rounds; SHA-256 and MD5 on 1, 2, 3, 6 and 15 processors)
takes about 16 minutes on this 15-processor machine, 2-3 more with OLD (the
report ends with the time it took); the tree's first generation about 10 s;
--quick (2 rounds, SHA-256 on 1, 6 and all, every peer in every round)
about 4.
"""

import argparse
import bisect
import fcntl
import hashlib
import json
import math
import os
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import machine as machine_facts  # noqa: E402
from layout import can_empty_cache, empty_cache  # noqa: E402

KIB = 1 << 10
MIB = 1 << 20
WRITE = 64 * KIB
BIG = 8 * MIB  # the files counted as large

# Bumped whenever the generator makes another tree from the same parameters,
# so that a cached tree of the old kind is made anew.
GENERATOR = 1

PARAMETERS = {
    "seed": 20240531,
    "files": 80_000,
    "total_bytes": 2_600_000_000,
    "big_files": 48,
    "big_bytes": 1_200_000_000,
    "huge": [104_000_000, 127_000_000, 146_000_000],
}

# Folders at each depth below usr/ (1: lib and share), measured on /usr/lib
# and /usr/share and scaled to 7,200: most sit 3 to 8 levels down. A file
# is at most one level below the deepest folder.
FOLDERS_AT_DEPTH = [2, 80, 720, 600, 740, 1310, 1680, 1250, 480, 190, 80, 50, 20]

# The mean of files per folder at each depth from 1 over the overall mean,
# measured likewise (the three most crowded folders of each depth left
# out): folders 3 to 5 levels down hold the most.
DEPTH_WEIGHT = [0.0, 0.7, 1.1, 1.9, 1.3, 1.0, 1.0, 0.7, 0.65, 0.8, 1.0, 0.5, 0.3]

# Quantiles (share of folders, files held), measured likewise: an eighth
# hold none, half at most three, one in a hundred over 76.
FILES_PER_FOLDER = [(0.0, 0), (0.12, 0), (0.2, 1), (0.4, 2), (0.6, 3), (0.7, 4), (0.8, 6),
                    (0.85, 8), (0.9, 10), (0.93, 14), (0.95, 18), (0.97, 29), (0.98, 42),
                    (0.99, 76), (0.995, 151), (0.998, 233), (0.999, 335), (1.0, 700)]

# Quantiles (share of files, bytes) of the files under 8 MiB, measured
# likewise; interpolated in the logarithm of the size.
SIZES = [(0.0, 0), (0.008, 0), (0.02, 59), (0.05, 177), (0.1, 373), (0.2, 710), (0.3, 1061),
         (0.4, 1448), (0.5, 2068), (0.6, 3131), (0.7, 5100), (0.8, 10197), (0.85, 15507),
         (0.9, 25542), (0.93, 39256), (0.95, 59552), (0.97, 104024), (0.98, 155219),
         (0.99, 314169), (0.995, 631520), (0.998, 1509140), (0.999, 2823150), (1.0, 8356158)]

# The crowded folders: (side, depth, kind, files), like a lib folder of
# shared libraries, a section of manual pages, icon sizes and a Python
# package tree.
CROWDED = [("lib", 2, "lib", 2900), ("share", 3, "man", 2300), ("share", 5, "icons", 1800),
           ("lib", 4, "python", 1400), ("share", 2, "data", 1150), ("share", 6, "icons", 1000)]

SIDE_KINDS = {
    "lib": ["lib", "lib", "python", "python", "headers", "perl", "data"],
    "share": ["docs", "docs", "locale", "icons", "man", "data", "data", "perl", "python"],
}

SYLLABLES = [c + v for c in "bcdfghjklmnprstvwxz" for v in "aeiou"] + \
    ["th", "st", "ng", "x", "qu", "ck", "io", "ea"]
LANGUAGES = ["af", "ar", "ast", "be", "bg", "bn", "bs", "ca", "cs", "cy", "da", "de", "el",
             "en_GB", "eo", "es", "et", "eu", "fa", "fi", "fr", "ga", "gl", "gu", "he", "hi",
             "hr", "hu", "id", "is", "it", "ja", "ka", "kk", "km", "kn", "ko", "lt", "lv",
             "mk", "ml", "mr", "ms", "nb", "ne", "nl", "nn", "oc", "pa", "pl", "pt", "pt_BR",
             "ro", "ru", "sk", "sl", "sq", "sr", "sv", "ta", "te", "th", "tr", "uk", "vi",
             "zh_CN", "zh_HK", "zh_TW"]


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# --- the tree ------------------------------------------------------------

class Namer:
    """Names of the lengths and characters of a system's files: letters,
    digits, '.', '-', '_', '+', by the kind of folder they sit in."""

    def __init__(self, rng):
        self.rng = rng

    def word(self, lo=1, hi=3):
        r = self.rng
        w = "".join(r.choice(SYLLABLES) for _ in range(r.randint(lo, hi)))
        if r.random() < 0.15:
            w += str(r.randint(0, 99))
        return w

    def stem(self, weights=(30, 35, 20, 10, 5), hi=4):
        """Words joined by '-' or '_': file names run longer than folders'."""
        r = self.rng
        parts = [self.word(1, hi) for _ in range(r.choices(range(1, len(weights) + 1), weights)[0])]
        s = r.choice("--_").join(parts) if len(parts) > 1 else parts[0]
        if r.random() < 0.01:
            s += "++"
        return s

    def version(self):
        r = self.rng
        return ".".join(str(r.randint(0, 20)) for _ in range(r.randint(1, 3)))

    def folder(self, kind):
        r = self.rng
        x = r.random()
        if kind == "locale":
            return r.choice(LANGUAGES) if x < 0.7 else "LC_MESSAGES"
        if kind == "icons":
            if x < 0.4:
                n = r.choice([16, 22, 24, 32, 48, 64, 128, 256, 512])
                return f"{n}x{n}" + ("@2" if r.random() < 0.1 else "")
            if x < 0.7:
                return r.choice(["apps", "actions", "devices", "mimetypes", "places", "status",
                                 "scalable", "symbolic", "emblems", "categories"])
        if kind == "python":
            if x < 0.15:
                return "__pycache__"
            if x < 0.3:
                return f"{self.stem((60, 40), 3)}-{self.version()}.dist-info"
            return self.word(1, 3).lower() + ("_" + self.word(1, 2) if r.random() < 0.3 else "")
        if kind == "docs":
            return f"{'lib' if x < 0.3 else ''}{self.stem((50, 35, 15), 3)}" + \
                (f"-{self.version()}" if r.random() < 0.2 else "")
        if kind == "man":
            return r.choice(["man1", "man3", "man5", "man7", "man8", "de", "fr", "ja"])
        if kind == "perl":
            return self.word().capitalize() if x < 0.7 else f"{self.word()}{self.version()}"
        if kind == "lib" and x < 0.2:
            return f"{self.word()}{r.randint(2, 14)}" if x < 0.1 else \
                f"{self.word(2, 3)}_{self.word(1, 2)}-{self.word(1, 2)}-{self.word(1, 2)}"
        s = self.stem((70, 25, 5), 3)
        return s.lower() if x < 0.85 else f"{s}-{self.version()}"

    def file(self, kind, large=False):
        r = self.rng
        s = self.stem()
        if kind == "lib":
            x = r.random()
            if large or x < 0.5:
                v = ".".join(str(r.randint(0, 30)) for _ in range(r.choice([1, 1, 3])))
                return f"lib{s}.so.{v}"
            return f"lib{s}.a" if x < 0.65 else (f"{s}.o" if x < 0.8 else s.lower())
        if kind == "python":
            x = r.random()
            if large or x < 0.05:
                return f"_{s.replace('-', '_')}.cpython-311-x86_64-linux-gnu.so"
            return f"{s.replace('-', '_')}" + (".py" if x < 0.5 else
                                               ".cpython-311.pyc" if x < 0.92 else ".pyi")
        ext = {
            "headers": [".h", ".h", ".hpp", ".inc", ".def", ".hh", ""],
            "docs": ["", ".gz", ".html", ".txt", ".md", ".gz"],
            "locale": [".mo"],
            "icons": [".png", ".png", ".svg", ".xpm"],
            "man": [".1.gz", ".1.gz", ".3.gz", ".5.gz", ".7.gz", ".8.gz"],
            "perl": [".pm", ".pm", ".pl", ".pod"],
            "data": [".json", ".yaml", ".xml", ".txt", ".conf", ".dat", ".gz", ".cmake",
                     ".vim", ".js", ".css", "", ".tag", ".bc", ".bin"],
        }[kind]
        if kind == "docs" and r.random() < 0.4:
            return r.choice(["copyright", "changelog.Debian.gz", "changelog.gz", "NEWS.gz",
                             "README", "README.md", "AUTHORS", "TODO.gz"])
        if large:
            return f"{s}{r.choice(['.dat', '.bin', '.gz', ''])}"
        name = s.capitalize() if kind == "perl" else s
        return name + r.choice(ext)


def quantile(table, u):
    """The value at share u of a (share, value) table, interpolated in the
    logarithm of the value."""
    i = bisect.bisect_left([q for q, _ in table], u)
    if i == 0:
        return table[0][1]
    (q0, v0), (q1, v1) = table[i - 1], table[i]
    if v0 == 0 or v1 == v0:
        return v1 if v0 else (0 if u < q1 else v1)
    t = (u - q0) / (q1 - q0)
    return math.exp(math.log(v0) + t * (math.log(v1) - math.log(v0)))


def plan(p):
    """(folders, files): the tree's folders, parents first, as paths below
    usr/, and its files as (path, size). The same for the same parameters."""
    rng = random.Random(p["seed"])
    names = Namer(rng)
    # Folder: [path, depth, side, kind, children, subfolder names].
    top = [["lib", 1, "lib", "lib", 0, set()], ["share", 1, "share", "data", 0, set()]]
    by_depth = [top]
    for depth, count in enumerate(FOLDERS_AT_DEPTH[1:], start=2):
        parents = by_depth[-1]
        level = []
        for _ in range(count):
            # A parent picked in proportion to the folders it holds, or any
            # at random: a few folders hold hundreds, most one or none.
            if level and rng.random() < 0.7:
                parent = rng.choice(level)[6]
            else:
                parent = rng.choice(parents)
            kind = parent[3] if rng.random() < 0.8 else rng.choice(SIDE_KINDS[parent[2]])
            for _ in range(100):
                name = names.folder(kind)
                if name not in parent[5]:
                    break
            else:
                name = f"{names.folder(kind)}-{len(parent[5])}"
            parent[5].add(name)
            parent[4] += 1
            level.append([f"{parent[0]}/{name}", depth, parent[2], kind, 0, set(), parent])
        by_depth.append(level)
    folders = [f for level in by_depth for f in level]

    counts = []
    for f in folders:
        n = quantile(FILES_PER_FOLDER, rng.random())
        while n < 0.5 and f[4] == 0:  # a folder with nothing in it is rare
            n = quantile(FILES_PER_FOLDER, rng.random())
        counts.append(n * DEPTH_WEIGHT[f[1] - 1] if n >= 0.5 else 0)
    crowded = {}
    for side, depth, kind, n in CROWDED:
        pool = [i for i, f in enumerate(folders) if f[1] == depth and f[2] == side
                and i not in crowded]
        i = rng.choice(pool)
        crowded[i] = n
        folders[i][3] = kind
    # Scaled to the number of files, the shape kept: the crowded folders
    # fixed, the others multiplied alike.
    rest = p["files"] - sum(crowded.values())
    scale = rest / sum(c for i, c in enumerate(counts) if i not in crowded)
    for i, c in enumerate(counts):
        counts[i] = crowded.get(i) or max(int(c * scale + rng.random()), 1 if c else 0)
    while sum(counts) != p["files"]:
        i = rng.randrange(len(counts))
        if i in crowded or counts[i] == 0:
            continue
        counts[i] += 1 if sum(counts) < p["files"] else -1

    # The large files: the three largest together (a compiler's folder), a
    # third of the rest in the crowded lib folder, the others in lib,
    # Python and data folders at random.
    big_sizes = list(p["huge"])
    n_rest = p["big_files"] - len(big_sizes)
    floor = BIG + 64 * KIB
    extra = [rng.expovariate(1) for _ in range(n_rest)]
    left = p["big_bytes"] - sum(big_sizes) - n_rest * floor
    big_sizes += [floor + int(e * left / sum(extra)) for e in extra]
    lib_crowded = next(i for i, n in crowded.items() if folders[i][3] == "lib")
    deep_lib = [i for i, f in enumerate(folders) if f[2] == "lib" and f[3] == "lib"
                and 4 <= f[1] <= 6]
    compiler = rng.choice(deep_lib)
    homes = [compiler] * len(p["huge"]) + [lib_crowded] * (n_rest // 3)
    others = [i for i, f in enumerate(folders) if f[3] in ("lib", "python", "data")
              and i not in crowded]
    homes += [rng.choice(others) for _ in range(p["big_files"] - len(homes))]

    big_in = [0] * len(folders)
    for h in homes:
        big_in[h] += 1
    # A large file takes the place of a small one where there are any.
    n_small = [max(c - b, 0) for c, b in zip(counts, big_in)]
    while sum(n_small) + p["big_files"] != p["files"]:
        i = rng.randrange(len(n_small))
        if i not in crowded and n_small[i] > 0:
            n_small[i] += 1 if sum(n_small) + p["big_files"] < p["files"] else -1

    small_total = p["total_bytes"] - p["big_bytes"]
    small_n = sum(n_small)
    sizes = [int(quantile(SIZES, rng.random())) for _ in range(small_n)]
    # The tail scaled to the total, the median and the small files kept.
    head = sum(s for s in sizes if s < 64 * KIB)
    tail = sum(s for s in sizes if s >= 64 * KIB)
    f = (small_total - head) / tail
    sizes = [s if s < 64 * KIB else min(int(s * f), BIG) for s in sizes]
    sizes[max(range(small_n), key=lambda k: sizes[k] if sizes[k] < 4 * MIB else 0)] += \
        small_total - sum(sizes)

    files = []
    sizes_iter = iter(sizes)
    big_iter = iter(sorted(zip(homes, big_sizes)))
    for i, f in enumerate(folders):
        taken = set(f[5])
        here = [next(big_iter)[1] for _ in range(big_in[i])] + \
            [next(sizes_iter) for _ in range(n_small[i])]
        for j, size in enumerate(here):
            large = j < big_in[i]
            for _ in range(100):
                name = names.file(f[3], large)
                if name not in taken:
                    break
            else:
                name = f"{names.file(f[3], large)}.{len(taken)}"
            taken.add(name)
            files.append((f"{f[0]}/{name}", size))
    return [f[0] for f in folders], files


def write_tree(root, folders, files, seed, empty=False):
    """Writes the planned tree under `root` (usr/ itself): every file in 64
    KiB writes of a per-file header and one pseudo-random MiB repeated, or
    empty."""
    os.makedirs(root)
    for d in folders:
        os.mkdir(os.path.join(root, d))
    block = random.Random(seed).randbytes(MIB)
    doubled = memoryview(block + block)
    for n, (path, size) in enumerate(files):
        fd = os.open(os.path.join(root, path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            if not empty and size:
                header = f"{n:08d} {path}\n".encode()
                pos = (n * 4099) % MIB
                first = (header + doubled[pos:pos + WRITE])[:min(size, WRITE)]
                os.write(fd, first)
                done = len(first)
                pos = (pos + done - len(header)) % MIB
                while done < size:
                    k = min(WRITE, size - done)
                    os.write(fd, doubled[pos:pos + k])
                    done += k
                    pos = (pos + k) % MIB
        finally:
            os.close(fd)
        if (n + 1) % 20000 == 0:
            log(f"  {n + 1:,} files")


def generated_tree(workdir):
    """(tree, emptied twin): the generated tree and its twin, made unless a
    marker records the same generator and parameters."""
    full, emptied = os.path.join(workdir, "full", "usr"), os.path.join(workdir, "emptied", "usr")
    marker = os.path.join(workdir, "tree.json")
    want = {"generator": GENERATOR, **PARAMETERS}
    try:
        with open(marker) as f:
            if json.load(f) == want and os.path.isdir(full) and os.path.isdir(emptied):
                return full, emptied
    except (OSError, ValueError):
        pass
    if os.path.exists(marker):
        os.unlink(marker)
    for d in (os.path.dirname(full), os.path.dirname(emptied)):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    log(f"planning the tree (seed {PARAMETERS['seed']})")
    folders, files = plan(PARAMETERS)
    log(f"writing {len(files):,} files in {len(folders) + 1:,} folders, "
        f"{sum(s for _, s in files) / 1e9:.2f} GB, in {full}")
    write_tree(full, folders, files, PARAMETERS["seed"])
    log(f"writing the emptied twin in {emptied}")
    write_tree(emptied, folders, files, PARAMETERS["seed"], empty=True)
    with open(marker, "w") as f:
        json.dump(want, f)
    return full, emptied


def walk(root):
    """(folders below root, [(path relative to root's parent, size, depth)],
    symbolic links): the tree as it is on the disk."""
    parent = os.path.dirname(os.path.abspath(root))
    folders, files, links = [], [], 0
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, parent)
        depth = rel.count("/") + 1
        for d in dirnames:
            if os.path.islink(os.path.join(dirpath, d)):
                links += 1
            else:
                folders.append(f"{rel}/{d}")
        for name in filenames:
            st = os.lstat(os.path.join(dirpath, name))
            if os.path.stat.S_ISLNK(st.st_mode):
                links += 1
            elif os.path.stat.S_ISREG(st.st_mode):
                files.append((f"{rel}/{name}", st.st_size, depth))
    return folders, files, links


def emptied_twin(tree, workdir, folders, files):
    """An emptied twin of a given tree, in the work folder: made anew unless
    its marker records the same source and listing."""
    source = os.path.abspath(tree)
    key = hashlib.sha256(source.encode()).hexdigest()[:12]
    base = os.path.join(workdir, f"emptied-{key}")
    twin = os.path.join(base, os.path.basename(source))
    marker = base + ".json"
    listing = hashlib.sha256("\0".join(sorted(folders) + sorted(p for p, _, _ in files))
                             .encode(errors="surrogateescape")).hexdigest()
    want = {"source": source, "listing": listing}
    try:
        with open(marker) as f:
            if json.load(f) == want and os.path.isdir(twin):
                return twin
    except (OSError, ValueError):
        pass
    if os.path.exists(marker):
        os.unlink(marker)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    log(f"writing the emptied twin of {source} in {twin}")

    def below(p):  # the walk's paths start with the tree's own name
        return p.split("/", 1)[1]
    write_tree(twin, [below(d) for d in folders], [(below(p), s) for p, s, _ in files], 0,
               empty=True)
    with open(marker, "w") as f:
        json.dump(want, f)
    return twin


def shape(folders, files, links):
    sizes = sorted(s for _, s, _ in files)
    per_folder = {}
    for p, _, _ in files:
        d = p.rsplit("/", 1)[0]
        per_folder[d] = per_folder.get(d, 0) + 1
    big = [s for s in sizes if s > BIG]
    n = len(sizes)
    return {
        "files": n,
        "folders": len(folders) + 1,
        "bytes": sum(sizes),
        "depth": max((d for _, _, d in files), default=0),
        "big": len(big),
        "big_bytes": sum(big),
        "median": sizes[n // 2] if n else 0,
        "under_1k": sum(s < KIB for s in sizes),
        "tail": sum(64 * KIB <= s <= 4 * MIB for s in sizes),
        "largest": max(sizes, default=0),
        "crowded": sorted(per_folder.values())[-3:][::-1],
        "median_per_folder": statistics.median(per_folder.values()) if per_folder else 0,
        "links": links,
    }


# --- the runs ------------------------------------------------------------

# Algorithm: (hashsum's name, coreutils' command, rhash's option, hashdeep's
# name, busybox's applet, the report's name).
ALGORITHMS = {
    "sha256": ("sha256sum", "sha256sum", "--sha256", "sha256", "sha256sum", "SHA-256"),
    "md5": ("md5sum", "md5sum", "--md5", "md5", "md5sum", "MD5"),
}

LINE = re.compile(rb"^\\?([0-9a-f]{32,128}) [ *](.*)$")


class Command:
    """One command of a case: a label, the shell text run under `sh -c`,
    and the kind of its output's lines."""

    def __init__(self, label, shell, ours=False, form="sum"):
        self.label, self.shell, self.ours, self.form = label, shell, ours, form


class Samples:
    def __init__(self):
        self.wall, self.cpu, self.first, self.rss = [], [], [], []
        self.failed = None

    def median(self):
        return statistics.median(self.wall)

    def per_round(self, other):
        """The median over the rounds of this command's wall time over
        another's in the same round."""
        return statistics.median(a / b for a, b in zip(self.wall, other.wall))


def cpu_list(n):
    """The first n processors this process may use, as taskset takes them."""
    cpus = sorted(os.sched_getaffinity(0))[:n]
    ranges, start = [], cpus[0]
    for a, b in zip(cpus, cpus[1:] + [None]):
        if b != a + 1:
            ranges.append(f"{start}-{a}" if a != start else f"{a}")
            start = b
    return ",".join(ranges)


def run_once(cmd, cpus, cwd):
    """(wall s, processor s, peak RSS KiB of the largest process, s to the
    first byte out or None, output, exit status) of one run."""
    with tempfile.NamedTemporaryFile("r") as rss_file:
        # GNU time's figure is the largest of what it waited on, the shell's
        # children included; it is small itself, so its own pages do not
        # stand in for the command's.
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file.name,
                "taskset", "-c", cpu_list(cpus), "/bin/sh", "-c", cmd.shell]
        read_fd, write_fd = os.pipe()
        try:
            # A pipe of 1 MiB read 1 MiB at a time: the command never waits
            # on this reader.
            fcntl.fcntl(write_fd, fcntl.F_SETPIPE_SZ, MIB)
        except OSError:
            pass
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=write_fd, cwd=cwd)
        os.close(write_fd)
        first = None
        chunks = []
        while True:
            chunk = os.read(read_fd, MIB)
            if not chunk:
                break
            if first is None:
                first = time.perf_counter() - start
            chunks.append(chunk)
        os.close(read_fd)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        lines = rss_file.read().split()
        rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return (wall, usage.ru_utime + usage.ru_stime, rss, first, b"".join(chunks),
            child.returncode)


def warm(tree_name, cwd, n_all):
    """Reads every file of the tree once: this machine evicts pages left idle
    for about a minute."""
    subprocess.run(f"find {shlex.quote(tree_name)} -type f -print0 | "
                   f"xargs -0 -P {n_all} -n 256 cat >/dev/null",
                   shell=True, cwd=cwd, check=True)


def parse(output, form, cwd):
    """The set of (digest, path) of a command's output, paths without a
    leading './'; hashdeep's lines are size,digest,path with the path made
    absolute, the folder it ran from taken off again here."""
    pairs = set()
    prefixes = {os.fsencode(os.path.abspath(cwd)) + b"/",
                os.fsencode(os.path.realpath(cwd)) + b"/"}
    for line in output.splitlines():
        if form == "hashdeep":
            if line.startswith((b"%%%%", b"#")) or not line:
                continue
            parts = line.split(b",", 2)
            if len(parts) != 3:
                pairs.add((b"?", line))
                continue
            digest, path = parts[1], parts[2]
            for prefix in prefixes:
                if path.startswith(prefix):
                    path = path[len(prefix):]
                    break
        else:
            m = LINE.match(line)
            if not m:
                pairs.add((b"?", line))
                continue
            digest, path = m.group(1), m.group(2)
        while path.startswith(b"./"):
            path = path[2:]
        pairs.add((digest, path))
    return pairs


def plural(n):
    return f"{n} processor{'s' if n > 1 else ''}"


def fmt_size(n):
    return f"{n / 1e9:.2f} GB" if n >= 1e9 else f"{n / 1e6:.1f} MB" if n >= 1e5 else f"{n:,} bytes"


def fmt_s(seconds):
    if seconds is None:
        return "n/a"
    if seconds < 0.01:
        return f"{seconds * 1000:.1f} ms"
    if seconds < 1:
        return f"{seconds * 1000:.0f} ms"
    return f"{seconds:.2f} s"


def machine(folder):
    """compare.py's facts of the machine, and the file system under `folder`."""
    facts = machine_facts()
    facts["nproc"] = len(os.sched_getaffinity(0))
    fs = subprocess.run(["findmnt", "-n", "-o", "SOURCE,FSTYPE", "--target", folder],
                        capture_output=True, text=True).stdout.split() \
        if shutil.which("findmnt") else []
    disk = f"{fs[1]} on {fs[0]}" if len(fs) == 2 else "unknown"
    if len(fs) == 2 and fs[0].startswith("/dev/"):
        dev = os.path.basename(fs[0])
        try:
            with open(f"/sys/class/block/{dev}/queue/rotational") as f:
                disk += ", rotational" if f.read().strip() == "1" else ", not rotational"
        except OSError:
            pass
    facts["disk"] = disk
    return facts


# Rounds every command runs; after them, a peer over SLOW times the fastest
# peer's median runs no more (it is no contender for the fastest): on one
# processor the slowest peers take 15 s a run, four times hashsum's, and a
# full run would take half as long again.
FULL_ROUNDS = 3
SLOW = 1.25


def compare(commands, reps, cpus, cwd, what, cold=False):
    """Runs the commands alternately `reps` times each, each round in a
    rotated order, the slow peers FULL_ROUNDS times, with `cold` each after
    the page cache was emptied: ({label: Samples}, {label: last output})."""
    results = {c.label: Samples() for c in commands}
    outputs = {}
    running = list(commands)
    for rep in range(reps):
        if rep == FULL_ROUNDS:
            peers = [c for c in running if not c.ours and results[c.label].failed is None]
            if peers:
                best = min(results[c.label].median() for c in peers)
                slow = [c.label for c in peers if results[c.label].median() > SLOW * best]
                if slow:
                    log(f"  {what}: {', '.join(slow)} run no more")
                running = [c for c in running if c.label not in slow]
        log(f"  {what}: round {rep + 1}/{reps}")
        shift = rep % len(running)
        for cmd in running[shift:] + running[:shift]:
            if cold:
                empty_cache()
            wall, cpu, rss, first, output, status = run_once(cmd, cpus, cwd)
            r = results[cmd.label]
            r.wall.append(wall)
            r.cpu.append(cpu)
            r.rss.append(rss)
            r.first.append(first)
            if status != 0:
                r.failed = status
            outputs[cmd.label] = output
    return results, outputs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hashsum", required=True, help="the hashsum executable")
    ap.add_argument("--baseline", help="another hashsum executable, run beside it as 'before'")
    ap.add_argument("--quick", action="store_true",
                    help="2 rounds, SHA-256 alone, on 1, 6 and all processors")
    ap.add_argument("--reps", type=int, help="rounds of every case (default 5, quick 2)")
    ap.add_argument("--cases", default="tree,expand", help="tree, expand or both")
    ap.add_argument("--cpus", help="processor counts, 'all' for every one this process may "
                    "use (default 1,2,3,6,all; quick 1,6,all)")
    ap.add_argument("--algos", help="of sha256, md5 (default both; quick sha256)")
    ap.add_argument("--tree", help="an existing tree to use instead of the generated one "
                    "(its emptied twin is made in the work folder)")
    ap.add_argument("--cold", action="store_true", help="every run with the page cache emptied "
                    "just before it (root only)")
    ap.add_argument("--workdir", help="where the trees go (default: build-bench/tree in the "
                    "repository; the generated pair takes 2.7 GB)")
    args = ap.parse_args()
    if args.cold and not can_empty_cache():
        print("Cold runs empty the page cache, which only root may do: skipped.")
        return 0
    began = time.monotonic()
    cases = set(args.cases.split(","))
    if cases - {"tree", "expand"}:
        ap.error(f"unknown case(s): {', '.join(sorted(cases - {'tree', 'expand'}))}")
    reps = args.reps or (2 if args.quick else 5)
    algos = (args.algos or ("sha256" if args.quick else "sha256,md5")).split(",")
    if set(algos) - set(ALGORITHMS):
        ap.error(f"unknown algorithm(s); known: {', '.join(ALGORITHMS)}")
    n_all = len(os.sched_getaffinity(0))
    notes, mismatches = [], []

    def counts(text):
        out = []
        for c in text.split(","):
            n = n_all if c == "all" else int(c)
            if n > n_all:
                notes.append(f"{n} processors asked for, {n_all} here: run on {n_all}.")
                n = n_all
            if n not in out:
                out.append(n)
        return out
    cpus = counts(args.cpus or ("1,6,all" if args.quick else "1,2,3,6,all"))
    expand_cpus = counts("1,6,all")

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    workdir = os.path.abspath(args.workdir or os.path.join(root, "build-bench", "tree"))
    os.makedirs(workdir, exist_ok=True)
    if args.tree:
        tree = os.path.abspath(args.tree).rstrip("/")
        emptied = None
    else:
        tree, emptied = generated_tree(workdir)
    log(f"walking {tree}")
    folders, files, links = walk(tree)
    if args.tree and "expand" in cases:
        emptied = emptied_twin(tree, workdir, folders, files)
    info = machine(tree)
    form = shape(folders, files, links)
    name = os.path.basename(tree)
    if links:
        notes.append(f"The tree holds {links:,} symbolic links: the commands treat them "
                     "differently (find -type f passes them over), so their figures are not "
                     "of the same work; the checks compare regular files alone.")
    regular = {os.fsencode(p) for p, _, _ in files}

    ours = [("hashsum", os.path.abspath(args.hashsum))]
    if args.baseline:
        ours.append(("hashsum (before)", os.path.abspath(args.baseline)))
    rhash, hashdeep, busybox = (shutil.which(t) for t in ("rhash", "hashdeep", "busybox"))
    coreutils = {a: shutil.which(ALGORITHMS[a][1]) for a in ALGORITHMS}
    for tool, path in (("rhash", rhash), ("hashdeep", hashdeep), ("busybox", busybox)):
        if not path:
            notes.append(f"{tool} is not installed here: skipped.")
    operands = " ".join(shlex.quote(f"{name}/" + "/".join(["*"] * d))
                        for d in range(1, form["depth"] + 1))
    q = shlex.quote(name)

    def commands(algo, n):
        ours_name, core, rh, hd, bb, _ = ALGORITHMS[algo]
        find = f"find {q} -type f -print0 | xargs -0 -P {n} -n 64"
        cmds = [Command(label, f"exec {shlex.quote(exe)} {ours_name} {operands}", ours=True)
                for label, exe in ours]
        if rhash:
            cmds.append(Command("rhash -r", f"exec {rhash} -r {rh} {q}"))
        if hashdeep:
            cmds.append(Command("hashdeep -r", f"exec {hashdeep} -r -j {n} -c {hd} {q}",
                                form="hashdeep"))
        if coreutils[algo]:
            cmds.append(Command(f"xargs {core}", f"{find} {coreutils[algo]}"))
        if rhash:
            cmds.append(Command(f"xargs rhash {rh}", f"{find} {rhash} {rh}"))
        if busybox:
            cmds.append(Command(f"xargs busybox {bb}", f"{find} {busybox} {bb}"))
        return cmds

    def reference(algo, folder):
        """coreutils' lines for the tree, one process at a time, as (set,
        bytes): the lines every command's are checked against."""
        core = coreutils[algo]
        if not core:
            return None
        log(f"reference: coreutils {ALGORITHMS[algo][1]} over {folder}")
        where = os.path.dirname(folder)
        out = subprocess.run(f"find {q} -type f -print0 | xargs -0 {core}", shell=True,
                             cwd=where, stdout=subprocess.PIPE, check=True).stdout
        checked.append(folder)
        pairs = parse(out, "sum", where)
        return ({p for p in pairs if p[1] in regular} if links else pairs), len(out)

    def check(what, n, cmds, outputs, ref, where):
        """Every command's lines against coreutils' (ref: (set, bytes))."""
        if ref is None:
            notes.append(f"{what}: coreutils is not installed, so no output was checked.")
            return
        pairs, size = ref
        for c in cmds:
            got = {p for p in parse(outputs[c.label], c.form, where)
                   if not links or p[1] in regular}
            if got == pairs:
                continue
            missing, extra = len(pairs - got), len(got - pairs)
            bad = sum(1 for d, _ in got if d == b"?")
            text = f"{what}, {plural(n)}: {c.label}: {missing:,} of coreutils' lines missing, " \
                f"{extra:,} others ({bad:,} not of the form 'digest  path')"
            if c.ours:
                mismatches.append(text)
            elif bad and n > 1 and len(outputs[c.label]) == size:
                notes.append(text + ": as many bytes as coreutils' lines, its parallel "
                             "processes' writes cut lines in the middle and mixed in the pipe")
            else:
                notes.append(text + ": a peer's, its figures are of other work")

    report = []
    checked = []

    def cell(r, rounds):
        firsts = [f for f in r.first if f is not None]
        text = (f"{fmt_s(r.median())} / {fmt_s(statistics.median(r.cpu))} / "
                f"{fmt_s(statistics.median(firsts)) if firsts else 'no output'}")
        if len(r.wall) < rounds:
            text += " *"
        if r.failed is not None:
            text += f" (exit status {r.failed})"
        return text

    def case_tables(title, runs, counts_, cmds):
        """runs: {n: results}; one table of wall / CPU / first line and the
        ratio rows, then scaling and peak memory."""
        head = " | ".join(plural(n) for n in counts_)
        report.append(f"### {title}\n")
        report.append(f"| command | {head} |")
        report.append("| --- |" + " --- |" * len(counts_))
        for c in cmds:
            report.append(f"| {c.label} | " + " | ".join(cell(runs[n][c.label], reps)
                                                       for n in counts_) + " |")
        peers = [c.label for c in cmds if not c.ours]
        for label, _ in ours if peers else []:
            cells = []
            for n in counts_:
                res = runs[n]
                ok = [p for p in peers if res[p].failed is None]
                if not ok:
                    cells.append("n/a")
                    continue
                best = min(ok, key=lambda p: res[p].median())
                cells.append(f"{res[label].per_round(res[best]):.2f} ({best})")
            bold = "**" if label == "hashsum" else ""
            report.append(f"| {bold}{label} / fastest peer{bold} | " + " | ".join(cells) + " |")
        if len(ours) > 1:
            report.append("| hashsum / before | " + " | ".join(
                f"{runs[n]['hashsum'].per_round(runs[n][ours[1][0]]):.2f}" for n in counts_)
                + " |")
        report.append("")
        if len(counts_) > 1 and counts_[0] == 1:
            report.append("Scaling: the median time on N processors over the median on 1 "
                          "(0.50: twice as fast).\n")
            report.append("| command | " + " | ".join(plural(n) for n in counts_[1:]) + " |")
            report.append("| --- |" + " --- |" * (len(counts_) - 1))
            for c in cmds:
                one = runs[1][c.label].median()
                report.append(f"| {c.label} | " + " | ".join(
                    f"{runs[n][c.label].median() / one:.2f}" for n in counts_[1:]) + " |")
            report.append("")
        report.append("Peak resident size of the largest process, MiB (the most of the "
                      "rounds).\n")
        report.append(f"| command | {head} |")
        report.append("| --- |" + " --- |" * len(counts_))
        for c in cmds:
            report.append(f"| {c.label} | " + " | ".join(
                f"{max(runs[n][c.label].rss) / 1024:.1f}" for n in counts_) + " |")
        report.append("")

    def run_case(folder, algo, counts_, what):
        """({n: results}, the commands) of one algorithm over one tree."""
        where = os.path.dirname(folder)
        ref = reference(algo, folder)
        runs = {}
        cmds = None
        for n in counts_:
            if not args.cold:
                log(f"{what}, {plural(n)}: warming")
                warm(name, where, n_all)
            cmds = commands(algo, n)
            res, outputs = compare(cmds, reps, n, where, f"{what}, {plural(n)}", args.cold)
            check(what, n, cmds, outputs, ref, where)
            for c in cmds:
                if res[c.label].failed is not None:
                    (mismatches if c.ours else notes).append(
                        f"{what}, {plural(n)}: {c.label} ended with exit status "
                        f"{res[c.label].failed}")
            runs[n] = res
        # The labels are the same for every n: only the arguments change.
        return runs, cmds

    state = "cold" if args.cold else "warm"
    if "tree" in cases:
        for algo in algos:
            title = ALGORITHMS[algo][5]
            runs, cmds = run_case(tree, algo, cpus, title)
            case_tables(f"{title}, the whole tree, {state}", runs, cpus, cmds)
    if "expand" in cases and emptied:
        runs, cmds = run_case(emptied, "md5", expand_cpus, "expansion")
        case_tables("Expansion: MD5 over the emptied twin (the same folders and names, every "
                    f"file empty), {state}", runs, expand_cpus, cmds)

    if mismatches:
        print("**MISMATCH: hashsum's lines are not coreutils' (the list at the end).**\n")
    source = f"given, {tree}" if args.tree else \
        f"generated, seed {PARAMETERS['seed']}, in {os.path.dirname(tree)}"
    print(f"Measured {info['date']} on {info['nproc']} processors ({info['cpu']}), "
          f"Linux {info['kernel']}, {info['openssl']}; the tree on {info['disk']}; load "
          f"average at the start: {info['load']}."
          + (" Quick mode." if args.quick else "") + "\n")
    print(f"The tree `{name}/` ({source}): {form['files']:,} regular files in "
          f"{form['folders']:,} folders, {fmt_size(form['bytes'])}; files up to "
          f"{form['depth']} levels below `{name}/` (hashsum gets {form['depth']} operands, "
          f"`'{name}/*'` to `'{name}/" + "/".join(["*"] * form["depth"]) + "'`); "
          f"{form['big']} files over 8 MiB hold {fmt_size(form['big_bytes'])} (the "
          f"largest {fmt_size(form['largest'])}); median file {form['median']:,} bytes, "
          f"{form['under_1k']:,} under 1 KiB, {form['tail']:,} of 64 KiB-4 MiB; the most "
          f"crowded folders hold {', '.join(f'{c:,}' for c in form['crowded'])} files, the "
          f"median folder with any {form['median_per_folder']:g}"
          + (f"; {form['links']:,} symbolic links" if form["links"] else "") + ".\n")
    print("Commands, run in the tree's parent folder under `/usr/bin/time -f %M taskset -c "
          "0-(N-1) sh -c`, N the processor count: `hashsum NAME` with the operands above; "
          f"`rhash -r --ALG {name}`; `hashdeep -r -j N -c ALG {name}`; `find {name} -type f "
          "-print0 | xargs -0 -P N -n 64 TOOL` for coreutils' `sha256sum`/`md5sum`, `rhash "
          "--sha256`/`--md5` and `busybox sha256sum`/`md5sum`. " +
          ("The page cache is emptied before every run.\n" if args.cold else
           "Every file is read once with `cat` before each processor count.\n"))
    print(f"Each cell: wall / processor time (user + system of the whole process tree) / "
          f"time from the spawn to the first byte of output, medians of {reps} alternating "
          f"rounds; *: of {FULL_ROUNDS} rounds, a peer over {SLOW:g}x the fastest peer's time "
          "after them running no more. Ratio rows: the median over the rounds of the "
          "command's wall time over the fastest peer's (the peer of the lowest median) in "
          "the same round; below 1, hashsum is faster.\n")
    print("\n".join(report))
    for n in notes:
        print(f"- {n}")
    for m in mismatches:
        print(f"- **MISMATCH** {m}")
    if checked and not mismatches:
        print("- Checked: hashsum's lines" + (" and the before build's" if args.baseline else "")
              + " are coreutils' lines, as a set, in every case.")
    print(f"- The run took {(time.monotonic() - began) / 60:.1f} minutes.")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
