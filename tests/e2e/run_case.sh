#!/usr/bin/env bash
# Runs one end-to-end case against the built binary.
#
# A case is a directory:
#   args      the command line after "qor", one argument per line
#   in/       files copied into the scratch directory, which is the working directory
#   from      a directory of the repository (such as examples/mail) copied there first
#   stdin     fed to standard input (else /dev/null)
#   env       lines NAME=VALUE exported for the run (TMP is "tmp", an empty directory;
#             LC_ALL is C, the classic profile, unless the case sets it)
#   setup     bash run in the scratch directory before the run
#   status    the expected exit status (default 0)
#   stdout    expected standard output, byte for byte
#   stderr    expected standard error, byte for byte
#   out/      expected files, byte for byte, at the same paths in the scratch directory
#   absent    paths, one a line, that must not exist afterwards
#   check     bash run in the scratch directory afterwards; it must exit 0
# setup and check find the binary in $QOR.
# The temporary directory must be empty again after the run.
set -u
qor=$1
case_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
note() { echo "FAIL: $*"; fail=1; }

repo=$(cd "$(dirname "$0")/../.." && pwd)
if [ -f "$case_dir/from" ]; then
  cp -a "$repo/$(tr -d '\n' < "$case_dir/from")/." "$scratch/"
fi
[ -d "$case_dir/in" ] && cp -a "$case_dir/in/." "$scratch/"
mkdir -p "$scratch/tmp"
args=()
if [ -f "$case_dir/args" ]; then
  mapfile -t args < "$case_dir/args"
fi
# The environment of the run, and of the check, which may run qor again.
case_env() {
  export TMP=tmp LC_ALL=C
  unset QORSCR COMSPEC LANG LC_CTYPE
  if [ -f "$case_dir/env" ]; then
    while IFS= read -r kv; do [ -n "$kv" ] && export "${kv?}"; done < "$case_dir/env"
  fi
  export QOR="$qor"
}
(
  cd "$scratch" || exit 99
  case_env
  [ -f "$case_dir/setup" ] && bash "$case_dir/setup"
  input=/dev/null
  [ -f "$case_dir/stdin" ] && input="$case_dir/stdin"
  "$qor" "${args[@]}" < "$input" > "$scratch/.stdout" 2> "$scratch/.stderr"
  echo $? > "$scratch/.status"
)
status=$(cat "$scratch/.status")
want_status=0
[ -f "$case_dir/status" ] && want_status=$(tr -d ' \n' < "$case_dir/status")
[ "$status" = "$want_status" ] || note "exit status $status, expected $want_status"
for stream in stdout stderr; do
  if [ -f "$case_dir/$stream" ] && ! cmp -s "$case_dir/$stream" "$scratch/.$stream"; then
    note "$stream differs"
    diff <(od -c "$case_dir/$stream") <(od -c "$scratch/.$stream") | head -40
  fi
done
if [ -d "$case_dir/out" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$case_dir/out/"}
    if [ ! -f "$scratch/$rel" ]; then
      note "missing output file $rel"
    elif ! cmp -s "$f" "$scratch/$rel"; then
      note "output file $rel differs"
      diff <(od -c "$f") <(od -c "$scratch/$rel") | head -40
    fi
  done < <(find "$case_dir/out" -type f -print0)
fi
if [ -f "$case_dir/absent" ]; then
  while IFS= read -r rel; do
    [ -n "$rel" ] && [ -e "$scratch/$rel" ] && note "$rel must not exist"
  done < "$case_dir/absent"
fi
if [ -n "$(ls -A "$scratch/tmp")" ]; then
  note "temporary directory not empty: $(ls -A "$scratch/tmp" | tr '\n' ' ')"
fi
if [ -f "$case_dir/check" ]; then
  (cd "$scratch" && case_env && bash "$case_dir/check") || note "check failed"
fi
if [ $fail -ne 0 ]; then
  echo "--- stderr of the run:"; head -c 2000 "$scratch/.stderr"
  exit 1
fi
exit 0
