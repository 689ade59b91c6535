#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How the benchmarks write their test files, and so how the system holds
them in memory.

    bench/layout.py LAYOUT MIB PATH...   writes each PATH, MIB MiB long, in
                                         LAYOUT (for bench/digest_bench's
                                         HASHSUM_BENCH_FILE, or by hand)

A file's speed can hang on how it came into the page cache: one written in
small pieces (64 KiB writes, as cp, tar and downloaders write) is cached in
small pages, one written in large writes or read back from the disk may sit
in large ones, and what the pages cost a reader differs between the two
(on a virtual machine with shadow page tables, a mapped file in small pages
cost about 1.6x). A speed-up counts only if it holds in every layout, so
every benchmark writes its files here, in one of these layouts:

  64k       written in 64 KiB writes (the default)
  1m, 4m    written in 1 MiB or 4 MiB writes
  cp        written in 64 KiB writes, then copied with /bin/cp (the copy is
            measured)
  readback  written in 64 KiB writes, flushed, the page cache emptied, then
            read once: in memory as a read from the disk leaves a file. Needs
            root (emptying the cache); elsewhere it is skipped with that reason.

Whatever the layout, the files end in memory, read twice (the second read
marks their pages in use, as any command's runs after the first find them).
"""

import os
import subprocess
import sys

KIB = 1 << 10
MIB = 1 << 20

DROP_CACHES = "/proc/sys/vm/drop_caches"

# Layout name: (size of each write, copied with cp, read back from the disk,
# the words a report's headings use for it, the few its goals use).
LAYOUTS = {
    "64k": (64 * KIB, False, False, "written in 64 KiB writes", "64 KiB writes"),
    "1m": (MIB, False, False, "written in 1 MiB writes", "1 MiB writes"),
    "4m": (4 * MIB, False, False, "written in 4 MiB writes", "4 MiB writes"),
    "cp": (64 * KIB, True, False, "written in 64 KiB writes, then copied with cp", "cp"),
    "readback": (64 * KIB, False, True, "read back from the disk (cache emptied, read once)",
                 "read back"),
}
DEFAULT = "64k"

# White space made into letters: trimming standard input leaves such bytes
# whole, so every command digests the same ones.
_NO_BLANKS = bytes.maketrans(b" \t\n\v\f\r", b"abcdef")


def random_bytes(n):
    return os.urandom(n).translate(_NO_BLANKS)


def can_empty_cache():
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def empty_cache():
    """Empties the page cache (root only): every file is then read from the
    disk again, this process's and everyone else's."""
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def unavailable(layout):
    """Why `layout` cannot be made here, or None."""
    if layout not in LAYOUTS:
        return f"unknown layout {layout!r} (known: {', '.join(LAYOUTS)})"
    if LAYOUTS[layout][2] and not can_empty_cache():
        return (f"layout {layout} skipped: reading a file back from the disk needs the "
                f"page cache emptied ({DROP_CACHES}), which needs root")
    return None


def describe(layout):
    return LAYOUTS[layout][3]


def short(layout):
    return LAYOUTS[layout][4]


def parse_layouts(text):
    """The comma-separated layouts of an option: (usable, notes on the
    skipped ones); an unknown name ends the program."""
    usable, notes = [], []
    for layout in text.split(","):
        reason = unavailable(layout)
        if reason and layout not in LAYOUTS:
            raise SystemExit(reason)
        (notes if reason else usable).append(reason or layout)
    return usable, notes


def read_into_cache(paths, times=2):
    """Reads the files through the page cache, as any buffered reader would;
    twice by default: the system marks a page in use at its second read
    (moving it to its active list), work that the next reader would
    otherwise do."""
    for _ in range(times):
        for p in paths:
            with open(p, "rb", buffering=0) as f:
                while f.read(MIB):
                    pass


def _write(path, size, piece, fill):
    with open(path, "wb", buffering=0) as f:
        for at in range(0, size, piece):
            f.write(fill(min(piece, size - at)))


def write_files(paths, size, layout=DEFAULT, fill=random_bytes):
    """Writes `size` bytes of `fill(n)` to each path in `layout`'s way and
    leaves them in memory."""
    reason = unavailable(layout)
    if reason:
        raise RuntimeError(reason)
    piece, copied, read_back, *_ = LAYOUTS[layout]
    for path in paths:
        if copied:
            source = path + ".source"
            _write(source, size, piece, fill)
            subprocess.run(["/bin/cp", source, path], check=True)
            os.unlink(source)
        else:
            _write(path, size, piece, fill)
    if read_back:
        empty_cache()
    read_into_cache(paths)


def write_file(path, size, layout=DEFAULT, fill=random_bytes):
    write_files([path], size, layout, fill)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in LAYOUTS:
        sys.exit(__doc__)
    write_files(sys.argv[3:], int(sys.argv[2]) * MIB, sys.argv[1])
