#!/usr/bin/env python3
"""Copy mode passes on what a pipe gave before it waits for more.

copy_mode_streams.py QOR

A log still being written (tail -f LOG | qor - -): the first lines must come out while the
pipe stays open, in both profiles. The test writes them, waits for them on standard output
(a generous limit, so that only a copy that holds them back fails), then writes the rest.
"""
import os
import select
import subprocess
import sys


def run(qor, profile):
    env = dict(os.environ, LC_ALL="C.UTF-8" if profile == "-md" else "C")
    p = subprocess.Popen([qor, profile, "-bp-", "-", "-"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(b"first line\r\nsecond \x1b[1mline\x1b[0m\r\n")
    p.stdin.flush()
    got = b""
    while b"second" not in got:
        ready, _, _ = select.select([p.stdout], [], [], 20)
        if not ready:
            p.kill()
            sys.exit(f"{profile}: nothing came out while the pipe stayed open (got {got!r})")
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            sys.exit(f"{profile}: standard output ended early (got {got!r})")
        got += chunk
    p.stdin.write(b"third line\r\n")
    p.stdin.close()
    got += p.stdout.read()
    if p.wait() != 0:
        sys.exit(f"{profile}: exit status {p.returncode}")
    want = {"-md": b"first line\nsecond line\nthird line\n",
            "-md-": b"first line\nsecond \x1b[1mline\x1b[0m\nthird line\n"}[profile]
    if got != want:
        sys.exit(f"{profile}: got {got!r}, expected {want!r}")


for profile in ("-md", "-md-"):
    run(sys.argv[1], profile)
