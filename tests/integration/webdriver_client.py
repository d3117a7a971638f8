"""A small WebDriver client for the checks that drive the running program through WebKitWebDriver."""
import json
import os
import time
import urllib.error
import urllib.request

PAGE = "velmar://localhost/"

# Calls a command through the injected bridge; settles with {"ok": answer} or {"error": rejection}.
CALL = """const done = arguments[arguments.length - 1];
window.__SHELLKIT_INTERNALS__.invoke(arguments[0], arguments[1])
  .then((v) => done({ok: v}), (e) => done({error: String(e)}));"""

# Listens to an event through the bridge, then runs a command that emits it in C++.
LISTEN_THEN_CALL = """const [event, cmd, done] = arguments;
const I = window.__SHELLKIT_INTERNALS__;
const heard = new Promise((resolve) => {
  const handler = I.transformCallback((record) => resolve(record));
  I.invoke("shellkit:event.listen", {event, target: {kind: "Any"}, handler})
    .then(() => I.invoke(cmd, {}))
    .catch((e) => done({error: String(e)}));
});
Promise.race([heard, new Promise((r) => setTimeout(() => r("no event"), 3000))]).then((record) => done({record}));"""

# Starts recording every payload of an event in window.__heard[event]; settles once the listener is in place.
RECORD_EVENT = """const [event, done] = arguments;
const I = window.__SHELLKIT_INTERNALS__;
window.__heard = window.__heard || {};
window.__heard[event] = [];
const handler = I.transformCallback((record) => window.__heard[event].push(record.payload));
I.invoke("shellkit:event.listen", {event, target: {kind: "Any"}, handler})
  .then(() => done(true), (e) => done(String(e)));"""


def check(what, got, expected):
    if got != expected:
        raise SystemExit(f"{what}: got {got!r}, expected {expected!r}")
    print(f"ok: {what}")


def wait_until(probe, what, seconds=10.0, step=0.1):
    """Polls `probe` until it gives a value other than None/False/""; fails naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        got = probe()
        if got not in (None, False, ""):
            return got
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what} (last: {got!r})")
        time.sleep(step)


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


class Session:
    """One WebDriver session on the program's main window."""

    def __init__(self, base_url):
        self.base_url = base_url
        self.session = None
        for _ in range(100):
            try:
                self.session = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}})["sessionId"]
                break
            except OSError:
                time.sleep(0.1)
        if not self.session:
            raise SystemExit("the driver did not answer")
        self.base = f"/session/{self.session}"

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=20) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as e:
            raise SystemExit(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def close(self):
        self.request("DELETE", self.base)

    def script(self, source, *args):
        return self.request("POST", self.base + "/execute/sync", {"script": source, "args": list(args)})

    def script_async(self, source, *args):
        return self.request("POST", self.base + "/execute/async", {"script": source, "args": list(args)})

    def call(self, cmd, args=None):
        return self.script_async(CALL, cmd, args or {})

    def answer(self, cmd, args=None):
        """The command's answer; a rejected call ends the checks."""
        got = self.call(cmd, args)
        if "error" in got:
            raise SystemExit(f"{cmd} was refused: {got['error']}")
        return got["ok"]

    def record_event(self, event):
        check(f"listening to {event}", self.script_async(RECORD_EVENT, event), True)

    def heard(self, event):
        return self.script("return (window.__heard || {})[arguments[0]] || [];", event)

    def url(self):
        return self.request("GET", self.base + "/url")

    def wait_script(self, source, *args, seconds=10.0):
        # Polls a page expression until it gives a value (the page may still be starting).
        got = None
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = self.script(source, *args)
            if got not in (None, False, ""):
                return got
            time.sleep(0.1)
        return got

    def element(self, css):
        found = self.request("POST", self.base + "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self.request("POST", f"{self.base}/element/{self.element(css)}/click", {})

    def hover(self, css):
        # The pointer onto the element's centre, as a person's mouse would move there.
        move = {"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                "origin": {"element-6066-11e4-a52e-4f735466cecf": self.element(css)}}
        self.request("POST", self.base + "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [move]}]})

    def text_of(self, css):
        return self.wait_script("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", css)

    def main_page_ready(self):
        # The start check's answer decides between the first-run steps and the shell.
        return self.wait_script("return document.querySelector('.topbar, .onboarding') ? true : null;")

    def into_shell(self):
        # With no model the first-run steps come first; the permission step passes by itself and the
        # other steps' buttons lead to the shell.
        self.main_page_ready()
        for _ in range(3):
            self.wait_script("return document.querySelector('.topbar, [data-testid=onboarding-next]') ? true : null;")
            if self.script("return !!document.querySelector('.topbar');"):
                break
            self.click("[data-testid=onboarding-next]")
            time.sleep(0.2)
        return self.wait_script("return !!document.querySelector('.topbar');")

    def switch_to(self, handle):
        self.request("POST", self.base + "/window", {"handle": handle})
        return self.url()


def settings_store_path():
    return os.path.join(os.environ["VELMAR_DATA_DIR"], "settings_store.json")


def stored_settings():
    return (read_json(settings_store_path(), {}) or {}).get("settings", {})


def wait_stored(key, value):
    # The store writes its file shortly after the last change.
    for _ in range(50):
        if stored_settings().get(key) == value:
            return value
        time.sleep(0.1)
    return stored_settings().get(key)
