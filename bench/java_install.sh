#!/usr/bin/env bash
# Times `vantor-bench java-install` beside `tar -xzf` plus one `java -version`
# on the same archive: a Java 17 runtime image (about 45 MB as tar.gz) made
# with jlink from the machine's own JDK, the size of a JRE package of the
# Java package service. The data is made in a fresh folder and removed at the
# end (about 200 MB at the peak).
#
#   bench/java_install.sh [VANTOR_BENCH] [ROUNDS] [JDK]
#
# VANTOR_BENCH defaults to build/bench/vantor-bench, ROUNDS to 3, JDK (a JDK
# 17 home with jlink and jmods) to /usr/lib/jvm/java-17-openjdk-amd64.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/vantor-bench}
rounds=${2:-3}
jdk=${3:-/usr/lib/jvm/java-17-openjdk-amd64}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-bench-java.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

name=zulu17-jre
"$jdk/bin/jlink" --add-modules java.se,jdk.unsupported,jdk.zipfs,jdk.crypto.ec,jdk.localedata \
    --no-header-files --no-man-pages --output "$work/$name"
tar -C "$work" -czf "$work/$name.tar.gz" "$name"
rm -rf "$work/${name:?}"
archive="$work/$name.tar.gz"
echo "== java-install: $(du -h "$archive" | cut -f1) archive, $(tar -tzf "$archive" | wc -l) entries"

for round in $(seq "$rounds"); do
    sync
    line=$("$bench" java-install "$archive" 17 | tail -n 1)
    mkdir "$work/tar"
    ref=$(seconds sh -c "tar -xzf '$archive' -C '$work/tar' && '$work/tar/$name/bin/java' -version")
    rm -rf "$work/tar"
    echo "round $round: vantor-bench $(field "$line" seconds) s, tar -xzf + java -version $ref s"
done
echo "vantor-bench: $line"
