#!/usr/bin/env python3
"""webcallerbench: the caller page of doorhost --web in headless Chromium
(through Selenium, as tests/web does), beside a plain websocket echo in the
same run, so the browser's own cost is seen:

- key to screen: from a key's keydown in the page to the end of the
  message handler that drew the screen it changed (the canvas and the text
  are updated then), median and 95th percentile; for the echo, keydown to
  the echo's message handler. Three paths: the echo server below; the
  caller page with the benchmark's door (benchdoor.py: a key changes one
  cell); the caller page with the door itself (SPACE turns a whole page).
- frames: the bytes of the message for one changed cell and for a page;
- frames per second while the door shows 1 MB of ANSI art, written at
  once and paced (about 1 MB a second), and how long the art takes to show.
- a tune: from a key's keydown to the page's first oscillator start for the
  tune the benchmark's door plays on that key (its first note), median and
  95th percentile, beside the echo; and the lead the page schedules the first with.

The keys are keydown events made in the page, so the browser's input
pipeline before its scripts, and the paint after them, are not counted.

Environment (bin/webcallerbench sets it): DOORHOST_PROGRAM, MKBBS_PROGRAM,
DOOR_PROGRAM, ANSICORPUS_PROGRAM. Options: --keys N (key presses a path,
default 200), --calls N (calls to the door, two page turns each, default 8).
Prints its figures; it is not a test. Needs chromium, chromium-driver and
python3-selenium (scripts/install-deps.sh installs them for the tests)."""
import argparse
import base64
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web"))
from webhost import WebHost  # noqa: E402

try:
    from browser_test import CHROMIUM, DRIVER, start_browser, webdriver  # noqa: E402
except ImportError:
    webdriver = None

WAIT = 60  # seconds for one step, the art's display included

# Runs in every page before its own scripts: each websocket message's
# handler is timed (its start, its end, the message's bytes), and a waiter
# set by the benchmark is told of the first message after which the page's
# text (the screen's rows, or the echo) passes its test.
INSTRUMENT = r"""
(function () {
  const bench = window.__bench = {frames: [], waiter: null, keep: true};
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    set onmessage(handler) {
      super.onmessage = function (event) {
        const start = performance.now();
        handler.call(this, event);
        const end = performance.now();
        const bytes = event.data.byteLength !== undefined ? event.data.byteLength : event.data.length;
        if (bench.keep) bench.frames.push([start, end, bytes]);
        const w = bench.waiter;
        if (w && w.test()) { bench.waiter = null; w.done(end, bytes); }
      };
    }
    get onmessage() { return super.onmessage; }
  };
  // A tune's first oscillator: its start() call tells a waiter.
  if (window.AudioContext) {
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      const o = create.call(this), context = this, start = o.start.bind(o);
      o.start = function (when) {
        const w = bench.toneWaiter;
        if (w) { bench.toneWaiter = null; w(performance.now(), when - context.currentTime); }
        return start(when);
      };
      return o;
    };
  }
})();
"""

# Presses key n times, each when the tune it set off has started its first
# oscillator; [milliseconds, the lead it was scheduled with in ms] for each.
PRESS_TUNES = r"""
const key = arguments[0], n = arguments[1], done = arguments[arguments.length - 1];
const bench = window.__bench, results = [];
function press(i) {
  if (i >= n) { done(results); return; }
  const start = performance.now();
  bench.toneWaiter = (at, lead) => { results.push([at - start, lead * 1000]); setTimeout(() => press(i + 1), 20); };
  document.body.dispatchEvent(new KeyboardEvent("keydown", {key: key, bubbles: true, cancelable: true}));
}
press(0);
"""

# Presses each key of the list in turn (a keydown on the page's body, which
# the caller page sends as the caller's key), each when the screen has shown
# the one before; [milliseconds, bytes of that message] for each.
PRESS_KEYS = r"""
const keys = arguments[0], testOf = arguments[1], done = arguments[arguments.length - 1];
const bench = window.__bench, results = [];
const text = () => { const t = document.getElementById("text"); return t ? t.textContent : bench.echo || ""; };
function press(i) {
  if (i >= keys.length) { done(results); return; }
  const key = keys[i];
  const marker = testOf === "first" ? (key === "Enter" ? "" : key) : testOf;
  const start = performance.now();
  bench.waiter = {
    test: () => marker === "" || (testOf === "first" ? text().startsWith(marker) : text().includes(marker)),
    done: (end, bytes) => { results.push([end - start, bytes]); setTimeout(() => press(i + 1), 2); }};
  document.body.dispatchEvent(new KeyboardEvent("keydown", {key: key, bubbles: true, cancelable: true}));
}
press(0);
"""

# The echo page: a websocket to the echo server; a key is sent as it is,
# and the echo is kept as the page's "text".
ECHO_PAGE = r"""
const url = arguments[0], done = arguments[arguments.length - 1];
const ws = new WebSocket(url);
ws.binaryType = "arraybuffer";
ws.onmessage = function (event) { window.__bench.echo = String(event.data); };
ws.onopen = function () { ws.onclose = null; done("open"); };
ws.onclose = function (event) { done("closed " + event.code); };
document.addEventListener("keydown", function (event) { ws.send(event.key); });
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))]


class EchoServer:
    """A websocket echo server of its own (RFC 6455: handshake, masked client
    frames, each data frame sent back as it came), a thread a connection."""
    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    @staticmethod
    def read_exactly(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            key = b""
            for line in request.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"sec-websocket-key":
                    key = value.strip()
            if not key:
                # Not a websocket: the echo's (empty) page, so it has an origin as the caller page has.
                page = b"<!DOCTYPE html><title>echo</title><body></body>"
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % len(page) + page)
                return
            accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            while True:
                head = self.read_exactly(conn, 2)
                opcode, length = head[0] & 0x0F, head[1] & 0x7F
                if length == 126:
                    length = struct.unpack(">H", self.read_exactly(conn, 2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", self.read_exactly(conn, 8))[0]
                mask = self.read_exactly(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self.read_exactly(conn, length)))
                if opcode == 8:
                    conn.sendall(b"\x88\x00")
                    return
                if opcode == 9:
                    opcode = 10
                elif opcode == 10:
                    continue
                size = (bytes([len(payload)]) if len(payload) < 126 else
                        b"\x7e" + struct.pack(">H", len(payload)) if len(payload) < 65536 else
                        b"\x7f" + struct.pack(">Q", len(payload)))
                conn.sendall(bytes([0x80 | opcode]) + size + payload)
        except (EOFError, OSError):
            pass
        finally:
            conn.close()

    def stop(self):
        self.listener.close()


def summary(name, results):
    times = [ms for ms, _ in results]
    print("  %-44s median %6.2f ms, 95th percentile %6.2f ms  (%d keys)" %
          (name, percentile(times, 50), percentile(times, 95), len(times)))
    return percentile(times, 50)


def wait_text(driver, words, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = driver.execute_script("const t = document.getElementById('text'); return t ? t.textContent : '';")
        if all(w in text for w in words):
            return text
        time.sleep(0.02)
    raise RuntimeError("the page never showed %r; it shows:\n%s" % (words, text))


def main():
    parser = argparse.ArgumentParser(description="key to screen and frames of doorhost's caller page in Chromium")
    parser.add_argument("--keys", type=int, default=200)
    parser.add_argument("--calls", type=int, default=8)
    args = parser.parse_args()
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("webcallerbench: skipped: needs chromium, chromium-driver and python3-selenium")
        return 0

    work = tempfile.mkdtemp(prefix="webcallerbench-")
    profile = os.path.join(work, "profile")
    art = os.path.join(work, "art.ans")
    subprocess.run([os.environ["ANSICORPUS_PROGRAM"], art, "1"], check=True, stdout=subprocess.DEVNULL)
    os.environ["BENCH_ART"] = art
    real_door = os.environ["DOOR_PROGRAM"]
    echo = EchoServer()
    driver = start_browser(profile)
    hosts = []
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": INSTRUMENT})
        print("webcallerbench: headless Chromium %s, %d keys a path, %d calls to the door" %
              (driver.capabilities.get("browserVersion", "?"), args.keys, args.calls))
        letters = ["a", "b"] * (args.keys // 2)

        # 1. The plain websocket echo, keydown to the echo's handler.
        driver.get("http://127.0.0.1:%d/" % echo.port)
        opened = driver.execute_async_script(ECHO_PAGE, "ws://127.0.0.1:%d/" % echo.port)
        if opened != "open":
            raise RuntimeError("the browser could not open the echo server's websocket: " + str(opened))
        echo_median = summary("websocket echo (this bench's server):",
                              driver.execute_async_script(PRESS_KEYS, letters, "first"))

        # 2. The caller page with the benchmark's door on a raw line: a key, one cell.
        os.environ["DOOR_PROGRAM"] = os.path.join(HERE, "benchdoor.py")
        host = WebHost(extra_args=["--line", "socket"], nodes=1)
        hosts.append(host)
        driver.get(host.url)
        wait_text(driver, ["Your name"])
        driver.execute_async_script(PRESS_KEYS, ["Enter"], "benchdoor ready")
        cell = driver.execute_async_script(PRESS_KEYS, letters, "first")
        door_median = summary("caller page, a key drawn in one cell:", cell)
        print("    %.2f ms above the echo at the median" % (door_median - echo_median))

        # 3. 1 MB of art: frames while it shows, as fast as the door writes it and paced.
        art_bytes = os.path.getsize(art)
        for key, how in (("A", "at once"), ("P", "paced, 2 kB each 2 ms")):
            driver.execute_script("window.__bench.frames = [];")
            shown = driver.execute_async_script(PRESS_KEYS, [key], "ART SHOWN")
            frames = driver.execute_script("return window.__bench.frames;")
            span = (frames[-1][1] - frames[0][0]) / 1000.0 if len(frames) > 1 else 0
            handler = sum(end - start for start, end, _ in frames)
            print("  1 MB of art (%d bytes) %s: shown in %.0f ms, %d frames (%.0f a second), %.0f kB of frames, "
                  "%.2f ms a frame in the page" %
                  (art_bytes, how, shown[0][0], len(frames), (len(frames) - 1) / span if span > 0 else 0,
                   sum(b for _, _, b in frames) / 1000.0, handler / max(1, len(frames))))
        # 4. A tune: the key to the first oscillator's start (the page's sound on by the first key).
        tunes = driver.execute_async_script(PRESS_TUNES, "M", max(20, args.keys // 4))
        tune_median = summary("caller page, a key to a tune's first tone:", tunes)
        # Later tunes queue behind the ones before (and the context of an untrusted key may not run).
        print("    %.2f ms above the echo at the median; the first tune scheduled %.1f ms ahead" %
              (tune_median - echo_median, tunes[0][1]))
        driver.execute_script("window.__bench.keep = false;")
        host.stop()
        hosts.remove(host)

        # 5. The door itself on a telnet line: SPACE turns a whole page.
        os.environ["DOOR_PROGRAM"] = real_door
        host = WebHost(nodes=1)
        hosts.append(host)
        turns = []
        for _ in range(args.calls):
            driver.get(host.url)
            wait_text(driver, ["Your name"])
            driver.execute_async_script(PRESS_KEYS, ["Enter"], "press SPACE for the next page")
            turns += driver.execute_async_script(PRESS_KEYS, [" "], "press SPACE to return to the BBS")
            turns += driver.execute_async_script(PRESS_KEYS, [" "], "Made for the RA")
            wait_text(driver, ["Made for the RA"])
            host.wait_for_log(r"drop file written back", timeout=WAIT, count=len(turns) // 2)
        summary("caller page, the door turning a page:", turns)
        print("  bytes a frame: one cell changed %d, a whole page %d (every frame is the whole screen: "
              "4004 bytes of cells and the rows' text)" % (cell[-1][1], turns[0][1]))
    finally:
        driver.quit()
        for host in hosts:
            host.stop()
        echo.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
