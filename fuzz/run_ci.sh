#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short fixed time.
# Exits non-zero when any target finds a crash, a sanitizer report or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi

cmake --preset fuzz
cmake --build build/fuzz -j4

# Seconds per target; a target not named here runs for the default.
seconds_for() {
  case "$1" in
    pattern_fuzz) echo 60 ;;
    *) echo 60 ;;
  esac
}

status=0
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  echo "fuzz: $name for $(seconds_for "$name") s"
  if ! "build/fuzz/fuzz/$name" -max_total_time="$(seconds_for "$name")" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "${seeds[@]}"; then
    echo "fuzz: $name FAILED (artifacts in $artifacts)"
    status=1
  fi
done
exit $status
