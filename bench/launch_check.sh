#!/usr/bin/env bash
# Times `vantor-bench launch-check` beside
# `find ... | xargs -0 -P$(nproc) -n64 sha1sum` over the same files: a fully
# installed instance (a client jar, 80 libraries, 3,000 asset objects and 200
# mods, about 550 MB) made by make_launch_check.py in a fresh folder, removed
# at the end. The page cache is warmed first and one untimed check runs
# before the rounds (it extracts the natives once), so every round checks an
# instance that is completely in place.
#
#   bench/launch_check.sh [VANTOR_BENCH] [ROUNDS] [JAVA]
#
# VANTOR_BENCH defaults to build/bench/vantor-bench, ROUNDS to 3, JAVA (the
# Java 17 the instance's settings name) to
# /usr/lib/jvm/java-17-openjdk-amd64/bin/java.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/vantor-bench}
rounds=${2:-3}
java=${3:-/usr/lib/jvm/java-17-openjdk-amd64/bin/java}
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-bench-launch.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

data="$work/data"
python3 "$here/make_launch_check.py" "$data" bench --java "$java"
trees=("$data/versions" "$data/libraries" "$data/assets/objects" "$data/instances/bench/minecraft/mods")
find "${trees[@]}" -type f -print0 | xargs -0 cat >/dev/null
"$bench" launch-check "$data" bench >/dev/null 2>&1
echo "== launch-check: $(find "${trees[@]}" -type f | wc -l) files, $(du -csh "${trees[@]}" | tail -n 1 | cut -f1), $jobs processors"
for round in $(seq "$rounds"); do
    line=$("$bench" launch-check "$data" bench 2>/dev/null | tail -n 1)
    ref=$(seconds sh -c "find ${trees[*]} -type f -print0 | xargs -0 -P$jobs -n64 sha1sum")
    echo "round $round: vantor-bench $(field "$line" seconds) s (Java probe alone $(field "$line" java_probe_seconds) s), sha1sum $ref s"
done
echo "vantor-bench: $line"
