# SPDX-License-Identifier: GPL-3.0-or-later
"""What no client can do to voltsetd: a line beyond the input bound, one
client too many, replies never read, a byte a second, a line cut by a
disconnect, garbage. Every load is bounded in count and time."""

import socket
import time
import unittest

import harness

from harness import DaemonTest

MAX_LINE = 4096


class Limits(DaemonTest):
    def start(self, *extra):
        self.sim = self.simdac()
        return self.daemon("-s", "--quiet", "--listen", "127.0.0.1:0", *extra)

    def test_long_lines_are_363_and_the_connection_goes_on(self):
        d = self.start()
        c = d.connect()
        # At the bound (a CR included) a line runs; one byte more does not.
        at_bound = "SOUR1:VOLT 1" + " " * (MAX_LINE - len("SOUR1:VOLT 1") - 1) + "\r"
        self.assertEqual(len(at_bound), MAX_LINE)
        c.send(at_bound + "\n")
        self.assertEqual(c.query("SOUR1:VOLT?"), "+1.00000000E+00")
        self.assertEqual(c.query("SYST:ERR?"), '0,"No error"')
        over = "SOUR2:VOLT 2" + " " * (MAX_LINE - len("SOUR2:VOLT 2") + 1)
        self.assertEqual(len(over), MAX_LINE + 1)
        # A huge line sent in pieces: read to its end, never kept.
        c.send(over + "\n")
        c.send("SOUR2:VOLT 3" + "x" * 1000000 + ";SOUR2:VOLT 4\n")
        self.assertEqual(c.query("SOUR2:VOLT?"), "+0.00000000E+00")
        self.assertTrue(c.query("SYST:ERR?").startswith("-363,"))
        self.assertTrue(c.query("SYST:ERR?").startswith("-363,"))
        self.assertEqual(c.query("SYST:ERR?"), '0,"No error"')

    def test_one_client_more_than_max_is_closed_at_once(self):
        d = self.start()
        clients = [d.connect() for _ in range(16)]
        for c in clients:
            self.assertEqual(c.query("*OPC?"), "1")
        extra = d.connect()
        self.assertTrue(extra.closed_by_peer())
        self.assertTrue(d.err.wait(lambda lines: any(
            "refusée : déjà 16 clients (--max-clients)" in l for l in lines)), d.err.text())
        self.assertEqual(d.err.text().count("\n"), 1)
        # A place that frees up is taken again.
        clients[0].close()
        deadline = time.monotonic() + 10
        # Until the daemon has seen that close, a new client is still one too
        # many: refused, it may come back as a reset rather than an end.
        while True:
            again = d.connect()
            try:
                again.send("*OPC?\n")
                if again.readline(2) == "1":
                    break
            except (AssertionError, OSError):
                pass
            again.close()
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        for c in clients[1:]:
            self.assertEqual(c.query("*OPC?"), "1")

    def test_max_clients_option(self):
        d = self.start("--max-clients", "2")
        a, b = d.connect(), d.connect()
        self.assertEqual(b.query("*OPC?"), "1")
        self.assertTrue(d.connect().closed_by_peer())
        self.assertEqual(a.query("*OPC?"), "1")

    def test_a_client_that_never_reads_stops_being_read_and_others_go_on(self):
        d = self.start()
        greedy = d.connect()
        greedy.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        # 20 MiB of replies asked for, never read: the daemon holds 64 KiB
        # and stops reading this client; its sends then block.
        line = b"*IDN?;" * 600 + b"*OPC?\n"
        greedy.sock.setblocking(False)
        sent = 0
        deadline = time.monotonic() + 5
        while sent < 20 * 1024 * 1024 and time.monotonic() < deadline:
            try:
                sent += greedy.sock.send(line)
            except BlockingIOError:
                time.sleep(0.01)
        self.assertLess(sent, 20 * 1024 * 1024, "the daemon read everything it was sent")
        # Each of the other's replies comes within the harness's bound.
        other = d.connect()
        for i in range(50):
            other.send("SOUR5:VOLT %d\n" % (i % 5))
            self.assertEqual(other.query("*OPC?"), "1")
        self.assertTrue(self.sim.wait_channel("E", dac=13107 * 4))
        # Once it reads, it gets every reply of the lines it sent, in order.
        greedy.sock.setblocking(True)
        greedy.sock.settimeout(10)
        first = greedy.readline()
        self.assertTrue(first.startswith("voltset,voltsetd,simulateur,1.0.0;"))
        self.assertTrue(first.endswith(";1"))

    def test_a_byte_a_second_client_does_not_slow_the_others(self):
        d = self.start()
        slow = d.connect()
        slow_line = b"SOUR6:VOLT 5\n"
        other = d.connect()
        for i, byte in enumerate(slow_line[:4]):
            slow.send(bytes([byte]))
            # The other client is answered meanwhile, line after line.
            self.assertEqual(other.query("SOUR7:VOLT %d;*OPC?" % (i % 2)), "1")
            time.sleep(1 if i < 3 else 0)
        slow.send(slow_line[4:])
        self.assertEqual(slow.query("SOUR6:VOLT?"), "+5.00000000E+00")

    def test_a_line_cut_by_a_disconnect_is_never_executed(self):
        d = self.start()
        for kind in ("close", "shutdown"):
            with self.subTest(kind=kind):
                c = d.connect()
                c.send("SOUR8:VOLT 1\nSOUR8:VOLT 5")
                if kind == "close":
                    c.close()
                else:
                    # Half-closed: the replies to its whole lines still come.
                    c.send("\n*OPC?\nSOUR8:VOLT 2")
                    c.sock.shutdown(socket.SHUT_WR)
                    self.assertEqual(c.readline(), "1")
                    self.assertTrue(c.closed_by_peer())
                probe = d.connect()
                expected = "+1.00000000E+00" if kind == "close" else "+5.00000000E+00"
                self.assertEqual(probe.query("SOUR8:VOLT?"), expected)
                probe.close()

    def test_garbage_leaves_the_daemon_serving(self):
        d = self.start()
        c = d.connect()
        garbage = bytes(range(256)) * 64 + b"\n" + b"\xff\xfe;;::**??\x00\n" + b"\n" * 100
        c.send(garbage)
        c.send(b":::\n*\n#H\n" + b"SOUR1:" * 600 + b"\n")
        self.assertEqual(c.query("*OPC?"), "1")
        codes = []
        while True:
            e = c.query("SYST:ERR?")
            if e.startswith("0,"):
                break
            codes.append(e.split(",")[0])
            self.assertLessEqual(len(codes), 16)
        self.assertTrue(codes)
        other = d.connect()
        self.assertEqual(other.query("*IDN?"), "voltset,voltsetd,simulateur,1.0.0")
        self.assertEqual(self.sim.accepted(), 0)
        self.assertEqual(d.stop(), 0)


if __name__ == "__main__":
    harness.main()
