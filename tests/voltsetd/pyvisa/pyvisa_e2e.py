#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""voltsetd driven by a real SCPI client, PyVISA with its pure-Python back
end, against the converter a user would have:

  simulator  voltsetd -s --listen 127.0.0.1:0 on a simdac of its own; run as
             init of a private PID namespace (isolated-run), where that
             simdac is the only one `pidof simdac` sees;
  vboard     vboard voltsetd --device /dev/spidev0.0 --listen 127.0.0.1:0 as
             an ordinary user, from a copy of the programs in a fresh folder.

A table of lines goes through PyVISA; after each one, the frames the daemon
sent (from its trace with -s, from vboard's log on the board) are exactly
those the line must send, the converter's state file (simdac's, vboard's)
shows the channels the line changed, and the replies are checked. Then the
lock between two connections, and, with the simulator, the example script
examples/pyvisa-ramp.py and a frame lost once the simulator has stopped
(error -240, the daemon serving on); on the board, the wire of the VCD
decoded by sigrok-cli carries every frame in order, and a spidev message
that the kernel refuses is error -240, the daemon serving on. The port
comes from the ready line.
Exits 77 (skipped) when PyVISA or what the mode needs is missing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
from harness import Process, Simdac  # noqa: E402

SKIP = 77
WAIT = 5.0  # seconds: the bound of every wait for a line, a frame or a state
NOBODY = 65534

failures = []


def fail(text):
    failures.append(text)
    print(f"FAIL: {text}", file=sys.stderr)


def frame_bytes(frame):
    command, channel, value = frame
    return (command << 4 | channel, value >> 8, value & 0xFF)


class FrameLog:
    """The frames a driver sends, as a stream of lines says them: the
    simulator's send line in voltsetd's trace, or vboard's log line of each
    spidev message."""

    SIM = re.compile(r"Envoi de la trame \[0x([0-9a-fA-F]{2})\]\[0x([0-9a-fA-F]{2})\]"
                     r"\[0x([0-9a-fA-F]{2})\] au simulateur de DAC")
    BOARD = re.compile(r"^vboard: spidev0\.0 \(3 octets\) : CE0 MOSI ([0-9a-f]{2}) ([0-9a-f]{2}) "
                       r"([0-9a-f]{2}) ")

    def __init__(self, process, board):
        self.process = process
        self.board = board
        self.seen = []

    def _next_line(self, timeout):
        return (self.process.err if self.board else self.process.out).next_line(timeout)

    def take(self, count):
        """The next `count` frames, fewer if they do not come in time; then
        whatever else arrives within a short grace."""
        got = []
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            if len(got) >= count:
                left = min(left, 0.05)
            if left <= 0:
                break
            text = self._next_line(left)
            if text is None:
                if len(got) >= count:
                    break
                continue
            m = (self.BOARD if self.board else self.SIM).search(text)
            if m:
                got.append(tuple(int(g, 16) for g in m.groups()))
        self.seen += got
        return got


def read_state(path):
    try:
        with open(path) as f:
            return {c["name"]: (c["input"], c["dac"], c["powered"]) for c in json.load(f)["channels"]}
    except (OSError, ValueError, KeyError, TypeError):
        return None


def wait_state(path, want):
    """Polls the state file until the channels of `want` hold their values."""
    deadline = time.monotonic() + WAIT
    while True:
        state = read_state(path)
        if state is not None and all(state.get(k) == v for k, v in want.items()):
            return state
        if time.monotonic() > deadline:
            return state
        time.sleep(0.01)


# The lines, in order, on one connection: the line; the reply ("" for a
# line without a query, "ERR:-222" for a line whose error SYSTem:ERRor?
# must then report); the frames (command, channel, value), as voltset -c
# -n -d; the channels that must then hold (input, DAC, powered).
ON = True
OFF = False
STEPS = [
    ("SOUR3:VOLT 2.5", "", [(3, 2, 32768)], {"C": (32768, 32768, ON)}),
    ("SOUR3:VOLT?", "+2.50003815E+00", [], {}),
    ("OUTP8 OFF", "", [(4, 7, 0)], {"H": (0, 0, OFF)}),
    ("OUTP8 OFF", "", [], {"H": (0, 0, OFF)}),
    # An OFF channel: the input register only, the output stays off.
    ("SOUR8:VOLT 1.25", "", [(0, 7, 16384)], {"H": (16384, 0, OFF)}),
    ("SOUR8:VOLT?;:OUTP8?", "+1.25001907E+00;0", [], {}),
    ("OUTP8 ON;OUTP8?", "1", [(1, 7, 0)], {"H": (16384, 16384, ON)}),
    # Pending levels, long and short forms in any case, units, hexadecimal.
    ("sour1:volt:trig 2500 mV;:SOURCE2:CODE:TRIGGERED #H1234", "",
     [(0, 0, 32768), (0, 1, 0x1234)], {"A": (32768, 0, ON), "B": (0x1234, 0, ON)}),
    ("*TRG", "", [(1, 15, 0)], {"A": (32768, 32768, ON), "B": (0x1234, 0x1234, ON)}),
    ("SOUR4:CODE MAX;CODE?", "65535", [(3, 3, 65535)], {"D": (65535, 65535, ON)}),
    ("SOUR5:VOLT 5.1", "ERR:-222", [], {"E": (0, 0, ON)}),
    ("SOUR9:VOLT 1", "ERR:-114", [], {}),
    ("SOUR6:CODE 2.5", "ERR:-104", [], {"F": (0, 0, ON)}),
    # After SOUR2:VOLT:TRIG the path is SOUR2:VOLT: CODE:TRIG is undefined
    # there; the unit before the error stays done.
    ("SOUR2:VOLT:TRIG 1;CODE:TRIG 5", "ERR:-113", [(0, 1, 13107)], {"B": (13107, 0x1234, ON)}),
    # After :SOUR2:CODE:TRIG? the path is SOUR2:CODE, and *IDN? leaves it.
    ("SOUR2:VOLT:TRIG?;:SOUR2:CODE:TRIG?;*IDN?;IMM?", "+1.00000000E+00;13107;{idn};4660", [], {}),
    ("SYST:ERR?", '0,"No error"', [], {}),
]


def run_steps(dac, frames, state_path, idn):
    for line, reply, want_frames, want_state in STEPS:
        if reply.startswith("ERR:"):
            dac.write(line)
            got = dac.query("SYST:ERR?")
            if not got.startswith(reply[4:] + ","):
                fail(f"[{line}]: SYST:ERR? gives [{got}], expected {reply[4:]}")
        elif reply:
            got = dac.query(line)
            if got != reply.format(idn=idn):
                fail(f"[{line}]: reply [{got}], expected [{reply.format(idn=idn)}]")
        else:
            got = dac.query(line + ";*OPC?")
            if got != "1":
                fail(f"[{line};*OPC?]: reply [{got}]")
        sent = frames.take(len(want_frames))
        if sent != [frame_bytes(f) for f in want_frames]:
            fail(f"[{line}]: frames {sent}, expected {[frame_bytes(f) for f in want_frames]}")
        state = wait_state(state_path, want_state)
        for name, value in want_state.items():
            if state is None or state.get(name) != value:
                fail(f"[{line}]: channel {name} is {state and state.get(name)}, expected {value}")


def run_lock(rm, resource, dac, frames, state_path):
    """A second connection takes the lock: the first one's settings fail
    with -203 and send nothing, its queries still work; the lock goes when
    the holder's connection closes."""
    other = rm.open_resource(resource, read_termination="\n", write_termination="\n")
    other.timeout = int(WAIT * 1000)
    checks = [
        (other, "SYST:LOCK:REQ?", "1"),
        (other, "SYST:LOCK:REQ?", "1"),
        (dac, "SYST:LOCK:REQ?", "0"),
        (dac, "SYST:LOCK:OWN?", "OTHER"),
        (other, "SYST:LOCK:OWN?", "SELF"),
    ]
    for client, line, want in checks:
        got = client.query(line)
        if got != want:
            fail(f"lock: [{line}]: reply [{got}], expected [{want}]")
    for line in ("SOUR1:VOLT 1", "OUTP2 OFF", "*RST", "*TRG"):
        dac.write(line)
        got = dac.query("SYST:ERR?;:SOUR1:VOLT?")
        if not got.startswith("-203,") or not got.endswith(";+2.50003815E+00"):
            fail(f"lock: [{line}] by the other connection: [{got}]")
    dac.write("SYST:LOCK:REL")  # not the holder's: changes nothing
    if other.query("SYST:LOCK:OWN?") != "SELF":
        fail("lock: a release by another connection took the lock away")
    if frames.take(0):
        fail("lock: a refused command sent a frame")
    other.close()
    deadline = time.monotonic() + WAIT
    while dac.query("SYST:LOCK:OWN?") != "NONE" and time.monotonic() < deadline:
        time.sleep(0.01)
    got = dac.query("SOUR1:VOLT 0.5;*OPC?")
    sent = frames.take(1)
    if got != "1" or sent != [frame_bytes((3, 0, 6554))]:
        fail(f"lock: after the holder closed, SOUR1:VOLT 0.5 gave [{got}], frames {sent}")
    state = wait_state(state_path, {"A": (6554, 6554, ON)})
    if state is None or state.get("A") != (6554, 6554, ON):
        fail(f"lock: channel A is {state and state.get('A')} after SOUR1:VOLT 0.5")


def run_reset(dac, frames, state_path):
    if dac.query("*RST;*OPC?") != "1":
        fail("*RST;*OPC? did not answer 1")
    sent = frames.take(1)
    if sent != [frame_bytes((3, 15, 0))]:
        fail(f"*RST: frames {sent}")
    zero = {name: (0, 0, ON) for name in "ABCDEFGH"}
    if wait_state(state_path, zero) != zero:
        fail(f"*RST: the converter holds {read_state(state_path)}")


def start_daemon(argv, board, **kwargs):
    """Starts voltsetd (under vboard with `board`) and returns the process
    and the port of its ready line."""
    daemon = Process(argv, stdin=subprocess.DEVNULL, **kwargs)
    ready = daemon.out.next_line(15)
    m = re.fullmatch(r"voltsetd : prêt \(pid ([0-9]+)\) : 127\.0\.0\.1:([0-9]+)", ready or "")
    if not m or m.group(2) == "0":
        fail(f"no ready line with a port: [{ready}]{daemon.describe()}")
        daemon.stop()
        return None, None
    return daemon, int(m.group(2))


def check_stop(daemon, what):
    status = daemon.stop()
    if status != 0:
        fail(f"{what}: status {status} after SIGTERM{daemon.describe()}")


def run_example(args, port, frames, state_path):
    """examples/pyvisa-ramp.py on channel B, 0 to 5 V in five steps."""
    r = subprocess.run([sys.executable, args.example, "--channel", "2", "--steps", "5",
                        "--period", "0", "127.0.0.1", str(port)],
                       capture_output=True, text=True, timeout=60)
    want = [f"voltset,voltsetd,simulateur,{args.version}",
            "SOUR2:VOLT 0.000000: +0.00000000E+00",
            "SOUR2:VOLT 1.250000: +1.25001907E+00",
            "SOUR2:VOLT 2.500000: +2.50003815E+00",
            "SOUR2:VOLT 3.750000: +3.74998093E+00",
            "SOUR2:VOLT 5.000000: +5.00000000E+00",
            '0,"No error"']
    if r.returncode != 0 or r.stdout.splitlines() != want:
        fail(f"pyvisa-ramp.py: status {r.returncode}, output:\n{r.stdout}{r.stderr}")
    sent = frames.take(5)
    want_frames = [frame_bytes((3, 1, v)) for v in (0, 16384, 32768, 49151, 65535)]
    if sent != want_frames:
        fail(f"pyvisa-ramp.py: frames {sent}, expected {want_frames}")
    state = wait_state(state_path, {"B": (65535, 65535, ON)})
    if state is None or state.get("B") != (65535, 65535, ON):
        fail(f"pyvisa-ramp.py: channel B is {state and state.get('B')}")


def run_without_simulator(pyvisa, port, sim, idn):
    """The simulator stops: a frame that cannot be delivered is error -240,
    the model keeps the level it had, and the daemon serves on."""
    if sim.stop() != 0:
        fail(f"simdac did not stop cleanly{sim.describe()}")
    rm = pyvisa.ResourceManager("@py")
    dac = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET",
                           read_termination="\n", write_termination="\n")
    dac.timeout = int(WAIT * 1000)
    before = dac.query("SOUR1:VOLT?")
    dac.write("SOUR1:VOLT 2")
    got = dac.query("SYST:ERR?;:SOUR1:VOLT?")
    if not got.startswith("-240,") or not got.endswith(";" + before):
        fail(f"without a simulator, SOUR1:VOLT 2 then SYST:ERR?;:SOUR1:VOLT? gave [{got}]")
    if dac.query("*IDN?") != idn:
        fail("the daemon stopped answering once a frame was lost")
    dac.close()
    rm.close()


def session(pyvisa, port, frames, state_path, idn):
    rm = pyvisa.ResourceManager("@py")
    resource = f"TCPIP0::127.0.0.1::{port}::SOCKET"
    dac = rm.open_resource(resource, read_termination="\n", write_termination="\n")
    dac.timeout = int(WAIT * 1000)
    got = dac.query("*IDN?")
    if got != idn:
        fail(f"*IDN?: [{got}], expected [{idn}]")
    run_steps(dac, frames, state_path, idn)
    run_lock(rm, resource, dac, frames, state_path)
    run_reset(dac, frames, state_path)
    dac.close()
    rm.close()


def simulator_mode(pyvisa, args):
    if os.environ.get("DACTEST_ISOLATED") != "1" or os.getpid() != 1:
        print("DACTEST_NOT_ISOLATED: no private PID namespace here; skipped")
        return 0
    work = tempfile.mkdtemp(prefix="voltsetd-pyvisa-")
    try:
        try:
            sim = Simdac(work, program=args.simdac)
        except RuntimeError as e:
            fail(str(e))
            return 1
        state_path = sim.state_path
        daemon, port = start_daemon([args.voltsetd, "-s", "--listen", "127.0.0.1:0"], False)
        if daemon:
            frames = FrameLog(daemon, board=False)
            idn = f"voltset,voltsetd,simulateur,{args.version}"
            try:
                session(pyvisa, port, frames, state_path, idn)
                run_example(args, port, frames, state_path)
                run_without_simulator(pyvisa, port, sim, idn)
            except pyvisa.Error as e:
                fail(f"PyVISA: {e}{daemon.describe()}")
            check_stop(daemon, "voltsetd -s")
        if sim.proc.poll() is None and sim.stop() != 0:
            fail(f"simdac did not stop cleanly{sim.describe()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def copy_layout(args):
    """vboard, voltsetd, libdacdrive and the emulation library in the
    installed layout, in a fresh folder that an ordinary user can reach."""
    root = tempfile.mkdtemp(prefix="voltsetd-vboard-")
    os.chmod(root, 0o755)
    for source, relative in ((args.vboard, f"{args.bindir}/vboard"),
                             (args.voltsetd, f"{args.bindir}/voltsetd"),
                             (args.dacdrive, f"{args.libdir}/libdacdrive.so.1"),
                             (args.emu, args.emu_relpath)):
        target = os.path.join(root, relative)
        os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
        shutil.copy2(source, target)
        os.chmod(target, 0o755)
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)
    return root


def as_nobody():
    os.setgroups([])
    os.setresgid(NOBODY, NOBODY, NOBODY)
    os.setresuid(NOBODY, NOBODY, NOBODY)


def sigrok_mosi(sigrok, vcd):
    r = subprocess.run([sigrok, "-I", "vcd", "-i", vcd, "-P",
                        "spi:clk=SCLK:mosi=MOSI:miso=MISO:cs=CE0", "-A", "spi=mosi-data"],
                       capture_output=True, text=True, timeout=60)
    return [int(b, 16) for b in re.findall(r"spi-1: ([0-9A-Fa-f]{2})", r.stdout)]


def start_board_daemon(args, root, work, options):
    """vboard OPTIONS voltsetd --device /dev/spidev0.0 on a free port, as an
    ordinary user."""
    argv = ([os.path.join(root, args.bindir, "vboard")] + options +
            [os.path.join(root, args.bindir, "voltsetd"), "--device", "/dev/spidev0.0",
             "--listen", "127.0.0.1:0"])
    return start_daemon(argv, True, cwd=work, preexec_fn=as_nobody if os.geteuid() == 0 else None)


def run_failing_message(pyvisa, args, root, work):
    """The kernel refuses the second spidev message (vboard --spidev-fail 2):
    that line is error -240 with the cause, the model keeps the level it
    had, the converter did not change, and the next line goes through."""
    state_path = os.path.join(work, "failing.json")
    daemon, port = start_board_daemon(args, root, work, ["--state", state_path, "--spidev-fail", "2"])
    if not daemon:
        return
    try:
        rm = pyvisa.ResourceManager("@py")
        dac = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET",
                               read_termination="\n", write_termination="\n")
        dac.timeout = int(WAIT * 1000)
        # Each line, the reply as a pattern (None: no reply), channel A after.
        steps = [("SOUR1:VOLT 1;*OPC?", r"1", (13107, 13107, ON)),
                 ("SOUR1:VOLT 2;*OPC?", None, (13107, 13107, ON)),
                 # The cause in plain ASCII ('?' is what a byte beyond it becomes).
                 ("SYST:ERR?;:SOUR1:VOLT?",
                  r'-240,"Hardware error; the SPI device refused the transfer: [^"?]+";\+1\.00000000E\+00',
                  (13107, 13107, ON)),
                 ("SOUR1:VOLT 3;*OPC?", r"1", (39321, 39321, ON))]
        for line, want, channel in steps:
            if want is None:
                dac.write(line)
            else:
                got = dac.query(line)
                if not re.fullmatch(want, got):
                    fail(f"--spidev-fail 2: [{line}]: reply [{got}], expected [{want}]")
            state = wait_state(state_path, {"A": channel})
            if state is None or state.get("A") != channel:
                fail(f"--spidev-fail 2: after [{line}] channel A is {state and state.get('A')}, "
                     f"expected {channel}")
        dac.close()
        rm.close()
    except pyvisa.Error as e:
        fail(f"--spidev-fail 2: PyVISA: {e}{daemon.describe()}")
    check_stop(daemon, "vboard --spidev-fail 2 voltsetd --device")


def vboard_mode(pyvisa, args):
    if args.skip_reason:
        print(args.skip_reason)
        return SKIP
    if not args.sigrok:
        print("sigrok-cli is not installed (scripts/install-deps.sh test installs it)")
        return SKIP
    root = copy_layout(args)
    work = tempfile.mkdtemp(prefix="voltsetd-vboard-work-")
    os.chmod(work, 0o777)
    try:
        state_path, vcd = os.path.join(work, "state.json"), os.path.join(work, "wire.vcd")
        daemon, port = start_board_daemon(args, root, work, ["--state", state_path, "--vcd", vcd])
        if daemon:
            frames = FrameLog(daemon, board=True)
            try:
                session(pyvisa, port, frames, state_path, f"voltset,voltsetd,spidev,{args.version}")
            except pyvisa.Error as e:
                fail(f"PyVISA: {e}{daemon.describe()}")
            check_stop(daemon, "vboard voltsetd --device")
            wire = sigrok_mosi(args.sigrok, vcd)
            logged = [b for f in frames.seen for b in f]
            if not logged or wire != logged:
                fail(f"the VCD's MOSI bytes {wire} are not the frames sent {logged}")
        run_failing_message(pyvisa, args, root, work)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("simulator", "vboard"))
    parser.add_argument("--voltsetd", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--simdac")
    parser.add_argument("--example")
    parser.add_argument("--vboard")
    parser.add_argument("--emu")
    parser.add_argument("--emu-relpath")
    parser.add_argument("--dacdrive")
    parser.add_argument("--bindir", default="bin")
    parser.add_argument("--libdir")
    parser.add_argument("--sigrok", default="")
    parser.add_argument("--skip-reason", default="")
    args = parser.parse_args()
    try:
        import pyvisa
        import pyvisa_py  # noqa: F401  the "@py" back end
    except ImportError as e:
        print(f"PyVISA is missing ({e}): scripts/install-deps.sh test installs "
              "python3-pyvisa and python3-pyvisa-py")
        return SKIP
    if args.mode == "simulator":
        return simulator_mode(pyvisa, args)
    return vboard_mode(pyvisa, args)


if __name__ == "__main__":
    sys.exit(main())
