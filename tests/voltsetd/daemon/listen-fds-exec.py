#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts a program as systemd's socket activation does: the descriptors
given become 3, 4, ... and LISTEN_FDS and LISTEN_PID (this very process,
which the program replaces) tell it so.

    listen-fds-exec.py [--pid-offset N] FD... -- PROGRAM [ARG...]

--pid-offset N sets LISTEN_PID to the pid plus N, as for another process."""

import os
import sys


def main():
    args = sys.argv[1:]
    offset = 0
    if args[:1] == ["--pid-offset"]:
        offset = int(args[1])
        args = args[2:]
    split = args.index("--")
    fds = [int(a) for a in args[:split]]
    program = args[split + 1:]
    # Out of the way first (above every target), so that no target number
    # is overwritten early.
    top = 3 + len(fds) + max(fds + [0])
    moved = [os.dup2(fd, top + i, inheritable=False) for i, fd in enumerate(fds)]
    for fd in fds:
        os.close(fd)
    for i, fd in enumerate(moved):
        os.dup2(fd, 3 + i, inheritable=True)
        os.close(fd)
    env = dict(os.environ, LISTEN_FDS=str(len(fds)), LISTEN_PID=str(os.getpid() + offset))
    os.execve(program[0], program, env)


main()
