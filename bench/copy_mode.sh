#!/usr/bin/env bash
# Copy mode side by side with common byte filters on a generated captured session.
#
#   bench/copy_mode.sh            # 200 MB log, release build
#   SIZE_MB=20 RUNS=3 bench/copy_mode.sh
#   QOR=/path/to/qor bench/copy_mode.sh   # an already built binary
#
# Every command writes to a real file (a tool writing to /dev/null may skip its work).
# Prints hyperfine's table, the throughput of each command, the ratios to copy mode, and the
# peak memory (/usr/bin/time -v) of copy mode at 20 MB and at the full size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${SIZE_MB:-200}
runs=${RUNS:-5}
work=${WORK:-$(mktemp -d)}
cleanup() { [ -z "${KEEP:-}" ] && rm -rf "$work"; }
trap cleanup EXIT
export LC_ALL=C

qor=${QOR:-}
if [ -z "$qor" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release -j4 --target qor >/dev/null)
  qor=$root/build/release/qor
fi
if ! command -v hyperfine >/dev/null; then
  apt-get install -y hyperfine >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y hyperfine >/dev/null; }
fi
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

c++ -std=c++20 -O2 -o "$work/gen_session" "$root/bench/gen_session.cpp"
log=$work/session.log
"$work/gen_session" 42 "$size" "$log"
"$work/gen_session" 42 20 "$work/small.log"
bytes=$(stat -c %s "$log")
echo "log: $bytes bytes, $(nproc) cores, $(uname -m)"

declare -a names=(qor cat tr sed col)
declare -A cmds=(
  [qor]="'$qor' - '$log' > '$work/out.qor' 2>/dev/null"
  [cat]="cat '$log' > '$work/out.cat'"
  [tr]="tr -d '\\000-\\010\\013\\014\\016-\\037\\177' < '$log' > '$work/out.tr'"
  [sed]="sed 's/\\x1b\\[[0-9;]*[A-Za-z]//g' '$log' > '$work/out.sed'"
  [col]="col -b < '$log' > '$work/out.col'"
)
args=()
fresh=()  # each run writes a new file, as bench/run does
for n in "${names[@]}"; do args+=(-n "$n" "${cmds[$n]}"); fresh+=(--prepare "rm -f '$work/out.$n'"); done
hyperfine --warmup 1 --runs "$runs" "${fresh[@]}" --export-json "$work/times.json" "${args[@]}"

peak() {  # peak resident set of a command, in kilobytes
  /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}
qor_small=$(peak "'$qor' - '$work/small.log' > '$work/out.small' 2>/dev/null")
qor_full=$(peak "${cmds[qor]}")

python3 - "$work/times.json" "$bytes" "$qor_small" "$qor_full" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["results"]
size = int(sys.argv[2])
mean = {r["command"]: r["mean"] for r in data}
q = mean["qor"]
print(f"\n{'command':8} {'mean s':>8} {'MB/s':>8} {'time / qor':>11}")
for name, t in mean.items():
    print(f"{name:8} {t:8.3f} {size / t / 1e6:8.0f} {t / q:11.2f}")
print(f"\ncopy mode peak memory: {int(sys.argv[3]) / 1024:.1f} MB at 20 MB of log, "
      f"{int(sys.argv[4]) / 1024:.1f} MB at {size / 1048576:.0f} MB of log")
PY
