#!/usr/bin/env bash
# Runs the benchmarks beside their reference tools on the same data and
# prints the figures; the data is made in a fresh folder and removed at the
# end (about 2.5 GB at the peak).
#
#   bench/run.sh [VANTOR_BENCH] [ROUNDS]
#
# VANTOR_BENCH defaults to build/bench/vantor-bench, ROUNDS (runs of each
# tool, alternating) to 3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/vantor-bench}
rounds=${2:-3}
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-bench.XXXXXX")
server_pid=""

cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Seconds a command takes, its output dropped.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

echo "== check: 10,000 files, 2 GiB, $jobs processors"
python3 "$here/make_dataset.py" check "$work/check"
python3 "$here/make_dataset.py" lists "$work/check" http://127.0.0.1:9/
tree="$work/check/files"
# Both tools read from the page cache: warm it once.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
for round in $(seq "$rounds"); do
    line=$("$bench" check "$work/check/tasks.json" "$tree" | tail -n 1)
    ref=$(seconds sh -c "find '$tree' -type f -print0 | xargs -0 -P$jobs -n64 sha1sum")
    echo "round $round: vantor-bench $(field "$line" seconds) s (to_download $(field "$line" to_download)), sha1sum $ref s"
done
echo "vantor-bench: $line"
rm -rf "$work/check"

# The download rows, each against the same loopback server (30 ms before
# every answer) and fetched by every tool from the same URL list.
rows=(large small huge mixed)
declare -A titles=(
    [large]="5 files of 20 MiB"
    [small]="2,000 files of 16 KiB"
    [huge]="one file of 512 MiB"
    [mixed]="5,000 files of 16 KiB and 10 of 20 MiB"
)
mkdir "$work/dl"
for row in "${rows[@]}"; do
    python3 "$here/make_dataset.py" download "$work/dl/$row" "$row" >/dev/null
done
python3 "$here/serve.py" "$work/dl" 30 "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

# The peak memory of a run of vantor-bench, when /usr/bin/time is there.
measure=()
if [ -x /usr/bin/time ]; then measure=(/usr/bin/time -f %M -o "$work/peak"); fi

for row in "${rows[@]}"; do
    data="$work/dl/$row"
    python3 "$here/make_dataset.py" lists "$data" "http://127.0.0.1:$port/$row/files/" >/dev/null
    echo "== download: ${titles[$row]}, 30 ms per request"
    for round in $(seq "$rounds"); do
        rm -rf "$work/ours" && mkdir "$work/ours"
        start=$EPOCHREALTIME
        line=$("${measure[@]}" "$bench" download "$data/tasks.json" "$work/ours" | tail -n 1)
        ours_s=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
        peak=""
        if [ -s "$work/peak" ]; then peak=", peak $(( $(tail -n 1 "$work/peak") / 1024 )) MiB"; fi
        verify=$("$bench" check "$data/tasks.json" "$work/ours" | tail -n 1)
        if [ "$(field "$verify" to_download)" != 0 ]; then
            echo "vantor-bench left $(field "$verify" to_download) files missing or damaged" >&2
            exit 1
        fi
        rm -rf "$work/ours"

        rm -rf "$work/curl" && mkdir "$work/curl"
        curl_s=$(cd "$work/curl" && seconds curl -sS --no-progress-meter --fail --parallel \
            --parallel-max 50 --create-dirs -K "$data/curl.cfg")
        rm -rf "$work/curl"

        aria=""
        if command -v aria2c >/dev/null; then
            rm -rf "$work/aria2" && mkdir "$work/aria2"
            aria_s=$(seconds aria2c -q -j16 --no-conf --allow-overwrite=true \
                --auto-file-renaming=false -d "$work/aria2" -i "$data/aria2.txt")
            aria=", aria2c -j16 $aria_s s"
            rm -rf "$work/aria2"
        fi
        echo "round $round: vantor-bench $ours_s s (max concurrency $(field "$line" max_concurrency)$peak), curl --parallel-max 50 $curl_s s$aria"
    done
    echo "vantor-bench: $line"
done
