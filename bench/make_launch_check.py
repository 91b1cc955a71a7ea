#!/usr/bin/env python3
"""Makes the data directory of the launch-check benchmark (see README.md).

  make_launch_check.py DATA_DIR [INSTANCE]

A fully installed instance INSTANCE ("bench" by default) whose check before
a launch verifies every game file: resource sync "always" (the client jar,
the libraries and the authlib-injector jar by size and SHA-1, the asset
objects by size) and mod sync "mirror" (each mod jar scanned for its mod id
and verified by size and SHA-1). It holds a 20 MB client jar, 80 libraries
(one of them a natives jar) of 50 KB to 2 MB, 3,000 asset objects of 1 to
150 KB, and 200 mod jars of 200 KB to 2 MB, about 500 MB in all. Every URL
points at a closed loopback port: nothing is fetched while all is in place.
The instance's settings name the machine's Java 17 (JAVA, by default
/usr/lib/jvm/java-17-openjdk-amd64/bin/java). The bytes come from a fixed
seed, so every run checks the same files.
"""

import argparse
import hashlib
import io
import json
import os
import random
import zipfile

KB = 1000
MB = 1000 * KB
BASE = "http://127.0.0.1:9/"
VERSION = "1.20.1"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    return {"sha1": hashlib.sha1(data).hexdigest(), "size": len(data)}


def random_bytes(rng, size):
    return rng.getrandbits(8 * size).to_bytes(size, "little") if size else b""


def jar(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, method in entries:
            archive.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, method)
    return buffer.getvalue()


def download(entry, url):
    return {"sha1": entry["sha1"], "size": entry["size"], "url": BASE + url}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data_dir")
    parser.add_argument("instance", nargs="?", default="bench")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    args = parser.parse_args()
    data = os.path.abspath(args.data_dir)
    rng = random.Random(20240601)
    game = os.path.join(data, "instances", args.instance, "minecraft")

    client = write(os.path.join(data, "versions", VERSION, VERSION + ".jar"),
                   random_bytes(rng, 20 * MB))

    libraries = []
    for i in range(79):
        rel = "com/bench/lib%d/1.%d/lib%d-1.%d.jar" % (i, i, i, i)
        entry = write(os.path.join(data, "libraries", rel),
                      random_bytes(rng, rng.randint(50 * KB, 2 * MB)))
        libraries.append({
            "name": "com.bench:lib%d:1.%d" % (i, i),
            "downloads": {"artifact": download(entry, "libraries/" + rel)},
        })
    natives_rel = "org/lwjgl/lwjgl-platform/2.9.4/natives-linux/lwjgl-platform-2.9.4-natives-linux.jar"
    natives = write(os.path.join(data, "libraries", natives_rel), jar(
        [("liblwjgl%d.so" % i, random_bytes(rng, 300 * KB), zipfile.ZIP_STORED) for i in range(4)]
        + [("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\n", zipfile.ZIP_DEFLATED)]))
    libraries.append({
        "name": "org.lwjgl:lwjgl-platform:2.9.4",
        "downloads": {"classifiers": {"natives-linux": download(natives, "libraries/" + natives_rel)}},
        "natives": {"linux": "natives-linux", "osx": "natives-linux"},
    })
    injector_rel = "moe/yushi/authlibinjector/1.2.5/authlibinjector-1.2.5.jar"
    injector = write(os.path.join(data, "libraries", injector_rel), random_bytes(rng, 300 * KB))

    objects = {}
    for i in range(3000):
        body = random_bytes(rng, int(rng.uniform(1, 150) * KB))
        digest = hashlib.sha1(body).hexdigest()
        write(os.path.join(data, "assets", "objects", digest[:2], digest), body)
        objects["minecraft/bench/object%04d" % i] = {"hash": digest, "size": len(body)}
    index_bytes = json.dumps({"objects": objects}, separators=(",", ":")).encode()
    index = write(os.path.join(data, "assets", "indexes", "bench.json"), index_bytes)

    mods = []
    for i in range(200):
        mod_id = "benchmod%03d" % i
        body = jar([
            ("fabric.mod.json",
             ('{"schemaVersion":1,"id":"%s","version":"1.0.%d"}' % (mod_id, i)).encode(),
             zipfile.ZIP_DEFLATED),
            ("net/bench/%s/Classes.bin" % mod_id, random_bytes(rng, rng.randint(200 * KB, 2 * MB)),
             zipfile.ZIP_STORED),
        ])
        entry = write(os.path.join(game, "mods", mod_id + ".jar"), body)
        mods.append({"mod_id": mod_id, "object": download(entry, "mods/%s.jar" % mod_id)
                     | {"path": "mods/%s.jar" % mod_id}})

    metadata = {
        "id": args.instance,
        "mod_entries": mods,
        "mod_sync": {"mode": "mirror"},
        "resource_sync": "always",
        "resources_url_base": BASE + "assets/",
        "authlib_injector": {
            "name": "moe.yushi:authlibinjector:1.2.5",
            "downloads": {"artifact": download(injector, "libraries/" + injector_rel)},
        },
        "versions": [{
            "assetIndex": {"id": "bench", "sha1": index["sha1"], "url": BASE + "indexes/bench.json"},
            "downloads": {"client": download(client, "client.jar")},
            "id": VERSION,
            "javaVersion": {"majorVersion": 17},
            "libraries": libraries,
            "mainClass": "net.minecraft.client.main.Main",
        }],
        "overrides_applied": True,
    }
    instance_dir = os.path.join(data, "instances", args.instance)
    write(os.path.join(instance_dir, "meta.json"), json.dumps(metadata).encode())
    write(os.path.join(instance_dir, "settings.json"), json.dumps({"java_path": args.java}).encode())
    write(os.path.join(instance_dir, "local_instance.json"), json.dumps(
        {"handle": "local:" + args.instance, "state": "installed"}).encode())


if __name__ == "__main__":
    main()
