#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the SPI wire of a VCD file written by vboard (--vcd) as a PNG, as a
logic analyser shows it: one trace per signal (CE0, SCLK, MOSI, MISO, CE1),
each with its high (1) and low (0) levels marked, a time axis in the unit
that suits the recording (ns, µs or ms), and above MOSI and MISO the bytes
decoded from their bits, most significant bit first, one box over the eight
clocks of each byte, each row named after its trace. The title names the
VCD file, and the SPI mode and clock when a $comment of the VCD gives them
("mode 0", "3.8147 kHz"). The traces run on a little before the first
change and after the last, so that no edge falls on the picture's border.

Bits are sampled on the clock edge of the SPI mode (--mode, 0 by default, as
voltset uses): the rising edge in modes 0 and 3, the falling one in 1 and 2,
while a chip select (CE0 or CE1) is low. --bytes prints the transfers found,
one line each, instead of drawing.

Needs matplotlib (Debian: python3-matplotlib; scripts/install-deps.sh test
installs it).
"""
import argparse
import bisect
import re
import sys

SIGNALS = ["CE0", "SCLK", "MOSI", "MISO", "CE1"]
SELECTS = ["CE0", "CE1"]
UNITS = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9, "ps": 1e-12, "fs": 1e-15}


class VcdError(Exception):
    pass


class Wire:
    """The recorded levels: initial value and changes (time in seconds) of
    each signal, and the time of the last entry."""

    def __init__(self):
        self.comments = []  # the text of each $comment, for the title
        self.initial = {}
        self.changes = {name: [] for name in SIGNALS}
        self.end = 0.0
        self._times = {}

    def level_at(self, name, t):
        """The level at time t: that of the last change at or before t (the
        changes are in time order, as a VCD writes them), found by bisection."""
        times = self._times.get(name)
        if times is None or len(times) != len(self.changes[name]):
            times = self._times[name] = [when for when, _ in self.changes[name]]
        k = bisect.bisect_right(times, t)
        return self.changes[name][k - 1][1] if k else self.initial.get(name, False)


def read_vcd(path):
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            words = f.read().split()
    except OSError as e:
        raise VcdError(f"cannot read {path}: {e.strerror}")
    try:
        return parse_vcd(path, words)
    except ValueError:
        raise VcdError(f"{path}: a declaration has no $end: not a whole VCD file")


def parse_vcd(path, words):
    wire, codes, tick, now, dumping = Wire(), {}, 1e-9, 0, False
    i = 0
    while i < len(words):
        w = words[i]
        if w == "$timescale":
            j = words.index("$end", i)
            m = re.fullmatch(r"(1|10|100)\s*(s|ms|us|ns|ps|fs)", "".join(words[i + 1:j]))
            if not m:
                raise VcdError(f"{path}: unknown timescale: {' '.join(words[i + 1:j])}")
            tick = int(m.group(1)) * UNITS[m.group(2)]
            i = j + 1
            continue
        if w == "$var":
            if i + 4 < len(words) and words[i + 4] in SIGNALS:
                codes[words[i + 3]] = words[i + 4]
            i = words.index("$end", i) + 1
            continue
        if w == "$comment" and "$end" in words[i:]:
            j = words.index("$end", i)
            wire.comments.append(" ".join(words[i + 1:j]))
            i = j + 1
            continue
        if w in ("$comment", "$date", "$version", "$scope", "$upscope"):
            i = words.index("$end", i) + 1 if "$end" in words[i:] else len(words)
            continue
        if w == "$dumpvars":
            dumping = True
        elif w == "$end":
            dumping = False
        elif w.startswith("#"):
            if not w[1:].isdigit():
                raise VcdError(f"{path}: bad time: {w}")
            now = int(w[1:])
        elif w[0] in "01xXzZ" and w[1:] in codes:
            name, value = codes[w[1:]], w[0] == "1"
            if dumping or (now == 0 and not wire.changes[name]):
                wire.initial[name] = value
            else:
                wire.changes[name].append((now * tick, value))
        i += 1
    if not codes:
        raise VcdError(f"{path}: no SPI signal (CE0, SCLK, MOSI, MISO, CE1) in it")
    wire.end = now * tick
    return wire


def decode(wire, mode):
    """The transfers: for each chip select low, its bits sampled on the
    mode's edge, grouped by 8. Returns a list of (select, start, end,
    [(first edge, last edge, mosi byte, miso byte), ...])."""
    cpol, cpha = mode >> 1, mode & 1
    rising_samples = cpol == cpha  # modes 0 and 3
    edges = [t for t, v in wire.changes["SCLK"] if v == rising_samples]
    transfers = []
    for select in SELECTS:
        level, low_since = wire.initial.get(select, True), None
        windows = []
        for t, v in wire.changes[select] + [(wire.end, True)]:
            if level and not v:
                low_since = t
            elif not level and v and low_since is not None:
                windows.append((low_since, t))
                low_since = None
            level = v
        for start, end in windows:
            inside = edges[bisect.bisect_right(edges, start):bisect.bisect_right(edges, end)]
            samples = [(t, wire.level_at("MOSI", t), wire.level_at("MISO", t)) for t in inside]
            frames = []
            for k in range(0, len(samples) - len(samples) % 8, 8):
                group = samples[k:k + 8]
                mosi = sum(int(b) << (7 - n) for n, (_, b, _) in enumerate(group))
                miso = sum(int(b) << (7 - n) for n, (_, _, b) in enumerate(group))
                frames.append((group[0][0], group[-1][0], mosi, miso))
            transfers.append((select, start, end, frames))
    return sorted(transfers, key=lambda tr: tr[1])


def time_unit(span):
    for name, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if span >= scale:
            return name, scale
    return "ns", 1e-9


def title(path, wire):
    """The VCD's file name, with the SPI mode and clock its comments state."""
    import os

    text = os.path.basename(path)
    said = " ".join(wire.comments)
    details = []
    m = re.search(r"\bmode\s*([0-3])\b", said)
    if m:
        details.append(f"SPI mode {m.group(1)}")
    m = re.search(r"\b(\d+(?:[.,]\d+)?)\s*(Hz|kHz|MHz)\b", said)
    if m:
        details.append(f"clock {m.group(1)} {m.group(2)}")
    return text + (" (" + ", ".join(details) + ")" if details else "")


def draw(wire, transfers, out, width, height, name):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    unit, scale = time_unit(wire.end)
    dpi = 100
    fig, ax = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
    fig.subplots_adjust(left=0.08, right=0.97, top=0.9, bottom=0.13)
    ax.set_title(name, fontsize=10)

    # Lanes from the top: CE0, SCLK, MOSI bytes, MOSI, MISO bytes, MISO, CE1;
    # a trace is 0.6 high, a byte box sits just above its trace.
    lanes = {"CE0": 4.9, "SCLK": 3.8, "MOSI": 2.4, "MISO": 1.0, "CE1": -0.4}
    byte_lane = {name: lanes[name] + 0.95 for name in ("MOSI", "MISO")}
    end = wire.end / scale
    span = end if end > 0 else 1
    # Each trace runs on this far beyond the recording at both ends, at its
    # first and last level: no edge lies on the border.
    margin = 0.03 * span
    for name in SIGNALS:
        base = lanes[name]
        for level in (0, 0.6):
            ax.axhline(base + level, color="#d8d8d8", linewidth=0.6, linestyle=":", zorder=0)
        xs, ys = [-margin], [wire.initial.get(name, False)]
        for t, v in wire.changes[name]:
            xs += [t / scale, t / scale]
            ys += [ys[-1], v]
        xs.append(end + margin)
        ys.append(ys[-1])
        ax.plot(xs, [base + 0.6 * y for y in ys], color="black", linewidth=1)
        for level, mark in ((0.6, "1"), (0, "0")):
            ax.text(end + 1.2 * margin, base + level, mark, ha="left", va="center",
                    fontsize=7, color="#777777", clip_on=False)
    for _, _, _, frames in transfers:
        for first, last, mosi, miso in frames:
            # The box spans the byte's bits: half a clock either side of its
            # first and last sampling edge.
            half = (last - first) / 14 if last > first else 0
            x0, x1 = (first - half) / scale, (last + half) / scale
            for name, value in (("MOSI", mosi), ("MISO", miso)):
                y = byte_lane[name]
                ax.add_patch(matplotlib.patches.Rectangle((x0, y - 0.22), x1 - x0, 0.44,
                    facecolor="#dde8f5", edgecolor="#4a6fa5", linewidth=0.8))
                ax.text((x0 + x1) / 2, y, f"0x{value:02x}", ha="center", va="center", fontsize=9)
    # The traces named at their middle, each byte row after its trace.
    ticks = [(lanes[n] + 0.3, n, "black") for n in SIGNALS]
    ticks += [(byte_lane[n], n + " bytes", "#4a6fa5") for n in ("MOSI", "MISO")]
    ticks.sort()
    ax.set_yticks([y for y, _, _ in ticks])
    ax.set_yticklabels([label for _, label, _ in ticks], fontsize=9)
    for tick, (_, _, color) in zip(ax.get_yticklabels(), ticks):
        tick.set_color(color)
    ax.set_ylim(-0.6, 5.7)
    ax.set_xlim(-margin, end + margin)
    ax.set_xlabel(f"time ({unit})")
    ax.grid(axis="x", color="#cccccc", linewidth=0.5)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    ax.tick_params(axis="y", length=0)
    fig.savefig(out, dpi=dpi)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(
        prog="vcd-to-png.py",
        description="Draws the SPI wire of a VCD written by vboard --vcd as a PNG: "
        "the five signals, a time axis, and the MOSI and MISO bytes decoded above their bits.",
        epilog="example: vboard --vcd wire.vcd voltset -c 3 -n 0 -d 0x8000; "
        "scripts/vcd-to-png.py wire.vcd wire.png",
    )
    parser.add_argument("vcd", metavar="VCD", help="the VCD file (vboard --vcd FILE)")
    parser.add_argument("png", metavar="PNG", nargs="?", help="the picture to write (not with --bytes)")
    parser.add_argument("--width", type=int, default=1200, metavar="PIXELS", help="width of the picture (default 1200)")
    parser.add_argument("--height", type=int, default=360, metavar="PIXELS", help="height of the picture (default 360)")
    parser.add_argument("--mode", type=int, default=0, choices=range(4), help="SPI mode whose clock edge samples the bits (default 0)")
    parser.add_argument("--bytes", action="store_true", help="print the decoded transfers, one line each, instead of drawing")
    args = parser.parse_args()
    if not args.bytes and args.png is None:
        parser.error("the PNG to write is missing")
    if args.width < 200 or args.height < 150:
        parser.error("the picture needs at least 200 x 150 pixels")
    try:
        wire = read_vcd(args.vcd)
    except VcdError as e:
        print(f"vcd-to-png.py: {e}", file=sys.stderr)
        return 1
    transfers = decode(wire, args.mode)
    if args.bytes:
        for select, start, _, frames in transfers:
            mosi = " ".join(f"{m:02x}" for _, _, m, _ in frames)
            miso = " ".join(f"{s:02x}" for _, _, _, s in frames)
            print(f"{start * 1e3:.6f} ms {select} MOSI {mosi} MISO {miso}")
        return 0
    try:
        draw(wire, transfers, args.png, args.width, args.height, title(args.vcd, wire))
    except ImportError:
        print("vcd-to-png.py: needs matplotlib (Debian: python3-matplotlib; "
              "scripts/install-deps.sh test installs it)", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"vcd-to-png.py: cannot write {args.png}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
