"""The caller page in a real browser: headless Chromium through Selenium
calls doorhost --web, answers the name question, reads page 1 from the
page's text, turns the page with a key, sees the closing banner and the
call end, and doorhost writes the drop file back."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webhost import WebHost  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
WAIT = 20  # seconds for any one step; a step that takes longer has failed


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # The machine may have no network: nothing that reaches out, a fresh profile.
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--window-size=1400,1000"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    driver.set_window_size(1500, 1100)
    return driver


class CallerPage(unittest.TestCase):
    def setUp(self):
        if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
            raise unittest.SkipTest("needs chromium, chromium-driver and python3-selenium")
        self.host = WebHost(nodes=1)
        self.profile = tempfile.mkdtemp(prefix="doorhost-chromium-")
        try:
            self.driver = start_browser(self.profile)
        except Exception:
            self.host.stop()
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def text(self):
        return self.driver.execute_script("return document.body.innerText")

    def wait_text(self, *words):
        try:
            WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(
                lambda d: all(w in self.text() for w in words))
        except Exception:
            self.fail("the page never showed %r; it shows:\n%s\ndoorhost's log:\n%s" %
                      (words, self.text(), self.host.log()))
        return self.text()

    def test_a_call_in_the_browser(self):
        d = self.driver
        d.get(self.host.url)
        keys = d.find_element(By.ID, "keys")
        self.wait_text("Your name (Enter for a guest)")
        self.assertEqual(d.find_element(By.ID, "state").text, "connected")
        keys.send_keys(Keys.ENTER)
        page = self.wait_text("you have to press SPACE for the next page")
        self.assertIn("The Demo Board BBS has been called", page)
        rows = d.execute_script("return document.getElementById('text').textContent").split("\n")
        self.assertEqual(len(rows), 25, rows)
        self.assertEqual(d.find_element(By.ID, "text").get_attribute("aria-live"), "polite")
        # The screen is drawn: the canvas holds the font's dots in colour, at a whole scale.
        lit = d.execute_script("""
            const c = document.getElementById('screen');
            const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let lit = 0; for (let i = 0; i < px.length; i += 4) if (px[i] || px[i + 1] || px[i + 2]) lit++;
            return lit;""")
        self.assertGreater(lit, 1000)
        scale = d.execute_script("""
            const c = document.getElementById('screen');
            return c.getBoundingClientRect().width * (window.devicePixelRatio || 1) / 640;""")
        self.assertEqual(scale, int(scale))
        room = d.execute_script("return [window.innerWidth, window.innerHeight]")
        if room[0] >= 1280 and room[1] >= 880:
            self.assertGreaterEqual(scale, 2, room)  # the window holds twice the screen
        keys.send_keys(" ")
        self.wait_text("you are number", "you have to press SPACE to return to the BBS")
        keys.send_keys(" ")
        self.wait_text("Made for the RA", "call ended")
        self.assertTrue(self.host.wait_for_log(r"node 1: call from .* ended after .* drop file written back",
                                               timeout=WAIT), self.host.log())
        self.assertTrue(os.path.exists(self.host.drop_file()))
        self.assertIn("(web page)", self.host.log())
        self.assertIn("is a guest", self.host.log())

    def test_all_nodes_busy(self):
        d = self.driver
        d.get(self.host.url)
        self.wait_text("Your name")
        d.find_element(By.ID, "keys").send_keys(Keys.ENTER)
        self.wait_text("you have to press SPACE")
        # A second caller while the one node is taken.
        d.switch_to.new_window("tab")
        d.get(self.host.url)
        self.wait_text("All 1 nodes are busy; please call again later.", "call ended")
        self.assertTrue(self.host.wait_for_log("refused: all 1 nodes busy"), self.host.log())


if __name__ == "__main__":
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("skipped: needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main()
