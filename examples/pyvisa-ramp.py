#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Ramps one channel of the converter that voltsetd serves, through PyVISA
and its pure-Python back end (Debian's python3-pyvisa and python3-pyvisa-py).

    pyvisa-ramp.py [--channel N] [--start V] [--stop V] [--steps N]
                   [--period S] HOST [PORT]

Each step is one line, "SOURn:VOLT level;VOLT?": the level is set, then read
back from the daemon on the same line (VOLT? continues from SOURn). Every
step prints the level the daemon reports; the last line is the error queue.
A step that the daemon refuses (another client holds SYSTem:LOCK) gets no
reply: after the timeout, the error queue says why.
Exits 0 when the queue is empty, 1 on an error of the instrument or of the
connection, 2 on a usage error.
"""

import argparse
import sys
import time
from decimal import Decimal, InvalidOperation

import pyvisa


def volts(text):
    try:
        value = Decimal(text)
    except InvalidOperation:
        raise argparse.ArgumentTypeError(f"not a number of volts: {text!r}")
    if not value.is_finite() or not Decimal(0) <= value <= Decimal(5):
        raise argparse.ArgumentTypeError(f"out of the 0 to 5 V span: {text!r}")
    return value


def levels(start, stop, steps):
    """The steps from start to stop included, in volts to the microvolt."""
    if steps == 1:
        return [stop]
    return [(start + (stop - start) * i / (steps - 1)).quantize(Decimal("0.000001"))
            for i in range(steps)]


def main():
    parser = argparse.ArgumentParser(description="Ramp one channel of voltsetd through PyVISA.")
    parser.add_argument("host", help="address of the board (127.0.0.1 on the board itself)")
    parser.add_argument("port", nargs="?", type=int, default=5025, help="SCPI port (5025)")
    parser.add_argument("--channel", type=int, default=1, choices=range(1, 9), metavar="N",
                        help="channel 1 to 8 (A to H), 1 by default")
    parser.add_argument("--start", type=volts, default=Decimal(0), help="first level, 0 V by default")
    parser.add_argument("--stop", type=volts, default=Decimal(5), help="last level, 5 V by default")
    parser.add_argument("--steps", type=int, default=11, help="number of levels, 11 by default")
    parser.add_argument("--period", type=float, default=0.1,
                        help="seconds between two levels, 0.1 by default")
    args = parser.parse_args()
    if args.steps < 1 or args.period < 0:
        parser.error("--steps takes at least 1, --period at least 0")

    try:
        dac = pyvisa.ResourceManager("@py").open_resource(
            f"TCPIP0::{args.host}::{args.port}::SOCKET",
            read_termination="\n", write_termination="\n")
        dac.timeout = 2000  # ms
        print(dac.query("*IDN?"))
        for i, level in enumerate(levels(args.start, args.stop, args.steps)):
            if i and args.period:
                time.sleep(args.period)
            command = f"SOUR{args.channel}:VOLT {level}"
            try:
                reply = dac.query(f"{command};VOLT?")
            except pyvisa.errors.VisaIOError:
                # A unit in error skips the rest of its line: no reply.
                print(f"pyvisa-ramp.py: {command}: no reply; {dac.query('SYST:ERR?')}",
                      file=sys.stderr)
                return 1
            print(f"{command}: {reply}")
        error = dac.query("SYST:ERR?")
        dac.close()
    except (pyvisa.Error, OSError) as e:
        print(f"pyvisa-ramp.py: {args.host}:{args.port}: {e}", file=sys.stderr)
        return 1
    print(error)
    return 0 if error.startswith("0,") else 1


if __name__ == "__main__":
    sys.exit(main())
