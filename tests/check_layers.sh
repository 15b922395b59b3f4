#!/usr/bin/env bash
# Each folder of src/ includes only the folders below it, and only the driver sees the run's
# struct. Lists every include that breaks the order; exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(support platform messages pattern vars script input engine output steps dump driver)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
bad=0
for dir in */; do
  dir=${dir%/}
  r=$(rank "$dir")
  if [ "$r" -lt 0 ]; then echo "folder $dir has no place in the layers"; bad=1; continue; fi
  while IFS= read -r line; do
    file=${line%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<< "${line#*:}")
    to=${inc%%/*}
    [ "$to" = "$inc" ] && continue  # a header beside the file
    [ "$to" = ".." ] && continue     # the bench's generators, for tests
    t=$(rank "$to")
    if [ "$inc" = "driver/context.h" ] && [ "$dir" != driver ]; then
      echo "$file includes the run's struct ($inc)"; bad=1
    elif [ "$t" -gt "$r" ]; then
      echo "$file includes $inc from a higher folder"; bad=1
    fi
  done < <(grep -H '#include "' "$dir"/*.h "$dir"/*.cpp 2>/dev/null)
done
exit $bad
