"""The caller page in a real browser: headless Chromium through Selenium
calls doorhost --web, answers the name question, reads page 1 from the
page's text, turns the page with a key, sees the closing banner and the
call end, and doorhost writes the drop file back; the screen fits a phone
and a desktop window (screenshots looked at), the keyboard covering none
of it."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webhost import WebHost  # noqa: E402
from pngpixels import Picture  # noqa: E402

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


class BrowserCall(unittest.TestCase):
    """doorhost with nodes nodes (and host_args) and a fresh headless Chromium for each test."""
    nodes = 1
    host_args = ()

    def setUp(self):
        if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
            raise unittest.SkipTest("needs chromium, chromium-driver and python3-selenium")
        self.host = WebHost(extra_args=self.host_args, nodes=self.nodes)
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


class CallerPage(BrowserCall):
    def test_a_call_in_the_browser(self):
        d = self.driver
        d.get(self.host.url)
        keys = d.find_element(By.ID, "keys")
        self.wait_text("Your name (Enter for a guest)")
        self.assertEqual(d.find_element(By.ID, "state").text, "connected")
        # What is typed shows at the question, Backspace too, as telnet's local echo.
        keys.send_keys("Zoex")
        self.wait_text("Your name (Enter for a guest): Zoex")
        keys.send_keys(Keys.BACKSPACE)
        WebDriverWait(d, WAIT, poll_frequency=0.05).until(
            lambda d: "guest): Zoe\n" in d.execute_script("return document.getElementById('text').textContent"))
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


class CallerPageSizes(BrowserCall):
    """The screen on a phone (390 x 844 CSS pixels at 3 device pixels each)
    and in a 1280 x 800 window: whole and as large as the room allows, before
    the first screen and after; the screenshot shows both borders of page 1's
    heading box; with a phone's keyboard up (a viewport that much shorter),
    the last row and the text field stay above it."""

    nodes = 2  # a call for each size, the one before still ending

    def layout(self):
        return self.driver.execute_script("""
            const c = document.getElementById('screen').getBoundingClientRect();
            const k = document.getElementById('keys').getBoundingClientRect();
            const v = window.visualViewport;
            return {left: c.left, top: c.top, width: c.width, height: c.height, keysBottom: k.bottom,
                    viewWidth: document.documentElement.clientWidth, viewHeight: v.height,
                    scrollWidth: document.documentElement.scrollWidth,
                    others: document.querySelector('main').getBoundingClientRect().height - c.height,
                    rows: document.getElementById('text').textContent.split('\\n')};""")

    def check_fits(self, size):
        # Inside the view, no sideways scrolling, and filling its width or the height left.
        at = self.layout()
        self.assertGreaterEqual(at["left"], 0, at)
        self.assertLessEqual(at["left"] + at["width"], at["viewWidth"] + 0.01, at)
        self.assertLessEqual(at["scrollWidth"], at["viewWidth"], at)
        self.assertLessEqual(at["top"] + at["height"], at["viewHeight"] + 0.01, at)
        self.assertLessEqual(at["keysBottom"], at["viewHeight"] + 0.01, at)
        filled = max(at["width"] / at["viewWidth"], (at["height"] + at["others"]) / at["viewHeight"])
        self.assertGreater(filled, 0.97, (size, at))
        return at

    def test_the_screen_fits_a_phone_and_a_desktop_window(self):
        d = self.driver
        for width, height, ratio, mobile in [(390, 844, 3, True), (1280, 800, 1, False)]:
            size = "%dx%d" % (width, height)
            with self.subTest(size=size):
                metrics = {"width": width, "height": height, "deviceScaleFactor": ratio, "mobile": mobile}
                d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
                d.get(self.host.url)
                self.check_fits(size)  # before the first screen
                self.wait_text("Your name")
                d.find_element(By.ID, "keys").send_keys(Keys.ENTER)
                self.wait_text("you have to press")
                at = self.check_fits(size)
                # The heading box's corners in the screen's text, its sides one row down.
                top = next(r for r, text in enumerate(at["rows"]) if "\u250c" in text)
                left, right = at["rows"][top].index("\u250c"), at["rows"][top].index("\u2510")
                self.assertLess(left, right)
                shot = d.get_screenshot_as_png()
                with open("caller-page-%s.png" % size, "wb") as f:  # in the test's directory, to be looked at
                    f.write(shot)
                picture = Picture(shot)
                self.assertEqual(picture.width, width * ratio)
                cell_w, cell_h = at["width"] * ratio / 80, at["height"] * ratio / 25
                for col in (left, right):
                    x0 = int((at["left"] * ratio) + col * cell_w)
                    y0 = int((at["top"] * ratio) + (top + 1) * cell_h)
                    x1, y1 = int(x0 + cell_w), int(y0 + cell_h)
                    self.assertLessEqual(x1, picture.width, (size, col))
                    # A side of the box: a line on the cell's background, two colours at least.
                    self.assertGreaterEqual(len(picture.colours(x0, y0, x1, y1)), 2, (size, col))
                # A phone's keyboard up: the viewport that much shorter, upright and sideways.
                if mobile:
                    for keyboard in [dict(metrics, height=500), dict(metrics, width=844, height=190)]:
                        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", keyboard)
                        WebDriverWait(d, WAIT).until(
                            lambda d: d.execute_script("return window.visualViewport.height") == keyboard["height"])
                        d.execute_script("return new Promise(r => requestAnimationFrame(() => r()))")
                        self.check_fits("%s with the keyboard up" % size)
                d.get("about:blank")  # the call ends


if __name__ == "__main__":
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("skipped: needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main()
