#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora fuzz/seeds/<target>/ from cases of the unit tests'
tables, encoded the way each target reads its input. Re-run after adding
cases; the fuzzers' own finds go to fuzz/corpus-<target>/ instead.

    python3 fuzz/make_seeds.py
"""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

PROGRAMS = [b"./bin/sha256sum.exe", b"hashsum", b"/usr/local/bin/md5sum"]

# (arguments) from the option parser's table.
OPTION_ARGS = [
    [], [b"notes.txt", b"b"], [b"-"], [b"", b"-author"], [b"--"], [b"--", b"-author", b"--"],
    [b"-author", b"--", b"-install", b"d"], [b"sha1sum", b"x"], [b"-author"], [b"--author"],
    [b"-author", b"false"], [b"-author", b"-install", b"/tmp"], [b"-author=1"], [b"-author=T"],
    [b"--author=True"], [b"-author=false"], [b"-author=FALSE"],
    [b"-install", b"/usr/local/bin", b"x"], [b"--install=/opt/bin"], [b"-install", b"-author"],
    [b"-install", b""], [b"-install=", b"a", b"b"], [b"-install=a=b"],
    [b"-install", b"one", b"-install=two"], [b"-h"], [b"--help"], [b"-help=1"], [b"-h="],
    [b"-author", b"-h", b"-nosuch"], [b"-H"], [b"-helpme"], [b"---x"], [b"-=x"], [b"--="],
    [b"-author", b"--=a=b", b"x"], [b"-nosuch=1"], [b"-Author"], [b"-author=yes"],
    [b"-author="], [b"-author= 1"], [b"--author=a\"b\\\n\xff"], [b"-install"],
    [b"-author", b"--install"],
    # Values that quoting has to escape.
    [b"-author=\x07\x08\x0c\r\t\x0b\x7f\x1b"], [b"-author=\xc3\xa9\xe2\x80\x8b\xef\xbf\xbe\xf0\x9f\x98\x80"],
    [b"-author=\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80"], [b"-author=\xc2\x85\xe2\x80\xa8\xee\x80\x80"],
]

# (pattern, name) from the matcher's table.
MATCH_CASES = [
    (b"abc", b"abc"), (b"abc", b"abd"), (b"", b""), (b"]", b"]"), (b"a-b^!", b"a-b^!"),
    (b"\xc3\xa9t\xc3\xa9", b"\xc3\xa9t\xc3\xa9"), (b"\xff", b"\xff"), (b"\xc3*", b"\xc3\xa9"),
    (b"*\xa9", b"\xc3\xa9"), (b"*", b".profile"), (b"*.txt", b"notes.txt.bak"), (b"a*c", b"abbbc"),
    (b"*a*b*c", b"xaybzc"), (b"*a*a*a*a*a*a*a*a*b", b"a" * 60), (b"*/*", b"a/b"),
    (b"*[^\xc3\xa9]", b"\xc3\xa9"), (b"?", b"\xc3\xa9"), (b"??", b"\xe2\x82"), (b"?", b"/"),
    (b"[a-cx-z]", b"y"), (b"[z-a]", b"m"), (b"[^a-c]", b"d"), (b"[!x]", b"!"), (b"[[]", b"["),
    (b"[^^]", b"^"), (b"[\\^a]", b"^"), (b"[\\]]", b"]"), (b"[a\\-z]", b"-"), (b"[\\]-a]", b"^"),
    (b"[a-\\z]", b"m"), (b"[\xc3\xa0-\xc3\xbc]", b"\xc3\xa9"), (b"[a-\xe2\x82\xac]", b"\xc3\xa9"),
    (b"[^\xc3\xa9]", b"\xe9"), (b"x[0-9][0-9]", b"x42"), (b"\\*", b"*"), (b"\\[x]", b"[x]"),
    (b"\\\\", b"\\"), (b"\\\xff", b"\xff"), (b"[", b"["), (b"[]a]", b"a"), (b"[^]]", b"a"),
    (b"[-a]", b"-"), (b"[a-b-c]", b"a"), (b"[a-\\", b"a"), (b"[\xff]", b"\xff"),
    (b"[\\\xff]", b"\xff"), (b"[a-\xe2\x82]", b"a"), (b"a\\", b"a"), (b"?[]", b""),
    (b"*[a-", b"zzz"), (b"[a]*[", b"a"),
]

# Patterns that make naive matchers slow: huge sets behind a star, many stars,
# long names (the matcher's work is checked against its bound).
NAME_255 = b"a" * 254 + b"y"
HOSTILE_CASES = [
    (b"*[" + b"b" * 4000 + b"]x", NAME_255),
    (b"*[" + b"b" * 4000 + b"]y", b"b" * 200 + b"y"),
    (b"*[" + b"".join(chr(0x4E00 + 2 * i).encode() for i in range(1000)) + b"]x", NAME_255),
    (b"*[^" + b"a-b" * 500 + b"]x", NAME_255),
    (b"*a*a*a*a*a*a*a*a*a*a*a*a*b", b"a" * 255),
    (b"*" * 2000 + b"b", b"a" * 255),
    (b"*?*?*?*?*?*?*?*?*?*?x", b"a" * 255),
    (b"*[^b]*[^b]*[^b]*[^b]x", b"a" * 255),
    (b"*" + b"?" * 100 + b"x", b"a" * 255),
    (b"*\xc3\xa9", b"\xc3" * 255),
    (b"*" + b"\\a" * 100 + b"b", b"a" * 255),
]

# Paths from the normalisation table, matched against "*".
CLEAN_CASES = [
    b"a/./b//../c/", b"../x", b"/../x", b"a/..", b".", b"/", b"//", b"/a/", b"./a",
    b"../../a/..", b"a/../../b", b"/a/b/../../..", b"x/y/.", b"..", b"a/b/c/../../d", b"...",
]

# Inputs from the streaming trim's tables: (algorithm index, chunks).
TRIM_CASES = [
    (2, [b""]), (2, [b"   "]), (2, [b"abc"]), (2, [b"  abc \r\n"]), (2, [b"a  \n  b\n"]),
    (2, [b"\xc2\xa0x\xc2\xa0"]), (2, [b"x\xc2"]), (2, [b"x \xe2\x80"]), (2, [b"x\xe2\x80\x80y"]),
    (2, [b"x\xa0"]), (2, [b"\0"]),
    (0, [b" ", b"\xe3", b"\x80\x80 hello\n world \xc2", b"\x85\n"]),
    (8, [b"\xc2\xa0\xe1\x9a", b"\x80q\xe2\x80\x8a\xe2", b"\x81\x9fr\xe3\x80\x80\xe2\x80\x8b\xc2\xe2\x80\xa9"]),
    (5, [b"\xe2\x80\xaf\xe2\x80\xa8\xf0\x9f\x98\x80\x80\xff\xc0\xa0\xed\xa0\x80\xe4\xb8\xad"]),
]


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def trim_record(data, repeat=1, one_chunk=False):
    assert len(data) < 64 and 1 <= repeat <= 65536
    header = len(data) | (0x80 if one_chunk else 0)
    if repeat == 1:
        return bytes([header]) + data
    extra = repeat - 1
    return bytes([header | 0x40, extra & 0xFF, extra >> 8]) + data


def main():
    shutil.rmtree(os.path.join(HERE, "seeds"), ignore_errors=True)
    n = 0
    for args in OPTION_ARGS:
        write("options", f"table-{n:03d}", b"\0".join([PROGRAMS[n % len(PROGRAMS)], *args]))
        n += 1
    for n, (pattern, name) in enumerate(MATCH_CASES):
        write("match", f"table-{n:03d}", pattern + b"\0" + name)
    for n, (pattern, name) in enumerate(HOSTILE_CASES):
        write("match", f"hostile-{n:03d}", pattern + b"\0" + name)
    for n, path in enumerate(CLEAN_CASES):
        write("match", f"clean-{n:03d}", b"*\0" + path)
    for n, (alg, chunks) in enumerate(TRIM_CASES):
        data = bytes([alg])
        for chunk in chunks:
            for i in range(0, max(len(chunk), 1), 63):
                data += trim_record(chunk[i:i + 63])
        write("trim", f"table-{n:03d}", data)
    # White-space runs longer than what the streaming trim holds as bytes.
    write("trim", "long-interior", bytes([2]) + trim_record(b"a") + trim_record(b" \t", 40000)
          + trim_record(b"b"))
    write("trim", "long-trailing", bytes([4]) + trim_record(b"a") + trim_record(b"\xe3\x80\x80", 30000, True))
    write("trim", "long-both", bytes([6]) + trim_record(b"\r\n", 40000) + trim_record(b"x")
          + trim_record(b" ", 65536) + trim_record(b"y") + trim_record(b"\xc2\xa0", 40000))
    # Characters cut by a chunk boundary right beside long ASCII runs, which
    # are scanned a block at a time.
    write("trim", "cut-beside-runs", bytes([2]) + trim_record(b" " * 63, 100, True)
          + trim_record(b"\xe3") + trim_record(b"\x80\x80") + trim_record(b"a")
          + trim_record(b"\t" * 63, 50, True) + trim_record(b"\xc2") + trim_record(b"\xa0")
          + trim_record(b" " * 63, 30, True) + trim_record(b"\xe2\x80") + trim_record(b"b"))

    # Lanes: every algorithm (the first byte's low nibble, its high one the
    # step), messages around the padding's edges of each block size.
    for alg in range(9):
        for step in (0, 1, 3):
            data = bytes([step << 4 | alg])
            for n, length in enumerate((0, 55, 56, 63, 64, 71, 72, 103, 104, 111, 112, 127, 128,
                                        135, 136, 143, 144, 1000, 4096 + 3 * 144)):
                data += bytes([length & 0xFF, length >> 8, n])
            write("lanes", f"edges-{alg}-{step}", data + bytes(range(256)))


if __name__ == "__main__":
    main()
