# SPDX-License-Identifier: GPL-3.0-or-later
"""The front panel's HTTP rules, from a plain HTTP client against
`voltsetd -s --http 127.0.0.1:0` on a private simulator: statuses of
paths and methods, the Host check against DNS rebinding, the Origin check
on POST, the bounds (413, 431), /state's JSON, the event stream's events,
POST /scpi's replies, errors and the SCPI lock, the access rule and the
client limit, and a stalled HTTP client beside SCPI clients."""

import http.client
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
import harness  # noqa: E402

from harness import NETNS, TIMEOUT, DaemonTest, wait_for  # noqa: E402

MAX_LINE = 4096


class Panel(DaemonTest):
    """A daemon with the panel; `self.http` is its HTTP port."""

    def start(self, *extra):
        self.sim = self.simdac()
        self.d = self.daemon("-s", "--quiet", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0",
                             *extra)
        url = [a for a in self.d.addresses if a.startswith("http://")]
        self.assertEqual(len(url), 1, self.d.addresses)
        self.host, port = url[0][len("http://"):].rsplit(":", 1)
        self.port = int(port)
        return self.d

    def request(self, method, path, body=None, headers=None, host="default", version11=True):
        """(status, headers as a dict with lower-case names, body bytes)."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
        if not version11:
            c._http_vsn, c._http_vsn_str = 10, "HTTP/1.0"
        try:
            c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            if host == "default":
                host = "%s:%d" % (self.host, self.port)
            if host is not None:
                c.putheader("Host", host)
            for name, value in (headers or {}).items():
                c.putheader(name, value)
            if body is not None:
                if isinstance(body, str):
                    body = body.encode()
                c.putheader("Content-Length", str(len(body)))
            c.endheaders(body)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def scpi(self, line, **kwargs):
        status, headers, body = self.request("POST", "/scpi", line,
                                             {"Content-Type": "text/plain"}, **kwargs)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "application/json")
        return json.loads(body)

    def state(self):
        status, headers, body = self.request("GET", "/state")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json")
        return json.loads(body)


class Options(Panel):
    def test_option_errors_and_help(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        busy = "127.0.0.1:%d" % taken.getsockname()[1]
        rows = [
            (["--http"], "l'option --http demande un argument"),
            (["--http", "nope"], "adresse d'écoute invalide : « nope »"),
            (["--http", "127.0.0.1:65536"], "adresse d'écoute invalide"),
            (["--http-host", ""], "--http-host demande un nom non vide"),
            (["--ht", "x"], "option inconnue ou mal employée : --ht"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                status, out, err = self.run_voltsetd("-s", *args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("voltsetd : " + message), err)
        # An address already taken: nothing served, the Unix socket made
        # for SCPI removed again.
        self.simdac()
        sock = self.path("scpi.sock")
        status, out, err = self.run_voltsetd("-s", "--listen", "unix:" + sock, "--http", busy)
        self.assertEqual(status, 1)
        self.assertIn(busy, err)
        self.assertFalse(os.path.lexists(sock))
        # --h stays --help, which --http would otherwise make ambiguous.
        status, out, _ = self.run_voltsetd("--h")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("usage : voltsetd"))
        self.assertIn("--http ADRESSE", out)
        self.assertIn("--http-host NOM", out)


class Routes(Panel):
    def test_paths_methods_and_hosts(self):
        self.start("--http-host", "panel.lab", "--http-host", "Bench-7")
        p = self.port
        plain = {"Content-Type": "text/plain"}
        rows = [
            # method, path, Host, headers, body, status
            ("GET", "/", "default", {}, None, 200),
            ("HEAD", "/", "default", {}, None, 200),
            ("GET", "/panel.js", "default", {}, None, 200),
            ("GET", "/panel.css", "default", {}, None, 200),
            ("GET", "/favicon.svg", "default", {}, None, 200),
            ("GET", "/state", "default", {}, None, 200),
            ("GET", "/?x=1", "default", {}, None, 200),
            ("GET", "/index.html", "default", {}, None, 404),
            ("GET", "/state/", "default", {}, None, 404),
            ("GET", "/../state", "default", {}, None, 404),
            ("POST", "/", "default", plain, "", 405),
            ("PUT", "/panel.js", "default", plain, "x", 405),
            ("DELETE", "/state", "default", {}, None, 405),
            ("POST", "/events", "default", plain, "", 405),
            ("GET", "/scpi", "default", {}, None, 405),
            ("PUT", "/scpi", "default", plain, "*IDN?", 405),
            ("OPTIONS", "/scpi", "default", {}, None, 405),
            # Host: the address it came in on, localhost, --http-host.
            ("GET", "/", "localhost:%d" % p, {}, None, 200),
            ("GET", "/", "LOCALHOST", {}, None, 200),
            ("GET", "/", "127.0.0.1", {}, None, 200),
            ("GET", "/", "panel.lab:%d" % p, {}, None, 200),
            ("GET", "/", "bench-7", {}, None, 200),
            ("GET", "/", "evil.example:%d" % p, {}, None, 403),
            ("GET", "/", "panel.lab.evil.example", {}, None, 403),
            ("GET", "/", "127.0.0.1.evil.example:%d" % p, {}, None, 403),
            ("GET", "/", "127.0.0.2:%d" % p, {}, None, 403),
            ("GET", "/", "[::1]:%d" % p, {}, None, 403),
            ("GET", "/", "[localhost]", {}, None, 403),
            ("GET", "/", ":%d" % p, {}, None, 403),
            ("GET", "/state", "evil.example", {}, None, 403),
            ("GET", "/events", "evil.example", {}, None, 403),
            ("GET", "/nowhere", "evil.example", {}, None, 403),
            ("POST", "/scpi", "evil.example", plain, "SOUR1:VOLT 1", 403),
            # Origin on POST: absent, or the page's own.
            ("POST", "/scpi", "default", dict(plain, Origin="http://127.0.0.1:%d" % p), "*OPC?", 200),
            ("POST", "/scpi", "localhost:%d" % p, dict(plain, Origin="http://localhost:%d" % p), "*OPC?", 200),
            ("POST", "/scpi", "default", dict(plain, Origin="http://evil.example"), "SOUR1:VOLT 1", 403),
            ("POST", "/scpi", "default", dict(plain, Origin="null"), "SOUR1:VOLT 1", 403),
            ("POST", "/scpi", "default", dict(plain, Origin="http://127.0.0.1:%d" % (p + 1)), "SOUR1:VOLT 1", 403),
            ("POST", "/scpi", "default", dict(plain, Origin="https://127.0.0.1:%d" % p), "SOUR1:VOLT 1", 403),
            # One SCPI line, as text/plain, within the line bound.
            ("POST", "/scpi", "default", {"Content-Type": "text/plain; charset=UTF-8"}, "*OPC?", 200),
            ("POST", "/scpi", "default", {"Content-Type": "application/x-www-form-urlencoded"}, "SOUR1:VOLT 1", 415),
            ("POST", "/scpi", "default", {}, "SOUR1:VOLT 1", 415),
            ("POST", "/scpi", "default", plain, "*OPC?\n", 200),
            ("POST", "/scpi", "default", plain, "*OPC?\r\n", 200),
            ("POST", "/scpi", "default", plain, "SOUR1:VOLT 1\nSOUR2:VOLT 1", 400),
            ("POST", "/scpi", "default", plain, "*OPC?" + " " * (MAX_LINE - 5), 200),
            ("POST", "/scpi", "default", plain, "*OPC?" + " " * (MAX_LINE - 5) + "\n", 200),
            ("POST", "/scpi", "default", plain, "SOUR1:VOLT 1" + " " * (MAX_LINE - 11), 413),
            ("POST", "/scpi", "default", plain, "SOUR1:VOLT 1" + " " * 100000, 413),
            ("GET", "/", "default", {"X-Filler": "x" * 20000}, None, 431),
        ]
        for method, path, host, headers, body, status in rows:
            with self.subTest(method=method, path=path, host=host, headers=str(headers)[:60],
                              body=(body or "")[:40]):
                got, h, content = self.request(method, path, body, headers, host=host)
                self.assertEqual(got, status, content[:200])
                self.assertFalse([k for k in h if k.startswith("access-control-")], h)
                if status == 405:
                    self.assertIn(h.get("allow"), ("GET, HEAD", "GET", "POST"))
        # Nothing refused reached the converter: channel A was never set.
        self.assertEqual(self.sim.channel("A")["dac"], 0)
        self.assertEqual(self.state()["channels"][0]["dac"], 0)

    def test_chunked_bodies_keep_the_line_bound(self):
        self.start()
        for pieces, status in (([b"*OPC", b"?"], 200),
                               ([b"SOUR1:VOLT 1"] + [b" " * 1000] * 10, 413),
                               ([b"SOUR1:VOLT 1\n", b"SOUR2:VOLT 1"], 400)):
            with self.subTest(size=sum(map(len, pieces)), status=status):
                c = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
                c.request("POST", "/scpi", body=iter(pieces), encode_chunked=True,
                          headers={"Content-Type": "text/plain", "Transfer-Encoding": "chunked"})
                r = c.getresponse()
                r.read()
                c.close()
                self.assertEqual(r.status, status)
        self.assertEqual(self.state()["channels"][0]["dac"], 0)

    def test_the_page_and_its_files(self):
        self.start()
        for path, kind in (("/", "text/html"), ("/panel.js", "text/javascript"),
                           ("/panel.css", "text/css")):
            with self.subTest(path=path):
                status, h, body = self.request("GET", path)
                self.assertEqual(status, 200)
                self.assertEqual(h["content-type"], kind + "; charset=utf-8")
                self.assertEqual(h["content-security-policy"], "default-src 'self'")
                self.assertEqual(h["x-content-type-options"], "nosniff")
        _, _, page = self.request("GET", "/")
        page = page.decode()
        # Under default-src 'self' nothing inline would run or apply.
        self.assertNotRegex(page, r"<script(?![^>]*\bsrc=)")
        self.assertNotIn("<style", page)
        self.assertNotRegex(page, r"\son[a-z]+=")
        self.assertNotRegex(page, r"\sstyle=")
        self.assertNotRegex(page, r"(src|href)=\"(https?:)?//")
        for name in ("Trigger", "Reset"):
            self.assertIn('aria-label="%s"' % name, page)

    def test_no_host_header_is_refused(self):
        self.start()
        status, _, _ = self.request("GET", "/state", host=None, version11=False)
        self.assertEqual(status, 403)
        status, _, _ = self.request("GET", "/state", host=None)
        self.assertIn(status, (400, 403))


class State(Panel):
    def test_state_json_follows_every_client(self):
        self.start()
        s = self.state()
        self.assertEqual(s["lock"], None)
        self.assertRegex(s["idn"], r"^voltset,voltsetd,simulateur,[^,]+$")
        self.assertEqual([c["name"] for c in s["channels"]], list("ABCDEFGH"))
        start = s["changes"]
        for c in s["channels"]:
            self.assertEqual(c, {"name": c["name"], "input": 0, "dac": 0, "powered": True, "volts": 0})
        self.scpi("SOUR3:VOLT 2.5")
        client = self.d.connect(0)
        self.assertEqual(client.query("OUTP2 OFF;:SOUR5:VOLT:TRIG 1;*OPC?"), "1")
        s = self.state()
        self.assertEqual(s["changes"], start + 2)
        self.assertEqual(s["channels"][2], {"name": "C", "input": 32768, "dac": 32768,
                                            "powered": True, "volts": 2.50003815})
        self.assertEqual(s["channels"][1]["powered"], False)
        self.assertEqual(s["channels"][4], {"name": "E", "input": 13107, "dac": 0,
                                            "powered": True, "volts": 0})
        self.assertTrue(self.sim.wait_channel("C", dac=32768))
        # A line that changes nothing counts nothing.
        self.scpi("SOUR3:VOLT 2.5;VOLT?")
        self.assertEqual(self.state()["changes"], start + 2)


class Events(Panel):
    def open_stream(self):
        s = socket.create_connection((self.host, self.port), timeout=TIMEOUT)
        s.sendall(("GET /events HTTP/1.1\r\nHost: %s:%d\r\nAccept: text/event-stream\r\n\r\n"
                   % (self.host, self.port)).encode())
        self.addCleanup(s.close)
        return s, [b""]

    def next_event(self, stream, timeout=TIMEOUT):
        """The next event's fields, comments (the heartbeat) left out."""
        s, buffered = stream
        end = time.monotonic() + timeout
        while True:
            while b"\n\n" not in buffered[0]:
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("no event; got %r" % buffered[0][-300:])
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    raise AssertionError("stream closed")
                buffered[0] += chunk
            raw, buffered[0] = buffered[0].split(b"\n\n", 1)
            fields = {}
            for line in raw.decode().split("\n"):
                if line.startswith("HTTP/") or line.startswith(":") or not line:
                    continue
                # Chunk sizes of the chunked encoding are bare hex numbers.
                if ":" not in line:
                    continue
                name, value = line.split(":", 1)
                fields[name] = value[1:] if value.startswith(" ") else value
            if "data" in fields:
                return fields

    def test_first_event_then_one_per_change_from_any_client(self):
        self.start()
        self.scpi("SOUR1:VOLT 1")
        stream = self.open_stream()
        first = self.next_event(stream)
        self.assertEqual(json.loads(first["data"]), self.state())
        self.assertEqual(first["id"], str(self.state()["changes"]))
        # Over SCPI, over HTTP, and a line that changes nothing (no event).
        client = self.d.connect(0)
        self.assertEqual(client.query("SOUR2:VOLT 2;*OPC?"), "1")
        self.assertEqual(json.loads(self.next_event(stream)["data"])["channels"][1]["input"], 26214)
        self.assertEqual(client.query("SOUR2:VOLT 2;*OPC?"), "1")
        self.scpi("OUTP8 OFF")
        event = json.loads(self.next_event(stream)["data"])
        self.assertEqual(event["channels"][7]["powered"], False)
        self.assertEqual(event["channels"][1]["input"], 26214)
        # The lock taken and given back over SCPI: the page shows its holder.
        self.assertEqual(client.query("SYST:LOCK:REQ?"), "1")
        self.assertEqual(json.loads(self.next_event(stream)["data"])["lock"],
                         "SCPI client 127.0.0.1:%d" % client.sock.getsockname()[1])
        client.close()
        self.assertIsNone(json.loads(self.next_event(stream)["data"])["lock"])

    def test_a_closed_stream_frees_its_place_at_once(self):
        # One HTTP client at a time: each page reload's stream must leave
        # before the heartbeat (15 s) for the next one to get in.
        self.start("--max-clients", "1")
        for _ in range(3):
            self.assertTrue(wait_for(lambda: self.stream_served(), timeout=5))

    def stream_served(self):
        stream = self.open_stream()
        try:
            self.next_event(stream, timeout=2)
            return True
        except (AssertionError, ConnectionError):
            return False
        finally:
            stream[0].close()

    def test_headers_of_the_stream(self):
        self.start()
        status, headers, _ = self.request("HEAD", "/state")
        self.assertEqual(status, 200)
        s, buffered = self.open_stream()
        self.next_event((s, buffered))
        c = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
        c.request("GET", "/events")
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.getheader("Content-Type"), "text/event-stream")
        self.assertEqual(r.getheader("Cache-Control"), "no-store")
        c.close()


class Scpi(Panel):
    def test_replies_and_errors(self):
        self.start()
        rows = [
            ("SOUR3:VOLT 2.5;VOLT?", "+2.50003815E+00", []),
            ("*OPC", None, []),
            ("SOUR3:VOLT 6V", None, [-222]),
            ("SOUR3:VOLT", None, [-109]),
            ("FOO?", None, [-113]),
            ("*IDN?;FOO;*IDN?", "voltset,voltsetd,simulateur,", [-113]),
            ("SOUR9:VOLT 1", None, [-114]),
            ("SOUR1:VOLT 1\x01", None, [-101]),
            # Each request is a connection of its own: no error or status
            # of the requests before it.
            ("SYST:ERR?", '0,"No error"', []),
            ("*ESR?", "0", []),
            ("SYST:ERR:COUN?", "0", []),
        ]
        for line, reply, codes in rows:
            with self.subTest(line=line):
                answer = self.scpi(line)
                self.assertEqual(sorted(answer), ["errors", "reply"])
                if reply is not None and reply.endswith(","):
                    self.assertTrue(answer["reply"].startswith(reply), answer)
                else:
                    self.assertEqual(answer["reply"], reply)
                self.assertEqual([e[0] for e in answer["errors"]], codes)
                for code, text in answer["errors"]:
                    self.assertIsInstance(text, str)
                    self.assertNotEqual(text, "")
        self.assertTrue(self.scpi("SOUR3:VOLT 6V")["errors"][0][1].startswith("Data out of range"))
        self.assertEqual(self.sim.channel("C")["dac"], 32768)

    def test_the_lock_applies(self):
        self.start()
        holder = self.d.connect(0)
        self.assertEqual(holder.query("SYST:LOCK:REQ?"), "1")
        for line in ("SOUR1:VOLT 1", "OUTP1 OFF", "*TRG", "*RST", "SOUR1:CODE 5"):
            with self.subTest(line=line):
                answer = self.scpi(line)
                self.assertEqual([e[0] for e in answer["errors"]], [-203], answer)
        self.assertEqual(self.scpi("SOUR1:VOLT?;:SYST:LOCK:OWN?")["reply"], "+0.00000000E+00;OTHER")
        self.assertEqual(self.scpi("SYST:LOCK:REQ?")["reply"], "0")
        self.assertIsNotNone(self.state()["lock"])
        self.assertEqual(self.sim.accepted(), 0)
        self.assertEqual(holder.query("SYST:LOCK:REL;*OPC?"), "1")
        self.assertEqual(self.scpi("SOUR1:VOLT 1")["errors"], [])
        self.assertTrue(self.sim.wait_channel("A", dac=13107))
        # A lock taken over HTTP goes with its request.
        self.assertEqual(self.scpi("SYST:LOCK:REQ?;:SYST:LOCK:OWN?")["reply"], "1;SELF")
        self.assertIsNone(self.state()["lock"])
        self.assertEqual(holder.query("SYST:LOCK:REQ?"), "1")


class Clients(Panel):
    def test_client_limit_and_a_stalled_client(self):
        self.start("--max-clients", "2")
        scpi = self.d.connect(0)
        # Two HTTP connections: one stalled in its headers, one stream that
        # is never read while the model changes many times.
        stalled = socket.create_connection((self.host, self.port), timeout=TIMEOUT)
        stalled.sendall(b"GET /state HTTP/1.1\r\nHost: 127.0")
        reader = socket.socket()
        reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader.connect((self.host, self.port))
        reader.sendall(("GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port).encode())
        self.addCleanup(stalled.close)
        self.addCleanup(reader.close)
        time.sleep(0.2)
        # A third is refused at once, with one line on standard error.
        third = socket.create_connection((self.host, self.port), timeout=TIMEOUT)
        third.sendall(b"GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        try:
            self.assertEqual(third.recv(100), b"")
        except ConnectionResetError:
            pass
        third.close()
        self.assertTrue(self.d.err.wait(lambda lines: any(
            "connexion HTTP de 127.0.0.1:" in l and "refusée : déjà 2 clients HTTP (--max-clients)" in l
            for l in lines)), self.d.err.text())
        # SCPI goes on at its own pace: 3000 changes, each an event for
        # the stream nobody reads.
        lines = "".join("SOUR%d:CODE %d\n" % (1 + i % 8, i) for i in range(3000))
        scpi.send(lines)
        self.assertEqual(scpi.query("*OPC?"), "1")
        self.assertEqual(scpi.query("SOUR8:CODE?"), "2999")
        self.assertTrue(self.sim.wait_channel("H", dac=2999))
        # The stream, read at last, ends on the newest state.
        reader.settimeout(TIMEOUT)
        data = b""
        while not data.rstrip(b"\r\n").endswith(b"}") or b'"dac":2999' not in data[-700:]:
            chunk = reader.recv(65536)
            self.assertTrue(chunk, "stream closed")
            data += chunk
        self.assertLess(len(data), 200000)
        # A place freed is taken again.
        stalled.close()
        self.assertTrue(wait_for(lambda: self.try_state() == 200))

    def try_state(self):
        try:
            return self.request("GET", "/state")[0]
        except (ConnectionError, http.client.HTTPException, socket.timeout):
            return None


class Access(Panel):
    """A second address of the test's own network namespace: another peer
    than loopback, refused unless inside --allow."""

    ADDRESS = "10.9.3.1"

    def setUp(self):
        super().setUp()
        if not NETNS:
            self.skipTest("no network namespace of the test's own")
        subprocess.run(["ip", "addr", "replace", self.ADDRESS + "/32", "dev", "lo"], check=True)

    def get_from(self, port, source):
        s = socket.socket()
        s.settimeout(TIMEOUT)
        s.bind((source, 0))
        s.connect((self.ADDRESS, port))
        try:
            s.sendall(("GET /state HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                       % (self.ADDRESS, port)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except ConnectionResetError:
            return b""
        finally:
            s.close()

    def test_other_peers_only_inside_allow(self):
        for allow, served in (([], False), (["10.9.3.0/24"], True), (["10.9.4.0/24"], False)):
            with self.subTest(allow=allow):
                args = ["-s", "--quiet", "--listen", "127.0.0.1:0", "--http", "0.0.0.0:0"]
                for a in allow:
                    args += ["--allow", a]
                if not hasattr(self, "sim"):
                    self.sim = self.simdac()
                d = self.daemon(*args)
                port = int(d.addresses[-1].rsplit(":", 1)[1])
                reply = self.get_from(port, self.ADDRESS)
                if served:
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:100])
                else:
                    self.assertEqual(reply, b"")
                    self.assertTrue(d.err.wait(lambda lines: any(
                        l.startswith("voltsetd : connexion HTTP de %s:" % self.ADDRESS)
                        and "refusée : adresse hors de la boucle locale et des --allow" in l
                        for l in lines)), d.err.text())
                # Loopback is always served.
                self.assertTrue(self.get_from_loopback(port).startswith(b"HTTP/1.1 200 "))
                d.stop()

    def get_from_loopback(self, port):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        c.request("GET", "/state")
        r = c.getresponse()
        data = ("HTTP/1.1 %d " % r.status).encode() + r.read()
        c.close()
        return data


if __name__ == "__main__":
    harness.main()
