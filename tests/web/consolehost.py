"""doorhost with --console for the console tests: a demo BBS made by mkbbs in
a fresh directory, doorhost's log in a file, the console's URL file read
from the log, a session taken with its one-time code, and telnet callers
that hold a node while a test looks."""
import json
import os
import re
import socket
import time

from webhost import WebHost
from wsclient import WebSocket, http_get

URL = (r"web console(?: \(read-only\))? on http://127\.0\.0\.1:(\d+)/ "
       r"\(its one-time URL in (\S+), a new one after each use\)")


def url_in(path):
    """The console's URL that works now: its file's one line."""
    with open(path) as f:
        return f.read().strip()


def code_in(path):
    return re.fullmatch(r"http://[^/]+/\?code=([0-9a-f]{64})", url_in(path)).group(1)


def login(port, url_file, host=None):
    """A session for the code in url_file: (its Cookie header value, its path, the 303's headers)."""
    code = code_in(url_file)
    status, head, _ = http_get(port, "", raw_request="GET /?code=%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" %
                               (code, host or "127.0.0.1:%d" % port))
    if status != 303:
        raise RuntimeError("the code was not taken: %d\n%s" % (status, head))
    location = re.search(r"(?im)^location: *(\S+)", head).group(1)
    cookie = re.search(r"(?im)^set-cookie: *([^;\r\n]+)", head).group(1)
    return cookie, location, head


def take_key(port, cookie, base):
    """The session's key, which its first page is given (later pages and pictures show it)."""
    ws = WebSocket(port, "console", path=base, headers=["Origin: http://127.0.0.1:%d" % port, "Cookie: " + cookie])
    try:
        while True:
            opcode, payload = ws.recv_frame()
            if opcode == 1 and json.loads(payload)["type"] == "key":
                return json.loads(payload)["key"]
    finally:
        ws.close()


class ConsoleHost(WebHost):
    def __init__(self, extra_args=(), nodes=2, env=None):
        self.telnet_port = None
        super().__init__(["--console", "0"] + list(extra_args), nodes=nodes, env=env)
        match = self.wait_for_log(URL)
        if not match:
            self.stop()
            raise RuntimeError("doorhost did not start its console:\n" + self.final_log)
        self.console_port = int(match.group(1))
        self.url_file = match.group(2)
        self.origin = "http://127.0.0.1:%d" % self.console_port
        telnet = self.wait_for_log(r"listening on 127\.0\.0\.1:(\d+)")
        self.telnet_port = int(telnet.group(1))
        # A session for the tests at the HTTP and websocket level, and its key.
        self.cookie, self.base, _ = login(self.console_port, self.url_file)
        self.key = take_key(self.console_port, self.cookie, self.base)

    @property
    def console_url(self):
        """The URL that works now (each use makes a new one)."""
        return url_in(self.url_file)

    def call(self):
        """A telnet caller (no name question with --no-login); read and forgotten in the background."""
        s = socket.create_connection(("127.0.0.1", self.telnet_port))
        s.setblocking(False)
        return s

    def node_dir(self, node=1):
        return os.path.join(self.bbs, "doorhost", "node%d" % node)

    def wait_for_door(self, node=1, timeout=10.0):
        """Until the door on node answers on its watch socket."""
        path = os.path.join(self.node_dir(node), "doorwatch.sock")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(path)
                s.close()
                return True
            except OSError:
                time.sleep(0.02)
        return False
