#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Redraws the picture of voltsetd's front panel (docs/front-panel.png):
starts VOLTSETD -s with the panel on a free loopback port, opens the page
in headless Chromium, moves a few channels over SCPI for some seconds so
that the plots show steps, an output turned off and a pending level, and
saves a screenshot of the page.

  scripts/panel-screenshot.py VOLTSETD OUTPUT.png

voltsetd -s needs a simulator of its own; run it in a private PID
namespace, as the tests do:

  sh tests/fixtures/isolated-run bash tests/install/with-simdac.sh build/bin/simdac \\
      scripts/panel-screenshot.py build/bin/voltsetd docs/front-panel.png

Needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh
test). Exits 77 when they are missing."""

import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_browser  # noqa: E402

READY = re.compile(r"^voltsetd : prêt \(pid (\d+)\) : (.+)$")


def start(voltsetd):
    """voltsetd and its (SCPI address, panel URL), from its ready line."""
    proc = subprocess.Popen([voltsetd, "-s", "--quiet", "--listen", "127.0.0.1:0",
                             "--http", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().rstrip("\n")
    m = READY.match(line)
    if not m:
        proc.kill()
        proc.wait()
        sys.exit("panel-screenshot: voltsetd did not start: %r" % line)
    scpi, url = m.group(2).split(" ")[:2]
    host, port = scpi.rsplit(":", 1)
    return proc, (host, int(port)), url


def demo(scpi):
    """About twelve seconds of changes, as a bench session might make."""
    conn = socket.create_connection(scpi, timeout=10)

    def line(text):
        conn.sendall((text + ";*OPC?\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = conn.recv(4096)
            if not chunk:
                sys.exit("panel-screenshot: voltsetd closed the SCPI connection")
            reply += chunk

    line("*RST")
    for step in range(24):
        line("SOUR1:VOLT %.3f" % (0.2 * step))
        line("SOUR2:VOLT %.3f" % (2.5 + 1.5 * ((-1) ** (step // 4))))
        if step == 6:
            line("SOUR3:VOLT 2.5")
        if step == 10:
            line("OUTP4 OFF")
        if step == 18:
            line("OUTP4 ON")
        if step == 12:
            line("SOUR5:VOLT 3.3")
        if step == 14:
            line("SOUR6:VOLT 1.2;:SOUR7:VOLT 4.096")
        time.sleep(0.5)
    line("SOUR5:VOLT:TRIG 1.8")
    line("SOUR8:VOLT 0.75;:OUTP8 OFF")
    conn.close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: panel-screenshot.py VOLTSETD OUTPUT.png")
    voltsetd, output = sys.argv[1:]
    why = panel_browser.missing()
    if why:
        print("panel-screenshot: " + why)
        sys.exit(77)
    proc, scpi, url = start(voltsetd)
    browser = None
    try:
        browser = panel_browser.Browser()
        # The picture's size is the page's, whatever the window's frame.
        browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 560, "deviceScaleFactor": 1, "mobile": False})
        browser.driver.get(url + "/")
        deadline = time.monotonic() + 10
        while browser.driver.find_element("id", "link").text != "live":
            if time.monotonic() > deadline:
                sys.exit("panel-screenshot: the page never got its event stream")
            time.sleep(0.05)
        demo(scpi)
        time.sleep(1.2)  # the next redraw of the plots
        if not browser.driver.save_screenshot(output):
            sys.exit("panel-screenshot: no screenshot written")
    finally:
        if browser:
            browser.close()
        proc.terminate()
        proc.wait(10)


if __name__ == "__main__":
    main()
