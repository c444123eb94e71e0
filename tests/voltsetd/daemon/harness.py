# SPDX-License-Identifier: GPL-3.0-or-later
"""Running voltsetd in tests: a process whose output is read as it comes,
a private simdac, the daemon with its ready line, SCPI clients on its
sockets. Every wait is bounded; every process a test starts is stopped by
its pid. The PyVISA end-to-end test uses the same processes.

The programs come from the environment: VOLTSETD_BIN, SIMDAC_BIN (and
VOLTSET_BIN, VBOARD_BIN where a test needs them). DACTEST_ISOLATED=1 says
the test runs in its own PID namespace (where its simdac is the only one
`pidof simdac` sees); DACTEST_NETNS=1 that it also has its own network
namespace, in which it may add addresses."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

VOLTSETD = os.environ.get("VOLTSETD_BIN", "voltsetd")
# The same daemon with its SPI0 path on the stand-in bus.
VOLTSETD_TESTBUS = os.environ.get("VOLTSETD_TESTBUS_BIN", "")
SIMDAC = os.environ.get("SIMDAC_BIN", "simdac")
ISOLATED = os.environ.get("DACTEST_ISOLATED") == "1"
NETNS = os.environ.get("DACTEST_NETNS") == "1"

READY = re.compile(r"^voltsetd : prêt \(pid (\d+)\) : (.+)$")
TIMEOUT = 10.0


def main():
    """Runs the module's tests; without a private PID namespace ctest is
    told that they were skipped."""
    result = unittest.main(exit=False).result
    if not ISOLATED:
        print("DACTEST_NOT_ISOLATED")
    raise SystemExit(0 if result.wasSuccessful() else 1)


def wait_for(predicate, timeout=TIMEOUT, step=0.02):
    """Polls `predicate` until it is true or `timeout` passes."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def require_isolation(test):
    if not ISOLATED:
        test.skipTest("no private PID namespace here: a simulator would be visible machine-wide")


class Collector:
    """Reads a stream in the background, line by line."""

    def __init__(self, stream):
        self.lines = []
        self.taken = 0  # how many lines next_line has given
        self.cond = threading.Condition()
        self.done = False
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace"))
                self.cond.notify_all()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def text(self):
        with self.cond:
            return "".join(self.lines)

    def wait(self, predicate, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.lines):
                left = end - time.monotonic()
                if left <= 0 or self.done:
                    return predicate(self.lines)
                self.cond.wait(left)
            return True

    def next_line(self, timeout=TIMEOUT):
        """The next line that next_line has not given yet, without its line
        feed; None when none comes within `timeout`."""
        end = time.monotonic() + timeout
        with self.cond:
            while self.taken >= len(self.lines):
                left = end - time.monotonic()
                if left <= 0 or self.done:
                    return None
                self.cond.wait(left)
            self.taken += 1
            return self.lines[self.taken - 1].rstrip("\n")

    def wait_done(self, timeout=TIMEOUT):
        self.thread.join(timeout)


class Process:
    """A program whose standard output and error are read line by line, as
    they come; stopped by its pid."""

    def __init__(self, argv, **popen):
        self.argv = list(argv)
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
        self.out = Collector(self.proc.stdout)
        self.err = Collector(self.proc.stderr)

    def wait_exit(self, timeout=TIMEOUT):
        """The exit status; None when the program did not end within
        `timeout` (it is then killed)."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        self.close_pipes()
        return status

    def stop(self, sig=signal.SIGTERM, timeout=TIMEOUT):
        """Sends `sig` unless the program has ended; then as wait_exit."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait_exit(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.close_pipes()

    def close_pipes(self):
        self.out.wait_done()
        self.err.wait_done()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def describe(self, count=20):
        """The last `count` lines of each stream, for a failure's message,
        after a short grace for the lines still on their way."""
        time.sleep(0.1)
        return "".join("\n  %s: %s" % (name, line.rstrip("\n"))
                       for name, c in (("stdout", self.out), ("stderr", self.err))
                       for line in c.lines[-count:])


class Simdac(Process):
    """A simulator with its own state file, stopped by its pid."""

    def __init__(self, folder, program=None):
        self.state_path = os.path.join(folder, "simdac-state.json")
        super().__init__([program or SIMDAC, "-q", "-l", "-S", self.state_path])
        if not self.out.wait(lambda lines: any(l.startswith("simdac prêt") for l in lines)):
            self.stop()
            raise RuntimeError("simdac did not start: " + self.err.text())

    def state(self):
        try:
            with open(self.state_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def channel(self, name):
        s = self.state()
        if s is None:
            return None
        return next(c for c in s["channels"] if c["name"] == name)

    def wait_channel(self, name, **expected):
        def matches():
            c = self.channel(name)
            return c is not None and all(c[k] == v for k, v in expected.items())
        return wait_for(matches)

    def accepted(self):
        s = self.state()
        return 0 if s is None else s["accepted"]



class Daemon(Process):
    """voltsetd ARGS; waits for its ready line unless `ready` is False."""

    def __init__(self, args, env=None, ready=True, pass_fds=(), prefix=(), program=None):
        full_env = dict(os.environ)
        full_env.pop("LISTEN_FDS", None)
        full_env.pop("LISTEN_PID", None)
        full_env.pop("NOTIFY_SOCKET", None)
        if env:
            full_env.update(env)
        super().__init__(list(prefix) + [program or VOLTSETD] + list(args), env=full_env, pass_fds=pass_fds)
        self.pid = None
        self.addresses = []
        self.clients = []
        if ready:
            self.wait_ready()

    def wait_ready(self):
        found = self.out.wait(lambda lines: any(READY.match(l.rstrip("\n")) for l in lines))
        if not found:
            self.kill()
            raise AssertionError("no ready line; status %s\nstdout:\n%s\nstderr:\n%s"
                                 % (self.proc.returncode, self.out.text(), self.err.text()))
        for line in self.out.lines:
            m = READY.match(line.rstrip("\n"))
            if m:
                self.pid = int(m.group(1))
                self.addresses = m.group(2).split(" ")
                self.ready_line = line
                return

    def port(self, index=0):
        return int(self.addresses[index].rsplit(":", 1)[1])

    def connect(self, index=0, source=None):
        """A client on the index-th address of the ready line (from the
        address `source` when given), closed with the daemon."""
        a = self.addresses[index]
        if a.startswith("unix:"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            target = a[5:]
        else:
            host, port = a.rsplit(":", 1)
            s = socket.socket(socket.AF_INET6 if host.startswith("[") else socket.AF_INET,
                              socket.SOCK_STREAM)
            target = (host.strip("[]"), int(port))
        c = Client(s)
        self.clients.append(c)
        s.settimeout(TIMEOUT)
        if source is not None:
            s.bind((source, 0))
        s.connect(target)
        return c

    def wait_exit(self, timeout=TIMEOUT):
        """The exit status; a daemon that does not end in time is killed and
        fails the test."""
        status = super().wait_exit(timeout)
        if status is None:
            self.close_clients()
            raise AssertionError("voltsetd did not end; stderr:\n" + self.err.text())
        return status

    def kill(self):
        super().kill()
        self.close_clients()

    def close_clients(self):
        for c in self.clients:
            c.close()


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def readline(self, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no reply line; got %r" % self.buffer)
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed; got %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def query(self, line):
        self.send(line + "\n")
        return self.readline()

    def closed_by_peer(self, timeout=TIMEOUT):
        """True when the daemon closes the connection (end of file or reset)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buffer += chunk
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


class DaemonTest(unittest.TestCase):
    """A test with its own folder, and the processes it started stopped."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="voltsetd-test-")
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            if isinstance(p, Daemon):
                p.kill()
            else:
                p.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def simdac(self):
        require_isolation(self)
        # In a folder of its own: the simulator rewrites its state file
        # (through a temporary file beside it) on its own schedule, and the
        # test's folder holds only what the daemon writes.
        folder = self.path("simdac")
        os.makedirs(folder, exist_ok=True)
        s = Simdac(folder)
        self.processes.append(s)
        return s

    def daemon(self, *args, **kwargs):
        d = Daemon(args, **kwargs)
        self.processes.append(d)
        return d

    def run_voltsetd(self, *args, env=None, timeout=TIMEOUT, program=None):
        """voltsetd ARGS to its end: (status, stdout, stderr)."""
        d = Daemon(args, env=env, ready=False, program=program)
        self.processes.append(d)
        status = d.wait_exit(timeout)
        return status, d.out.text(), d.err.text()
