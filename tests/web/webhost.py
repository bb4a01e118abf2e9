"""doorhost with --web for the web tests: a demo BBS made by mkbbs in a
fresh directory, doorhost's log in a file, its ports read from the log."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class WebHost:
    def __init__(self, extra_args=(), nodes=1, env=None):
        self.doorhost = os.environ["DOORHOST_PROGRAM"]
        self.dir = tempfile.mkdtemp(prefix="doorhost-web-")
        self.bbs = os.path.join(self.dir, "bbs")
        subprocess.run([os.environ["MKBBS_PROGRAM"], self.bbs], check=True, stdout=subprocess.DEVNULL)
        self.log_path = os.path.join(self.dir, "doorhost.log")
        self.log_file = open(self.log_path, "wb")
        args = [self.doorhost, self.bbs, "--port", "0", "--web", "0", "--nodes", str(nodes), "--keep"]
        if os.environ.get("DOOR_PROGRAM"):
            args += ["--door", os.environ["DOOR_PROGRAM"]]
        self.process = subprocess.Popen(args + list(extra_args), stdout=subprocess.DEVNULL, stderr=self.log_file,
                                        env=dict(os.environ, **(env or {})))
        match = self.wait_for_log(r"caller page on http://[^:]+:(\d+)/")
        if not match:
            log = self.log()
            self.stop()
            raise RuntimeError("doorhost did not start its web side:\n" + log)
        self.port = int(match.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, pattern, timeout=10.0, count=1):
        """The count-th match of pattern in the log, waiting up to timeout seconds; None if it does not come."""
        deadline = time.monotonic() + timeout
        while True:
            matches = list(re.finditer(pattern, self.log()))
            if len(matches) >= count:
                return matches[count - 1]
            if time.monotonic() > deadline or self.process.poll() is not None:
                return None
            time.sleep(0.02)

    def drop_file(self, node=1):
        return os.path.join(self.bbs, "doorhost", "node%d" % node, "EXITINFO.BBS")

    def stop(self):
        """Ends doorhost (SIGTERM) and removes its directory; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log_file.close()
        self.exit_status = self.process.returncode
        self.final_log = self.log()
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.exit_status
