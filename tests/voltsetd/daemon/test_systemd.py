# SPDX-License-Identifier: GPL-3.0-or-later
"""Under systemd: the sockets passed with LISTEN_FDS and LISTEN_PID taken
instead of --listen, and READY=1 then STOPPING=1 sent to NOTIFY_SOCKET
(here a datagram socket of the test)."""

import os
import signal
import socket
import sys
import unittest

import harness

from harness import VOLTSETD, DaemonTest

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "listen-fds-exec.py")


class SocketActivation(DaemonTest):
    def notify_socket(self):
        path = self.path("notify")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(path)
        s.settimeout(10)
        self.addCleanup(s.close)
        return s, path

    def passed_sockets(self):
        tcp = socket.socket()
        tcp.bind(("127.0.0.1", 0))
        tcp.listen()
        unix_path = self.path("passed.sock")
        unix = socket.socket(socket.AF_UNIX)
        unix.bind(unix_path)
        unix.listen()
        self.addCleanup(tcp.close)
        self.addCleanup(unix.close)
        return tcp, unix, unix_path

    def test_passed_sockets_replace_listen_and_notify_tells_ready_and_stopping(self):
        self.simdac()
        tcp, unix, unix_path = self.passed_sockets()
        notify, notify_path = self.notify_socket()
        own = self.path("own.sock")
        d = self.daemon("-s", "--listen", "unix:" + own, env={"NOTIFY_SOCKET": notify_path},
                        pass_fds=(tcp.fileno(), unix.fileno()),
                        prefix=(sys.executable, HELPER, str(tcp.fileno()), str(unix.fileno()), "--"))
        self.assertEqual(d.addresses, ["127.0.0.1:%d" % tcp.getsockname()[1], "unix:" + unix_path])
        self.assertFalse(os.path.lexists(own))
        self.assertEqual(notify.recv(4096), b"READY=1")
        for i in range(2):
            self.assertEqual(d.connect(i).query("*IDN?"), "voltset,voltsetd,simulateur,1.0.0")
        d.proc.send_signal(signal.SIGTERM)
        self.assertEqual(notify.recv(4096), b"STOPPING=1")
        self.assertEqual(d.wait_exit(), 0)
        # The passed socket belongs to systemd: its file stays.
        self.assertTrue(os.path.lexists(unix_path))

    def test_sockets_for_another_pid_are_not_taken(self):
        self.simdac()
        tcp, unix, unix_path = self.passed_sockets()
        d = self.daemon("-s", "--listen", "127.0.0.1:0", pass_fds=(tcp.fileno(),),
                        prefix=(sys.executable, HELPER, "--pid-offset", "1", str(tcp.fileno()), "--"))
        self.assertEqual(len(d.addresses), 1)
        self.assertNotEqual(d.port(), tcp.getsockname()[1])

    def test_a_passed_descriptor_that_is_no_listening_socket_is_status_1(self):
        self.simdac()
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        d = self.daemon("-s", pass_fds=(r,), ready=False, prefix=(sys.executable, HELPER, str(r), "--"))
        self.assertEqual(d.wait_exit(), 1)
        self.assertIn("le descripteur 3 passé par systemd n'est pas un socket de flux en écoute",
                      d.err.text())


if __name__ == "__main__":
    harness.main()
