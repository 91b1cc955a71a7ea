#!/usr/bin/env python3
"""Makes the data sets of the document-reading benchmarks (see README.md).

  make_instances.py instances OUT [COUNT]   a data directory with COUNT (300)
                                            installed instances
  make_instances.py documents OUT [COUNT]   COUNT (907) game version documents
                                            in OUT/versions and four asset
                                            indexes in OUT/indexes

Every instance's meta.json is written in the launcher's own compact form
(every key, in the order the launcher writes them) and averages about 80 KB:
150 mod entries, 20 content rules (files, configuration edits, directories),
a game version document and a loader document (Fabric, Forge or NeoForge)
built on it, Java archives and optional mod sets. Each instance also has its
descriptor and its user settings. URLs are what publishers serve: CDN paths
with "+" and "%2B", Maven paths, a few that need normalising (an upper-case
host, a default port).

The version documents have the shapes upstream publishes across the game's
history: modern ones with argument lists, rules and natives for six
platforms; older ones with "minecraftArguments" and natives classifiers;
the earliest with a handful of libraries. They are written on one line with
", " and ": " as upstream does. The asset indexes hold 1,000 to 4,000 objects.

The same seed gives the same bytes on every run.
"""

import hashlib
import json
import os
import random
import sys

RNG = random.Random(20240919)

MAVEN_GROUPS = [
    ("com.mojang", ["authlib", "brigadier", "datafixerupper", "logging", "blocklist", "patchy",
                    "text2speech"]),
    ("com.google.guava", ["guava", "failureaccess"]),
    ("org.apache.logging.log4j", ["log4j-api", "log4j-core", "log4j-slf4j2-impl"]),
    ("io.netty", ["netty-buffer", "netty-codec", "netty-common", "netty-handler",
                  "netty-resolver", "netty-transport", "netty-transport-classes-epoll",
                  "netty-transport-native-unix-common"]),
    ("it.unimi.dsi", ["fastutil"]),
    ("com.github.oshi", ["oshi-core"]),
    ("net.java.dev.jna", ["jna", "jna-platform"]),
    ("org.apache.commons", ["commons-lang3", "commons-compress"]),
    ("commons-io", ["commons-io"]),
    ("commons-codec", ["commons-codec"]),
    ("org.apache.httpcomponents", ["httpclient", "httpcore"]),
    ("com.ibm.icu", ["icu4j"]),
    ("org.joml", ["joml"]),
    ("org.slf4j", ["slf4j-api"]),
    ("net.sf.jopt-simple", ["jopt-simple"]),
    ("com.google.code.gson", ["gson"]),
]
LWJGL_MODULES = ["lwjgl", "lwjgl-glfw", "lwjgl-jemalloc", "lwjgl-openal", "lwjgl-opengl",
                 "lwjgl-stb", "lwjgl-tinyfd", "lwjgl-freetype"]
NATIVE_PLATFORMS = [("linux", "linux", None), ("macos", "osx", None),
                    ("macos-arm64", "osx", "arm64"), ("windows", "windows", None),
                    ("windows-arm64", "windows", "arm64"), ("windows-x86", "windows", "x86")]

MOD_NAMES = ["sodium", "lithium", "iris", "modmenu", "cloth-config", "jei", "rei", "jade",
             "appleskin", "journeymap", "xaeros-minimap", "create", "farmers-delight",
             "waystones", "balm", "architectury", "ferritecore", "entityculling", "fabric-api",
             "forge-config-api-port", "geckolib", "mouse-tweaks", "inventory-profiles-next",
             "travelers-backpack", "supplementaries", "moonlight", "carry-on", "corpse",
             "immersive-portals", "dynamic-lights", "continuity", "indium", "starlight",
             "krypton", "lazydfu", "smoothboot", "c2me", "noisium", "yacl", "puzzle"]
WORDS = ["alpha", "beta", "core", "extra", "plus", "lib", "api", "client", "tweaks", "works"]


def sha1_of(text):
    return hashlib.sha1(text.encode()).hexdigest()


def size():
    return RNG.randint(2_000, 9_000_000)


def mc_version():
    return RNG.choice(["1.20.1", "1.20.4", "1.19.2", "1.18.2", "1.16.5", "1.21"])


# ---- version documents ----

def download(url, key):
    return {"sha1": sha1_of(key + url), "size": size(), "url": url}


def maven_path(group, artifact, version, classifier=None):
    tail = f"-{classifier}" if classifier else ""
    return f"{group.replace('.', '/')}/{artifact}/{version}/{artifact}-{version}{tail}.jar"


def mojang_library(group, artifact, version, classifier=None, rules=None):
    path = maven_path(group, artifact, version, classifier)
    name = f"{group}:{artifact}:{version}" + (f":{classifier}" if classifier else "")
    artifact_entry = download(f"https://libraries.minecraft.net/{path}", name)
    artifact_entry = {"path": path, **artifact_entry}
    lib = {"downloads": {"artifact": artifact_entry}, "name": name}
    if rules:
        lib["rules"] = rules
    return lib


def os_rule(name, arch=None):
    os_entry = {"name": name}
    if arch:
        os_entry["arch"] = arch
    return [{"action": "allow", "os": os_entry}]


def modern_arguments():
    game = ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
            "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
            "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
            "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
            "--userType", "${user_type}", "--versionType", "${version_type}",
            {"rules": [{"action": "allow", "features": {"is_demo_user": True}}],
             "value": "--demo"},
            {"rules": [{"action": "allow", "features": {"has_custom_resolution": True}}],
             "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
            {"rules": [{"action": "allow", "features": {"has_quick_plays_support": True}}],
             "value": ["--quickPlayPath", "${quickPlayPath}"]}]
    jvm = [{"rules": [{"action": "allow", "os": {"name": "osx"}}],
            "value": ["-XstartOnFirstThread"]},
           {"rules": [{"action": "allow", "os": {"name": "windows"}}],
            "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
           {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
           "-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
           "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
           "-Dio.netty.native.workdir=${natives_directory}",
           "-Dminecraft.launcher.brand=${launcher_name}",
           "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"]
    return {"game": game, "jvm": jvm}


def version_document(vid, era):
    libs = []
    if era == "old":
        groups = [("net.minecraft", ["launchwrapper"]), ("net.sf.jopt-simple", ["jopt-simple"])]
        for group, artifacts in groups:
            for a in artifacts:
                libs.append(mojang_library(group, a, f"{RNG.randint(1, 5)}.{RNG.randint(0, 9)}"))
        for a in ["lwjgl", "lwjgl_util", "jinput"]:
            libs.append(mojang_library("org.lwjgl.lwjgl", a, "2.9.0"))
        for a in ["lwjgl-platform", "jinput-platform"]:
            lib = mojang_library("org.lwjgl.lwjgl", a, "2.9.0")
            classifiers = {}
            natives = {}
            for key in ["linux", "osx", "windows"]:
                cname = f"natives-{key}"
                path = maven_path("org.lwjgl.lwjgl", a, "2.9.0", cname)
                classifiers[cname] = {"path": path, **download(
                    f"https://libraries.minecraft.net/{path}", cname)}
                natives[key] = cname
            lib["downloads"]["classifiers"] = classifiers
            lib["natives"] = natives
            lib["extract"] = {"exclude": ["META-INF/"]}
            libs.append(lib)
    else:
        count = {"legacy": 2, "mid": 4, "modern": 6}[era]
        for group, artifacts in MAVEN_GROUPS[: 6 + count]:
            for a in artifacts:
                libs.append(mojang_library(group, a, f"{RNG.randint(1, 33)}.{RNG.randint(0, 12)}."
                                                     f"{RNG.randint(0, 9)}"))
        modules = LWJGL_MODULES[: {"legacy": 3, "mid": 6, "modern": 8}[era]]
        version = {"legacy": "3.1.6", "mid": "3.2.2", "modern": "3.3.3"}[era]
        for m in modules:
            libs.append(mojang_library("org.lwjgl", m, version))
            for classifier, os_name, arch in NATIVE_PLATFORMS:
                rules = os_rule(os_name, arch)
                libs.append(mojang_library("org.lwjgl", m, version, f"natives-{classifier}",
                                           rules))
    doc = {}
    if era in ("mid", "modern"):
        doc["arguments"] = modern_arguments()
    index_id = str(RNG.randint(1, 17))
    doc["assetIndex"] = {"id": index_id, "sha1": sha1_of(vid + "index"), "size": size(),
                         "totalSize": size() * 60,
                         "url": f"https://piston-meta.mojang.com/v1/packages/{sha1_of(vid)}/{index_id}.json"}
    doc["assets"] = index_id
    doc["complianceLevel"] = 1
    doc["downloads"] = {
        kind: download(f"https://piston-data.mojang.com/v1/objects/{sha1_of(vid + kind)}/{kind}.jar",
                       vid + kind)
        for kind in ["client", "client_mappings", "server", "server_mappings"]}
    doc["id"] = vid
    doc["javaVersion"] = {"component": "java-runtime-gamma",
                          "majorVersion": {"old": 8, "legacy": 8, "mid": 17, "modern": 21}[era]}
    doc["libraries"] = libs
    doc["logging"] = {"client": {"argument": "-Dlog4j.configurationFile=${path}",
                                 "file": {"id": "client-1.12.xml", "sha1": sha1_of(vid + "log"),
                                          "size": 888,
                                          "url": "https://piston-data.mojang.com/v1/objects/"
                                                 f"{sha1_of(vid + 'log')}/client-1.12.xml"},
                                 "type": "log4j2-xml"}}
    doc["mainClass"] = ("net.minecraft.launchwrapper.Launch" if era == "old"
                        else "net.minecraft.client.main.Main")
    if era in ("old", "legacy"):
        doc["minecraftArguments"] = (
            "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}"
            " --assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid}"
            " --accessToken ${auth_access_token} --userType ${user_type}")
    doc["minimumLauncherVersion"] = 21
    doc["releaseTime"] = "2023-06-12T13:25:51+00:00"
    doc["time"] = "2023-06-12T13:25:51+00:00"
    doc["type"] = "release"
    return doc


def era_of(i, count):
    share = i / count
    if share < 0.55:
        return "modern"
    if share < 0.70:
        return "mid"
    if share < 0.85:
        return "legacy"
    return "old"


def asset_index(objects):
    entries = {}
    for i in range(objects):
        name = f"minecraft/sounds/{RNG.choice(WORDS)}/{RNG.choice(WORDS)}{i}.ogg"
        entries[name] = {"hash": sha1_of(name), "size": size()}
    return {"objects": entries}


def make_documents(out, count):
    os.makedirs(os.path.join(out, "versions"), exist_ok=True)
    os.makedirs(os.path.join(out, "indexes"), exist_ok=True)
    for i in range(count):
        vid = f"1.{i // 40}.{i % 40}"
        doc = version_document(vid, era_of(i, count))
        with open(os.path.join(out, "versions", f"{vid}.json"), "w") as f:
            json.dump(doc, f)
    for i, objects in enumerate([1_000, 2_000, 3_000, 4_000]):
        with open(os.path.join(out, "indexes", f"{i + 1}.json"), "w") as f:
            json.dump(asset_index(objects), f)


# ---- the launcher's own form of a version document ----

def stored_download(d):
    return {"sha1": d["sha1"], "url": d["url"], "size": d["size"]}


def stored_library(lib):
    downloads = None
    if "downloads" in lib:
        d = lib["downloads"]
        classifiers = None
        if "classifiers" in d:
            classifiers = {k: stored_download(v) for k, v in sorted(d["classifiers"].items())}
        downloads = {"artifact": stored_download(d["artifact"]) if "artifact" in d else None,
                     "classifiers": classifiers}
    rules = None
    if "rules" in lib:
        rules = [{"action": r["action"], "os": ({"name": r["os"].get("name"),
                                                 "arch": r["os"].get("arch")}
                                                if "os" in r else None),
                  "features": r.get("features")} for r in lib["rules"]]
    natives = dict(sorted(lib["natives"].items())) if "natives" in lib else None
    return {"name": lib["name"], "downloads": downloads, "rules": rules, "url": lib.get("url"),
            "sha1": lib.get("sha1"), "size": lib.get("size"), "natives": natives}


def stored_rule(r):
    return {"action": r["action"],
            "os": ({"name": r["os"].get("name"), "arch": r["os"].get("arch")}
                   if "os" in r else None),
            "features": r.get("features")}


def stored_argument(a):
    if isinstance(a, str):
        return a
    return {"value": a["value"], "rules": [stored_rule(r) for r in a["rules"]]}


def stored_version(doc):
    arguments = None
    if "arguments" in doc:
        arguments = {k: [stored_argument(a) for a in doc["arguments"].get(k, [])]
                     for k in ["game", "jvm"]}
    asset_index = None
    if "assetIndex" in doc:
        a = doc["assetIndex"]
        asset_index = {"id": a["id"], "sha1": a["sha1"], "url": a["url"]}
    downloads = None
    if "downloads" in doc:
        downloads = {"client": stored_download(doc["downloads"]["client"])}
    java = {"majorVersion": doc["javaVersion"]["majorVersion"]} if "javaVersion" in doc else None
    return {"arguments": arguments, "assetIndex": asset_index, "downloads": downloads,
            "id": doc["id"], "javaVersion": java,
            "libraries": [stored_library(lib) for lib in doc["libraries"]],
            "mainClass": doc["mainClass"], "inheritsFrom": doc.get("inheritsFrom"),
            "minecraftArguments": doc.get("minecraftArguments")}


def loader_document(game):
    kind = RNG.choice(["fabric", "fabric", "forge", "neoforge"])
    libs = []
    if kind == "fabric":
        vid = f"fabric-loader-0.15.{RNG.randint(0, 11)}-{game}"
        for group, artifact in [("net.fabricmc", "fabric-loader"), ("net.fabricmc", "intermediary"),
                                ("net.fabricmc", "sponge-mixin"), ("org.ow2.asm", "asm"),
                                ("org.ow2.asm", "asm-analysis"), ("org.ow2.asm", "asm-commons"),
                                ("org.ow2.asm", "asm-tree"), ("org.ow2.asm", "asm-util")]:
            name = f"{group}:{artifact}:9.{RNG.randint(0, 7)}"
            libs.append({"name": name, "url": "https://maven.fabricmc.net/",
                         "sha1": sha1_of(name), "size": size()})
        main = "net.fabricmc.loader.impl.launch.knot.KnotClient"
        arguments = {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]}
    else:
        build = f"{RNG.randint(40, 50)}.{RNG.randint(0, 3)}.{RNG.randint(0, 30)}"
        vid = f"{game}-forge-{build}" if kind == "forge" else f"neoforge-20.4.{RNG.randint(1, 200)}"
        base = ("https://maven.minecraftforge.net/" if kind == "forge"
                else "https://maven.neoforged.net/releases/")
        for i in range(30):
            group = RNG.choice(["net.minecraftforge", "cpw.mods", "org.ow2.asm", "net.jodah",
                                "org.openjdk.nashorn", "net.minecrell", "org.spongepowered"])
            artifact = f"{RNG.choice(WORDS)}-{RNG.choice(WORDS)}{i}"
            version = f"{RNG.randint(1, 9)}.{RNG.randint(0, 20)}.{RNG.randint(0, 9)}"
            name = f"{group}:{artifact}:{version}"
            path = maven_path(group, artifact, version)
            libs.append(stored_library({"name": name, "downloads": {
                "artifact": {"path": path, **download(base + path, name)}}}))
        main = "cpw.mods.bootstraplauncher.BootstrapLauncher"
        arguments = {"game": ["--launchTarget", "forgeclient", "--fml.forgeVersion", build],
                     "jvm": ["-DignoreList=bootstraplauncher,securejarhandler,asm-commons",
                             "-DlibraryDirectory=${library_directory}", "-p",
                             "${library_directory}/cpw/mods/bootstraplauncher/1.1.2/"
                             "bootstraplauncher-1.1.2.jar", "--add-modules", "ALL-MODULE-PATH"]}
    return {"arguments": arguments, "assetIndex": None, "downloads": None, "id": vid,
            "javaVersion": None, "libraries": [stored_library(l) if "downloads" not in l else l
                                               for l in libs] if kind == "fabric" else libs,
            "mainClass": main, "inheritsFrom": game, "minecraftArguments": None}


def cdn_url(mod, version, i):
    file = f"{mod}-{version}+mc{mc_version()}.jar"
    choice = i % 10
    if choice < 6:
        return (f"https://cdn.modrinth.com/data/{sha1_of(mod)[:8]}/versions/"
                f"{sha1_of(mod + version)[:8]}/{file.replace('+', '%2B')}")
    if choice < 9:
        return f"https://edge.forgecdn.net/files/{4000 + i}/{100 + i % 900}/{file}"
    # A publisher's own server, spelled in a way the launcher normalises.
    return f"HTTPS://Mods.Example.ORG:443/packs/{file}"


def obj(path, url):
    return {"path": path, "sha1": sha1_of(path + url), "size": size(), "url": url}


def content_rules(pack):
    rules = []
    for i in range(20):
        kind = i % 10
        common = {"path": "", "apply_on": RNG.choice(["update", "always"])}
        if kind < 4:
            path = f"config/{RNG.choice(MOD_NAMES)}-{i}.json"
            url = f"https://files.example.net/{pack}/config/{RNG.choice(MOD_NAMES)}-{i}.json"
            rules.append({**common, "path": path, "version": i, "type": "file",
                          "object": obj(path, url), "overwrite": kind != 0})
        elif kind < 7:
            path = f"config/{RNG.choice(MOD_NAMES)}-client.toml"
            options = [{"key": ["client", f"option{j}"], "value": RNG.choice([True, 12, "fancy"])}
                       for j in range(4)]
            rules.append({**common, "path": path, "type": "config_options",
                          "config_type": RNG.choice(["json", "toml", "yaml", "properties"]),
                          "options": options})
        else:
            path = RNG.choice(["resourcepacks", "shaderpacks", "config/presets"])
            objects = [obj(f"{path}/{RNG.choice(WORDS)}-{j}.zip",
                           f"https://files.example.net/{pack}/{path}/{RNG.choice(WORDS)}-{j}.zip")
                       for j in range(5)]
            rules.append({**common, "path": path, "type": "directory", "objects": objects,
                          "delete_extra": True, "skip_if_dir_exists": False, "overwrite": True})
    return rules


def mod_entries():
    entries = []
    for i in range(150):
        mod = f"{RNG.choice(MOD_NAMES)}-{RNG.choice(WORDS)}"
        version = f"{RNG.randint(0, 12)}.{RNG.randint(0, 30)}.{RNG.randint(0, 99)}"
        url = cdn_url(mod, version, i)
        entry = {"mod_id": f"{mod}-{i}", "object": obj(f"mods/{mod}-{version}.jar", url)}
        if i % 25 == 0:
            entry["os"] = ["windows", "linux"]
        entries.append(entry)
    return entries


def instance_metadata(pack, vanilla):
    game = vanilla["id"]
    loader = loader_document(game)
    optional_sets = [{"id": f"set-{j}", "display_name": {"en": f"Extras {j}", "ru": f"Доп. {j}"},
                      "enabled_by_default": j == 0,
                      "mod_ids": [f"{RNG.choice(MOD_NAMES)}-{k}" for k in range(4)]}
                     for j in range(3)]
    java = [{"name": f"zulu-{v}", "version": str(v), "os": os_name, "arch": "x64",
             "archive_type": "tar.gz" if os_name == "linux" else "zip",
             "url": f"https://cdn.azul.com/zulu/bin/zulu{v}.48.15-ca-jdk{v}.0.10-{os_name}_x64.tar.gz"}
            for v in [17, 21] for os_name in ["linux", "macos"]]
    authlib = {"name": "moe.yushi:authlibinjector:1.2.8", "downloads": {"artifact": {
        "sha1": "0e0e66d8a4f91a26f33b9c09f5cdffce4a11f0b8",
        "url": "https://github.com/yushijinhun/authlib-injector/releases/download/v1.2.8/"
               "authlib-injector-1.2.8.jar", "size": 349681}, "classifiers": None},
        "rules": None, "url": None, "sha1": None, "size": None, "natives": None}
    return {"id": pack, "display_name": {"en": f"Pack {pack}", "ru": f"Сборка {pack}"},
            "auth_backend": RNG.choice([None, {"type": "offline"},
                                        {"type": "ely.by", "client_id": "vantor",
                                         "client_secret": "secret",
                                         "launcher_name": "Vantor Launcher"}]),
            "content_rules": content_rules(pack), "mod_entries": mod_entries(),
            "mod_sync": {"mode": RNG.choice(["delta", "mirror"]), "required": ["fabric-api-0"],
                         "blocked": [], "optional_sets": optional_sets},
            "resource_sync": "on_update",
            "resources_url_base": "https://resources.download.minecraft.net/",
            "extra_forge_libs": [], "authlib_injector": authlib, "java_runtimes": java,
            "default_xmx": RNG.choice([None, "4G", "6144M"]),
            "versions": [stored_version(vanilla), loader], "overrides_applied": False}


def make_instances(out, count):
    manifest = "https://packs.example.com/manifest.json"
    vanillas = [version_document(f"1.20.{i}", "modern") for i in range(4)] + \
               [version_document(f"1.16.{i}", "mid") for i in range(2)]
    total = 0
    for i in range(count):
        pack = f"pack-{i:03d}"
        folder = os.path.join(out, "instances", pack)
        os.makedirs(folder, exist_ok=True)
        descriptor = {"handle": f"remote:{manifest}#{pack}", "state": "installed",
                      "source": {"manifest_url": manifest, "id_in_manifest": pack},
                      "last_synced_sha1": sha1_of(pack)}
        with open(os.path.join(folder, "local_instance.json"), "w") as f:
            json.dump(descriptor, f, indent=2)
        settings = {"selected_account": None, "account_override": None,
                    "xmx_mb": RNG.choice([None, 4096, 8192]), "jvm_opts": None,
                    "jvm_gc_opts": "default", "java_path": None, "use_native_glfw": None,
                    "optional_mod_sets": {"set-1": True}}
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)
        text = json.dumps(instance_metadata(pack, RNG.choice(vanillas)), separators=(",", ":"),
                          ensure_ascii=False)
        with open(os.path.join(folder, "meta.json"), "w") as f:
            f.write(text)
        total += len(text.encode())
    print(f"{count} instances, meta.json {total} bytes in all, {total // max(count, 1)} average")


def main(argv):
    if len(argv) not in (3, 4) or argv[1] not in ("instances", "documents"):
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[2]
    if argv[1] == "instances":
        make_instances(out, int(argv[3]) if len(argv) == 4 else 300)
    else:
        make_documents(out, int(argv[3]) if len(argv) == 4 else 907)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
