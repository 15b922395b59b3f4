#!/usr/bin/env bash
# Runs two qor binaries over the same work and reports every difference in what a user can
# see: standard output, standard error, the exit status and every file written (the files
# left in TMP included). For changes that must not change behaviour.
#
#   bench/compare_binaries.sh OLD_QOR NEW_QOR
#   SIZES="1 3" SEEDS="42 7" bench/compare_binaries.sh old/qor build/release/qor
#
# The work: the bench scripts (session6, mail, bbs) over generated logs of each size and seed
# with each option set below, copy mode with its own option sets, and the shipped examples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
sizes=${SIZES:-1 3}
seeds=${SEEDS:-42 7}
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -std=c++20 -O2 -o "$work/gen_session" "$root/bench/gen_session.cpp"
c++ -std=c++20 -O2 -o "$work/gen_logs" "$root/bench/gen_logs.cpp"
mkdir -p "$work/logs"
for size in $sizes; do
  for seed in $seeds; do
    "$work/gen_session" "$seed" "$size" "$work/logs/session-$size-$seed.log"
    "$work/gen_logs" mail "$seed" "$size" "$work/logs/mail-$size-$seed.log"
    "$work/gen_logs" bbs "$seed" "$size" "$work/logs/bbs-$size-$seed.log"
  done
done

script_options=("" "-ld-" "-dn0" "-ld30" "-es" "-em" "-er-" "-cr1" "-cr2" "-cr3" "-bs-" "-dl1 -gb1"
  "-dl2 -gb2" "-lo40" "-ll120" "-no" "-ds" "-dv -dm")
# The keyword search's own options, for the bbs script only.
keyword_options=("-kc-" "-kf-" "-ki-" "-kw0" "-kw2" "-kw3" "-kw15" "-kc- -kf-" "-ki- -kw15"
  "-kc- -ki- -kw0" "-kf- -kw8" "-dv -kc-" "-bk1")
copy_options=("" "-es" "-er-" "-cr1" "-cr3" "-ll40" "-bs-")

runs=0
diffs=0
# run_one NAME DIR_TEMPLATE COMMAND...: runs the command in a fresh copy of DIR_TEMPLATE for
# each binary ($QOR in the command) and compares the two directories.
run_one() {
  local name=$1 template=$2
  shift 2
  local cmd=$*
  for side in old new; do
    local d=$work/run/$side
    rm -rf "$d"
    mkdir -p "$d/tmp"
    cp -r "$template/." "$d/"
    local bin=$old
    [ $side = new ] && bin=$new
    (cd "$d" && TMP="$d/tmp" QOR="$bin" bash -c "$cmd" > "$d/.stdout" 2> "$d/.stderr" < /dev/null;
      echo $? > "$d/.status") || true
  done
  runs=$((runs + 1))
  if ! diff -r "$work/run/old" "$work/run/new" > "$work/diff.txt"; then
    diffs=$((diffs + 1))
    echo "DIFFERENT: $name"
    head -20 "$work/diff.txt"
  fi
}

for kind in session6 mail bbs; do
  tpl=$work/tpl-$kind
  mkdir -p "$tpl/out"
  cp "$root/bench/scripts/$kind.scr" "$tpl/" 2>/dev/null || true
  [ $kind = bbs ] && cp "$root/bench/scripts/topics.key" "$tpl/"
  log=session
  [ $kind = mail ] && log=mail
  [ $kind = bbs ] && log=bbs
  for size in $sizes; do
    for seed in $seeds; do
      options=("${script_options[@]}")
      [ $kind = bbs ] && options+=("${keyword_options[@]}")
      for o in "${options[@]}"; do
        run_one "$kind $size MB seed $seed [$o]" "$tpl" \
          "\"\$QOR\" $kind.scr '$work/logs/$log-$size-$seed.log' $o"
      done
    done
  done
done

empty=$work/tpl-empty
mkdir -p "$empty"
for size in $sizes; do
  for seed in $seeds; do
    for o in "${copy_options[@]}"; do
      run_one "copy $size MB seed $seed [$o]" "$empty" \
        "\"\$QOR\" - '$work/logs/session-$size-$seed.log' $o > out.txt"
    done
  done
done

for ex in "$root"/examples/*/; do
  scr=$(cd "$ex" && ls *.scr | head -1)
  logf=$(cd "$ex" && ls *.log | head -1)
  for o in "" "-ld-" "-ds"; do
    run_one "example $(basename "$ex") [$o]" "$ex" "\"\$QOR\" $scr $logf $o"
  done
done

echo "$runs runs, $diffs with differences"
[ "$diffs" -eq 0 ]
