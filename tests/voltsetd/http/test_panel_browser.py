# SPDX-License-Identifier: GPL-3.0-or-later
"""The front panel in a real browser: Debian's headless Chromium through
Selenium, against `voltsetd -s --http 127.0.0.1:0` on a private simulator.
The page shows eight channels; a level typed into a channel reaches the
simulator; an output turned off is a power-down frame; a change made over
SCPI (PyVISA) shows within a second, through the event stream; a refused
level shows its error beside its control; the lock, Trigger and the
confirmed Reset; and the plot draws an off output as off."""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "daemon"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts"))
import harness  # noqa: E402
import panel_browser  # noqa: E402

from harness import DaemonTest, wait_for  # noqa: E402

NAMES = "ABCDEFGH"


def scpi_client(daemon):
    """PyVISA on the daemon's SCPI port when it is installed, else a plain
    socket client with the same write and query."""
    address = daemon.addresses[0]
    host, port = address.rsplit(":", 1)
    try:
        import pyvisa
    except ImportError:
        pyvisa = None
    if pyvisa is not None:
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP0::%s::%s::SOCKET" % (host, port),
                                read_termination="\n", write_termination="\n")
        inst.timeout = 10000
        return inst, lambda: (inst.close(), rm.close())
    c = daemon.connect(0)

    class Plain:
        def write(self, line):
            c.send(line + "\n")

        def query(self, line):
            return c.query(line)
    return Plain(), c.close


class Panel(DaemonTest):
    def setUp(self):
        super().setUp()
        why = panel_browser.missing()
        if why:
            self.skipTest(why)
        self.sim = self.simdac()
        # Not --quiet: the trace shows each frame the panel made.
        self.d = self.daemon("-s", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0")
        self.url = next(a for a in self.d.addresses if a.startswith("http://"))
        self.browser = panel_browser.Browser()
        self.addCleanup(self.browser.close)
        self.page = self.browser.driver
        self.page.get(self.url + "/")
        self.assertTrue(wait_for(lambda: self.page.find_element("id", "link").text == "live"),
                        "the page never got its event stream")

    def label(self, name):
        return self.browser.by_label(name)

    def reading(self, channel):
        return self.label("Channel %s reading" % channel).text

    def wait_reading(self, channel, text, timeout=harness.TIMEOUT):
        return wait_for(lambda: self.reading(channel) == text, timeout=timeout, step=0.01)

    def set_level(self, channel, text):
        field = self.label("Channel %s level" % channel)
        field.clear()
        field.send_keys(text + "\n")

    def error_beside(self, label):
        """The error shown next to the control named `label`."""
        control = self.label(label)
        return self.page.find_element("id", control.get_attribute("aria-describedby")).text

    def sent(self, frame):
        return self.d.out.wait(lambda lines: any("Envoi de la trame %s au simulateur" % frame in l
                                                 for l in lines))


class Page(Panel):
    def test_eight_channels_with_their_controls(self):
        for ch in NAMES:
            with self.subTest(channel=ch):
                self.assertEqual(self.reading(ch), "0.00000 V")
                self.assertEqual(self.label("Channel %s level" % ch).tag_name, "input")
                output = self.label("Channel %s output" % ch)
                self.assertTrue(output.is_selected())
                self.assertEqual(output.get_attribute("role"), "switch")
        for name in ("Trigger", "Reset"):
            self.assertEqual(self.label(name).tag_name, "button")
        self.assertEqual(self.page.find_element("id", "idn-driver").text, "simulateur")
        self.assertEqual(self.page.find_element("id", "lock").text, "free")
        # No script error, nothing the Content-Security-Policy refused.
        severe = [e for e in self.page.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])
        # The page asked for nothing beyond the panel itself.
        resources = self.page.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)")
        for r in resources:
            self.assertTrue(r.startswith(self.url + "/"), r)

    def test_level_typed_reaches_the_simulator_and_scpi_changes_show(self):
        self.set_level("C", "2.5")
        self.assertTrue(self.sim.wait_channel("C", input=32768, dac=32768, powered=True))
        self.assertTrue(self.sent("[0x32][0x80][0x00]"))
        self.assertTrue(self.wait_reading("C", "2.50004 V"))
        self.assertEqual(self.error_beside("Channel C level"), "")
        # A change over SCPI shows within a second, pushed by the stream.
        inst, close = scpi_client(self.d)
        self.addCleanup(close)
        inst.write("SOUR3:VOLT 1")
        self.assertEqual(inst.query("*OPC?"), "1")
        start = time.monotonic()
        self.assertTrue(self.wait_reading("C", "1.00000 V", timeout=5))
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertTrue(self.sim.wait_channel("C", dac=13107))

    def test_output_off_is_a_power_down_frame(self):
        self.label("Channel B output").click()
        self.assertTrue(self.sim.wait_channel("B", powered=False))
        self.assertTrue(self.sent("[0x41][0x00][0x00]"))
        self.assertTrue(self.wait_reading("B", "Off"))
        self.assertFalse(self.label("Channel B output").is_selected())
        # A level set while off waits for the output; on brings it up.
        self.set_level("B", "500mV")
        self.assertTrue(self.sim.wait_channel("B", input=6554, powered=False))
        self.assertEqual(self.reading("B"), "Off")
        self.label("Channel B output").click()
        self.assertTrue(self.sim.wait_channel("B", dac=6554, powered=True))
        self.assertTrue(self.wait_reading("B", "0.50004 V"))

    def test_errors_show_beside_their_control(self):
        self.set_level("C", "6V")
        self.assertTrue(wait_for(lambda: "Data out of range" in self.error_beside("Channel C level")))
        self.assertEqual(self.error_beside("Channel D level"), "")
        self.assertEqual(self.sim.channel("C")["input"], 0)
        # The next good level clears it.
        self.set_level("C", "MAX")
        self.assertTrue(wait_for(lambda: self.error_beside("Channel C level") == ""))
        self.assertTrue(self.sim.wait_channel("C", dac=65535))

    def test_lock_trigger_and_confirmed_reset(self):
        inst, close = scpi_client(self.d)
        self.addCleanup(close)
        self.assertEqual(inst.query("SYST:LOCK:REQ?"), "1")
        self.assertTrue(wait_for(lambda: self.page.find_element("id", "lock").text.startswith(
            "held by SCPI client 127.0.0.1:")))
        self.set_level("A", "1")
        self.assertTrue(wait_for(lambda: "Command protected" in self.error_beside("Channel A level")))
        self.label("Channel A output").click()
        self.assertTrue(wait_for(lambda: self.label("Channel A output").is_selected()))
        self.assertEqual(inst.query("SYST:LOCK:REL;*OPC?"), "1")
        self.assertTrue(wait_for(lambda: self.page.find_element("id", "lock").text == "free"))
        self.assertTrue(self.sim.channel("A")["powered"])

        # A pending level, applied by Trigger.
        inst.write("SOUR4:VOLT:TRIG 2")
        self.assertEqual(inst.query("*OPC?"), "1")
        self.assertTrue(wait_for(lambda: "Pending" in self.page.find_element(
            "css selector", '[aria-label="Channel D"] .pending').text))
        self.label("Trigger").click()
        self.assertTrue(self.sim.wait_channel("D", dac=26214))
        self.assertTrue(self.wait_reading("D", "2.00000 V"))

        # Reset asks first; cancelled, nothing is sent.
        accepted = self.sim.accepted()
        self.label("Reset").click()
        self.assertTrue(self.label("Confirm reset").is_displayed())
        self.label("Cancel reset").click()
        time.sleep(0.3)
        self.assertEqual(self.sim.accepted(), accepted)
        self.assertEqual(self.reading("D"), "2.00000 V")
        self.label("Reset").click()
        self.label("Confirm reset").click()
        self.assertTrue(self.sim.wait_channel("D", dac=0, input=0, powered=True))
        self.assertTrue(self.sent("[0x3f][0x00][0x00]"))
        self.assertTrue(self.wait_reading("D", "0.00000 V"))

    def test_plot_draws_an_off_output_as_off(self):
        self.label("Channel B output").click()
        self.assertTrue(self.wait_reading("B", "Off"))
        time.sleep(1.2)  # the next redraw

        def pixel(channel, x_from_right, y):
            return self.page.execute_script(
                "const c = document.querySelector('[aria-label=\"Channel ' + arguments[0] + ', the last 60 seconds\"]');"
                "return Array.from(c.getContext('2d').getImageData(c.width - arguments[1], arguments[2], 1, 1).data);",
                channel, x_from_right, y)
        height = self.page.execute_script(
            "return document.querySelector('[aria-label=\"Channel A, the last 60 seconds\"]').height")
        # B: a band over the height at the newest end, no line at 0 V
        # (rows 20 and height - 8 are clear of the grid lines).
        self.assertGreater(pixel("B", 3, 20)[3], 0)
        self.assertEqual(pixel("B", 3, height - 8), pixel("B", 3, 20))
        self.assertNotEqual(pixel("B", 3, height - 4)[:3], pixel("A", 3, height - 4)[:3])
        # A, on at 0 V: a line at the bottom and nothing above it.
        self.assertEqual(pixel("A", 3, 20)[3], 0)
        a = pixel("A", 3, height - 4)
        self.assertGreater(a[3], 0)
        self.assertGreater(a[1], a[0])  # the green of a level


if __name__ == "__main__":
    harness.main()
