"""Headless Chromium for the end-to-end tests, driven through chromedriver's WebDriver protocol
(plain HTTP and JSON, so nothing beyond Debian's chromium and chromium-driver is needed). Every
address it is sent to is on this machine."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import remote

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
KEYS = {"Right": "\ue014", "Left": "\ue012", "Up": "\ue013", "Down": "\ue015",
        "Enter": "\ue007", "F1": "\ue031", "PageUp": "\ue00e"}


def available():
    return os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)


class Browser:
    """One chromedriver with one headless Chromium session of a fresh profile."""

    def __init__(self, width=1000, height=760):
        self.profile = tempfile.mkdtemp(prefix="joindoor-chromium-")
        self.port = remote.free_port()
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        end = time.monotonic() + 20
        while True:
            try:
                self._call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > end or self.driver.poll() is not None:
                    self.close()
                    raise AssertionError("chromedriver did not start")
                time.sleep(0.1)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={self.profile}",
                f"--window-size={width},{height}", "--hide-scrollbars"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox does not run as root
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        try:
            self.session = self._call("POST", "/session", caps)["sessionId"]
        except Exception:
            self.close()
            raise

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"WebDriver {method} {path}: {e.read()[:500]!r}") from None

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def go(self, url):
        self._session("POST", "/url", {"url": url})

    def run(self, script, *args):
        """The value of `script` (a function body) run in the page."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find(self, css):
        value = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self._session("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, *keys):
        text = "".join(KEYS.get(k, k) for k in keys)
        self._session("POST", f"/element/{self.find(css)}/value", {"text": text})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._session("GET", "/screenshot")))

    def close(self):
        if self.session:
            try:
                self._session("DELETE", "")
            except (AssertionError, urllib.error.URLError, ConnectionError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.kill()
        self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
