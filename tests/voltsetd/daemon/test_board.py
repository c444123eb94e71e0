# SPDX-License-Identifier: GPL-3.0-or-later
"""voltsetd --device on the virtual board: a SCPI line reaching the
converter through the emulated spidev, and the device's one owner: while
voltsetd holds /dev/spidev0.0, voltset and voltseq --device end as a
set-up failure that names it, and a second voltsetd refuses to start;
voltset and voltseq runs still share the device among themselves."""

import json
import os
import signal
import subprocess
import unittest

import harness

from harness import DaemonTest

VBOARD = os.environ.get("VBOARD_BIN", "")
VOLTSET = os.environ.get("VOLTSET_BIN", "voltset")
VOLTSEQ = os.environ.get("VOLTSEQ_BIN", "voltseq")
VOLTSETD = os.environ.get("VOLTSETD_BIN", "voltsetd")
DEVICE = "/dev/spidev0.0"

BELONGS = ("\nLe périphérique /dev/spidev0.0 appartient à voltsetd, qui le tient seul : envoyez vos"
           " commandes en SCPI à ce voltsetd (par défaut TCP 127.0.0.1:5025, ou son --listen),"
           " par exemple « SOUR1:VOLT 2.5 ».\n")

# Run on the board by /bin/sh: a voltsetd in the background, then the other
# programs while it holds the device, each result on its own line. Every
# wait is bounded.
HOLDER_SCRIPT = r'''
work=$1 voltsetd=$2 voltset=$3 voltseq=$4
"$voltsetd" --device /dev/spidev0.0 --listen 127.0.0.1:0 --quiet >"$work/ready" 2>"$work/d-err" &
daemon=$!
i=0
until grep -q "prêt" "$work/ready" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 200 ] || { echo "no ready line"; kill $daemon; exit 3; }
    sleep 0.05
done
"$voltset" --device /dev/spidev0.0 -c 3 -n 0 -d 1 >"$work/voltset-out" 2>&1
echo "voltset $?"
printf '3 0 1\n' | "$voltseq" --device /dev/spidev0.0 >"$work/voltseq-out" 2>"$work/voltseq-err"
echo "voltseq $?"
"$voltsetd" --device /dev/spidev0.0 --listen 127.0.0.1:0 >"$work/second-out" 2>"$work/second-err"
echo "second $?"
kill -TERM $daemon
wait $daemon
echo "daemon $?"
'''

# Two users of the device that share it: a voltseq holding it through a
# wait, and a voltset meanwhile; then a voltsetd that cannot own it.
SHARED_SCRIPT = r'''
work=$1 voltsetd=$2 voltset=$3 voltseq=$4
printf '3 1 5\nwait 1500ms\n3 1 6\n' >"$work/seq"
"$voltseq" --device /dev/spidev0.0 "$work/seq" >"$work/voltseq-out" 2>&1 &
seq=$!
sleep 0.5
"$voltset" --device /dev/spidev0.0 -c 3 -n 2 -d 7 >"$work/voltset-out" 2>&1
echo "voltset $?"
"$voltsetd" --device /dev/spidev0.0 --listen 127.0.0.1:0 >"$work/d-out" 2>"$work/d-err"
echo "voltsetd $?"
wait $seq
echo "voltseq $?"
'''


class Board(DaemonTest):
    def setUp(self):
        super().setUp()
        if not VBOARD:
            self.skipTest("no virtual board in this build")
        os.chmod(self.dir, 0o755)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def board(self, *program, state=True):
        args = [VBOARD, "--quiet"]
        if state:
            args += ["--state", self.path("board.json")]
        return args + ["--"] + list(program)

    def test_a_scpi_line_reaches_the_converter_through_spidev(self):
        # The ready line's pid is voltsetd's, which vboard runs.
        d = self.daemon("--device", DEVICE, "--listen", "127.0.0.1:0", prefix=self.board())
        c = d.connect()
        self.assertEqual(c.query("*IDN?"), "voltset,voltsetd,spidev,1.0.0")
        c.send("SOUR3:VOLT 2.5\n")
        self.assertEqual(c.query("*OPC?;SYST:ERR?"), '1;0,"No error"')
        os.kill(d.pid, signal.SIGTERM)
        self.assertEqual(d.wait_exit(), 0)
        self.assertIn("cmd : WRITE_TO_AND_UPDATE_N\n ch : DAC C (pin 4)\nval : 32768 (0x8000)",
                      d.out.text())
        board = json.loads(self.read("board.json"))
        c_channel = next(ch for ch in board["channels"] if ch["name"] == "C")
        self.assertEqual((c_channel["input"], c_channel["dac"], c_channel["powered"]),
                         (32768, 32768, True))
        self.assertEqual(board["accepted"], 1)

    def run_script(self, script):
        r = subprocess.run(self.board("/bin/sh", "-c", script, "board-script", self.dir, VOLTSETD,
                                      VOLTSET, VOLTSEQ, state=False),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return dict(line.split(" ", 1) for line in r.stdout.splitlines())

    def test_voltsetd_owns_the_device(self):
        results = self.run_script(HOLDER_SCRIPT)
        self.assertEqual(results, {"voltset": "255", "voltseq": "255", "second": "1", "daemon": "0"})
        self.assertEqual(self.read("voltset-out"), BELONGS)
        self.assertEqual(self.read("voltseq-out"), BELONGS)
        self.assertEqual(self.read("voltseq-err"), "voltseq: arrêt avant la fin ; périphérique SPI"
                         " inutilisable (message du pilote sur la sortie standard)\n")
        self.assertEqual(self.read("second-out"), "")
        self.assertEqual(self.read("second-err"),
                         "Le périphérique /dev/spidev0.0 est déjà utilisé par un autre voltsetd :"
                         " un seul voltsetd par périphérique.\n")

    def test_voltset_and_voltseq_still_share_it(self):
        results = self.run_script(SHARED_SCRIPT)
        self.assertEqual(results, {"voltset": "0", "voltsetd": "1", "voltseq": "0"},
                         self.read("voltset-out") + self.read("d-err"))
        self.assertEqual(self.read("d-err"),
                         "Le périphérique /dev/spidev0.0 est déjà utilisé par un voltset ou un voltseq"
                         " en cours : réessayez quand il aura fini.\n")


if __name__ == "__main__":
    harness.main()
