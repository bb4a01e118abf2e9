"""ANSI music in the caller page, in headless Chromium: a door that sends
the table of tunes (tests/support/tunes.txt) between lines of text; the
page, its sound turned on by the caller's first key, schedules a square-wave
oscillator for every tone of the table at the frequency and the time the
door's player gives it, shows the text around the tunes and none of their
sequences, and stops the tune still playing when the call ends. With the
sound switched off (and remembered so), nothing is scheduled."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import BrowserCall, CHROMIUM, DRIVER, WAIT, webdriver  # noqa: E402

if webdriver is not None:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "tunes.txt")


def read_table():
    """The table's tunes: (text, [(hz, ms), ...])."""
    tunes = []
    with open(TABLE, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            text, stretches = line.split("\t")
            tunes.append((text, [tuple(int(v) for v in s.split(":")) for s in stretches.split()]))
    return tunes


def write_door(path, tunes):
    """A door that writes each tune between two lines on its line (descriptor 3), waits a little and ends."""
    data = b"Tunes follow.\r\n"
    for n, (text, _) in enumerate(tunes, 1):
        data += b"\x1b[M" + text.encode("ascii") + b"\x0e" + b"tune %d played\r\n" % n
    data += b"All tunes sent.\r\n"
    with open(path, "w") as f:
        f.write("#!%s\nimport os, time\ndata = %r\nwhile data:\n    data = data[os.write(3, data):]\n"
                "time.sleep(2)\n" % (sys.executable, data))
    os.chmod(path, 0o700)


# Wraps the page's oscillators: what each was set to and when it was to start and stop.
RECORDER = """
window.tones = [];
const create = AudioContext.prototype.createOscillator;
AudioContext.prototype.createOscillator = function () {
  const o = create.call(this), tone = {stopped: false};
  const start = o.start.bind(o), stop = o.stop.bind(o);
  o.start = function (when) {
    tone.hz = o.frequency.value; tone.type = o.type; tone.start = when; window.tones.push(tone);
    return start(when);
  };
  o.stop = function (when) {
    if (tone.stop === undefined) tone.stop = when; else tone.stopped = true;
    return stop(when);
  };
  return o;
};
"""


class Music(BrowserCall):
    @classmethod
    def setUpClass(cls):
        cls.tunes = read_table()
        cls.dir = tempfile.mkdtemp(prefix="music-door-")
        door = os.path.join(cls.dir, "door.py")
        write_door(door, cls.tunes)
        cls.host_args = ("--door", door)

    def call(self):
        d = self.driver
        d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        d.get(self.host.url)
        self.wait_text("Your name")
        return d

    def test_the_page_plays_the_table_of_tunes(self):
        d = self.call()
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound off")
        d.find_element(By.ID, "keys").send_keys(Keys.ENTER)  # the first key: sound on
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound on")
        text = self.wait_text("All tunes sent.", "call ended")
        for n in range(1, len(self.tunes) + 1):
            self.assertIn("tune %d played" % n, text)
        for tune, _ in self.tunes:
            self.assertNotIn(tune, text)
        # Every tone at its frequency, its time from the first tone's start, and its length.
        expected, at = [], 0
        for _, stretches in self.tunes:
            for hz, ms in stretches:
                if hz:
                    expected.append((hz, at, ms))
                at += ms
        tones = d.execute_script("return window.tones")
        self.assertEqual(len(tones), len(expected), tones)
        first = tones[0]["start"]
        for tone, (hz, offset, ms) in zip(tones, expected):
            self.assertEqual(tone["type"], "square")
            self.assertEqual(tone["hz"], hz, tone)
            self.assertAlmostEqual((tone["start"] - first) * 1000, offset, delta=0.5, msg=tone)
            self.assertAlmostEqual((tone["stop"] - tone["start"]) * 1000, ms, delta=0.5, msg=tone)
        # The call ended some 2 s after the tunes came: the tones still to play were stopped.
        self.assertTrue(tones[-1]["stopped"], tones[-1])
        self.assertEqual(d.execute_script("return localStorage.getItem('sound')"), "on")

    def test_sound_switched_off_plays_nothing_and_is_remembered(self):
        d = self.call()
        d.find_element(By.ID, "sound").click()  # the caller chooses: on
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound on")
        d.find_element(By.ID, "sound").click()  # and off again
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound off")
        self.assertEqual(d.execute_script("return localStorage.getItem('sound')"), "off")
        d.get(self.host.url)  # a new call: the choice stands, and the first key leaves it
        self.wait_text("Your name")
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound off")
        d.find_element(By.ID, "keys").send_keys(Keys.ENTER)
        self.wait_text("All tunes sent.")
        self.assertEqual(d.find_element(By.ID, "sound").text, "sound off")
        WebDriverWait(d, WAIT).until(lambda d: "call ended" in self.text())
        self.assertEqual(d.execute_script("return window.tones.length"), 0)


if __name__ == "__main__":
    if webdriver is None or not os.path.exists(CHROMIUM) or not os.path.exists(DRIVER):
        print("skipped: needs chromium, chromium-driver and python3-selenium (scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main()
