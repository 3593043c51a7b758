"""kv17d's page in a real browser (Debian's chromium driven by chromedriver)
against kv17-sim: the states, a report reaching the page, a name with markup,
a lost link, kv17d restarted, eight tabs on one stream, a phone's width and
the dark scheme. One kv17d and one browser for all of it. With
KV17_SCREENSHOTS=FOLDER it also leaves the page's screenshots there."""

import os
import re
import tempfile
import unittest

from browser import Browser
from kv17dweb import Kv17d, Sim, wait_for

MARKUP = '<img src=x onerror="document.title=1">'
PATTERN = '101100111000101011110000110011'


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='kv17d-page-')
        cls.link = os.path.join(cls.folder, 'com1')
        cls.sim = Sim(['--pattern', PATTERN, '--link', cls.link])
        names = '1 = Door closed\n2 = ' + MARKUP + '\n3 = Pump running\n4 = Guard closed\n'
        cls.kv17d = Kv17d(cls.link, names=names, module='press-7').start()
        cls.kv17d.wait_online(PATTERN)
        cls.browser = Browser()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.kv17d.cleanup()
        cls.sim.kill()

    def shown(self):
        """The link and the 30 indicators as the DOM has them: ('online', '1-0...')."""
        return self.driver.execute_script('''
            const link = document.querySelector('[data-link]').dataset.link;
            const states = [...document.querySelectorAll('[data-input]')]
                .sort((a, b) => a.dataset.input - b.dataset.input)
                .map((e) => ({on: '1', off: '0', unknown: '-'})[e.dataset.state]).join('');
            return [link, states];''')

    def wait_shown(self, link, states, what):
        return wait_for(lambda: self.shown() == [link, states], what=what)

    def open_page(self):
        self.driver.get(self.kv17d.base + '/')
        self.wait_shown('online', self.sim.state(), 'the page showing the states')

    def screenshot(self, name):
        folder = os.environ.get('KV17_SCREENSHOTS')
        if folder:
            self.driver.save_screenshot(os.path.join(folder, name))

    def test_1_states_report_and_markup(self):
        self.open_page()
        self.assertEqual(self.driver.title, 'kv17 press-7')
        # The name with markup is its characters, and nothing ran.
        name = self.driver.execute_script(
            "return document.querySelector('[data-input=\"2\"] .name').textContent")
        self.assertEqual(name, MARKUP)
        self.assertEqual(self.driver.execute_script('return document.images.length'), 1)
        # A report reaches the page, and the list of changes, newest first.
        before = self.sim.state()
        self.sim.command('toggle 3')
        self.sim.command('toggle 2')
        after = before[0] + ('1' if before[1] == '0' else '0') + \
            ('1' if before[2] == '0' else '0') + before[3:]
        self.wait_shown('online', after, 'the reports on the page')
        rows = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            self.driver.execute_script(
                "return [...document.querySelectorAll('[data-changes] li')].map(e => e.textContent)")),
            what='two changes listed')
        self.assertIn(MARKUP, rows[0])
        self.assertIn('Pump running', rows[1])
        self.assertRegex(rows[0], r'\d\d:\d\d:\d\d[.,]\d{3}')
        self.assertEqual(self.driver.title, 'kv17 press-7')
        self.screenshot('kv17d-web-desktop-light.png')

    def test_2_phone_and_dark(self):
        self.open_page()
        for dark in (False, True):
            self.browser.emulate(390, 844, dark=dark)
            self.driver.refresh()
            self.wait_shown('online', self.sim.state(), 'the page on a phone')
            widths = self.driver.execute_script(
                'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]')
            self.assertLessEqual(widths[0], widths[1], 'sideways scrolling at 390 px')
            background = self.driver.execute_script(
                'return getComputedStyle(document.body).backgroundColor')
            channels = [int(v) for v in re.findall(r'\d+', background)[:3]]
            self.assertEqual(sum(channels) < 200, dark, background)
            self.screenshot('kv17d-web-phone-%s.png' % ('dark' if dark else 'light'))
        self.browser.emulate(dark=True)
        self.driver.refresh()
        self.wait_shown('online', self.sim.state(), 'the page in the dark')
        self.screenshot('kv17d-web-desktop-dark.png')
        self.browser.emulate(dark=False)

    def eight_tabs(self, without_locks):
        def load():
            if without_locks:
                # As on a plain http:// page off this machine: no Web Locks.
                self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {
                    'source': "Object.defineProperty(navigator, 'locks', {value: undefined})"})
            self.driver.get(self.kv17d.base + '/')
        load()
        self.wait_shown('online', self.sim.state(), 'the first tab')
        first = self.driver.current_window_handle
        for _ in range(7):
            self.driver.switch_to.new_window('tab')
            load()
        handles = self.driver.window_handles
        self.assertEqual(len(handles), 8)
        if without_locks:
            self.assertIsNone(self.driver.execute_script('return navigator.locks'))
        for round_ in range(2):
            self.sim.command('toggle %d' % (10 + round_))
            expected = self.sim.state()
            for handle in handles:
                self.driver.switch_to.window(handle)
                self.wait_shown('online', expected, 'every tab live')
        wait_for(lambda: 'kv17_web_event_streams 1\n' in self.kv17d.get('/metrics')[1].decode(),
                 what='one event stream for eight tabs')
        # The leading tab closes; another takes the stream over.
        self.driver.switch_to.window(first)
        self.driver.close()
        rest = [h for h in handles if h != first]
        self.sim.command('toggle 12')
        expected = self.sim.state()
        for handle in rest:
            self.driver.switch_to.window(handle)
            self.wait_shown('online', expected, 'every remaining tab live')
        for handle in rest[1:]:
            self.driver.switch_to.window(handle)
            self.driver.close()
        self.driver.switch_to.window(rest[0])

    def test_3_eight_tabs_on_one_stream(self):
        self.eight_tabs(without_locks=False)

    def test_3b_eight_tabs_without_web_locks(self):
        self.eight_tabs(without_locks=True)
        # The one tab left is not to carry the override into the next tests.
        self.driver.switch_to.new_window('tab')
        left = self.driver.current_window_handle
        for handle in self.driver.window_handles:
            if handle != left:
                self.driver.switch_to.window(handle)
                self.driver.close()
        self.driver.switch_to.window(left)

    def test_4_link_lost_and_kv17d_restarted(self):
        self.open_page()
        self.driver.execute_script('window.kv17Probe = 42')
        # The module goes: nothing on or off, said plainly.
        self.sim.kill()
        self.wait_shown('offline', '-' * 30, 'the link offline on the page')
        text = self.driver.find_element('css selector', '[data-link]').text
        self.assertIn('offline', text)
        self.screenshot('kv17d-web-offline.png')
        # It comes back on the same link.
        type(self).sim = Sim(['--pattern', PATTERN, '--link', self.link])
        self.wait_shown('online', self.sim.state(), 'the module back on the page')
        # kv17d goes: the page says it lost kv17d, and shows nothing as known.
        self.kv17d.stop()
        # A clean end with the page's stream open.
        self.assertEqual(self.kv17d.process.returncode, 0, self.kv17d.errors())
        self.wait_shown('reconnecting', '-' * 30, 'the page without kv17d')
        self.sim.command('toggle 30')
        self.kv17d.start()
        self.wait_shown('online', self.sim.state(), 'the page caught up without a reload')
        self.assertEqual(self.driver.execute_script('return window.kv17Probe'), 42)


if __name__ == '__main__':
    unittest.main(verbosity=2)
