#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short fixed time
# (QOR_FUZZ_SECONDS, when set, is the time of every target).
# Exits non-zero when any target finds a crash, a sanitizer report or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi

cmake --preset fuzz
cmake --build build/fuzz -j4

# Seconds per target; together at most 240 s of fuzzing, so that the whole step with its
# build stays within five minutes. A target not named here runs for the default.
seconds_for() {
  if [ -n "${QOR_FUZZ_SECONDS:-}" ]; then
    echo "$QOR_FUZZ_SECONDS"
    return
  fi
  case "$1" in
    pattern_fuzz) echo 50 ;;
    reader_fuzz) echo 50 ;;
    script_fuzz) echo 60 ;;
    run_fuzz) echo 80 ;;
    *) echo 30 ;;
  esac
}

# The targets that run the program's own messages close standard output and error (a crash
# still leaves its input under artifacts/; run the target on it to see the report).
extra_for() {
  case "$1" in
    script_fuzz | run_fuzz) echo -close_fd_mask=3 ;;
  esac
  [ -f "fuzz/$1.dict" ] && echo "-dict=fuzz/$1.dict"
  return 0
}

# A whole run writes the files its script names: as root it runs as an unprivileged user, so
# that no input can write outside the scratch directories it is given, and so that the target
# can tell a file it made in the system's temporary directories (a finding) from others'.
runner_for() {
  if [ "$1" = run_fuzz ] && [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    echo "setpriv --reuid=65534 --regid=65534 --clear-groups"
  fi
}

status=0
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  runner=$(runner_for "$name")
  [ -n "$runner" ] && chmod -R a+rwX "$corpus" "$artifacts" && chmod a+rx build build/fuzz build/fuzz/corpus build/fuzz/artifacts
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  echo "fuzz: $name for $(seconds_for "$name") s"
  # shellcheck disable=SC2046
  if ! $runner "build/fuzz/fuzz/$name" $(extra_for "$name") -max_total_time="$(seconds_for "$name")" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "${seeds[@]}"; then
    echo "fuzz: $name FAILED (artifacts in $artifacts)"
    status=1
  fi
done
exit $status
