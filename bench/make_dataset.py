#!/usr/bin/env python3
"""Makes the data sets of the benchmarks (see README.md).

  make_dataset.py check OUT       10,000 files, 2 GiB in all, in OUT/files
  make_dataset.py download OUT [SET]
                                  the files of one download row in OUT/files:
                                  mixed (the default) 5,000 of 16 KiB and 10 of
                                  20 MiB; large 5 of 20 MiB; small 2,000 of
                                  16 KiB; huge one of 512 MiB
  make_dataset.py lists OUT URL   the task list of OUT/files for vantor-bench
                                  (OUT/tasks.json), and the same downloads for
                                  curl (OUT/curl.cfg) and aria2c (OUT/aria2.txt),
                                  with URL the base the files are served under

The contents are random bytes from a fixed seed, so every run hashes the same
data; OUT/manifest.json keeps each file's size and SHA-1 for the lists.
"""

import argparse
import hashlib
import json
import os
import random
import sys

GIB = 1 << 30
MIB = 1 << 20


def write_files(out, sizes):
    root = os.path.join(out, "files")
    rng = random.Random(20240601)
    manifest = []
    for i, size in enumerate(sizes):
        rel = f"{i % 100:02d}/{i:05d}.bin"
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        sha1 = hashlib.sha1()
        with open(path, "wb") as f:
            left = size
            while left > 0:
                piece = rng.randbytes(min(left, 4 * MIB))
                sha1.update(piece)
                f.write(piece)
                left -= len(piece)
        manifest.append({"path": rel, "size": size, "sha1": sha1.hexdigest()})
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    print(f"{len(sizes)} files, {sum(sizes)} bytes in {root}")


def check_sizes(count=10_000, total=2 * GIB):
    # Sizes spread from a tenth to nearly twice the mean, summing to `total`.
    rng = random.Random(7)
    mean = total // count
    sizes = [rng.randint(mean // 10, 2 * mean - mean // 10) for _ in range(count - 1)]
    sizes.append(max(1, total - sum(sizes)))
    return sizes


DOWNLOAD_SETS = {
    "mixed": [16 * 1024] * 5000 + [20 * MIB] * 10,
    "large": [20 * MIB] * 5,
    "small": [16 * 1024] * 2000,
    "huge": [512 * MIB],
}


def write_lists(out, base):
    base = base.rstrip("/")
    with open(os.path.join(out, "manifest.json")) as f:
        manifest = json.load(f)
    tasks = [
        {"url": f"{base}/{e['path']}", "path": e["path"], "size": e["size"], "sha1": e["sha1"]}
        for e in manifest
    ]
    with open(os.path.join(out, "tasks.json"), "w") as f:
        json.dump(tasks, f)
    with open(os.path.join(out, "curl.cfg"), "w") as f:
        for t in tasks:
            f.write(f'url = "{t["url"]}"\noutput = "{t["path"]}"\n')
    with open(os.path.join(out, "aria2.txt"), "w") as f:
        for t in tasks:
            f.write(f'{t["url"]}\n  out={t["path"]}\n')
    print(f"{len(tasks)} tasks under {base}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["check", "download", "lists"])
    parser.add_argument("out")
    parser.add_argument("arg", nargs="?", help="the base URL for lists, the set for download")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.what == "check":
        write_files(args.out, check_sizes())
    elif args.what == "download":
        name = args.arg or "mixed"
        if name not in DOWNLOAD_SETS:
            sys.exit(f"unknown download set {name}: one of {', '.join(DOWNLOAD_SETS)}")
        write_files(args.out, DOWNLOAD_SETS[name])
    else:
        if not args.arg:
            sys.exit("lists needs the base URL")
        write_lists(args.out, args.arg)


if __name__ == "__main__":
    main()
