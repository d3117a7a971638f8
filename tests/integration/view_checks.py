#!/usr/bin/env python3
"""Drives the running program with a working speech model through WebKitWebDriver.

Usage: view_checks.py <driver URL> <check> [arguments]
  file_queue FILE1 FILE2   two files through the queue to "completed": snapshots, history rows, WAV copies, store
  file_queue_restored FILE the jobs of the last run are restored and a new job continues their ids
  files_view FILE OTHER    a file picked in the files view's dialog completes; its detail shows the text and the
                           player loads it through the "asset" address, which refuses OTHER (never queued)
  home_dictation           (after the shell test has started a dictation) a new entry shows on the home view
  settings_devices MIC     the settings view changes the microphone to MIC and the model to the other one; tooltips
                           open inside the 560 px window
VELMAR_DATA_DIR names the program's data folder.
"""
import os
import subprocess
import sys
import time
import wave
from urllib.parse import quote

from webdriver_client import Session, check, read_json, wait_stored, wait_until

BASE = sys.argv[1]
WHAT = sys.argv[2]
ARGS = sys.argv[3:]
DATA = os.environ["VELMAR_DATA_DIR"]
SNAPSHOT = "file-transcription-queue-snapshot"
STAGES = ["queued", "loading", "transcribing", "post_processing", "saving", "completed"]
# Generous: the sanitized program on two busy cores.
JOB_SECONDS = 30


def items(paths, save_to_history):
    return {"request": {"items": [{"file_path": p, "save_to_history": save_to_history, "paste_result": False}
                                  for p in paths]}}


def all_done(snapshot, count):
    jobs = snapshot.get("jobs") or []
    return (not snapshot.get("is_processing") and len(jobs) == count
            and all(j["status"] in ("completed", "failed", "cancelled") for j in jobs))


def last_snapshot(driver, count):
    heard = driver.heard(SNAPSHOT)
    return heard[-1] if heard and all_done(heard[-1], count) else None


def stages_of(snapshots, job_id):
    seen = []
    for s in snapshots:
        for j in s.get("jobs") or []:
            if j["id"] == job_id and (not seen or seen[-1] != j["status"]):
                seen.append(j["status"])
    return seen


def stored_jobs():
    return read_json(os.path.join(DATA, "file_transcriptions.json"))


def history_entry(driver, entry_id):
    entries = driver.answer("get_history_entries", {"cursor": None, "limit": 50})["entries"]
    return next((e for e in entries if e["id"] == entry_id), None)


def file_queue(driver, files):
    driver.record_event(SNAPSHOT)
    check("the queue takes both files", driver.answer("enqueue_file_transcriptions", items(files, True)), ["1", "2"])
    last = wait_until(lambda: last_snapshot(driver, 2), "both jobs to finish", JOB_SECONDS)
    snapshots = driver.heard(SNAPSHOT)
    for job in last["jobs"]:
        check(f"job {job['id']} went through every stage", stages_of(snapshots, job["id"]), STAGES)
        check(f"job {job['id']}'s progress", job["progress"], 100)
        check(f"job {job['id']} has a text", bool(job["transcription"]), True)
        entry = history_entry(driver, job["history_entry_id"])
        check(f"job {job['id']}'s history row holds its text", (entry or {}).get("transcription_text"),
              job["transcription"])
        copy = os.path.join(DATA, "recordings", (entry or {}).get("file_name", "?"))
        check(f"job {job['id']}'s WAV copy {os.path.basename(copy)}",
              os.path.isfile(copy) and os.path.basename(copy).startswith("velmar-upload-"), True)
    names = {history_entry(driver, j["history_entry_id"])["file_name"] for j in last["jobs"]}
    check("the two copies are distinct files", len(names), 2)
    stored = wait_until(lambda: (s := stored_jobs()) and len(s) == 2 and s, "the store file to hold both jobs")
    check("the store holds the finished jobs", [(j["id"], j["status"]) for j in stored],
          [("1", "completed"), ("2", "completed")])


def file_queue_restored(driver, file):
    queue = driver.answer("get_file_transcription_queue")
    check("the restart restored the finished jobs", [(j["id"], j["status"]) for j in queue["jobs"]],
          [("1", "completed"), ("2", "completed")])
    check("and nothing runs", queue["is_processing"], False)
    check("a restored job's file is readable through the asset address",
          driver.script_async(FETCH_STATUS, "asset://localhost/" + page_quote(queue["jobs"][0]["file_path"])), 200)
    driver.record_event(SNAPSHOT)
    check("a new job continues the ids", driver.answer("enqueue_file_transcriptions", items([file], False)), ["3"])
    last = wait_until(lambda: last_snapshot(driver, 3), "the new job to finish", JOB_SECONDS)
    check("the new job completed", last["jobs"][2]["status"], "completed")
    check("without a history row", last["jobs"][2]["history_entry_id"], None)


def top_windows():
    found = subprocess.run(["xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--name", ""],
                           capture_output=True, text=True).stdout
    return set(found.split())


def choose_in_file_dialog(before, path):
    # The open dialog is the one top-level window that appeared since `before`; its location entry takes
    # a typed path. Keys sent before the dialog has taken the focus are lost, so a dialog still open after
    # a few seconds gets the path again.
    def dialog():
        found = sorted(top_windows() - before)
        return found[0] if found else None

    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True)

    for _ in range(3):
        window = wait_until(dialog, "the open dialog")
        time.sleep(0.5)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.3)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", path)
        time.sleep(0.3)
        xdotool("key", "Return")
        deadline = time.monotonic() + 5
        while dialog() and time.monotonic() < deadline:
            time.sleep(0.1)
        if not dialog():
            return
    raise SystemExit("the open dialog did not take the path")


PLAYER_STATE = """const a = document.querySelector('[data-testid=audio-player] audio');
return a ? {src: a.currentSrc || a.src, ready: a.readyState, duration: a.duration, error: a.error && a.error.code, message: a.error && a.error.message} : null;"""

# Fetches an address from the page; settles with the answer's status or the failure's text.
FETCH_STATUS = """const [url, done] = arguments;
fetch(url).then((r) => done(r.status), (e) => done(String(e)));"""

def files_view(driver, file, other):
    check("the main window reaches its shell", driver.into_shell(), True)
    driver.click(".topbar-tab[data-tab=files]")
    driver.wait_script("return !!document.querySelector('[data-testid=drop-zone]');")
    before = top_windows()
    driver.click("[data-testid=drop-zone]")
    choose_in_file_dialog(before, file)
    check("the picked file is named in the drop zone", driver.text_of("[data-testid=last-added]").strip(),
          os.path.basename(file))
    row = "li.job-row[data-job='1']"
    check("its job completes in the list", driver.wait_script(
        "const r = document.querySelector(arguments[0]); return r && r.dataset.status === 'completed';", row,
        seconds=JOB_SECONDS), True)
    job = driver.answer("get_file_transcription_queue")["jobs"][0]
    check("the view sent the picked path", job["file_path"], file)
    driver.click(row + " .job-open")
    check("the detail shows the job's text", driver.text_of(".file-result"), job["transcription"])
    driver.click("[data-testid=audio-player] button")
    loaded = "const s = (() => {" + PLAYER_STATE + "})(); return s && (s.ready >= 1 || s.error) ? s : null;"
    player = driver.wait_script(loaded) or driver.script(PLAYER_STATE)
    asset = "asset://localhost/" + page_quote(file)
    check("the player loaded the file", (player or {}).get("error") and player, None)
    check("and plays it from memory", (player or {}).get("src", "").startswith("blob:"), True)
    check("the queued file is read through the asset address", driver.script_async(FETCH_STATUS, asset), 200)
    check("the player read the file's length", round((player or {}).get("duration") or 0, 1),
          round(wav_seconds(file), 1))
    check("the asset address refuses a file that was never queued",
          driver.script_async(FETCH_STATUS, "asset://localhost/" + page_quote(other)), 403)


def wav_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def page_quote(path):
    # As the page's conversion does it (encodeURIComponent).
    return quote(path, safe="-_.!~*'()")


HOME_ROWS = "return [...document.querySelectorAll('.recent-row .recent-text')].map((e) => e.textContent);"


def home_before(driver):
    check("the main window reaches its shell", driver.into_shell(), True)
    driver.click(".topbar-tab[data-tab=home]")
    driver.wait_script("return !!document.querySelector('.home-recent');")
    # Gone if the page reloads.
    driver.script("window.__sameDocument = true; return null;")
    return driver.script(HOME_ROWS)


def home_after(driver, before):
    rows = driver.wait_script("const r = (() => {" + HOME_ROWS + "})(); return r.length > arguments[0] ? r : null;",
                              len(before), seconds=JOB_SECONDS)
    check("a new entry shows on the home view", isinstance(rows, list) and len(rows) == len(before) + 1, True)
    page = driver.answer("get_history_entries", {"cursor": None, "limit": 1})
    check("it is the newest history entry", rows[0], page["entries"][0]["transcription_text"])
    check("without a reload", driver.script("return window.__sameDocument === true;"), True)


def pick_option(driver, trigger, label):
    driver.click(trigger)
    driver.wait_script("return !!document.querySelector('[role=option]');")
    index = driver.script(
        "return [...document.querySelectorAll('[role=option]')].findIndex((o) => o.textContent.trim() === arguments[0]);",
        label)
    if index < 0:
        raise SystemExit(f"no option {label!r} in " + repr(driver.script(
            "return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent.trim());")))
    driver.click(f"[role=option]:nth-child({index + 1})")


def settled_text(driver, css, expected, seconds=10.0):
    """The element's text once it reads `expected`, or its last text after `seconds` (the page may lag)."""
    deadline = time.monotonic() + seconds
    while True:
        text = (driver.text_of(css) or "").strip()
        if text == expected or time.monotonic() > deadline:
            return text
        time.sleep(0.1)


def settings_devices(driver, microphone):
    check("the main window reaches its shell", driver.into_shell(), True)
    driver.click(".topbar-icon[aria-label='Settings']")
    mic_trigger = "button.dropdown-trigger[aria-label='Microphone']"
    driver.wait_script("const b = document.querySelector(arguments[0]); return b && !b.disabled;", mic_trigger)
    pick_option(driver, mic_trigger, microphone)
    check("the microphone reached the settings file", wait_stored("selected_microphone", microphone), microphone)
    check("the program answers the new microphone", driver.answer("get_app_settings").get("selected_microphone"), microphone)
    check("the row shows it", settled_text(driver, mic_trigger, microphone), microphone)

    before = driver.answer("get_current_model")
    models = [m for m in driver.answer("get_available_models") if m["is_downloaded"]]
    other = next(m for m in models if m["id"] != before)
    model_trigger = "button.dropdown-trigger[aria-label='Model']"
    pick_option(driver, model_trigger, other["name"])
    check("the model reached the settings file", wait_stored("selected_model", other["id"]), other["id"])
    check("the program answers the new model", wait_until(
        lambda: driver.answer("get_current_model") == other["id"] and other["id"], "the model switch"), other["id"])
    check("the row shows it", settled_text(driver, model_trigger, other["name"]), other["name"])
    tooltips_at_window_width(driver)


# The open tooltip's box and the window's size once its entry movement has ended, else null.
TOOLTIP_BOX = """const t = document.querySelector('.tooltip');
if (!t || t.getAnimations().some((a) => a.playState === 'running')) return null;
const r = t.getBoundingClientRect();
return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight};"""


def tooltip_inside(driver, css):
    """Whether the tooltip of `css` opens within the window (its position, when not)."""
    driver.hover("body")
    driver.wait_script("return !document.querySelector('.tooltip');", seconds=2.0)
    driver.hover(css)
    box = driver.wait_script(TOOLTIP_BOX, seconds=3.0)
    if not box:
        return "no tooltip"
    inside = box["left"] >= 0 and box["top"] >= 0 and box["right"] <= box["width"] and box["bottom"] <= box["height"]
    return True if inside else box


def tooltips_at_window_width(driver):
    check("the window has its own width", driver.script("return innerWidth;"), 560)
    driver.click(".topbar-tab[data-tab=home]")
    driver.wait_script("return !!document.querySelector('.home-mode [role=switch]');")
    for css in (".topbar-home", ".home-mode [role=switch]"):
        check(f"the tooltip of {css} stays inside the window", tooltip_inside(driver, css), True)
    driver.click(".topbar-icon[aria-label='Settings']")
    driver.click("[data-testid=open-models]")
    driver.wait_script("return !!document.querySelector('.model-delete');")
    check("the tooltip of a model's delete button stays inside the window", tooltip_inside(driver, ".model-delete"), True)


CHECKS = {
    "file_queue": lambda d: file_queue(d, ARGS[:2]),
    "file_queue_restored": lambda d: file_queue_restored(d, ARGS[0]),
    "files_view": lambda d: files_view(d, ARGS[0], ARGS[1]),
    "settings_devices": lambda d: settings_devices(d, ARGS[0]),
}


def main():
    driver = Session(BASE)
    try:
        check("the page's own calls on load were answered", driver.main_page_ready(), True)
        if WHAT == "home_dictation":
            before = home_before(driver)
            # The shell test starts and stops the dictation once this line appears.
            print("READY", flush=True)
            sys.stdin.readline()
            home_after(driver, before)
        else:
            CHECKS[WHAT](driver)
    finally:
        driver.close()


if __name__ == "__main__":
    main()
