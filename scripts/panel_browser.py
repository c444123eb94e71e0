# SPDX-License-Identifier: GPL-3.0-or-later
"""Headless Chromium for voltsetd's front panel, through Selenium and
Debian's chromium-driver: a fresh profile, nothing fetched from the
network, the sandbox left on except for root, which Chromium refuses to
sandbox. Used by scripts/panel-screenshot.py and by the panel's tests.

Needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh
test installs them)."""

import os
import shutil
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def missing():
    """Why no browser can run here, or None."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return path + " is not installed (scripts/install-deps.sh test installs it)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed (scripts/install-deps.sh test installs it)"
    return None


class Browser:
    """One headless Chromium with a profile of its own, removed at close."""

    def __init__(self, width=1280, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="voltsetd-panel-browser-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile,
                     "--window-size=%d,%d" % (width, height)):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        # The page's console (script errors, refusals of the CSP) for the tests.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def by_label(self, label):
        """The element whose accessible name is `label` (aria-label)."""
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, '[aria-label="%s"]' % label)
