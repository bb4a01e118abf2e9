"""webconsolebench: the sysop's web console in headless Chromium, in one run:

- key to screen: a key pressed on the console page (F2 and F3 in turn, in
  "control") to the page's drawing of the status bar it changed, through
  doorhost, the door's watch socket and the door, beside a plain websocket
  echo (one text message there and back, from the same page, to an echo
  server in this script): median and 95th percentile of each;
- bytes per screen change as the page receives them: a few cells (Up, a
  minute more on the status bar), a row (F-key), a whole page (the caller
  turns the door's page), beside the watch socket's frame and the caller
  page's screen message for the same change.

- 32 nodes shown at once in one console page ("every node's screen"):
  the browser's processor time and JavaScript heap (performance.memory),
  and the doors' processor time with the page open beside no page at all.

  webconsolebench [KEYS] [NODES]   (default 100 of each, 32 nodes)
"""
import base64
import hashlib
import os
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.environ["WEB_TESTS_DIR"])
from browser_test import CHROMIUM, DRIVER, start_browser, webdriver  # noqa: E402
from consolehost import ConsoleHost  # noqa: E402


def echo_server():
    """A websocket echo server on loopback (text frames back as they came); its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def serve(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = b""
        while b"\r\n\r\n" not in data:
            data += conn.recv(4096)
        key = [line.split(b":", 1)[1].strip() for line in data.split(b"\r\n") if line.lower().startswith(b"sec-websocket-key")][0]
        accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        buffer = b""

        def need(n):
            nonlocal buffer
            while len(buffer) < n:
                chunk = conn.recv(65536)
                if not chunk:
                    raise EOFError
                buffer += chunk
            out, buffer = buffer[:n], buffer[n:]
            return out
        try:
            while True:
                b0, b1 = need(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", need(2))[0]
                mask = need(4)
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(need(n)))
                if b0 & 0x0F == 8:
                    break
                conn.sendall(bytes([0x81, len(payload)]) + payload)
        except (EOFError, OSError):
            pass
        conn.close()

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()
    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def figures(name, ms):
    ms = sorted(ms)
    p95 = ms[min(len(ms) - 1, int(0.95 * (len(ms) - 1) + 0.5))]
    print("  %-34s median %6.2f ms   95th percentile %6.2f ms   (%d)" % (name, statistics.median(ms), p95, len(ms)))
    return statistics.median(ms)


ECHO_SCRIPT = """
const [port, count, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const ws = new WebSocket("ws://127.0.0.1:" + port + "/");
const ms = [];
let t0 = 0;
ws.onopen = function () { setTimeout(next, 20); };
function next() { if (ms.length >= count) { ws.close(); done(ms); return; } t0 = performance.now(); ws.send("x"); }
ws.onmessage = function () { ms.push(performance.now() - t0); setTimeout(next, 20); };
"""

KEY_SCRIPT = """
const [count, done] = [arguments[0], arguments[arguments.length - 1]];
const ms = [];
let t0 = 0, waiting = false, i = 0;
window.consoleScreenDrawn = function () {
  if (!waiting) return;
  waiting = false; ms.push(performance.now() - t0); setTimeout(next, 30);
};
function next() {
  if (ms.length >= count) { window.consoleScreenDrawn = null; done(ms); return; }
  const key = (i++ % 2) ? "F3" : "F2";
  waiting = true; t0 = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", {key: key, bubbles: true}));
}
setTimeout(next, 100);
"""

BYTES_SCRIPT = """
const [key, done] = [arguments[0], arguments[arguments.length - 1]];
const sizes = [];
window.consoleScreenDrawn = function (n) { sizes.push(n); };
if (key) document.dispatchEvent(new KeyboardEvent("keydown", {key: key, bubbles: true}));
setTimeout(function () { window.consoleScreenDrawn = null; done(sizes); }, 1500);
"""


HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """utime + stime of the processes, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / HZ


def descendants(root):
    """root and every process below it."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += [p for p, parent in parents.items() if parent == pid]
    return out


def many_nodes(nodes, seconds=10.0):
    import re
    profile = tempfile.mkdtemp(prefix="webconsolebench-")
    host = ConsoleHost(["--no-login"], nodes=nodes)
    driver = None
    callers = []
    try:
        for _ in range(nodes):
            callers.append(host.call())
        doors = []
        deadline = time.monotonic() + 30
        while len(doors) < nodes and time.monotonic() < deadline:
            doors = [int(m) for m in re.findall(r"node \d+: call from .* \(pid (\d+)\)", host.log())]
            time.sleep(0.1)
        for n in range(1, nodes + 1):
            host.wait_for_door(n)
        time.sleep(1.0)
        before = cpu_seconds(doors)
        time.sleep(seconds)
        idle = cpu_seconds(doors) - before

        driver = start_browser(profile)
        driver.set_script_timeout(120)
        driver.get(host.console_url)
        deadline = time.monotonic() + 20
        while len((driver.execute_script("return document.body.dataset.nodes") or "").split()) < nodes:
            if time.monotonic() > deadline:
                raise RuntimeError("the list never showed %d calls" % nodes)
            time.sleep(0.1)
        time.sleep(1.0)
        before_doors = cpu_seconds(doors)
        time.sleep(seconds)
        listed = cpu_seconds(doors) - before_doors
        driver.find_element("id", "all").click()
        while int(driver.execute_script("return document.body.dataset.tiles || 0")) < nodes:
            time.sleep(0.1)
        time.sleep(2.0)
        browser = descendants(driver.service.process.pid)
        before_browser, before_doors = cpu_seconds(browser), cpu_seconds(doors)
        time.sleep(seconds)
        browser_cpu = cpu_seconds(browser) - before_browser
        watched = cpu_seconds(doors) - before_doors
        memory = driver.execute_script(
            "return performance.memory ? [performance.memory.usedJSHeapSize, performance.memory.totalJSHeapSize] : null")
        print("%d nodes shown at once in one console page (every node's screen, the doors at their page prompt):" % nodes)
        print("  the browser's processes: %.1f %% of one processor over %.0f s" % (100 * browser_cpu / seconds, seconds))
        if memory:
            print("  JavaScript heap (performance.memory): %.1f MB used of %.1f MB" % (memory[0] / 1e6, memory[1] / 1e6))
        print("  the %d doors together, %% of one processor: %.2f without a page, %.2f with the page's node list,"
              " %.2f with every screen shown" % (nodes, 100 * idle / seconds, 100 * listed / seconds,
                                                 100 * watched / seconds))
    finally:
        if driver is not None:
            driver.quit()
        for c in callers:
            c.close()
        host.stop()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    nodes = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("webconsolebench: needs chromium, chromium-driver and python3-selenium")
        return 1
    profile = tempfile.mkdtemp(prefix="webconsolebench-")
    host = ConsoleHost(["--no-login"], nodes=1)
    driver = None
    caller = None
    try:
        driver = start_browser(profile)
        driver.set_script_timeout(600)
        echo = echo_server()
        driver.get(host.console_url)
        caller = host.call()
        host.wait_for_door(1)
        deadline = time.monotonic() + 10
        while "1" not in (driver.execute_script("return document.body.dataset.nodes") or "").split():
            if time.monotonic() > deadline:
                raise RuntimeError("no call in the console's list")
            time.sleep(0.05)
        driver.find_element("css selector", "#nodes tbody tr").click()
        while "for the next page" not in driver.execute_script("return document.getElementById('text').textContent"):
            time.sleep(0.05)
        driver.find_element("css selector", "input[name=mode][value=control]").click()
        while driver.execute_script("return document.body.dataset.mode") != "control":
            time.sleep(0.05)
        print("webconsolebench: doorhost --console, the real door, headless Chromium (%s)" %
              driver.capabilities.get("browserVersion", "?"))
        print("key to screen in the browser:")
        echo_ms = driver.execute_async_script(ECHO_SCRIPT, echo, count)
        key_ms = driver.execute_async_script(KEY_SCRIPT, count)
        echo_ms += driver.execute_async_script(ECHO_SCRIPT, echo, count)
        e = figures("websocket echo (same page)", echo_ms)
        k = figures("console key to drawn screen", key_ms)
        print("  the console is %.2f ms beside the echo at the median (aim: within 5 ms)" % (k - e))

        print("bytes per screen change, as the page receives them (websocket payload):")
        row = driver.execute_async_script(BYTES_SCRIPT, "F2")
        few = driver.execute_async_script(BYTES_SCRIPT, "ArrowUp")
        caller.setblocking(True)
        # The Space goes once the page listens.
        threading.Timer(0.3, lambda: caller.sendall(b" ")).start()
        page = driver.execute_async_script(BYTES_SCRIPT, None)
        print("  Up (a minute more on the status bar)   %s bytes" % " + ".join(map(str, few)))
        print("  F2 (the status bar's second page)      %s bytes" % " + ".join(map(str, row)))
        print("  the caller's Space (the door's page 2) %s bytes" % (" + ".join(map(str, page)) or "(none came)"))
        print("  for comparison: a watch frame 4016 bytes, the caller page's screen message 4004 bytes and its text,")
        print("  the console's full screen 4006 bytes; one changed cell costs 12 bytes (6 header, 4 run, 2 cell)")
    finally:
        if driver is not None:
            driver.quit()
        if caller is not None:
            caller.close()
        host.stop()
        shutil.rmtree(profile, ignore_errors=True)
    many_nodes(nodes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
