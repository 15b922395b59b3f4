#!/usr/bin/env bash
# Two qor binaries side by side on the suite's work, each workload in one hyperfine run so
# that both meet the same machine: copy mode, the six-pattern script, the mail script, the
# keyword script and the one-pattern split into thousands of files. Prints each workload's
# means and the ratio NEW/OLD (below 1: NEW is faster).
#
#   bench/compare_speed.sh OLD_QOR NEW_QOR
#   SIZE=20 RUNS=3 bench/compare_speed.sh old/qor build/release/qor
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
size=${SIZE:-200}
runs=${RUNS:-5}
export LC_ALL=C
command -v hyperfine >/dev/null || apt-get install -y hyperfine >/dev/null
work=$(mktemp -d -p /dev/shm qorspeed.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts=$root/bench/scripts

c++ -std=c++20 -O2 -o "$work/gen_session" "$root/bench/gen_session.cpp"
c++ -std=c++20 -O2 -o "$work/gen_logs" "$root/bench/gen_logs.cpp"
c++ -std=c++20 -O2 -o "$work/gen_split" "$root/bench/gen_split.cpp"
"$work/gen_session" 42 "$size" "$work/session.log"
"$work/gen_logs" mail 42 "$size" "$work/mail.log"
"$work/gen_logs" bbs 42 "$size" "$work/bbs.log"
"$work/gen_split" 42 "$size" "$work/split.log"

# one WORKLOAD_NAME SCRIPT(or -) LOG [EXTRA FILES]: hyperfine with both binaries, each in a
# directory of its own that is emptied of outputs before every timed run.
one() {
  local name=$1 script=$2 log=$3
  shift 3
  local cmds=() prep=()
  for side in old new; do
    local d=$work/$name-$side bin=$old
    [ $side = new ] && bin=$new
    mkdir -p "$d/tmp" "$d/out"
    [ "$script" != - ] && cp "$scripts/$script" "$d/"
    for extra in "$@"; do cp "$scripts/$extra" "$d/"; done
    local run
    if [ "$script" = - ]; then
      run="cd '$d' && '$bin' - '$log' > out.txt"
    else
      run="cd '$d' && TMP='$d/tmp' '$bin' '$script' '$log' > con.txt 2>&1"
    fi
    cmds+=(-n "$side" "$run")
    prep+=(--prepare "find '$d' -type f ! -name '*.scr' ! -name '*.key' -delete")
  done
  hyperfine --warmup 1 --runs "$runs" "${prep[@]}" --export-json "$work/$name.json" \
    "${cmds[@]}" > /dev/null
  python3 - "$work/$name.json" "$name" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
o, n = r["old"]["mean"], r["new"]["mean"]
print(f"{sys.argv[2]:10s} old {o:.3f} s  new {n:.3f} s  new/old {n / o:.3f}")
EOF
}

echo "$size MB logs, $runs runs each; old $old, new $new"
one copy - "$work/session.log"
one six session6.scr "$work/session.log"
one mail mail.scr "$work/mail.log"
one keywords bbs.scr "$work/bbs.log" topics.key
one split1 split1.scr "$work/split.log"
