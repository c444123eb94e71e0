# SPDX-License-Identifier: GPL-3.0-or-later
"""--state: the file written after every line that sent a frame, and the
three cases at start: the same boot (model from the file, nothing sent),
another boot (power-on model; the saved levels sent again with
--restore, in their order), a file that is not a state (refused, never
overwritten). The boot id comes from a file of the test through the
undocumented --test-boot-id-file."""

import json
import os
import re
import unittest

import harness

from harness import DaemonTest, wait_for


def channels(**given):
    """Eight channels at power-on, with some changed: A=(input, dac, powered)."""
    out = []
    for name in "ABCDEFGH":
        i, d, p = given.get(name, (0, 0, True))
        out.append({"name": name, "input": i, "dac": d, "powered": p})
    return out


class State(DaemonTest):
    def setUp(self):
        super().setUp()
        self.state = self.path("state.json")
        self.set_boot("boot-one")

    def set_boot(self, boot_id):
        with open(self.path("boot_id"), "w") as f:
            f.write(boot_id + "\n")

    def write_state(self, boot_id, chans):
        with open(self.state, "w") as f:
            json.dump({"boot_id": boot_id, "channels": chans}, f)

    def read_state(self):
        with open(self.state) as f:
            return json.load(f)

    def start(self, *extra, ready=True):
        return self.daemon("-s", "--listen", "127.0.0.1:0", "--state", self.state,
                           "--test-boot-id-file", self.path("boot_id"), *extra, ready=ready)

    def test_created_then_written_after_each_line_that_sent_a_frame(self):
        self.simdac()
        d = self.start()
        self.assertEqual(self.read_state(), {"boot_id": "boot-one", "channels": channels()})
        c = d.connect()
        c.send("SOUR2:VOLT 2.5;:OUTP3 OFF;:SOUR4:VOLT:TRIG 1\n")
        self.assertEqual(c.query("*OPC?"), "1")
        self.assertEqual(self.read_state()["channels"],
                         channels(B=(32768, 32768, True), C=(0, 0, False), D=(13107, 0, True)))
        # A line that sends nothing leaves the file alone.
        inode = os.stat(self.state).st_ino
        self.assertEqual(c.query("SOUR2:VOLT?;*IDN?").split(";")[0], "+2.50003815E+00")
        self.assertEqual(os.stat(self.state).st_ino, inode)
        # No temporary file is left beside it.
        self.assertEqual(sorted(os.listdir(self.dir)), ["boot_id", "simdac", "state.json"])

    def test_a_failing_save_is_told_once_and_the_daemon_keeps_serving(self):
        self.simdac()
        d = self.start()
        c = d.connect()
        os.remove(self.state)
        os.mkdir(self.state)  # nothing can be renamed onto a folder, even by root
        for level in (1, 2):
            c.send("SOUR1:VOLT %d\n" % level)
            self.assertEqual(c.query("*OPC?"), "1")
        self.assertEqual(d.err.text().count("\n"), 1)
        self.assertIn("voltsetd : état non enregistré : ", d.err.text())
        os.rmdir(self.state)
        self.assertEqual(c.query("SOUR1:VOLT 3;*OPC?"), "1")
        self.assertTrue(d.err.wait(lambda lines: lines[-1:] == ["voltsetd : état de nouveau enregistré\n"]))
        self.assertEqual(self.read_state()["channels"][0]["dac"], 39321)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_a_restart_in_the_same_boot_takes_the_model_back_and_sends_nothing(self):
        sim = self.simdac()
        d = self.start()
        c = d.connect()
        c.send("SOUR1:VOLT 1;:SOUR2:CODE:TRIG 7;:OUTP5 OFF\n")
        self.assertEqual(c.query("*OPC?"), "1")
        self.assertEqual(d.stop(), 0)
        # The simulator takes the three queued frames in its own time.
        self.assertTrue(wait_for(lambda: sim.accepted() == 3))
        accepted = sim.accepted()
        d = self.start()
        self.assertEqual(d.out.text(), d.ready_line)
        c = d.connect()
        self.assertEqual(c.query("SOUR1:VOLT?;:SOUR2:CODE:TRIG?;:OUTP5?"), "+1.00000000E+00;7;0")
        self.assertEqual(sim.accepted(), accepted)

    def test_another_boot_without_restore_is_the_power_on_state(self):
        sim = self.simdac()
        self.write_state("boot-zero", channels(C=(500, 400, False)))
        d = self.start()
        self.assertEqual(d.out.text(), d.ready_line)
        self.assertEqual(d.connect().query("SOUR3:CODE?;:SOUR3:CODE:TRIG?;:OUTP3?"), "0;0;1")
        self.assertEqual(self.read_state(), {"boot_id": "boot-one", "channels": channels()})
        self.assertEqual(sim.accepted(), 0)

    def test_another_boot_with_restore_sends_the_saved_state_in_order(self):
        sim = self.simdac()
        saved = channels(A=(100, 100, True), B=(500, 0, True), C=(300, 200, False),
                         D=(0, 0, False), H=(65535, 65535, True))
        self.write_state("boot-zero", saved)
        d = self.start("--restore")
        frames = re.findall(r"^Envoi de la trame \[0x(..)\]\[0x(..)\]\[0x(..)\]", d.out.text(), re.M)
        self.assertEqual(["".join(f) for f in frames],
                         ["300064", "0101f4", "3200c8", "02012c", "420000", "430000", "37ffff"])
        # Traced, then the ready line last.
        self.assertTrue(d.out.text().endswith(d.ready_line))
        self.assertTrue(wait_for(lambda: sim.accepted() == 7))
        self.assertEqual(sim.state()["channels"],
                         [dict(c, volts=sim.channel(c["name"])["volts"]) for c in saved])
        self.assertEqual(self.read_state(), {"boot_id": "boot-one", "channels": saved})
        # C is off: its level is the input register's; B's output is its DAC code.
        self.assertEqual(d.connect().query("SOUR3:CODE?;:OUTP3?;:SOUR2:CODE?;:SOUR2:CODE:TRIG?"),
                         "300;0;0;500")

    def test_a_file_that_is_not_a_state_is_refused_and_kept(self):
        self.simdac()
        good = json.dumps({"boot_id": "b", "channels": channels()})
        bad = [
            ("", "il est vide"),
            ("{", "ce n'est pas un objet JSON"),
            ("[]", "ce n'est pas un objet JSON"),
            (json.dumps({"channels": channels()}), "« boot_id »"),
            (json.dumps({"boot_id": 3, "channels": channels()}), "« boot_id »"),
            (json.dumps({"boot_id": "b", "channels": channels()[:7]}), "« channels »"),
            (good.replace('"input": 0', '"input": 65536', 1), "la voie A"),
            (good.replace('"input": 0', '"input": -1', 1), "la voie A"),
            (good.replace('"dac": 0', '"dac": 1.5', 1), "la voie A"),
            (good.replace('"powered": true', '"powered": 1', 1), "la voie A"),
            (good.replace('"name": "B"', '"name": "Z"'), "la voie B"),
        ]
        for text, why in bad:
            with self.subTest(text=text[:40]):
                with open(self.state, "w") as f:
                    f.write(text)
                d = self.start(ready=False)
                self.assertEqual(d.wait_exit(), 1)
                err = d.err.text()
                self.assertIn("fichier d'état %s invalide" % self.state, err)
                self.assertIn(why, err)
                self.assertEqual(d.out.text(), "")
                with open(self.state) as f:
                    self.assertEqual(f.read(), text)

    def test_a_path_that_cannot_be_a_state_file(self):
        self.simdac()
        os.mkdir(self.state)
        d = self.start(ready=False)
        self.assertEqual(d.wait_exit(), 1)
        self.assertIn("n'est pas un fichier ordinaire", d.err.text())
        os.rmdir(self.state)
        if os.geteuid() != 0:
            with open(self.state, "w") as f:
                f.write("{}")
            os.chmod(self.state, 0)
            d = self.start(ready=False)
            self.assertEqual(d.wait_exit(), 1)
            self.assertIn("illisible", d.err.text())

    def test_an_unreadable_boot_id_is_status_1(self):
        self.simdac()
        os.remove(self.path("boot_id"))
        d = self.start(ready=False)
        self.assertEqual(d.wait_exit(), 1)
        self.assertIn("identité du démarrage illisible", d.err.text())
        self.assertFalse(os.path.exists(self.state))

    def test_the_default_boot_id_is_the_kernels(self):
        self.simdac()
        d = self.daemon("-s", "--listen", "127.0.0.1:0", "--state", self.state)
        with open("/proc/sys/kernel/random/boot_id") as f:
            self.assertEqual(self.read_state()["boot_id"], f.read().strip())


if __name__ == "__main__":
    harness.main()
