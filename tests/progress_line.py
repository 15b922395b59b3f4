#!/usr/bin/env python3
"""The progress line of the modern profile, under a pseudo-terminal.

progress_line.py QOR

A script run with -ld- reads a log from a pipe that a thread fills for most of a second, then
a small log file. With standard error on the terminal, progress lines appear there, each
rewritten in place, never more than ten a second, erased before the message that names the
second log and at the end of the run, a column short of the terminal's width. With standard error a file, and in the classic
profile, nothing of them appears anywhere.
"""
import fcntl
import os
import re
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

SCRIPT = b"*OPTION\n-bp-\n*INPUT\nlogin:\t\t//b SESSION\n*OUTPUT\n#\"sess\" . \"txt\"\nSESSION\n"
DRAW = re.compile(rb"\r([^\r\n]*?) +(\d+) lines?( [^\r\n]*)?\x1b\[K")
ERASE = b"\r\x1b[K"
COLUMNS = 30


def feed(pipe):
    for burst in range(12):
        lines = b"".join(b"login: user%d\r\nsome text of session %d\r\n" % (burst * 10000 + i, i)
                         for i in range(10000))
        pipe.write(lines)
        pipe.flush()
        time.sleep(0.06)
    pipe.close()


def run(qor, work, args, stderr_to_file):
    """Runs qor with stdout on a terminal and stderr on it or in a file: (terminal, file)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
    err_path = os.path.join(work, "stderr.txt")
    err = open(err_path, "wb") if stderr_to_file else None
    env = dict(os.environ, LC_ALL="C.UTF-8", TMP=work)
    start = time.monotonic()
    p = subprocess.Popen([qor, *args], cwd=work, env=env, stdin=subprocess.PIPE, stdout=slave,
                         stderr=err if err else slave)
    os.close(slave)
    writer = threading.Thread(target=feed, args=(p.stdin,))
    writer.start()
    got = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the last writer
            break
        if not chunk:
            break
        got += chunk
    writer.join()
    status = p.wait()
    elapsed = time.monotonic() - start
    os.close(master)
    if err:
        err.close()
    with open(err_path, "rb") if stderr_to_file else open(os.devnull, "rb") as f:
        file_text = f.read()
    if status != 0:
        sys.exit(f"qor {' '.join(args)}: exit status {status}\n{got!r}\n{file_text!r}")
    return got, file_text, elapsed


def main():
    qor = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "s.scr"), "wb") as f:
            f.write(SCRIPT)
        with open(os.path.join(work, "b.log"), "wb") as f:
            f.write(b"login: last\r\n")

        term, _, elapsed = run(qor, work, ["-ld-", "s.scr", "-", "b.log"], False)
        draws = list(DRAW.finditer(term))
        if not draws:
            failures.append(f"no progress line on the terminal: {term[-400:]!r}")
        else:
            if len(draws) > elapsed * 10 + 1:
                failures.append(f"{len(draws)} drawings in {elapsed:.2f} s")
            for d in draws:
                if d.group(1) != b"-":
                    failures.append(f"a drawing names {d.group(1)!r}, not the log -")
                if len(d.group(0)) - 4 >= COLUMNS:
                    failures.append(f"a drawing is as wide as the terminal: {d.group(0)!r}")
                if not term[d.end():].startswith(b"\r"):
                    failures.append(f"a drawing is followed by {term[d.end():d.end() + 40]!r}")
            if not term[draws[-1].end():].startswith(ERASE):
                failures.append("the last drawing is not erased")
            lines = [int(d.group(2)) for d in draws]
            if lines != sorted(lines):
                failures.append(f"line counts go back: {lines}")
        reading = term.find(b"reading log file    : b.log")
        if reading < 0 or not term[:reading].endswith(ERASE):
            failures.append(f"the message of the second log does not erase the line first: "
                            f"{term[max(0, reading - 120):reading + 30]!r}")

        term, in_file, _ = run(qor, work, ["-ld-", "s.scr", "-", "b.log"], True)
        for where, text in (("the terminal", term), ("the file", in_file)):
            if DRAW.search(text) or b"\x1b[K" in text:
                failures.append(f"with standard error a file, a progress line reached {where}")
        if b"reading log file" not in in_file:
            failures.append(f"standard error's file lacks the messages: {in_file!r}")

        term, _, _ = run(qor, work, ["-md-", "-ld-", "s.scr", "-", "b.log"], False)
        if DRAW.search(term) or b"\x1b[K" in term:
            failures.append("the classic profile shows a progress line")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
