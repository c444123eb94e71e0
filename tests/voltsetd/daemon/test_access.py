# SPDX-License-Identifier: GPL-3.0-or-later
"""Who is served: loopback and Unix clients always, another address only
inside an --allow network, refused before a byte is read. The second
addresses are those of a veth pair in the test's own network namespace;
nothing leaves it."""

import subprocess
import unittest

import harness

from harness import NETNS, DaemonTest, wait_for

HOST4, PEER4 = "10.9.0.1", "10.9.0.2"
HOST6, PEER6 = "fd09::1", "fd09::2"


def setUpModule():
    if not NETNS:
        return
    for cmd in (["link", "add", "vd0", "type", "veth", "peer", "name", "vd1"],
                ["addr", "add", HOST4 + "/24", "dev", "vd0"],
                ["addr", "add", PEER4 + "/24", "dev", "vd1"],
                ["addr", "add", HOST6 + "/64", "dev", "vd0", "nodad"],
                ["addr", "add", PEER6 + "/64", "dev", "vd1", "nodad"],
                ["link", "set", "vd0", "up"],
                ["link", "set", "vd1", "up"]):
        subprocess.run(["ip"] + cmd, check=True)


class Access(DaemonTest):
    def setUp(self):
        super().setUp()
        if not NETNS:
            self.skipTest("no network namespace of the test's own: the --allow logic is "
                          "covered by voltsetd_unit_tests")

    def start(self, *allow):
        args = ["-s", "--quiet", "--listen", "0.0.0.0:0", "--listen", "[::]:0"]
        for a in allow:
            args += ["--allow", a]
        return self.daemon(*args)

    def served(self, d, index, source, peer_shown):
        """Whether a client from `source` is served; a refused one is
        closed before its line is read, with one line on standard error."""
        before = d.err.text()
        host = HOST4 if index == 0 else HOST6
        d.addresses[index] = ("%s:%d" if index == 0 else "[%s]:%d") % (host, d.port(index))
        c = d.connect(index, source=source)
        try:
            self.level = getattr(self, "level", 0) + 1
            c.send("SOUR1:CODE %d;*OPC?\n" % self.level)
            reply = c.readline()
        except (AssertionError, ConnectionResetError, BrokenPipeError):
            reply = None
        if reply is None:
            self.assertTrue(d.err.wait(lambda lines: len("".join(lines)) > len(before)))
            new = d.err.text()[len(before):]
            self.assertRegex(new, r"^voltsetd : connexion de %s:\d+ refusée : " % peer_shown)
            self.assertEqual(new.count("\n"), 1)
            return False
        self.assertEqual(reply, "1")
        return True

    def test_other_addresses_only_inside_allow(self):
        rows = [
            ([], False, False),
            (["10.9.0.0/24"], True, False),
            (["10.9.0.2/32", "fd09::/64"], True, True),
            (["10.9.1.0/24", "fd00::/8"], False, True),
            (["0.0.0.0/0"], True, False),
            (["fd09::1/128", "10.9.0.1"], False, False),
            (["::/0"], False, True),
        ]
        self.sim = self.simdac()
        for allow, v4, v6 in rows:
            with self.subTest(allow=allow):
                accepted = self.sim.accepted()
                d = self.start(*allow)
                self.assertEqual(self.served(d, 0, PEER4, "10\\.9\\.0\\.2"), v4)
                self.assertEqual(self.served(d, 1, PEER6, "\\[fd09::2\\]"), v6)
                # Loopback, even when listening on every address.
                d.addresses[0] = "127.0.0.1:%d" % d.port(0)
                self.assertEqual(d.connect(0).query("*OPC?"), "1")
                d.addresses[1] = "[::1]:%d" % d.port(1)
                self.assertEqual(d.connect(1).query("*OPC?"), "1")
                self.assertEqual(d.stop(), 0)
                # One frame per other client served, none from the others.
                expected = v4 + v6
                wait_for(lambda: self.sim.accepted() - accepted >= expected)
                self.assertEqual(self.sim.accepted() - accepted, expected)


if __name__ == "__main__":
    harness.main()
