"""doorhost with --console for the console tests: a demo BBS made by mkbbs in
a fresh directory, doorhost's log in a file, the console's URL and token
read from the log, and telnet callers that hold a node while a test looks."""
import os
import re
import socket
import time

from webhost import WebHost

URL = r"web console(?: \(read-only\))? on http://127\.0\.0\.1:(\d+)/\?token=<the contents of (\S+)>"


def token_of(match):
    """The token of the console a log line names: its log names the token's file, never the token."""
    with open(match.group(2)) as f:
        return f.read().strip()


class ConsoleHost(WebHost):
    def __init__(self, extra_args=(), nodes=2, env=None):
        self.telnet_port = None
        super().__init__(["--console", "0"] + list(extra_args), nodes=nodes, env=env)
        match = self.wait_for_log(URL)
        if not match:
            self.stop()
            raise RuntimeError("doorhost did not start its console:\n" + self.final_log)
        self.console_port = int(match.group(1))
        self.token = token_of(match)
        self.origin = "http://127.0.0.1:%d" % self.console_port
        self.console_url = "http://127.0.0.1:%d/?token=%s" % (self.console_port, self.token)
        telnet = self.wait_for_log(r"listening on 127\.0\.0\.1:(\d+)")
        self.telnet_port = int(telnet.group(1))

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
