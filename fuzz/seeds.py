#!/usr/bin/env python3
"""Writes the seed inputs of one fuzz target into a folder.

The target's "// Seeds:" lines name test sources (relative to the
repository); every string literal in them (raw or not, and runs of adjacent
literals joined) becomes one seed, so the seeds follow the tests' fixtures.
The word "zips" instead of a file makes a few small zip archives: plain and
compressed entries, folders, unsafe names, links, devices, a META-INF entry,
and entries that share one body. A
target whose first input byte picks what it reads says how many choices
there are in a "// Seed choices: N" line: each seed then comes once after
each byte 0 to N-1.

usage: fuzz/seeds.py fuzz/<target>.cpp OUT_DIR
"""

import hashlib
import io
import re
import stat
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

RAW = re.compile(r'R"([^()\\ \n]{0,16})\((.*?)\)\1"', re.S)
CHAR = re.compile(r"'(?:[^'\\\n]|\\.)+'")
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
RUN = re.compile(r'(?:"(?:[^"\\\n]|\\.)*"\s*){2,}')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def decode(body):
    """The bytes of a C++ literal's body, escapes resolved."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 2:])
            out.append(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "uU":
            n = 4 if e == "u" else 8
            digits = body[i + 2:i + 2 + n]
            try:
                out += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
            except ValueError:
                pass
            i += 2 + n
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += ESCAPES.get(e, e).encode()
            i += 2
    return bytes(out)


def literals(text):
    seeds = [m.group(2).encode() for m in RAW.finditer(text)]
    rest = CHAR.sub("''", RAW.sub('""', text))
    rest = re.sub(r"//[^\n]*", "", rest)
    seeds += [decode(m.group(1)) for m in PLAIN.finditer(rest)]
    for run in RUN.finditer(rest):
        seeds.append(b"".join(decode(m.group(1)) for m in PLAIN.finditer(run.group(0))))
    return seeds


def zips():
    def archive(entries):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data, mode, method in entries:
                info = zipfile.ZipInfo(name)
                info.compress_type = method
                if mode is not None:
                    info.create_system = 3
                    info.external_attr = mode << 16
                z.writestr(info, data)
        return buffer.getvalue()

    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    nested = archive([("padding", b"\0" * (1 << 20), None, deflated)])
    return [
        archive([("a.txt", b"hello", None, stored)]),
        archive([("dir/", b"", stat.S_IFDIR | 0o755, stored),
                 ("dir/b.txt", b"x" * 300, None, deflated),
                 ("bin/java", b"#!", stat.S_IFREG | 0o755, deflated)]),
        archive([("../evil", b"e", None, stored), ("/abs", b"a", None, stored),
                 ("a\\b", b"b", None, stored), ("ok/./c", b"c", None, stored)]),
        archive([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\n", None, deflated),
                 ("link", b"/etc/passwd", stat.S_IFLNK | 0o777, stored)]),
        archive([("\u0444\u0430\u0439\u043b.txt", b"utf-8 name", None, deflated)]),
        archive([]),
        archive([("a/../../x", b"x", None, stored), ("..\\..\\y", b"y", None, deflated),
                 ("/abs/z", b"z", None, stored), ("dir\\file", b"f", None, stored)]),
        archive([("lnk", b"../../etc", stat.S_IFLNK | 0o777, stored),
                 ("lnk/passwd", b"p", None, stored),
                 ("dev", b"", stat.S_IFCHR | 0o666, stored),
                 ("fifo", b"", stat.S_IFIFO | 0o644, stored)]),
        shared([("META-INF/jarjar/a.jar", nested), ("META-INF/jarjar/b.jar", None),
                ("META-INF/jarjar/c.jar", None)]),
        shared([("x/one", b"z" * 4096), ("x/two", None)]),
    ]


def shared(entries):
    """A zip whose entries after the first point at the first one's data,
    as overlapping zip bombs do: (name, data) pairs, data None for those."""
    names = [name for name, _ in entries]
    first = io.BytesIO()
    with zipfile.ZipFile(first, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(names[0], entries[0][1])
    data = first.getvalue()
    central_at = int.from_bytes(data[-6:-2], "little")
    record = data[central_at:central_at + 46]
    body = data[:central_at]
    central = b""
    for name in names:
        encoded = name.encode()
        central += record[:28] + len(encoded).to_bytes(2, "little") + record[30:] + encoded
    end = (b"PK\x05\x06" + b"\0\0\0\0" + len(names).to_bytes(2, "little") * 2 +
           len(central).to_bytes(4, "little") + len(body).to_bytes(4, "little") + b"\0\0")
    return body + central + end


def main():
    target, out = Path(sys.argv[1]), Path(sys.argv[2])
    seeds = []
    choices = 0
    for line in target.read_text().splitlines():
        if line.startswith("// Seed choices:"):
            choices = int(line.split(":")[1])
        if not line.startswith("// Seeds:"):
            continue
        for word in line[len("// Seeds:"):].split():
            if word == "zips":
                seeds += zips()
            else:
                seeds += literals((ROOT / word).read_text(errors="replace"))
    if choices:
        seeds = [bytes([n]) + seed for seed in seeds for n in range(choices)]
    out.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        if seed:
            (out / hashlib.sha1(seed).hexdigest()[:16]).write_bytes(seed)


if __name__ == "__main__":
    main()
