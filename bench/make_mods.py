#!/usr/bin/env python3
"""Makes the mods folder of the scan benchmark (see README.md).

  make_mods.py OUT [COUNT]    COUNT mod jars (1,000 by default) in OUT

A third of the jars carry "fabric.mod.json", a third "META-INF/mods.toml"
(every tenth of those as NeoForge's "META-INF/neoforge.mods.toml") and a third
the legacy "mcmod.info"; every tenth jar keeps its metadata only in a jar
nested under "META-INF/jarjar/", so the scan has to open it. Each jar is 1 to
4 MB of class-like entries of random bytes (stored, as random bytes do not
compress) beside its deflated metadata. The bytes come from a fixed seed, so
every run scans the same folder.
"""

import argparse
import io
import os
import random
import zipfile

MB = 1000 * 1000


def metadata(kind, mod_id, index):
    if kind == "fabric":
        return "fabric.mod.json", (
            '{"schemaVersion":1,"id":"%s","version":"1.0.%d","name":"Mod %d",'
            '"environment":"*","entrypoints":{"main":["net.example.Mod%d"]}}'
            % (mod_id, index, index, index)
        )
    if kind == "toml":
        name = "META-INF/neoforge.mods.toml" if index % 10 == 1 else "META-INF/mods.toml"
        return name, (
            'modLoader="javafml"\nloaderVersion="[47,)"\nlicense="MIT"\n\n'
            '[[mods]]\nmodId="%s"\nversion="1.0.%d"\ndisplayName="Mod %d"\n'
            'description=\'\'\'\nA mod for the scan benchmark.\n\'\'\'\n\n'
            '[[dependencies.%s]]\nmodId="minecraft"\nmandatory=true\n'
            'versionRange="[1.20.1,1.21)"\nordering="NONE"\nside="BOTH"\n'
            % (mod_id, index, index, mod_id)
        )
    return "mcmod.info", (
        '[\n{\n  "modid": "%s",\n  "name": "Mod %d",\n  "version": "1.0.%d",\n'
        '  "mcversion": "1.7.10",\n  "authorList": ["bench"]\n}\n]\n' % (mod_id, index, index)
    )


def classes(rng, archive, total, prefix):
    """Class-like entries of random bytes, 2 to 12 KB each, up to `total` bytes."""
    written = 0
    n = 0
    while written < total:
        size = min(rng.randint(2000, 12000), total - written)
        archive.writestr(
            zipfile.ZipInfo("%s/C%05d.class" % (prefix, n), date_time=(2024, 1, 1, 0, 0, 0)),
            rng.randbytes(size),
            compress_type=zipfile.ZIP_STORED,
        )
        written += size
        n += 1


def jar_bytes(entries_fn):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        entries_fn(archive)
    return buffer.getvalue()


def write_jar(path, rng, index):
    kind = ("fabric", "toml", "legacy")[index % 3]
    mod_id = "benchmod_%04d" % index
    name, text = metadata(kind, mod_id, index)
    size = rng.randint(1 * MB, 4 * MB)
    nested = index % 10 == 0

    def inner(archive):
        archive.writestr(name, text, compress_type=zipfile.ZIP_DEFLATED)
        classes(rng, archive, size // 4, "net/example/inner")

    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n",
                         compress_type=zipfile.ZIP_DEFLATED)
        if nested:
            archive.writestr("META-INF/jarjar/%s-core.jar" % mod_id, jar_bytes(inner),
                             compress_type=zipfile.ZIP_STORED)
            classes(rng, archive, size - size // 4, "net/example/mod%d" % index)
        else:
            archive.writestr(name, text, compress_type=zipfile.ZIP_DEFLATED)
            classes(rng, archive, size, "net/example/mod%d" % index)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("count", nargs="?", type=int, default=1000)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(20240815)
    for index in range(args.count):
        write_jar(os.path.join(args.out, "benchmod-%04d-1.0.jar" % index), rng, index)


if __name__ == "__main__":
    main()
