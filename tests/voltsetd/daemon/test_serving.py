# SPDX-License-Identifier: GPL-3.0-or-later
"""voltsetd -s on a private simulator: the ready line, SCPI lines reaching
the converter, the trace and --quiet, Unix sockets, and the clean stop."""

import os
import re
import signal
import socket
import stat
import unittest

import harness

from harness import NETNS, DaemonTest

TRACE_C_HALF = ("cmd : WRITE_TO_AND_UPDATE_N\n"
                " ch : DAC C (pin 4)\n"
                "val : 32768 (0x8000) -> 2.50004 V\n"
                "Envoi de la trame [0x32][0x80][0x00] au simulateur de DAC (pid : %d)\n")


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class ReadyLine(DaemonTest):
    def test_every_address_with_its_actual_port_in_order(self):
        sim = self.simdac()
        sock = self.path("d.sock")
        args = ["-s", "--listen", "127.0.0.1:0", "--listen", "unix:" + sock]
        if ipv6_loopback():
            args += ["--listen", "[::1]:0"]
        d = self.daemon(*args)
        self.assertEqual(d.pid, d.proc.pid)
        self.assertRegex(d.addresses[0], r"^127\.0\.0\.1:[1-9][0-9]*$")
        self.assertEqual(d.addresses[1], "unix:" + sock)
        if ipv6_loopback():
            self.assertRegex(d.addresses[2], r"^\[::1\]:[1-9][0-9]*$")
        self.assertEqual(d.ready_line, "voltsetd : prêt (pid %d) : %s\n" % (d.pid, " ".join(d.addresses)))
        # The line is the first output and comes alone: nothing was sent.
        self.assertEqual(d.out.text(), d.ready_line)
        for i in range(len(d.addresses)):
            c = d.connect(i)
            self.assertEqual(c.query("*IDN?"), "voltset,voltsetd,simulateur,1.0.0")
            c.close()
        self.assertEqual(sim.accepted(), 0)

    def test_default_address_is_loopback_5025(self):
        if not NETNS:
            self.skipTest("port 5025 is only free for sure in a network namespace of the test's own")
        self.simdac()
        d = self.daemon("-s")
        self.assertEqual(d.addresses, ["127.0.0.1:5025"])

    def test_a_port_in_use_is_status_1(self):
        self.simdac()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, out, err = self.run_voltsetd("-s", "--listen", "127.0.0.1:%d" % port)
        self.assertEqual(status, 1)
        self.assertIn("voltsetd : écoute impossible sur 127.0.0.1:%d : " % port, err)
        self.assertNotIn("prêt", out)


class Commands(DaemonTest):
    def test_idn_and_a_level_reach_the_simulator_with_their_trace(self):
        sim = self.simdac()
        d = self.daemon("-s", "--listen", "127.0.0.1:0")
        c = d.connect()
        self.assertEqual(c.query("*IDN?"), "voltset,voltsetd,simulateur,1.0.0")
        c.send("SOUR3:VOLT 2.5\n")
        self.assertEqual(c.query("*OPC?"), "1")
        self.assertTrue(sim.wait_channel("C", input=32768, dac=32768, powered=True), sim.state())
        self.assertTrue(d.out.wait(lambda lines: "".join(lines).endswith(TRACE_C_HALF % sim.proc.pid)),
                        d.out.text())
        self.assertEqual(c.query("SOUR3:VOLT?"), "+2.50003815E+00")
        self.assertEqual(c.query("SYST:ERR?"), '0,"No error"')

    def test_two_clients_never_interleave_within_a_line(self):
        sim = self.simdac()
        d = self.daemon("-s", "--listen", "127.0.0.1:0")
        a, b = d.connect(), d.connect()
        lines = 200
        # Three frames a line, channels A-C for one client and E-G for the
        # other, both sending all their lines at once.
        a.send("".join("SOUR1:CODE %d;:SOUR2:CODE %d;:SOUR3:CODE %d\n" % (i, i, i)
                       for i in range(1, lines + 1)))
        b.send("".join("SOUR5:CODE %d;:SOUR6:CODE %d;:SOUR7:CODE %d\n" % (i, i, i)
                       for i in range(1, lines + 1)))
        self.assertEqual(a.query("*OPC?"), "1")
        self.assertEqual(b.query("*OPC?"), "1")
        self.assertTrue(d.out.wait(lambda ls: sum(l.startswith("Envoi") for l in ls) == 6 * lines))
        frames = re.findall(r"^Envoi de la trame \[0x(.)(.)\]\[0x(..)\]\[0x(..)\]", d.out.text(), re.M)
        self.assertEqual(len(frames), 6 * lines)
        per_client = {"0": [], "4": []}
        for i in range(0, len(frames), 3):
            group = frames[i:i + 3]
            first = int(group[0][1], 16)
            self.assertIn(first, (0, 4))
            # A line's frames, whole and in order, all of one value.
            self.assertEqual([int(f[1], 16) for f in group], [first, first + 1, first + 2])
            self.assertEqual(len({f[2] + f[3] for f in group}), 1)
            per_client[str(first)].append(int(group[0][2] + group[0][3], 16))
        self.assertEqual(per_client["0"], list(range(1, lines + 1)))
        self.assertEqual(per_client["4"], list(range(1, lines + 1)))
        self.assertTrue(sim.wait_channel("G", dac=lines))

    def test_spi0_on_the_stand_in_bus(self):
        if not harness.VOLTSETD_TESTBUS:
            self.skipTest("no stand-in bus build")
        log = self.path("bus.log")
        d = self.daemon("--listen", "127.0.0.1:0", env={"FAKEBUS_LOG": log},
                        program=harness.VOLTSETD_TESTBUS)
        c = d.connect()
        self.assertEqual(c.query("*IDN?"), "voltset,voltsetd,SPI0,1.0.0")
        self.assertEqual(c.query("SOUR3:VOLT 2.5;:OUTP8 OFF;*OPC?;SYST:ERR?"), '1;0,"No error"')
        self.assertEqual(d.stop(), 0)
        with open(log) as f:
            frames = [l.split()[1] for l in f if l.startswith("frame ")]
        self.assertEqual(frames, ["0x328000", "0x470000"])
        self.assertIn("cmd : POWER_DOWN_N\n", d.out.text())

    def test_quiet_keeps_only_the_ready_line(self):
        sim = self.simdac()
        d = self.daemon("-s", "--quiet", "--listen", "127.0.0.1:0")
        c = d.connect()
        c.send("SOUR1:VOLT 1\n")
        self.assertEqual(c.query("*OPC?"), "1")
        self.assertTrue(sim.wait_channel("A", dac=13107))
        self.assertEqual(d.stop(), 0)
        self.assertEqual(d.out.text(), d.ready_line)

    def test_a_lost_frame_is_240_and_the_daemon_keeps_serving(self):
        sim = self.simdac()
        d = self.daemon("-s", "--quiet", "--listen", "127.0.0.1:0")
        sim.stop()
        c = d.connect()
        c.send("SOUR2:VOLT 1;*OPC\n")
        err = c.query("SYST:ERR?")
        self.assertTrue(err.startswith("-240,"), err)
        self.assertEqual(c.query("SOUR2:VOLT?"), "+0.00000000E+00")
        self.assertEqual(c.query("*IDN?"), "voltset,voltsetd,simulateur,1.0.0")


class UnixSockets(DaemonTest):
    def test_mode_0660_and_removed_at_the_end(self):
        self.simdac()
        sock = self.path("d.sock")
        old = os.umask(0)
        try:
            d = self.daemon("-s", "--listen", "unix:" + sock)
        finally:
            os.umask(old)
        st = os.lstat(sock)
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o660)
        self.assertEqual(d.stop(), 0)
        self.assertFalse(os.path.lexists(sock))

    def test_a_stale_socket_is_replaced(self):
        self.simdac()
        sock = self.path("d.sock")
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(sock)
        stale.close()  # the file stays, nothing listens
        d = self.daemon("-s", "--listen", "unix:" + sock)
        self.assertEqual(d.connect().query("*OPC?"), "1")

    def test_never_another_kind_of_file_nor_a_live_socket(self):
        self.simdac()
        plain = self.path("plain")
        with open(plain, "w") as f:
            f.write("keep me")
        live_path = self.path("live.sock")
        live = socket.socket(socket.AF_UNIX)
        live.bind(live_path)
        live.listen()
        os.mkdir(self.path("folder"))
        for path, why in [(plain, "le fichier existe et n'est pas un socket"),
                          (self.path("folder"), "le fichier existe et n'est pas un socket"),
                          (live_path, "un autre programme y écoute")]:
            with self.subTest(path=path):
                status, out, err = self.run_voltsetd("-s", "--listen", "unix:" + path)
                self.assertEqual(status, 1)
                self.assertIn("écoute impossible sur unix:%s : %s" % (path, why), err)
        with open(plain) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertTrue(stat.S_ISSOCK(os.lstat(live_path).st_mode))
        live.close()

    def test_a_failed_second_address_removes_the_first_socket(self):
        self.simdac()
        sock = self.path("d.sock")
        status, out, err = self.run_voltsetd("-s", "--listen", "unix:" + sock,
                                             "--listen", "unix:" + self.path("missing/x.sock"))
        self.assertEqual(status, 1)
        self.assertFalse(os.path.lexists(sock))


class Stop(DaemonTest):
    def test_each_stop_signal_ends_cleanly(self):
        sim = self.simdac()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig):
                sock = self.path("s.sock")
                state = self.path("state-%d.json" % sig)
                d = self.daemon("-s", "--quiet", "--state", state, "--listen", "unix:" + sock,
                                "--listen", "127.0.0.1:0")
                c = d.connect(1)
                c.send("SOUR4:VOLT 5\n")
                self.assertEqual(c.query("*OPC?"), "1")
                self.assertEqual(d.stop(sig), 0)
                self.assertEqual(d.err.text(), "")
                self.assertTrue(c.closed_by_peer())
                self.assertFalse(os.path.lexists(sock))
                with open(state) as f:
                    self.assertIn('"name": "D", "input": 65535, "dac": 65535', f.read())


if __name__ == "__main__":
    harness.main()
