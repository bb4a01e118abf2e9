#!/usr/bin/env python3
"""console-picture.py BUILD_DIR OUT.png: a picture of the sysop's web console,
made by the project's own programs and headless Chromium: mkbbs makes a demo
BBS, doorhost runs it with --console, two telnet callers hold a node each,
and Chromium (through Selenium) opens the console on node 1 and takes its
picture once the door's first page is on it."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def wait(check, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    sys.exit("console-picture.py: never came: " + what)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: console-picture.py BUILD_DIR OUT.png")
    bin_dir = os.path.join(os.path.abspath(sys.argv[1]), "bin")
    out = os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="console-picture-")
    doorhost = driver = None
    callers = []
    try:
        bbs = os.path.join(work, "bbs")
        subprocess.run([os.path.join(bin_dir, "mkbbs"), bbs, "--users", "200", "--seed", "7", "--today",
                        "2026-12-24"], check=True, stdout=subprocess.DEVNULL)
        log_path = os.path.join(work, "doorhost.log")
        log = open(log_path, "wb")
        doorhost = subprocess.Popen([os.path.join(bin_dir, "doorhost"), bbs, "--port", "0", "--console", "0",
                                     "--no-login", "--nodes", "4"], stderr=log, stdout=subprocess.DEVNULL)
        text = lambda: open(log_path, errors="replace").read()  # noqa: E731
        # The log names the file of the one-time URL (codes are kept out of logs).
        line = wait(lambda: re.search(r"on http://127\.0\.0\.1:\d+/ \(its one-time URL in (\S+),", text()), "the URL")
        url = open(line.group(1)).read().strip()
        port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", text()).group(1))
        for _ in range(2):
            callers.append(socket.create_connection(("127.0.0.1", port)))
            time.sleep(0.3)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--hide-scrollbars", "--user-data-dir=" + os.path.join(work, "profile")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
        driver.set_window_size(1340, 760)
        driver.get(url + "#node=1")
        wait(lambda: len((driver.execute_script("return document.body.dataset.nodes") or "").split()) == 2 and
             driver.execute_script("return document.querySelectorAll('#nodes tr.call').length") == 2, "two calls")
        wait(lambda: "for the next page" in driver.execute_script("return document.getElementById('text').textContent"),
             "the door's first page")
        time.sleep(0.5)
        driver.save_screenshot(out)
        print("console-picture.py: " + out)
    finally:
        if driver is not None:
            driver.quit()
        for c in callers:
            c.close()
        if doorhost is not None:
            doorhost.send_signal(signal.SIGTERM)
            doorhost.wait(20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
