"""doorhost --console at the HTTP and websocket level: the one-time codes
and sessions, Host and Origin checks, the page's files and nothing else, the node list, a node's
screen and keys through its watch socket, /node/N.png, a read-only
console, and hostile clients refused with the right status or close code
and a log line, while the calls go on."""
import json
import re
import os
import socket
import stat
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolehost import ConsoleHost, code_in, login, take_key, url_in  # noqa: E402
from wsclient import Closed, WebSocket, http_get  # noqa: E402

PAGE_DIR = os.environ.get("CONSOLE_PAGE_SOURCE_DIR", "")
F2, ALT_H = "\x1bOQ", "\x1bh"


def get(host, rest, cookie=None):
    """GET of a path under the host's session (rest without its leading /), with the session's key."""
    return request(host.console_port, host.base + rest, cookie=cookie or host.cookie, key=host.key)


def request(port, path, host=None, cookie=None, method="GET", key=None):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: " + (host or "127.0.0.1:%d" % port), "Connection: close"]
    if cookie:
        lines.append("Cookie: " + cookie)
    if key:
        lines.append("X-Console-Key: " + key)
    return http_get(port, "", raw_request="\r\n".join(lines) + "\r\n\r\n")


class Console:
    """A console page's websocket: its messages decoded, the watched screen kept."""

    def __init__(self, host, cookie=None, origin=None, headers=(), port=None, address="127.0.0.1", tls=None,
                 path=None, key=None, source=None):
        """key: the session's key the page shows first (None: the host's; False: none)."""
        cookie = host.cookie if cookie is None else cookie
        key = getattr(host, "key", None) if key is None else key
        h = list(headers)
        if origin is not False:
            h.append("Origin: " + (origin or host.origin))
        if cookie:
            h.append("Cookie: " + cookie)
        self.ws = WebSocket(port or host.console_port, "console", path=path or host.base, headers=h, host=address,
                            tls=tls, source=source)
        self.status = self.ws.status
        if self.status == 101 and key:
            self.ws.send_text("A " + key)
        self.nodes = None
        self.cells = bytearray(4000)
        self.screens = 0
        self.notices = []
        self.chars = None
        self.shown = {}    # node: screen messages of it
        self.main = None   # the node whose cells are kept (None: any)

    def read(self, timeout=5.0):
        """One message, applied; False when none came in time."""
        self.ws.sock.settimeout(timeout)
        try:
            opcode, payload = self.ws.recv_frame()
        except socket.timeout:
            return False
        if opcode == 1:
            m = json.loads(payload)
            if m["type"] == "key":
                self.key = m["key"]
            if m["type"] == "nodes":
                self.nodes = m["nodes"]
            else:
                self.notices.append(m)
        elif payload[:1] == b"F":
            self.chars = payload[1 + 4096:].decode("utf-8")
        elif payload[:1] in (b"S", b"D"):
            node = payload[1] | payload[2] << 8
            self.shown[node] = self.shown.get(node, 0) + 1
            if self.main is not None and node != self.main:
                return True
        if opcode == 2 and payload[:1] == b"S":
            self.cells[:] = payload[6:]
            self.screens += 1
        elif opcode == 2 and payload[:1] == b"D":
            i = 6
            while i < len(payload):
                first, count = struct.unpack("<HH", payload[i:i + 4])
                self.cells[first * 2:(first + count) * 2] = payload[i + 4:i + 4 + count * 2]
                i += 4 + count * 2
            self.screens += 1
        return True

    def until(self, check, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return True
            self.read(max(0.01, deadline - time.monotonic()))
        return check()

    def rows(self):
        return ["".join(self.chars[self.cells[(r * 80 + c) * 2]] for c in range(80)).rstrip() for r in range(25)]

    def text(self):
        return "\n".join(self.rows()) if self.chars else ""

    def quiet(self, seconds):
        """Reads for `seconds`; the number of screen messages that came."""
        before = self.screens
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read(max(0.01, deadline - time.monotonic()))
        return self.screens - before

    def call_on(self, node):
        return self.nodes is not None and any(n["node"] == node and n["state"] == "call" for n in self.nodes)

    def notice(self, kind, **fields):
        return any(m["type"] == kind and all(m.get(k) == v for k, v in fields.items()) for m in self.notices)

    def status_bar(self):
        """The status bar's two rows, its figures left out (the minutes tick)."""
        return [re.sub(r"[0-9]", "#", row) for row in self.rows()[23:25]]

    def send(self, text):
        self.ws.send_text(text)

    def close(self):
        self.ws.close()


def keep_alive_gets(port, paths, cookie, key):
    """The (status, body) of each GET, one after the other on one connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    out, buffer = [], b""
    for i, path in enumerate(paths):
        last = i == len(paths) - 1
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\nX-Console-Key: %s\r\n"
                   "Connection: %s\r\n\r\n" % (path, port, cookie, key, "close" if last else "keep-alive")).encode())
        while b"\r\n\r\n" not in buffer:
            buffer += s.recv(65536)
        head, _, buffer = buffer.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
        while len(buffer) < length:
            buffer += s.recv(65536)
        out.append((int(head.split(b" ")[1]), buffer[:length]))
        buffer = buffer[length:]
    s.close()
    return out


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:16]
    return struct.unpack(">II", data[16:24])


class Security(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = ConsoleHost(["--no-login"])

    @classmethod
    def tearDownClass(cls):
        assert cls.host.stop() == 0, cls.host.final_log

    def refused(self, before, words):
        """A log line of words after the `before` refusals there were."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            lines = [line for line in self.host.log().splitlines() if "refused" in line]
            if len(lines) > before and re.search(words, lines[-1]):
                return
            time.sleep(0.02)
        self.fail("no log line %r:\n%s" % (words, self.host.log()))

    def test_the_url_file_is_the_sysops_alone(self):
        path = os.path.join(self.host.bbs, "doorhost", "console-%d.url" % self.host.console_port)
        self.assertEqual(path, self.host.url_file)
        st = os.stat(path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        self.assertRegex(url_in(path), r"^http://127\.0\.0\.1:%d/\?code=[0-9a-f]{64}$" % self.host.console_port)
        urls = [line for line in self.host.log().splitlines() if "web console on http://" in line]
        self.assertEqual(len(urls), 1, "the URL is one line on standard error")
        self.assertIn(path, urls[0], "a log file names the URL's file")
        self.assertNotIn("code=", self.host.log(), "a log file never holds a code")
        self.assertNotIn(self.host.cookie.split("=")[1], self.host.log(), "nor a session's id")

    def test_on_a_terminal_the_url_carries_a_one_time_code(self):
        import pty
        import subprocess
        try:
            master, slave = pty.openpty()
        except OSError as e:
            self.skipTest("no pseudo-terminals here (%s)" % e)
        run = os.path.join(self.host.dir, "tty-run")
        os.makedirs(run, exist_ok=True)
        alone = subprocess.Popen([os.environ["DOORHOST_PROGRAM"], "--console", "0", "--run-dir", run],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        try:
            text, match = b"", None
            deadline = time.time() + 10
            while match is None and time.time() < deadline:
                try:
                    text += os.read(master, 4096)
                except OSError:
                    break
                match = re.search(rb"on (http://127\.0\.0\.1:(\d+)/\?code=[0-9a-f]{64}) \(used once; a new URL "
                                  rb"after each use in (\S+)\)", text)
            self.assertTrue(match, text)
            url_file, port = match.group(3).decode(), int(match.group(2))
            self.assertEqual(url_in(url_file), match.group(1).decode())
            # Once used, the code on the terminal is worth nothing; the file has the next.
            login(port, url_file)
            self.assertNotEqual(url_in(url_file), match.group(1).decode())
            status, head, _ = request(port, match.group(1).decode()[len("http://127.0.0.1:%d" % port):])
            self.assertEqual(status, 401, head)
        finally:
            alone.terminate()
            alone.wait(10)
            os.close(master)

    def test_a_code_is_good_once(self):
        port = self.host.console_port
        code = code_in(self.host.url_file)
        cookie, base, head = login(port, self.host.url_file)
        name, session = cookie.split("=")
        self.assertEqual(name, "doorhost_console_%d" % port)
        self.assertRegex(base, r"^/s/[0-9a-f]{32}/$")
        self.assertRegex(session, r"^[0-9a-f]{64}$")
        self.assertNotIn(session, base)
        self.assertNotEqual(session, code)
        self.assertIn("set-cookie: %s; path=%s; max-age=43200; httponly; samesite=strict" % (cookie, base),
                      head.lower())
        self.assertNotIn("code", re.search(r"(?im)^location: *(\S+)", head).group(1))
        # The same code again, now or as it stays in a history or a log: refused, no cookie.
        before = self.host.log().count("refused")
        status, head, _ = request(port, "/?code=" + code)
        self.assertEqual(status, 401, head)
        self.assertNotIn("set-cookie", head.lower())
        self.refused(before, "a wrong or used one-time code")
        self.assertNotEqual(code_in(self.host.url_file), code, "the file has the next code")
        self.assertEqual(request(port, base, cookie=cookie)[0], 200, "the session works")

    def test_http_requests_need_the_session_and_the_consoles_host(self):
        port, cookie, base = self.host.console_port, self.host.cookie, self.host.base
        other_cookie, other_base, _ = login(port, self.host.url_file)
        session = cookie.split("=")[1]
        wrong = "0" * 64
        cases = [
            # name, path, Host, cookie, status
            ("the session's path and cookie", base, None, cookie, 200),
            ("a file of the page", base + "console.js", None, cookie, 200),
            ("the session's cookie from localhost", base, "localhost:%d" % port, cookie, 200),
            ("no cookie", base, None, None, 401),
            ("a wrong cookie", base + "console.js", None, "doorhost_console_%d=%s" % (port, wrong), 401),
            ("the cookie one digit short", base, None, cookie[:-1], 401),
            ("another console's cookie name", base, None, "doorhost_console_1=" + session, 401),
            ("the TLS cookie name in the clear", base, None, "__Host-doorhost_console_%d=%s" % (port, session), 401),
            ("the cookie without its path", "/", None, cookie, 401),
            ("the cookie at a file outside its path", "/console.js", None, cookie, 401),
            ("the cookie with another session's path", other_base, None, cookie, 401),
            ("another session's cookie with this path", base, None, other_cookie, 401),
            ("the path of a made-up session", "/s/%s/" % ("0" * 32), None, cookie, 401),
            ("the session's id as its path", "/s/%s/" % session[:32], None, cookie, 401),
            ("a code that was never given", "/?code=" + wrong, None, None, 401),
            ("a picture without the cookie", base + "node/1.png", None, None, 401),
            ("a picture without the session's key", base + "node/1.png", None, cookie, 401),
            ("the old token parameter", "/?token=" + session, None, None, 401),
            ("a foreign Host (DNS rebinding)", base, "evil.example:%d" % port, cookie, 421),
            ("the console's address on another port", base, "127.0.0.1:1", cookie, 421),
            ("no port in Host", base, "127.0.0.1", cookie, 421),
        ]
        for name, path, host, cookie_sent, status in cases:
            with self.subTest(case=name):
                before = self.host.log().count("refused")
                got, head, body = request(port, path, host=host, cookie=cookie_sent)
                self.assertEqual(got, status, head)
                if status != 200:
                    self.refused(before, "console: .* refused")
                    self.assertNotIn(session, self.host.log())
                else:
                    self.assertIn("x-frame-options: deny", head.lower())
                    self.assertNotIn("set-cookie", head.lower())

    def test_a_later_page_and_a_picture_need_the_sessions_key(self):
        port = self.host.console_port
        cookie, base, _ = login(port, self.host.url_file)
        first = Console(self.host, cookie=cookie, path=base, key=False)
        self.assertTrue(first.until(lambda: getattr(first, "key", None) and first.notice("mode")), first.notices)
        key = first.key
        self.assertRegex(key, r"^[0-9a-f]{64}$")
        self.assertNotIn(key, self.host.log())
        for name, shown, code in [("no key", False, 1008), ("a wrong key", "0" * 64, 1008),
                                  ("another session's key", self.host.key, 1008), ("the session's key", key, None)]:
            with self.subTest(case=name):
                later = Console(self.host, cookie=cookie, path=base, key=shown)
                self.assertEqual(later.status, 101)
                if code is None:
                    self.assertTrue(later.until(lambda: later.notice("mode")), later.notices)
                    self.assertFalse(any(m["type"] == "key" for m in later.notices), "the key is given once")
                else:
                    if not shown:
                        later.send("W 7")
                    frames = later.ws.recv_until_closed(timeout=5)
                    self.assertEqual(later.ws.close_code, code)
                    self.assertEqual(frames, [], "nothing for a page without the key")
                    self.assertTrue(self.host.wait_for_log("refused: a page without its session's key"))
                later.close()
        for name, shown, status in [("no key", None, 401), ("a wrong key", "0" * 64, 401),
                                    ("another session's key", self.host.key, 401), ("the key", key, 404)]:
            with self.subTest(picture=name):
                self.assertEqual(request(port, base + "node/1.png", cookie=cookie, key=shown)[0], status)
        first.close()

    def test_websockets_need_the_session_the_host_and_the_pages_origin(self):
        port, base = self.host.console_port, self.host.base
        cases = [
            # name, cookie, path, Origin (False: none), extra headers, status
            ("all right", None, None, None, (), 101),
            ("no cookie", "", None, None, (), 401),
            ("a wrong cookie", "doorhost_console_%d=%s" % (port, "f" * 64), None, None, (), 401),
            ("the session's cookie at /", None, "/", None, (), 401),
            ("the session's cookie at another path of it", None, base + "x", None, (), 404),
            ("a foreign Origin (cross-site websocket hijacking)", None, None, "http://evil.example", (), 403),
            ("the Origin of another port", None, None, "http://127.0.0.1:%d" % (port + 1), (), 403),
            ("an https Origin of the console's address", None, None, "https://127.0.0.1:%d" % port, (), 403),
            ("a null Origin", None, None, "null", (), 403),
            ("no Origin", None, None, False, (), 403),
            ("a foreign Host", None, None, "http://evil.example:%d" % port, ("Host: evil.example:%d" % port,), 421),
        ]
        for name, cookie, path, origin, headers, status in cases:
            with self.subTest(case=name):
                before = self.host.log().count("refused")
                c = Console(self.host, cookie=cookie, path=path, origin=origin, headers=headers)
                self.assertEqual(c.status, status, c.ws.head)
                c.close()
                if status != 101:
                    self.refused(before, "console: .* refused: a websocket")

    def test_nothing_but_the_pages_files_can_be_read(self):
        port, cookie, base = self.host.console_port, self.host.cookie, self.host.base
        for path, file in [("", "index.html"), ("console.js", "console.js"), ("console.css", "console.css")]:
            with self.subTest(path=path):
                status, head, body = get(self.host, path)
                self.assertEqual(status, 200, head)
                if PAGE_DIR:
                    with open(os.path.join(PAGE_DIR, file), "rb") as f:
                        self.assertEqual(body, f.read())
        secret = os.path.join(self.host.dir, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the browser")
        for path in ["../../../../etc/passwd", "%2e%2e/%2e%2e/%2e%2e/etc/passwd", "..%2f..%2fsecret.txt",
                     "node/../../secret.txt", "node/%2e%2e/secret.txt", secret[1:], "/etc/passwd",
                     "console.js/../../../etc/passwd", "node/1.png/../../etc/passwd", "doorhost/node1/EXITINFO.BBS",
                     "console-%d.url" % port, "CONSOLE.JS", "../console.js"]:
            with self.subTest(path=path):
                before = self.host.log().count("refused")
                status, head, body = request(port, base + path, cookie=cookie)
                self.assertIn(status, (400, 401, 403, 404), head)
                self.assertNotIn(b"root:", body)
                self.assertNotIn(b"not for the browser", body)
                self.assertNotIn(b"code=", body)
                if status in (401, 404):
                    self.refused(before, "refused")

    def test_the_icon_and_the_error_pages_style_need_no_token(self):
        # A browser asks for them without the token (the 401 page links the
        # style), and with any Host: neither is a secret, neither a warning.
        port = self.host.console_port
        status, _, body = request(port, "/")
        self.assertEqual(status, 401)
        self.assertIn(b'href="/error.css"', body)
        time.sleep(0.2)
        before = self.host.log().count("warning")
        for path, host in [("/favicon.ico", None), ("/error.css", None), ("/favicon.ico", "evil.example:%d" % port)]:
            with self.subTest(path=path, host=host):
                status, head, body = request(port, path, host=host)
                self.assertEqual(status, 200, head)
                self.assertNotIn("set-cookie", head.lower())
                if PAGE_DIR:
                    with open(os.path.join(PAGE_DIR, "..", "common", os.path.basename(path)), "rb") as f:
                        self.assertEqual(body, f.read())
        time.sleep(0.2)
        self.assertEqual(self.host.log().count("warning"), before, self.host.log())

    def test_a_request_other_than_get_is_refused(self):
        status, head, _ = http_get(self.host.console_port, "", raw_request=(
            "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab" %
            (self.host.base, self.host.console_port, self.host.cookie)))
        self.assertNotEqual(status, 200, head)

    def test_pictures_of_nodes_that_have_no_call(self):
        for path in ["node/1.png", "node/9999.png", "node/0.png", "node/01.png", "node/10000.png",
                     "node/x.png", "node/-1.png", "node/1.gif"]:
            with self.subTest(path=path):
                status, head, _ = get(self.host, path)
                self.assertEqual(status, 404, head)


class Calls(unittest.TestCase):
    def setUp(self):
        self.dir_env = os.path.join("/tmp", "doorhost-console-dump-%d" % os.getpid())
        self.host = ConsoleHost(["--no-login"], nodes=2)
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def test_the_list_a_screen_keys_and_a_picture(self):
        page = Console(self.host)
        self.assertEqual(page.status, 101)
        self.assertTrue(page.until(lambda: page.notice("mode", mode="watch", readOnly=False)))
        self.callers.append(self.host.call())
        started = time.monotonic()
        self.assertTrue(page.until(lambda: page.call_on(1), timeout=5), page.nodes)
        self.assertLess(time.monotonic() - started, 1.0, "the list shows a call within 1 s")
        row = [n for n in page.nodes if n["node"] == 1][0]
        self.assertTrue(row["peer"].startswith("127.0.0.1:"), row)
        self.assertTrue(row["caller"], row)
        self.assertGreater(row["minutes"], 0, row)
        self.assertRegex(row["start"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")

        page.send("W 1")
        self.assertTrue(page.until(lambda: "for the next page" in page.text()), page.text())
        status_bar = page.status_bar()
        self.assertTrue(status_bar[1].strip(), "the status bar is on the screen")

        # In "watch" keys do nothing (and the page is told so).
        page.send("K" + F2)
        self.assertTrue(page.until(lambda: page.notice("error")), page.notices)
        page.quiet(0.7)
        self.assertEqual(page.status_bar(), status_bar, "no change from a key in watch")

        # In "control" F2 turns the status bar's page.
        page.send("M control")
        self.assertTrue(page.until(lambda: page.notice("mode", mode="control")))
        page.send("K" + F2)
        self.assertTrue(page.until(lambda: page.status_bar() != status_bar), page.text())

        # A picture of the node: 640 x 400, while it is watched and while it is not.
        status, head, body = get(self.host, "node/1.png")
        self.assertEqual(status, 200, head)
        self.assertIn("content-type: image/png", head.lower())
        self.assertEqual(png_size(body), (640, 400))
        page.send("W 0")
        page.quiet(0.3)
        status, head, body2 = get(self.host, "node/1.png")
        self.assertEqual(status, 200, head)
        self.assertEqual(png_size(body2), (640, 400))
        self.assertEqual(get(self.host, "node/2.png")[0], 404)
        # Requests one after another on one connection: a picture, the script, a picture, no picture.
        b = self.host.base
        answers = keep_alive_gets(self.host.console_port, [b + "node/1.png", b + "console.js", b + "node/1.png",
                                                           b + "node/2.png"], self.host.cookie, self.host.key)
        self.assertEqual([a[0] for a in answers], [200, 200, 200, 404])
        self.assertEqual(png_size(answers[0][1]), (640, 400))
        self.assertIn(b"VgaScreen", answers[1][1])
        self.assertEqual(png_size(answers[2][1]), (640, 400))

        # Alt-H hangs up, in control only.
        page.send("W 1")
        self.assertTrue(page.until(lambda: page.notice("watch", node=1, state="watching")))
        page.send("K" + ALT_H)
        page.quiet(0.7)
        self.assertNotIn("ended after", self.host.log(), "Alt-H in watch did nothing")
        page.send("M control")
        self.assertTrue(page.until(lambda: page.notice("mode", mode="control")))
        page.send("K" + ALT_H)
        self.assertTrue(self.host.wait_for_log("node 1: call from .* ended after", timeout=10), self.host.log())
        self.assertTrue(page.until(lambda: page.notice("watch", node=1, state="ended")), page.notices)
        self.assertTrue(page.until(lambda: not page.call_on(1), timeout=2), page.nodes)
        page.close()

    def test_several_nodes_in_one_page(self):
        self.callers += [self.host.call(), self.host.call()]
        self.assertTrue(self.host.wait_for_door(1) and self.host.wait_for_door(2))
        page = Console(self.host)
        page.main = 1
        self.assertTrue(page.until(lambda: page.call_on(1) and page.call_on(2)), page.nodes)
        page.send("W 1")
        page.send("V 2")
        self.assertTrue(page.until(lambda: page.shown.get(1) and page.shown.get(2)), page.shown)
        self.assertTrue(page.notice("watch", node=2, state="showing"))
        # No longer shown: node 2's page turns unseen; shown again, its screen comes.
        page.send("U 2")
        page.quiet(0.3)
        seen = page.shown[2]
        caller = self.callers[1]
        caller.setblocking(True)
        caller.sendall(b" ")
        page.quiet(0.7)
        self.assertEqual(page.shown[2], seen)
        page.main = 2
        page.send("V 2")
        self.assertTrue(page.until(lambda: "to return to the BBS" in page.text()), page.text())
        # The keys go to the node opened (W) only: Alt-H ends node 1's call, not node 2's.
        page.send("M control")
        self.assertTrue(page.until(lambda: page.notice("mode", mode="control")))
        page.send("K" + ALT_H)
        self.assertTrue(self.host.wait_for_log("node 1: call from .* ended after", timeout=10), self.host.log())
        self.assertTrue(page.call_on(2) or page.until(lambda: page.call_on(2)))
        self.assertFalse(re.search(r"node 2: call from .* ended after", self.host.log()), self.host.log())
        page.send("V 99")
        self.assertTrue(page.until(lambda: page.notice("watch", node=99, state="none")))
        page.close()

    def test_the_watch_socket_is_connected_only_while_watched(self):
        self.callers.append(self.host.call())
        self.assertTrue(self.host.wait_for_door(1))
        page = Console(self.host)
        self.assertTrue(page.until(lambda: page.call_on(1)))
        page.send("W 1")
        self.assertTrue(page.until(lambda: "for the next page" in page.text()))
        page.send("W 0")
        page.quiet(0.3)
        page.close()
        self.assertTrue(self.host.wait_for_log("page closed"), self.host.log())
        # No page: nothing connects; the node list is not read.
        pid = int(self.host.wait_for_log(r"node 1: call .* \(pid (\d+)\)").group(1))
        time.sleep(0.5)
        before = self.unix_connections(pid)
        time.sleep(1.0)
        self.assertEqual(self.unix_connections(pid), before)

    @staticmethod
    def unix_connections(pid):
        """The door's Unix sockets (its watch socket's clients among them)."""
        count = 0
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                    count += 1
            except OSError:
                pass
        return count

    def test_a_browser_that_never_reads_holds_nothing_up(self):
        self.callers.append(self.host.call())
        self.assertTrue(self.host.wait_for_door(1))
        slow = Console(self.host)
        slow.ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        slow.send("W 1")
        slow.send("M control")
        # Commands that are each answered, and never read.
        for i in range(300):
            slow.send("M watch" if i % 2 else "M control")
        slow.send("M control")
        # A flood of F-keys: hundreds of screens the slow page never takes.
        for i in range(200):
            slow.send("K" + ("\x1bOP" if i % 2 else F2))
        fast = Console(self.host)
        self.assertTrue(fast.until(lambda: fast.call_on(1)))
        fast.send("W 1")
        self.assertTrue(fast.until(lambda: "for the next page" in fast.text()), fast.text())
        # The door goes on: a space turns its page for the caller.
        self.callers[0].setblocking(True)
        self.callers[0].sendall(b" ")
        self.assertTrue(fast.until(lambda: "to return to the BBS" in fast.text(), timeout=10), fast.text())
        # The slow page, read at last, gets the newest screen, not every one.
        slow.ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.assertTrue(slow.until(lambda: "to return to the BBS" in slow.text(), timeout=10), slow.text())
        self.assertLess(slow.screens, 100)
        slow.close()
        fast.close()

    def test_hostile_websockets(self):
        self.callers.append(self.host.call())
        cases = [
            # name, what the client sends, the close codes
            ("a message longer than 4 KB", lambda c: c.ws.send_frame(1, b"K" + b"a" * 8000), (1009,)),
            ("a frame that says it is 4 GB", lambda c: c.ws.sock.sendall(
                bytes([0x81, 0xFF]) + struct.pack("!Q", 1 << 32) + b"mask" + b"x" * 100), (1009,)),
            ("a fragmented ping", lambda c: c.ws.send_frame(9, b"ping", fin=False), (1002,)),
            ("invalid UTF-8", lambda c: c.ws.send_frame(1, b"K\xc3\x28"), (1007,)),
            ("invalid UTF-8 across fragments", lambda c: (c.ws.send_frame(1, b"K\xe2", fin=False),
                                                          c.ws.send_frame(0, b"(x")), (1007,)),
            ("an unknown command", lambda c: c.send("X 1"), (1003,)),
            ("a binary message", lambda c: c.ws.send_binary(b"\x00\x3c"), (1003,)),
            ("a node that is no number", lambda c: c.send("W ../../etc"), (1003,)),
            ("an unknown opcode", lambda c: c.ws.send_frame(3, b"x"), (1002,)),
            # RFC 6455: a server closes the connection on a client frame without a mask.
            ("an unmasked command", lambda c: c.ws.send_frame(1, b"W 1", mask=False), (None,)),
            ("an unmasked ping", lambda c: c.ws.send_frame(9, b"ping", mask=False), (None,)),
            ("an unmasked close", lambda c: c.ws.send_frame(8, b"\x03\xe8", mask=False), (None,)),
            ("an unmasked command after masked ones", lambda c: (c.send("P"), c.send("K" + "a" * 3000),
                                                                 c.ws.send_frame(1, b"P", mask=False)), (None,)),
        ]
        unmasked = 4
        for number, (name, act, codes) in enumerate(cases, start=1):
            with self.subTest(case=name):
                # Each case from an address of its own: doorhost logs a line
                # that one address repeats only ten times in ten seconds.
                c = Console(self.host, source="127.0.0.%d" % (10 + number))
                self.assertEqual(c.status, 101)
                # The page's first messages taken, so that the close frame is the next.
                self.assertTrue(c.until(lambda: c.nodes is not None and c.notice("mode")))
                try:
                    act(c)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                c.ws.recv_until_closed()
                c.close()
                self.assertIn(c.ws.close_code, codes, name)
                self.assertTrue(self.host.wait_for_log("console: .* page closed", count=number), self.host.log())
                if "unmasked" in name:
                    seen = number - (len(cases) - unmasked)
                    self.assertTrue(self.host.wait_for_log("refused: a websocket frame without a mask", count=seen),
                                    self.host.log())
        self.assertEqual(self.host.log().count("refused: a websocket frame without a mask"), unmasked, self.host.log())
        # The call went on through all of it.
        self.assertNotIn("ended after", self.host.log())
        good = Console(self.host)
        self.assertTrue(good.until(lambda: good.call_on(1)))
        good.send("W 7")
        self.assertTrue(good.until(lambda: good.notice("watch", node=7, state="none")), good.notices)
        good.close()

    def test_masked_frames_in_any_pieces_and_frames_before_the_handshakes_answer(self):
        c = Console(self.host)
        self.assertTrue(c.until(lambda: c.nodes is not None and c.notice("mode")))
        c.ws.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Frames of all three length forms, sent a few bytes at a time: each is taken.
        for payload in [b"P", b"K" + b"a" * 3000, b"K" + b"b" * 4000, b"W 7"]:
            header = bytes([0x81, 0x80 | len(payload)]) if len(payload) < 126 else \
                bytes([0x81, 0x80 | 126]) + struct.pack("!H", len(payload))
            key = os.urandom(4)
            frame = header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            for i in range(0, len(frame), 3 if len(frame) < 20 else 997):
                c.ws.sock.sendall(frame[i:i + (3 if len(frame) < 20 else 997)])
                time.sleep(0.002)
        self.assertTrue(c.until(lambda: c.notice("watch", node=7, state="none")), c.notices)
        c.close()
        # A frame sent with the handshake, before its answer: refused with 1002.
        import base64
        s = socket.create_connection(("127.0.0.1", self.host.console_port), timeout=10)
        key = os.urandom(4)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: console\r\n"
                   "Origin: %s\r\nCookie: %s\r\n\r\n" % (self.host.base, self.host.console_port,
                                                          base64.b64encode(os.urandom(16)).decode(), self.host.origin,
                                                          self.host.cookie)).encode() +
                  bytes([0x81, 0x81]) + key + bytes([ord("P") ^ key[0]]))
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (socket.timeout, ConnectionError):
            pass
        s.close()
        self.assertTrue(data.startswith(b"HTTP/1.1 101"), data[:200])
        self.assertIn(b"\x88\x02\x03\xea", data, "a close frame with 1002")
        self.assertTrue(self.host.wait_for_log("refused: a websocket frame sent before the handshake's answer"),
                        self.host.log())

    def test_a_client_that_disconnects_mid_frame_and_a_flood(self):
        c = Console(self.host)
        c.ws.sock.sendall(bytes([0x81, 0x80 | 126]) + struct.pack("!H", 1000) + b"\x01\x02\x03\x04" + b"0123")
        c.close()
        self.assertTrue(self.host.wait_for_log("console: .* page closed"), self.host.log())
        pages = [Console(self.host) for _ in range(32 + 4)]
        statuses = [p.status for p in pages]
        self.assertEqual(statuses.count(101), 32, statuses)
        self.assertEqual(statuses.count(503), 4, statuses)
        self.assertTrue(self.host.wait_for_log("console pages already", count=4), self.host.log())
        for p in pages:
            p.close()
        self.assertTrue(self.host.wait_for_log("console: .* page closed", count=1 + 32), self.host.log())
        again = Console(self.host)
        self.assertEqual(again.status, 101, again.ws.head)
        again.close()


class Idle(unittest.TestCase):
    def setUp(self):
        self.host = ConsoleHost(["--no-login", "--console-idle", "6"], nodes=1)

    def tearDown(self):
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def talk(self, page, seconds):
        """The page says it is there every half second for seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            page.send("P")
            page.quiet(0.5)

    def test_silent_pages_are_closed_and_give_their_place(self):
        talking, silent = Console(self.host), Console(self.host)
        self.assertEqual((talking.status, silent.status), (101, 101))
        self.assertTrue(talking.until(lambda: talking.notice("mode", ping=2)), talking.notices)
        # The silent page goes after the 6 s time-out; the one that talks stays.
        started = time.monotonic()
        self.talk(talking, 7.5)
        frames = silent.ws.recv_until_closed(timeout=1)
        self.assertEqual(silent.ws.close_code, 1001, frames)
        silent.close()
        self.assertTrue(self.host.wait_for_log(r"console: .* page closed \(1001, silent for [67] s\)", timeout=2),
                        self.host.log())
        self.assertGreater(time.monotonic() - started, 5.5)
        talking.send("W 7")
        self.assertTrue(talking.until(lambda: talking.notice("watch", node=7, state="none")), self.host.log())

        # All 32 places taken: a new page is refused while every page spoke
        # within half the time-out, then takes the place of the one silent longest.
        pages = [Console(self.host) for _ in range(31)]
        self.assertEqual([p.status for p in pages].count(101), 31)
        self.assertEqual(Console(self.host).status, 503)
        self.talk(talking, 4.5)
        newcomer = Console(self.host)
        self.assertEqual(newcomer.status, 101, newcomer.ws.head)
        pages[0].ws.recv_until_closed(timeout=2)
        self.assertEqual(pages[0].ws.close_code, 1001)
        pages[0].close()
        self.assertTrue(self.host.wait_for_log("its place given to a new page", timeout=2), self.host.log())
        self.assertEqual(self.host.log().count("its place given to a new page"), 1)
        talking.send("W 0")
        self.assertTrue(talking.until(lambda: talking.notice("watch", node=0, state="none"), timeout=2),
                        self.host.log())
        for p in pages + [newcomer, talking]:
            p.close()

    def test_a_page_closes_when_its_session_ends(self):
        page = Console(self.host)
        self.assertTrue(page.until(lambda: page.notice("mode")))
        # The console keeps the newest 64 sessions: 64 more push this one out.
        for _ in range(64):
            login(self.host.console_port, self.host.url_file)
        page.ws.recv_until_closed(timeout=5)
        self.assertEqual(page.ws.close_code, 1008)
        page.close()
        self.assertTrue(self.host.wait_for_log(r"page closed \(1008, the session has ended\)"), self.host.log())
        self.assertEqual(get(self.host, "")[0], 401)
        self.assertEqual(Console(self.host).status, 401)


class ReadOnly(unittest.TestCase):
    def test_a_read_only_console_refuses_keys(self):
        host = ConsoleHost(["--no-login", "--console-read-only"], nodes=1)
        caller = host.call()
        try:
            self.assertIn("web console (read-only) on", host.log())
            page = Console(host)
            self.assertTrue(page.until(lambda: page.notice("mode", mode="watch", readOnly=True)))
            self.assertTrue(page.until(lambda: page.call_on(1)))
            page.send("W 1")
            self.assertTrue(page.until(lambda: "for the next page" in page.text()))
            page.send("M control")
            self.assertTrue(page.until(lambda: page.notice("error")), page.notices)
            self.assertFalse(page.notice("mode", mode="control"))
            before = page.status_bar()
            page.send("K" + F2)
            page.send("K" + ALT_H)
            page.quiet(0.7)
            self.assertEqual(page.status_bar(), before)
            self.assertTrue(host.wait_for_log("refused: control: the console is read-only"), host.log())
            self.assertNotIn("ended after", host.log())
            page.close()
        finally:
            caller.close()
            self.assertEqual(host.stop(), 0, host.final_log)


class CommandLine(unittest.TestCase):
    def run_doorhost(self, args):
        import subprocess
        return subprocess.run([os.environ["DOORHOST_PROGRAM"]] + args, capture_output=True, text=True, timeout=20)

    def test_a_console_port_of_its_own(self):
        for args, words in [(["bbs", "--port", "4000", "--console", "4000"], "--console needs a port of its own"),
                            (["bbs", "--web", "4001", "--console", "4001"], "--console needs a port of its own"),
                            (["bbs", "--console", "x"], "--console takes a port"),
                            (["bbs", "--console-idle", "2"], "--console-idle takes seconds from 3 to 86400"),
                            (["bbs", "--console-idle", "90s"], "--console-idle takes seconds"),
                            (["bbs", "--console-origin", "https://a.example/path"], "--console-origin"),
                            (["bbs", "--console-origin", "ftp://a.example"], "--console-origin")]:
            with self.subTest(args=args):
                r = self.run_doorhost(args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(words, r.stderr)

    def test_the_console_alone_for_another_hosts_run_directory(self):
        host = ConsoleHost(["--no-login"], nodes=1)
        caller = host.call()
        import subprocess
        import re
        log = os.path.join(host.dir, "alone.log")
        with open(log, "wb") as f:
            alone = subprocess.Popen([os.environ["DOORHOST_PROGRAM"], "--console", "0", "--run-dir",
                                      os.path.join(host.bbs, "doorhost")], stderr=f)
        try:
            match = None
            for _ in range(200):
                with open(log) as f:
                    match = re.search(r"on http://127\.0\.0\.1:(\d+)/ \(its one-time URL in (\S+),", f.read())
                if match:
                    break
                time.sleep(0.05)
            self.assertTrue(match)

            class Other:
                console_port = int(match.group(1))
                origin = "http://127.0.0.1:%d" % console_port
                cookie, base, _ = login(console_port, match.group(2))
                key = take_key(console_port, cookie, base)
            page = Console(Other)
            self.assertEqual(page.status, 101)
            self.assertTrue(page.until(lambda: page.call_on(1)), page.nodes)
            page.send("W 1")
            self.assertTrue(page.until(lambda: "for the next page" in page.text()))
            page.close()
        finally:
            alone.terminate()
            self.assertEqual(alone.wait(10), 0)
            caller.close()
            self.assertEqual(host.stop(), 0, host.final_log)


if __name__ == "__main__":
    unittest.main()
