"""The web console over TLS through nginx, with the example configuration
of docs/console-nginx.conf: nginx runs unprivileged with a self-signed
certificate made by openssl in a temporary directory; the one-time code
gives a __Host- cookie (Secure, Path=/), and the page, a picture and the
websocket (wss://) reach doorhost's console through it; a foreign Origin
is still refused. Skipped (77) without nginx or openssl."""
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolehost import ConsoleHost, code_in  # noqa: E402
from console_test import Console  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "docs", "console-nginx.conf")
NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
OPENSSL = shutil.which("openssl")
SETPRIV = shutil.which("setpriv")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def https_get(port, path, tls, cookie=None, key=None):
    """(status, headers text, body) of one request through TLS."""
    s = tls.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10), server_hostname="localhost")
    s.sendall(("GET %s HTTP/1.1\r\nHost: localhost:%d\r\n%s%sConnection: close\r\n\r\n" %
               (path, port, "Cookie: %s\r\n" % cookie if cookie else "",
                "X-Console-Key: %s\r\n" % key if key else "")).encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        out, rest = b"", body
        while rest:
            size, _, rest = rest.partition(b"\r\n")
            n = int(size, 16)
            if n == 0:
                break
            out, rest = out + rest[:n], rest[n + 2:]
        body = out
    return int(head.split(b" ")[1]), head.decode("latin-1"), body


class ThroughNginx(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="doorhost-console-tls-")
        os.chmod(self.work, 0o755)  # nginx runs as nobody when the test is root
        key, cert = os.path.join(self.work, "key.pem"), os.path.join(self.work, "cert.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                       check=True, capture_output=True)
        os.chmod(key, 0o644)
        self.tls = ssl.create_default_context(cafile=cert)
        self.nginx_port = free_port()
        self.origin = "https://localhost:%d" % self.nginx_port
        self.host = ConsoleHost(["--no-login", "--console-origin", self.origin], nodes=1)
        with open(EXAMPLE) as f:
            conf = f.read()
        conf = (conf.replace("bbs.example.org:8443", "localhost:%d" % self.nginx_port)
                .replace("listen 8443", "listen 127.0.0.1:%d" % self.nginx_port)
                .replace("server_name bbs.example.org", "server_name localhost")
                .replace("/etc/ssl/bbs.example.org/fullchain.pem", cert)
                .replace("/etc/ssl/bbs.example.org/privkey.pem", key)
                .replace("127.0.0.1:8081", "127.0.0.1:%d" % self.host.console_port))
        with open(os.path.join(self.work, "console.conf"), "w") as f:
            f.write(conf)
        t = self.work
        with open(os.path.join(t, "nginx.conf"), "w") as f:
            f.write("worker_processes 1;\npid %s/nginx.pid;\nerror_log stderr;\ndaemon off;\nevents {}\n"
                    "http {\n access_log off;\n client_body_temp_path %s/body;\n proxy_temp_path %s/proxy;\n"
                    " fastcgi_temp_path %s/fastcgi;\n uwsgi_temp_path %s/uwsgi;\n scgi_temp_path %s/scgi;\n"
                    " include %s/console.conf;\n}\n" % (t, t, t, t, t, t, t))
        command = [NGINX, "-p", t, "-c", os.path.join(t, "nginx.conf"), "-e", "stderr"]
        if os.geteuid() == 0:
            if SETPRIV is None:
                self.skipTest("root, and no setpriv to run nginx unprivileged")
            import pwd
            nobody = pwd.getpwnam("nobody")
            for name in [t] + [os.path.join(t, n) for n in os.listdir(t)]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
            command = [SETPRIV, "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"] + command
        self.nginx_log = open(os.path.join(t, "nginx.log"), "wb")
        self.nginx = subprocess.Popen(command, stdout=self.nginx_log, stderr=self.nginx_log)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.nginx_port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.nginx.poll() is not None:
                    with open(os.path.join(t, "nginx.log"), errors="replace") as f:
                        log = f.read()
                    self.tearDown()
                    self.fail("nginx did not start:\n" + log)
                time.sleep(0.05)

    def tearDown(self):
        if self.nginx.poll() is None:
            self.nginx.terminate()
            self.nginx.wait(10)
        self.nginx_log.close()
        shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(self.host.stop(), 0, self.host.final_log)

    def test_page_picture_and_websocket_over_tls(self):
        status, head, _ = https_get(self.nginx_port, "/?code=" + code_in(self.host.url_file), self.tls)
        self.assertEqual(status, 303, head)
        cookie = re.search(r"(?im)^set-cookie: *([^;\r\n]+)", head).group(1)
        base = re.search(r"(?im)^location: *(\S+)", head).group(1)
        self.assertTrue(cookie.startswith("__Host-doorhost_console_%d=" % self.host.console_port), head)
        self.assertRegex(head.lower(), r"set-cookie: __host-[^\r\n]*; path=/; max-age=43200; secure; httponly; "
                                       r"samesite=strict")
        status, head, body = https_get(self.nginx_port, base, self.tls, cookie)
        self.assertEqual(status, 200, head)
        self.assertIn(b"console.js", body)
        self.assertEqual(https_get(self.nginx_port, "/", self.tls)[0], 401)
        self.assertEqual(https_get(self.nginx_port, base, self.tls)[0], 401)
        # Through TLS the session's cookie is the __Host- one alone.
        plain_name = cookie[len("__Host-"):]
        self.assertEqual(https_get(self.nginx_port, base, self.tls, plain_name)[0], 401)

        caller = self.host.call()
        try:
            # The session's first page: it is given the session's key.
            page = Console(self.host, origin=self.origin, port=self.nginx_port, address="localhost", tls=self.tls,
                           cookie=cookie, path=base, key=False)
            self.assertEqual(page.status, 101, page.ws.head)
            self.assertTrue(page.until(lambda: getattr(page, "key", None)), page.notices)
            self.assertTrue(page.until(lambda: page.call_on(1)), page.nodes)
            page.send("W 1")
            self.assertTrue(page.until(lambda: "for the next page" in page.text()), page.text())
            status, head, picture = https_get(self.nginx_port, base + "node/1.png", self.tls, cookie, page.key)
            self.assertEqual(status, 200, head)
            self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
            page.close()
            # The proxy passes the browser's Origin on: another site's is refused.
            foreign = Console(self.host, origin="https://evil.example", port=self.nginx_port, address="localhost",
                              tls=self.tls, cookie=cookie, path=base)
            self.assertEqual(foreign.status, 403, foreign.ws.head)
            foreign.close()
            # So is the console's origin in the clear (TLS stripped somewhere).
            plain = Console(self.host, origin="http://localhost:%d" % self.nginx_port, port=self.nginx_port,
                            address="localhost", tls=self.tls, cookie=cookie, path=base)
            self.assertEqual(plain.status, 403, plain.ws.head)
            plain.close()
        finally:
            caller.close()


if __name__ == "__main__":
    if NGINX is None or OPENSSL is None:
        print("skipped: needs nginx and openssl (scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main()
