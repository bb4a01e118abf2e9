"""The sysop's web console in a real browser: headless Chromium through
Selenium opens the console's one-time URL and lands on its session's
clean URL, sees a telnet call in the node list within a second, opens the
node and reads the same screen the door dumps, finds F2 and Alt-H doing
nothing in "watch" and acting in "control", keeps its page open past the
idle time-out by saying it is there; a used code and a foreign Origin are
refused; Chromium's history holds no code that still works, and a server
on another port of 127.0.0.1 gets nothing of the session."""
import http.server
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import CHROMIUM, DRIVER, WAIT, start_browser, webdriver  # noqa: E402
from consolehost import ConsoleHost, login  # noqa: E402
from console_test import Console, request  # noqa: E402

if webdriver is not None:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait


def dump_rows(path):
    """The 25 rows of the door's screen dump, trailing blanks cut."""
    with open(path, encoding="utf-8") as f:
        return [row.rstrip() for row in f.read().split("\n")[:25]]


class ConsolePage(unittest.TestCase):
    def setUp(self):
        if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
            raise unittest.SkipTest("needs chromium, chromium-driver and python3-selenium")
        self.work = tempfile.mkdtemp(prefix="doorhost-console-browser-")
        self.dump = os.path.join(self.work, "screen.txt")
        # A short idle time-out: the page must say it is there to stay open.
        self.host = ConsoleHost(["--no-login", "--console-idle", "6"], nodes=1, env={"DOOR_SCREEN_DUMP": self.dump})
        self.callers = []
        try:
            self.driver = start_browser(os.path.join(self.work, "profile"))
        except Exception:
            self.host.stop()
            shutil.rmtree(self.work, ignore_errors=True)
            raise

    def tearDown(self):
        if self.driver is not None:
            self.driver.quit()
        for c in self.callers:
            c.close()
        shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def js(self, script):
        return self.driver.execute_script(script)

    def screen_rows(self):
        return self.js("return document.getElementById('text').textContent").split("\n")

    def wait(self, check, what, timeout=WAIT):
        try:
            WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(lambda d: check())
        except Exception:
            self.fail("the console never showed %s; its screen:\n%s\nlog:\n%s" %
                      (what, "\n".join(self.screen_rows()), self.host.log()))

    def press(self, *keys, alt=False):
        actions = ActionChains(self.driver)
        if alt:
            actions.key_down(Keys.ALT)
        for k in keys:
            actions.send_keys(k)
        if alt:
            actions.key_up(Keys.ALT)
        actions.perform()

    def test_the_console_in_the_browser(self):
        d = self.driver
        d.get(self.host.console_url)
        self.wait(lambda: self.js("return document.body.dataset.state") == "connected", "connected")
        self.assertRegex(d.current_url, r"^http://127\.0\.0\.1:%d/s/[0-9a-f]{32}/$" % self.host.console_port,
                         "the code leaves the address bar")
        self.callers.append(self.host.call())
        called = time.monotonic()
        self.wait(lambda: "1" in (self.js("return document.body.dataset.nodes") or "").split() and
                  d.find_element(By.CSS_SELECTOR, "#nodes tr.call"), "the call")
        self.assertLess(time.monotonic() - called, 1.0, "the node list shows the call within 1 s")
        row = d.find_element(By.CSS_SELECTOR, "#nodes tbody tr")
        self.assertIn("127.0.0.1:", row.text)
        row.click()
        self.wait(lambda: any("for the next page" in r for r in self.screen_rows()), "the door's first page")

        # The screen as the door dumps it, status bar included.
        def same_as_dump():
            return os.path.exists(self.dump) and self.screen_rows() == dump_rows(self.dump)
        self.wait(same_as_dump, "the door's dump")
        self.assertTrue(self.screen_rows()[24].strip(), "the status bar")
        # The picture (fetched with the session's key) opens in a window of its own.
        console_window = d.current_window_handle
        d.find_element(By.ID, "picture").click()
        self.wait(lambda: len(d.window_handles) == 2, "the picture's window")
        d.switch_to.window([w for w in d.window_handles if w != console_window][0])
        self.wait(lambda: self.js("return document.images.length && document.images[0].naturalWidth") == 640,
                  "the picture, 640 wide")
        d.close()
        d.switch_to.window(console_window)
        lit = self.js("""
            const c = document.getElementById('screen');
            const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let lit = 0; for (let i = 0; i < px.length; i += 4) if (px[i] || px[i + 1] || px[i + 2]) lit++;
            return lit;""")
        self.assertGreater(lit, 1000)

        # In "watch": F2 and Alt-H do nothing. (The status bar's minutes may
        # tick meanwhile: its figures are left out of the comparison.)
        def status_bar():
            return [re.sub(r"[0-9]", "#", row) for row in self.screen_rows()[23:25]]
        before = status_bar()
        d.find_element(By.ID, "screen").click()
        self.press(Keys.F2)
        self.press("h", alt=True)
        time.sleep(1.0)
        self.assertEqual(status_bar(), before)
        self.assertNotIn("ended after", self.host.log())

        # In "control": F2 turns the status bar's page, Alt-H hangs up.
        d.find_element(By.CSS_SELECTOR, "input[name=mode][value=control]").click()
        self.wait(lambda: self.js("return document.body.dataset.mode") == "control", "control")
        self.press(Keys.F2)
        self.wait(lambda: status_bar() != before, "F2's status bar")
        self.press("h", alt=True)
        self.assertTrue(self.host.wait_for_log("node 1: call from .* ended after", timeout=WAIT), self.host.log())
        self.wait(lambda: "has ended" in d.find_element(By.ID, "message").text, "the call's end")
        self.wait(lambda: not d.find_elements(By.CSS_SELECTOR, "#nodes tr.call"), "the call gone from the list")
        # All along (well past the 6 s idle time-out) the page said it was there.
        self.assertEqual(self.js("return document.body.dataset.state"), "connected")
        self.assertNotIn("silent for", self.host.log())

    def test_every_nodes_screen(self):
        d = self.driver
        host = ConsoleHost(["--no-login"], nodes=2)
        callers = [host.call(), host.call()]
        try:
            d.get(host.console_url)
            self.wait(lambda: len(d.find_elements(By.CSS_SELECTOR, "#nodes tr.call")) == 2, "two calls")
            d.find_element(By.ID, "all").click()
            self.wait(lambda: self.js("return document.body.dataset.tiles") == "2", "two small screens")
            lit = """
                return Array.from(document.querySelectorAll('#grid canvas')).map(function (c) {
                  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                  let lit = 0; for (let i = 0; i < px.length; i += 4) if (px[i] || px[i + 1] || px[i + 2]) lit++;
                  return lit; });"""
            self.wait(lambda: all(n > 1000 for n in self.js(lit)), "both screens drawn")
            # A small screen opens its node.
            d.find_elements(By.CSS_SELECTOR, "#grid figure")[1].click()
            self.wait(lambda: d.find_element(By.ID, "view-title").text == "Node 2", "node 2 opened")
            self.wait(lambda: any("for the next page" in r for r in self.screen_rows()), "node 2's screen")
            d.find_element(By.ID, "all").click()
            self.wait(lambda: self.js("return document.body.dataset.tiles") == "0", "no small screens")
        finally:
            for c in callers:
                c.close()
            self.assertEqual(host.stop(), 0, host.final_log)

    def test_a_used_code_and_a_foreign_origin_are_refused(self):
        d = self.driver
        # The tests' own session used the first code; the file has the next.
        d.get("http://127.0.0.1:%d/?code=%s" % (self.host.console_port, "0" * 64))
        self.assertIn("401", d.page_source)
        self.assertTrue(self.host.wait_for_log("refused: a wrong or used one-time code"))
        d.get(self.host.console_url)
        self.wait(lambda: self.js("return document.body.dataset.state") == "connected", "connected")
        session = d.current_url
        # A page of another origin (the caller page's port here) opens a
        # websocket to the console, at the session's path even: refused.
        d.get("http://127.0.0.1:%d/" % self.host.port)
        self.js("""
            window.result = "pending";
            const ws = new WebSocket("%s".replace("http:", "ws:"), "console");
            ws.onopen = function () { window.result = "open"; };
            ws.onerror = function () { window.result = "refused"; };""" % session)
        self.wait(lambda: self.js("return window.result") != "pending", "the websocket's answer")
        self.assertEqual(self.js("return window.result"), "refused")
        self.assertTrue(self.host.wait_for_log(r'refused: a websocket from Origin "http://127\.0\.0\.1:%d"' %
                                               self.host.port), self.host.log())

    def test_a_page_whose_session_ends_says_so(self):
        d = self.driver
        d.get(self.host.console_url)
        self.wait(lambda: self.js("return document.body.dataset.state") == "connected", "connected")
        # A later page of the session (a reload here) shows the key its first page kept, and gets the list.
        d.get(d.current_url)
        self.wait(lambda: self.js("return document.body.dataset.nodes !== undefined"), "the node list")
        self.assertTrue(self.host.wait_for_log("page closed"))
        self.assertNotIn("without its session's key", self.host.log())
        for _ in range(64):  # newer sessions push the page's out
            login(self.host.console_port, self.host.url_file)
        self.wait(lambda: self.js("return document.body.dataset.state") == "signed out", "signed out")
        self.assertIn("console-%d.url" % self.host.console_port, d.find_element(By.ID, "state").text)
        self.assertTrue(self.host.wait_for_log(r"page closed \(1008, the session has ended\)"), self.host.log())

    def test_the_history_and_another_port_get_nothing_that_works(self):
        d = self.driver
        # A server of someone else's on another port of 127.0.0.1: what the browser sends it.
        seen = []

        class Other(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append((self.path, str(self.headers)))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<html><body>someone else's page</body></html>")

            def log_message(self, *args):
                pass
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Other)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            url = self.host.console_url
            d.get(url)
            self.wait(lambda: self.js("return document.body.dataset.state") == "connected", "connected")
            page = d.current_url
            self.assertNotIn("code", page)
            cookies = d.get_cookies()
            self.assertEqual(len(cookies), 1, cookies)
            session = cookies[0]
            self.assertEqual(session["name"], "doorhost_console_%d" % self.host.console_port)
            self.assertTrue(session["httpOnly"])
            self.assertEqual(session["path"], page[len("http://127.0.0.1:%d" % self.host.console_port):])
            own = page[len("http://127.0.0.1:%d" % self.host.console_port):]
            self.wait(lambda: self.js("return localStorage.getItem('doorhost-console-key %s')" % own), "the key")
            key = self.js("return localStorage.getItem('doorhost-console-key %s')" % own)
            self.assertRegex(key, r"^[0-9a-f]{64}$", "the page keeps its session's key")
            # Its own pages, a favicon, another console session's path, and this
            # session's path itself, as if it had learnt it and lured the sysop there.
            for path in ["/", "/favicon.ico", "/s/%s/" % ("0" * 32), own]:
                d.get("http://127.0.0.1:%d%s" % (other.server_address[1], path))
            self.assertGreaterEqual(len(seen), 4, seen)
        finally:
            other.shutdown()
            other.server_close()
        for path, headers in seen:
            self.assertNotIn(key, headers, "the session's key went to another port")
            if path != own:
                self.assertNotIn("cookie:", headers.lower(), "a cookie went to another port")
        # Even the cookie it got at the session's path opens no page and no picture.
        got = re.findall(r"(?im)^cookie: *(.+)$", [h for p, h in seen if p == own][0])
        self.assertEqual(got, ["doorhost_console_%d=%s" % (self.host.console_port, session["value"])])
        thief = Console(self.host, cookie=got[0], path=own, key=False)
        self.assertEqual(thief.status, 101)
        thief.send("W 1")
        self.assertEqual(thief.ws.recv_until_closed(timeout=5), [], "nothing for it")
        self.assertEqual(thief.ws.close_code, 1008)
        thief.close()
        self.assertEqual(request(self.host.console_port, own + "node/1.png", cookie=got[0])[0], 401)

        # Chromium keeps its history on disk when it ends: the console's URLs in it.
        d.quit()
        self.driver = None
        history = os.path.join(self.work, "profile", "Default", "History")
        copy = os.path.join(self.work, "history-copy")
        shutil.copy(history, copy)
        db = sqlite3.connect(copy)
        urls = [row[0] for row in db.execute("SELECT url FROM urls")]
        db.close()
        mine = [u for u in urls if u.startswith("http://127.0.0.1:%d/" % self.host.console_port)]
        self.assertIn(url, mine, "the history has the code's URL: it must no longer work")
        self.assertIn(page, mine)
        for u in mine:
            self.assertNotIn(session["value"], u)
            self.assertNotIn(key, u)
            status, head, _ = request(self.host.console_port, u[len("http://127.0.0.1:%d" % self.host.console_port):])
            self.assertEqual(status, 401, "%s from the history still works:\n%s" % (u, head))
            self.assertNotIn("set-cookie", head.lower())


if __name__ == "__main__":
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("skipped: needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main()
