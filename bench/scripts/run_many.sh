#!/usr/bin/env sh
# Runs N qor runs side by side, one per log set: run I reads DIR/I/split.log and writes its
# files into DIR/I, its console text into DIR/I/con.txt. Every run has a directory of its own:
# runs side by side share nothing but the binary and the script.
#   run_many.sh QOR SCRIPT DIR N
qor=$1 script=$2 dir=$3 n=$4
seq 1 "$n" | xargs -P "$n" -I{} sh -c 'cd "$1/$2" && exec "$3" "$4" split.log > con.txt 2>&1' sh "$dir" {} "$qor" "$script"
