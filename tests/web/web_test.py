"""doorhost --web at the websocket level: the page's files and nothing
else, the screen over the page's websocket, the line over the binary and
base64 subprotocols, and hostile clients refused with the right status or
close code and a log line, while calls go on."""
import base64
import os
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webhost import WebHost  # noqa: E402
from wsclient import WebSocket, http_get  # noqa: E402

PAGE_DIR = os.environ.get("PAGE_SOURCE_DIR", "")
CELLS_END = 4 + 80 * 25 * 2


def screen_text(payload):
    return payload[CELLS_END:].decode("utf-8")


def wait_screen(ws, words, timeout=10.0):
    """The page's screens until one holds every word; its text."""
    ws.sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    last = ""
    while time.monotonic() < deadline:
        opcode, payload = ws.recv_frame()
        if opcode == 2 and payload[:1] == b"S":
            last = screen_text(payload)
            if all(w in last for w in words):
                return last
    raise AssertionError("no screen with %r; the last:\n%s" % (words, last))


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = WebHost(["--no-login"])

    @classmethod
    def tearDownClass(cls):
        assert cls.host.stop() == 0, cls.host.final_log

    def test_the_page_files_are_served(self):
        for path, file, mime in [("/", "index.html", "text/html"), ("/index.html", "index.html", "text/html"),
                                 ("/caller.css", "caller.css", "text/css"),
                                 ("/caller.js", "caller.js", "text/javascript"),
                                 # What every browser asks for, served from the pages' common files.
                                 ("/favicon.ico", "../common/favicon.ico", "image/x-icon"),
                                 ("/apple-touch-icon.png", "../common/apple-touch-icon.png", "image/png"),
                                 ("/apple-touch-icon-precomposed.png", "../common/apple-touch-icon.png", "image/png"),
                                 ("/error.css", "../common/error.css", "text/css")]:
            with self.subTest(path=path):
                status, head, body = http_get(self.host.port, path)
                self.assertEqual(status, 200, head)
                self.assertIn("content-type: " + mime, head.lower())
                self.assertIn("x-content-type-options: nosniff", head.lower())
                with open(os.path.join(PAGE_DIR, file), "rb") as f:
                    self.assertEqual(body, f.read())

    def test_a_browsers_ordinary_requests_are_served_without_a_warning(self):
        # The icon every browser asks for, a phone's home-screen icon, and the
        # style the error pages link (their bodies: the test above): nothing logged.
        status, _, body = http_get(self.host.port, "/nothing")
        self.assertEqual(status, 404)
        self.assertIn(b'href="/error.css"', body)
        time.sleep(0.2)
        before = self.host.log().count("warning")
        for path in ["/favicon.ico", "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png", "/error.css"]:
            self.assertEqual(http_get(self.host.port, path)[0], 200, path)
        time.sleep(0.2)
        self.assertEqual(self.host.log().count("warning"), before, self.host.log())

    def test_nothing_else_can_be_read(self):
        secret = os.path.join(self.host.dir, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for callers")
        cases = [
            "GET /../../../../etc/passwd HTTP/1.1",
            "GET /%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1",
            "GET /%2E%2E%2F%2E%2E%2F%2E%2E%2Fetc%2Fpasswd HTTP/1.1",
            "GET /caller.js/../../../../../etc/passwd HTTP/1.1",
            "GET /..%2f..%2f..%2fsecret.txt HTTP/1.1",
            "GET " + secret + " HTTP/1.1",
            "GET //etc/passwd HTTP/1.1",
            "GET http://127.0.0.1/etc/passwd HTTP/1.1",
            "GET ../secret.txt HTTP/1.1",
            "GET /web/caller/index.html HTTP/1.1",
            "GET /caller.js%00.html HTTP/1.1",
            "GET /CALLER.JS HTTP/1.1",
        ]
        for line in cases:
            with self.subTest(request=line):
                before = self.host.log().count("refused")
                status, head, body = http_get(self.host.port, "", raw_request=line + "\r\nHost: 127.0.0.1\r\n"
                                              "Connection: close\r\n\r\n")
                self.assertIn(status, (0, 400, 403, 404), head)
                self.assertNotIn(b"root:", body)
                self.assertNotIn(b"not for callers", body)
                if status == 404:
                    self.assertTrue(self.host.wait_for_log("refused", count=before + 1), self.host.log())

    def test_a_request_other_than_get_is_refused(self):
        status, head, _ = http_get(self.host.port, "", raw_request="POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Length: 2\r\nConnection: close\r\n\r\nab")
        self.assertNotEqual(status, 200, head)
        self.assertTrue(self.host.wait_for_log("refused: a request other than GET"), self.host.log())


class NameQuestion(unittest.TestCase):
    def test_the_page_echoes_the_typing_until_the_door_does(self):
        # As a telnet client's local echo: what is typed shows on the screen,
        # Backspace takes a character back; Enter answers, and the door's
        # screen follows (on a telnet line the door takes the echo over).
        for line in ["telnet", "socket"]:
            with self.subTest(line=line):
                host = WebHost(["--line", line])
                try:
                    ws = WebSocket(host.port)
                    wait_screen(ws, ["Your name (Enter for a guest):"])
                    ws.send_text("Zoex")
                    wait_screen(ws, ["Your name (Enter for a guest): Zoex"])
                    ws.send_text("\b")
                    shown = wait_screen(ws, ["Your name (Enter for a guest): Zoe"])
                    self.assertNotIn("Zoex", shown)
                    ws.send_text("\r")
                    wait_screen(ws, ["you have to press SPACE for the next page"])
                    self.assertTrue(host.wait_for_log("is a guest"), host.log())
                    ws.close()
                finally:
                    self.assertEqual(host.stop(), 0, host.final_log)


class Calls(unittest.TestCase):
    """One call at a time on one node, no name question."""

    def setUp(self):
        self.host = WebHost(["--no-login"])

    def tearDown(self):
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def call_ended(self, count=1):
        return self.host.wait_for_log(r"ended after .* drop file written back", timeout=15, count=count)

    def test_a_page_call_from_first_page_to_the_end(self):
        ws = WebSocket(self.host.port)
        self.assertEqual(ws.status, 101, ws.head)
        opcode, font = ws.recv_frame()
        self.assertEqual((opcode, len(font), font[:1]), (2, 1 + 256 * 16, b"F"))
        self.assertTrue(any(font[1 + ord("A") * 16:1 + ord("A") * 16 + 16]), "the font's A has dots")
        page = wait_screen(ws, ["you have to press SPACE for the next page"])
        self.assertEqual(len(page.split("\n")), 25)
        ws.send_text(" ")
        wait_screen(ws, ["you are number", "to return to the BBS"])
        ws.send_text(" ")
        frames = ws.recv_until_closed()
        self.assertIn("Made for the RA", screen_text(frames[-1][1]))
        self.assertEqual(ws.close_code, 1000)
        self.assertTrue(self.call_ended(), self.host.log())
        self.assertTrue(os.path.exists(self.host.drop_file()))
        self.assertIn("(web page)", self.host.log())

    def test_the_line_over_binary_and_base64(self):
        for number, protocol in enumerate(["binary", "base64"], start=1):
            with self.subTest(protocol=protocol):
                ws = WebSocket(self.host.port, protocol)
                self.assertEqual(ws.status, 101, ws.head)
                self.assertIn("sec-websocket-protocol: " + protocol, ws.head.lower())
                data = b""
                ws.sock.settimeout(10)

                def read_until(word):
                    nonlocal data
                    while word not in data:
                        opcode, payload = ws.recv_frame()
                        if protocol == "binary":
                            self.assertEqual(opcode, 2)
                            data += payload
                        else:
                            self.assertEqual(opcode, 1)
                            data += base64.b64decode(payload)

                read_until(b"for the next page")
                self.assertIn(b"\xff", data, "the door's telnet negotiation comes through as it is")
                key = b" "
                for _ in range(2):
                    if protocol == "binary":
                        ws.send_binary(key)
                    else:
                        ws.send_text(base64.b64encode(key))
                read_until(b"Made for the RA")
                ws.recv_until_closed()
                self.assertEqual(ws.close_code, 1000)
                self.assertTrue(self.call_ended(count=number), self.host.log())
                self.assertIn("(web %s)" % protocol, self.host.log())

    def test_hostile_websockets_are_closed_with_the_right_code(self):
        not_utf8 = b"\xc3\x28\xff"
        cases = [
            # name, subprotocol, what the client sends, the close code
            ("a text message longer than 16 KB", None, lambda ws: ws.send_frame(1, b"a" * (1 << 20)), 1009),
            ("a binary message longer than 16 KB in pieces", "binary",
             lambda ws: [ws.send_frame(2 if i == 0 else 0, b"x" * 8192, fin=False) for i in range(4)], 1009),
            ("a frame that says it is 4 GB", "binary", 
             lambda ws: ws.sock.sendall(bytes([0x82, 0xFF]) + struct.pack("!Q", 1 << 32) + b"mask" + b"x" * 100),
             1009),
            ("a fragmented ping", None, lambda ws: ws.send_frame(9, b"ping", fin=False), 1002),
            ("a ping longer than 125 bytes", None, lambda ws: ws.send_frame(9, b"p" * 200), (1002, None)),
            ("invalid UTF-8 in a text frame", None, lambda ws: ws.send_frame(1, not_utf8), 1007),
            ("invalid UTF-8 across fragments", None,
             lambda ws: (ws.send_frame(1, b"ok\xe2", fin=False), ws.send_frame(0, b"(x")), 1007),
            ("text that is not base64", "base64", lambda ws: ws.send_text("!!not base64!!"), 1007),
            ("an unknown opcode", None, lambda ws: ws.send_frame(3, b"x"), 1002),
            # RFC 6455: a server closes the connection on a client frame without a mask.
            ("an unmasked text frame", None, lambda ws: ws.send_frame(1, b"hello", mask=False), None),
            ("an unmasked ping", "binary", lambda ws: ws.send_frame(9, b"ping", mask=False), None),
            ("an unmasked frame after masked ones", "binary",
             lambda ws: (ws.send_frame(2, b"\r"), ws.send_frame(2, b"x" * 300), ws.send_frame(2, b"y", mask=False)),
             None),
        ]
        unmasked = 3
        for number, (name, protocol, act, codes) in enumerate(cases, start=1):
            with self.subTest(case=name):
                # Each case from an address of its own: doorhost logs a line
                # that one address repeats only ten times in ten seconds.
                ws = WebSocket(self.host.port, protocol, source="127.0.0.%d" % (10 + number))
                self.assertEqual(ws.status, 101, ws.head)
                try:
                    act(ws)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                ws.recv_until_closed()
                ws.close()
                # None: the library drops the connection without a close frame.
                self.assertIn(ws.close_code, codes if isinstance(codes, tuple) else (codes,), name)
                self.assertTrue(self.host.wait_for_log("websocket closed", count=number), self.host.log())
                if "unmasked" in name:
                    seen = number - (len(cases) - unmasked)
                    self.assertTrue(self.host.wait_for_log("refused: a websocket frame without a mask", count=seen),
                                    self.host.log())
                # The call it held ends, and the node is free for the next case.
                self.assertTrue(self.call_ended(count=number), self.host.log())
        self.assertEqual(self.host.log().count("refused: a websocket frame without a mask"), unmasked, self.host.log())

    def test_refused_upgrades(self):
        for name, protocol, path, status in [
                ("another path", None, "/other", 404),
                ("a subprotocol doorhost does not speak", "telnet", "/", None),
                ("the host's own bridge", "door-link", "/", None)]:
            with self.subTest(case=name):
                ws = WebSocket(self.host.port, protocol, path=path)
                self.assertNotEqual(ws.status, 101, ws.head)
                if status is not None:
                    self.assertEqual(ws.status, status, ws.head)
                ws.close()
        self.assertNotIn("node 1: call", self.host.log())

    def test_a_client_that_disconnects_mid_frame(self):
        ws = WebSocket(self.host.port)
        self.assertEqual(ws.status, 101)
        header = bytes([0x81, 0x80 | 126]) + struct.pack("!H", 1000) + b"\x01\x02\x03\x04"
        ws.sock.sendall(header + b"0123456789")
        ws.close()
        self.assertTrue(self.host.wait_for_log("websocket closed"), self.host.log())
        self.assertTrue(self.call_ended(), self.host.log())
        self.assertEqual(http_get(self.host.port, "/")[0], 200)

    def test_a_client_that_never_reads_does_not_hold_the_door_up(self):
        for number, protocol in enumerate([None, "binary"], start=1):
            with self.subTest(protocol=protocol or "page"):
                ws = WebSocket(self.host.port, protocol)
                self.assertEqual(ws.status, 101)
                ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                self.assertTrue(self.host.wait_for_log("node 1: call from", count=number), self.host.log())
                for _ in range(2):
                    if protocol:
                        ws.send_binary(b" ")
                    else:
                        ws.send_text(" ")
                    time.sleep(0.2)
                # The door ran to its end though the client read nothing.
                self.assertTrue(self.call_ended(count=number), self.host.log())
                ws.close()


class SlowClients(unittest.TestCase):
    """A door that sends 3 MB at once, to clients that read nothing."""

    def setUp(self):
        self.door_dir = tempfile.mkdtemp(prefix="doorhost-web-door-")

    def tearDown(self):
        shutil.rmtree(self.door_dir, ignore_errors=True)

    def door(self, then, megabytes=3):
        """A door that sends megabytes to its line, then runs `then`."""
        path = os.path.join(self.door_dir, "flood-door")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nyes 'ABCDEFGH' | head -c %d >&3\n%s\n" % (megabytes * 1000000, then))
        os.chmod(path, 0o755)
        return path

    def test_the_page_takes_the_newest_screen_and_the_door_runs_on(self):
        host = WebHost(["--no-login", "--line", "socket", "--door", self.door("exit 0")])
        try:
            ws = WebSocket(host.port)
            self.assertEqual(ws.status, 101)
            ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            # The door's 3 MB went to the screen model: the door ended, with nothing read.
            self.assertTrue(host.wait_for_log(r"ended after .* exit code 0", timeout=20), host.log())
            ws.close()
        finally:
            self.assertEqual(host.stop(), 0, host.final_log)

    def test_a_raw_client_that_never_reads_is_let_go(self):
        # More than the kernel's buffers on the way can hold (a socket's send
        # buffer grows to 4 MB), so that the host's own backlog fills.
        host = WebHost(["--no-login", "--line", "socket", "--door", self.door("exec sleep 30", megabytes=12)])
        try:
            ws = WebSocket(host.port, "binary")
            self.assertEqual(ws.status, 101)
            ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            self.assertTrue(host.wait_for_log("reads too slowly; the call is hung up", timeout=20), host.log())
            self.assertTrue(host.wait_for_log(r"\(binary\) websocket closed"), host.log())
            ws.close()
        finally:
            self.assertEqual(host.stop(), 0, host.final_log)


class Flood(unittest.TestCase):
    def test_a_flood_of_websockets(self):
        host = WebHost(["--login-timeout", "30"], nodes=1)
        try:
            most = 1 + 16  # --nodes + 16
            # Each from an address of its own: the limit of all of them.
            sockets = [WebSocket(host.port, source="127.0.0.%d" % (10 + i)) for i in range(most + 8)]
            statuses = [ws.status for ws in sockets]
            self.assertEqual(statuses.count(101), most, statuses)
            self.assertEqual(statuses.count(503), 8, statuses)
            self.assertTrue(host.wait_for_log("web callers already", count=8), host.log())
            for ws in sockets:
                ws.close()
            self.assertTrue(host.wait_for_log("websocket closed", count=most), host.log())
            # Room again, and the page is still served.
            again = WebSocket(host.port)
            self.assertEqual(again.status, 101, again.head)
            wait_screen(again, ["Your name"])
            again.close()
            self.assertEqual(http_get(host.port, "/")[0], 200)
        finally:
            self.assertEqual(host.stop(), 0, host.final_log)

    def test_a_flood_from_one_address_keeps_no_other_caller_out(self):
        host = WebHost(["--login-timeout", "30"], nodes=1)
        try:
            # Its share (--per-address, 4) at once; the newest are refused, the first stay.
            sockets = [WebSocket(host.port, source="127.0.0.2") for _ in range(12)]
            statuses = [ws.status for ws in sockets]
            self.assertEqual(statuses, [101] * 4 + [503] * 8, statuses)
            self.assertTrue(host.wait_for_log("4 web callers from 127.0.0.2 already", count=8), host.log())
            for ws in sockets[:4]:
                wait_screen(ws, ["Your name"])
            other = WebSocket(host.port, source="127.0.0.3")
            self.assertEqual(other.status, 101, other.head)
            wait_screen(other, ["Your name"])
            for ws in sockets + [other]:
                ws.close()
        finally:
            self.assertEqual(host.stop(), 0, host.final_log)


if __name__ == "__main__":
    unittest.main()
