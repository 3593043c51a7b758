"""Debian's chromium under chromedriver, headless, with a profile of its own."""

import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get('KV17_CHROMIUM', '/usr/bin/chromium')
CHROMEDRIVER = os.environ.get('KV17_CHROMEDRIVER', '/usr/bin/chromedriver')


class Browser:
    def __init__(self, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix='kv17d-chromium-')
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                         '--no-first-run', '--disable-background-networking',
                         '--disable-component-update', '--disable-sync',
                         '--disable-dev-shm-usage', '--user-data-dir=' + self.profile,
                         '--window-size=%d,%d' % (width, height)):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_script_timeout(30)

    def emulate(self, width=None, height=None, dark=None):
        """A phone's viewport and the light or dark scheme, through the DevTools protocol."""
        if width is not None:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': height, 'deviceScaleFactor': 1,
                'mobile': width < 600})
        else:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
        if dark is not None:
            self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                'features': [{'name': 'prefers-color-scheme',
                              'value': 'dark' if dark else 'light'}]})

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
