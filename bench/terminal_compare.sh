#!/usr/bin/env bash
# Compares the terminal-line model with a real terminal. Makes captures of line-oriented
# sessions here (a shell's line editor with corrections, progress counters, colour output,
# Shift-JIS text overwritten in place), shows each in a tmux pane and reads the pane back,
# replays the same bytes through the model (replay_terminal: carriage returns overwrite,
# every escape sequence removed, backspaces erase at the end of the line), strips trailing
# blanks on both sides and counts the lines that agree.
#
#   bench/terminal_compare.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR holds libqorlib.a (default build/release); OUT_DIR receives the captures, both
# views of each, and NAME.diff with the lines that differ (default: a new temporary folder).
# Needs tmux (apt-get install -y tmux), script (util-linux), bash, iconv, g++. The classic
# column is the program's own classic cleanup (BUILD_DIR/qor in copy mode, -es -cr1).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
out=${2:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

command -v tmux >/dev/null || { echo "tmux is needed: apt-get install -y tmux" >&2; exit 1; }
[ -f "$build/libqorlib.a" ] || { echo "no $build/libqorlib.a: build first" >&2; exit 1; }

# --- The model: the bytes of a file replayed, the lines it shows on standard output.
cat >"$out/replay.cpp" <<'EOF'
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "input/terminal_line.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::cout << qor::replay_terminal(raw, 32768);  // the reader's text area
  return 0;
}
EOF
g++ -std=c++20 -O1 -I"$here/src" "$out/replay.cpp" "$build/libqorlib.a" -pthread -o "$out/replay"

printf 'set -g history-limit 100000\nset -g status off\n' >"$out/tmux.conf"
sock="qor-compare-$$"
tm() { LC_ALL=C.UTF-8 tmux -L "$sock" -f "$out/tmux.conf" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; }
trap cleanup EXIT

session_env=(env -i PATH=/usr/bin:/bin TERM=tmux-256color HOME="$out" LC_ALL=C
  PS1='$ ' INPUTRC=/dev/null HISTFILE=/dev/null)
# The bytes a command writes to its terminal, without the recorder's first and last lines.
record() {
  local file=$1
  shift
  "${session_env[@]}" script -q -c "$*" "$file.tmp" </dev/null >/dev/null 2>&1 || true
  sed '1d;/^Script done on/d' "$file.tmp" >"$file"
  rm -f "$file.tmp"
}

# --- Captures.

# A shell session typed into a pane: corrections with backspace, the arrows, history, the
# line editor's kill and delete keys, completion.
capture_shell() {
  local file=$out/shell.log
  tm new-session -d -x 200 -y 50 -s typing \
    "${session_env[*]@Q} script -q -c 'bash --norc --noprofile -i' ${file@Q}.tmp"
  sleep 0.5
  k() {
    tm send-keys -t typing "$@"
    sleep 0.1
  }
  left() { for ((i = 0; i < $1; i++)); do k Left; done; }
  k -l 'echo helo wrold'; k BSpace BSpace BSpace BSpace BSpace; k -l 'world'; left 7; k -l l
  k End; k Enter
  k -l 'ls /usr/share/commmon-licenses'; left 11; k BSpace; k End; k Enter
  k Up; k C-a; k -l 'echo '; k Enter
  k -l "printf '%s\\n' one two"; k C-u; k -l 'echo redone'; k Enter
  k -l 'echo helo world'; left 6; k -l l; k Enter
  k -l 'echo abc def ghi'; k M-b; k C-k; k Enter
  k -l 'xecho two'; k C-a; k C-d; k Enter
  k -l 'ech'; k Tab; k -l 'completed'; k Enter
  k -l 'echo one two three'; k M-b; k M-b; k M-d; k -l 'TWO'; k End; k Enter
  k -l 'echo keep drop drop'; k C-w; k C-w; k -l 'kept'; k Enter
  k -l 'ls -l /usr/share/common-licenses | head -4'; k Enter
  k -l 'echo wrong line'; k C-a; k C-k; k -l 'seq 3'; k Enter
  k -l 'exit'; k Enter
  sleep 0.5
  tm kill-session -t typing 2>/dev/null || true
  sed '1d;/^Script done on/d' "$file.tmp" >"$file"
  rm -f "$file.tmp"
}

capture_progress() {
  cat >"$out/progress.sh" <<'EOF'
for i in $(seq 0 5 100); do printf '\rDownloading... %3d%%' "$i"; done; printf '\n'
for i in $(seq 0 10); do
  printf '\r[%-10s] %d/10' "$(head -c "$i" </dev/zero | tr '\0' '#')" "$i"
done; echo
printf 'Working |'; for c in / - '\\' '|' / -; do printf '\b%s' "$c"; done; printf '\bdone\n'
for i in 1 2 3; do printf '\r\033[Kstep %d of 3' "$i"; done; printf '\r\033[Kall 3 steps done\n'
printf 'Reading package lists... 0%%\rReading package lists... 100%%\rReading package lists... Done\r\r\n'
printf 'a long status line\rshort\n'
printf '\033[?25l'; for i in 1 2 3; do printf '\033[2K\rfile %d of 3' "$i"; done; printf '\033[?25h\n'
printf 'total: 10\033[5D20\n'
printf 'name: \033[7mfirst\033[0m\033[5Dsecond\n'
EOF
  record "$out/progress.log" "sh $out/progress.sh; apt-get -s install tmux"
}

capture_colour() {
  local d=$out/colour
  rm -rf "$d"
  mkdir -p "$d"
  printf 'int main(void) { return x; }\n' >"$d/t.c"
  printf 'one\ntwo\nthree\n' >"$d/a.txt"
  printf 'one\n2\nthree\nfour\n' >"$d/b.txt"
  (
    cd "$d"
    git init -q repo && cd repo
    for n in 1 2 3; do
      echo "$n" >f
      git add f
      GIT_AUTHOR_DATE=2020-01-0${n}T00:00:00 GIT_COMMITTER_DATE=2020-01-0${n}T00:00:00 \
        git -c user.name=t -c user.email=t@t commit -qm "change $n"
    done
  )
  record "$out/colour.log" "cd $d; ls --color=always -l /usr/share/common-licenses;" \
    "grep --color=always -n GNU /usr/share/common-licenses/GPL-3 | head -15;" \
    "gcc -fdiagnostics-color=always -fdiagnostics-urls=always -Wall -c t.c;" \
    "diff --color=always -u a.txt b.txt;" \
    "git -C repo log --graph --oneline --decorate --color=always;" \
    "printf '\\033[38;5;208morange\\033[0m \\033[1;4mbold\\033[0m \\033[38;2;1;2;3mrgb\\033[m\\n'"
}

# Shift-JIS text: written here in UTF-8 and converted; tmux is shown the UTF-8 form.
capture_sjis() {
  printf '%b' \
    '処理中... 10%\r処理中... 55%\r処理完了        \n' \
    '漢字かな\rab\n' '漢字かな\rX\n' 'ｱｲｳｴｵ\r漢\n' 'abc漢字\b\b  \b\b\n' \
    '名前: 山田\b\b\b\b太郎\n' '漢字\033[D\033[Kx\n' 'ab漢字\033[3D\033[P\n' \
    'ab漢字\033[4D\033[2@xy\n' '\033[1m見出し\033[0m\r\033[C\033[Cx\n' |
    iconv -f UTF-8 -t SHIFT_JIS >"$out/sjis.log"
}

# --- The terminal's view: the bytes shown in a fresh pane, read back whole, lines joined.
terminal_view() {
  local file=$1
  tm new-session -d -x 200 -y 50 -s show \
    "cat ${file@Q}; tmux -L $sock wait-for -S shown; exec sleep 600"
  timeout 30 tmux -L "$sock" wait-for shown
  tm capture-pane -p -J -S - -E - -t show
  tm kill-session -t show
}

strip() { sed 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# Lines of the terminal's view that the other view has too, in order (by diff).
agreeing() {
  local shown=$1 other=$2
  echo $(($(wc -l <"$shown") - $(diff "$other" "$shown" | grep -c '^>' || true)))
}

capture_shell
capture_progress
capture_colour
capture_sjis
tm kill-server 2>/dev/null || true

# The model, and the classic cleanup at its closest (escape sequences removed, a lone
# carriage return restarting the line) for a baseline.
views() {
  "$out/replay" "$1" >"$2.model.raw"
  "$build/qor" - "$1" -es -cr1 -ll4000 >"$2.classic.raw" 2>/dev/null || true
}

export LC_ALL=C.UTF-8  # the pane reads UTF-8
printf '%-9s %8s %8s %8s %8s\n' "" terminal model "(tabs)" classic
declare -A sum
for name in shell progress colour sjis; do
  log=$out/$name.log
  shown=$log
  if [ "$name" = sjis ]; then
    iconv -f SHIFT_JIS -t UTF-8 "$log" >"$out/$name.utf8"
    shown=$out/$name.utf8
  fi
  terminal_view "$shown" | strip >"$out/$name.terminal"
  views "$log" "$out/$name"
  for v in model classic; do
    if [ "$name" = sjis ]; then
      iconv -f SHIFT_JIS -t UTF-8 "$out/$name.$v.raw" | strip >"$out/$name.$v"
    else
      strip <"$out/$name.$v.raw" >"$out/$name.$v"
    fi
  done
  diff "$out/$name.model" "$out/$name.terminal" >"$out/$name.diff" || true
  expand "$out/$name.terminal" >"$out/$name.terminal.expanded"
  expand "$out/$name.model" >"$out/$name.model.expanded"
  row=("$(wc -l <"$out/$name.terminal")"
    "$(agreeing "$out/$name.terminal" "$out/$name.model")"
    "$(agreeing "$out/$name.terminal.expanded" "$out/$name.model.expanded")"
    "$(agreeing "$out/$name.terminal" "$out/$name.classic")")
  printf '%-9s %8d %8d %8d %8d\n' "$name" "${row[@]}"
  for i in 0 1 2 3; do sum[$i]=$((${sum[$i]:-0} + ${row[$i]})); done
done
printf '%-9s %8d %8d %8d %8d\n' all "${sum[0]}" "${sum[1]}" "${sum[2]}" "${sum[3]}"
echo "terminal lines, and of them those the model and the classic cleanup show alike;"
echo "captures, views and differences: $out"
