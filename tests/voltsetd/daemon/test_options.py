# SPDX-License-Identifier: GPL-3.0-or-later
"""voltsetd's command line: every option error ends with status 1 before
any driver exists (nothing on standard output, no simulator needed),
--help and --version with 0, and a driver's set-up failure keeps the
library's rule."""

import os
import unittest

import harness

from harness import DaemonTest

TRY_HELP = "Essayez « voltsetd --help » pour plus d'informations.\n"

# (arguments, the message after "voltsetd : ")
OPTION_ERRORS = [
    (["--bogus"], "option inconnue ou mal employée : --bogus"),
    (["-x"], "option inconnue ou mal employée : -x"),
    (["--listen"], "l'option --listen demande un argument"),
    (["-s", "--device", "/dev/spidev0.0"], "--device et -s s'excluent"),
    (["--speed", "1000"], "--speed ne va qu'avec --device"),
    (["-s", "--speed", "1000"], "--speed ne va qu'avec --device"),
    (["--device", "/dev/spidev0.0", "--speed", "0"], "vitesse invalide"),
    (["--device", ""], "--device demande un chemin non vide"),
    (["-s", "--restore"], "--restore ne va qu'avec --state"),
    (["-s", "--state", ""], "--state demande un chemin non vide"),
    (["-s", "--max-clients", "0"], "nombre de clients invalide : « 0 » (de 1 à 1000)"),
    (["-s", "--max-clients", "1001"], "nombre de clients invalide : « 1001 »"),
    (["-s", "--max-clients", "-3"], "nombre de clients invalide : « -3 »"),
    (["-s", "--max-clients", "8x"], "nombre de clients invalide : « 8x »"),
    (["-s", "--listen", "127.0.0.1"], "adresse d'écoute invalide : « 127.0.0.1 »"),
    (["-s", "--listen", "127.0.0.1:65536"], "adresse d'écoute invalide : « 127.0.0.1:65536 »"),
    (["-s", "--listen", "127.0.0.1:"], "adresse d'écoute invalide"),
    (["-s", "--listen", ":5025"], "adresse d'écoute invalide : « :5025 »"),
    (["-s", "--listen", "::1:5025"], "adresse d'écoute invalide : « ::1:5025 » (HÔTE:PORT, [IPv6]:PORT ou unix:CHEMIN ; IPv6 entre crochets)"),
    (["-s", "--listen", "[::1:5025"], "adresse d'écoute invalide"),
    (["-s", "--listen", "[127.0.0.1]:5025"], "adresse d'écoute introuvable"),
    (["-s", "--listen", "unix:"], "chemin de socket Unix vide ou trop long"),
    (["-s", "--listen", "unix:/" + "x" * 108], "chemin de socket Unix vide ou trop long"),
    (["-s", "--allow", "10.0.0.0/33"], "réseau invalide : « 10.0.0.0/33 »"),
    (["-s", "--allow", "fd00::/129"], "réseau invalide : « fd00::/129 »"),
    (["-s", "--allow", "10.0.0.0/"], "réseau invalide"),
    (["-s", "--allow", "example"], "réseau invalide"),
    (["-s", "extra"], "argument en trop : « extra »"),
]


class OptionErrors(DaemonTest):
    def test_each_error_ends_with_status_1_before_any_driver(self):
        for args, message in OPTION_ERRORS:
            with self.subTest(args=args):
                status, out, err = self.run_voltsetd(*args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("voltsetd : " + message), err)
                self.assertTrue(err.endswith(TRY_HELP), err)
                self.assertEqual(err.count("\n"), 2, err)

    def test_control_bytes_of_an_argument_are_escaped(self):
        status, out, err = self.run_voltsetd("-s", "--allow", "a\x1bb")
        self.assertEqual(status, 1)
        self.assertNotIn("\x1b", err)

    def test_help_and_version(self):
        status, out, err = self.run_voltsetd("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage : voltsetd [-s|--simulator | --device CHEMIN [--speed HZ]]\n"))
        for option in ["--simulator", "--device", "--speed", "--listen", "--allow", "--state",
                       "--restore", "--max-clients", "--quiet", "--help", "--version"]:
            self.assertIn(option, out)
        self.assertNotIn("--test-boot-id-file", out)
        status, out, err = self.run_voltsetd("--version")
        self.assertEqual((status, out, err), (0, "voltsetd 1.0.0\n", ""))
        # Help wins over an error found later on the line, as in voltseq.
        self.assertEqual(self.run_voltsetd("-h", "--bogus")[0], 0)


class DriverSetUpFailures(DaemonTest):
    def test_simulator_not_running_is_status_1_with_the_driver_message(self):
        self.simdac_free()
        status, out, err = self.run_voltsetd("-s", "--listen", "127.0.0.1:0")
        self.assertEqual(status, 1)
        self.assertIn("!! Le simulateur de DAC n'est pas en cours d'exécution !!", out)
        self.assertNotIn("prêt", out)

    def test_spidev_that_cannot_be_opened_is_status_255_on_stdout(self):
        device = self.path("no-such-spidev")
        status, out, err = self.run_voltsetd("--device", device, "--listen", "127.0.0.1:0")
        self.assertEqual(status, 255)
        self.assertIn("Impossible d'ouvrir le périphérique SPI " + device, out)
        self.assertNotIn("prêt", out)

    def test_not_a_spidev_is_status_255(self):
        device = self.path("plain-file")
        open(device, "w").close()
        status, out, err = self.run_voltsetd("--device", device, "--listen", "127.0.0.1:0")
        self.assertEqual(status, 255)
        self.assertIn("refuse le mode SPI 0", out)

    def test_spi0_that_cannot_start_is_status_255_on_stdout(self):
        if not harness.VOLTSETD_TESTBUS:
            self.skipTest("no stand-in bus build")
        status, out, err = self.run_voltsetd("--listen", "127.0.0.1:0", env={"FAKEBUS_SPI_BEGIN": "fail"},
                                             program=harness.VOLTSETD_TESTBUS)
        self.assertEqual(status, 255)
        self.assertTrue(out.startswith("\nL'initialisation de la SPI a échouée."), out)
        self.assertNotIn("prêt", out)

    def simdac_free(self):
        # Only a private PID namespace shows no simulator at all.
        from harness import require_isolation
        require_isolation(self)


if __name__ == "__main__":
    harness.main()
