#!/usr/bin/env python3
"""Drives the running program through WebKitWebDriver (usage: webdriver_checks.py <driver URL>).

The main page calls commands and gets their answers, an event emitted in C++ reaches a page listener,
a page cannot leave our pages for a foreign address, and a call made from outside our pages is refused.
The main window shows its texts in the stored English and, after the language is switched in the page,
in Russian; settings changed in the page reach the settings file. The overlay window's page shows the
stored language and hears events once the window is shown.
"""
import os
import sys
import time

from webdriver_client import LISTEN_THEN_CALL, PAGE, Session, check, stored_settings, wait_stored

BASE = sys.argv[1]
VERSION = os.environ["VELMAR_VERSION"]  # the program's version, handed over by CTest
OVERLAY_PAGE = "velmar://localhost/src/overlay/index.html"


def main():
    driver = Session(BASE)
    request, script, call, url = driver.request, driver.script, driver.call, driver.url
    base = driver.base
    wait_script, click, text_of = driver.wait_script, driver.click, driver.text_of
    main_page_ready, into_shell, switch_to = driver.main_page_ready, driver.into_shell, driver.switch_to

    def navigate_from_page(target, allowed=True):
        # An allowed navigation changes the address soon; a refused one leaves it as it was.
        script("location.href = arguments[0]; return null;", target)
        for _ in range(50 if allowed else 5):
            time.sleep(0.1)
            if url() == target:
                break
        return url()

    try:
        main_window = request("GET", base + "/window")
        check("the main window shows our page", url(), PAGE)
        check("the page's own calls on load were answered", main_page_ready(), True)
        check("our pages are a secure context", script("return window.isSecureContext;"), True)
        check("the served policy refuses string evaluation",
              script("try { eval('1'); return 'evaluated'; } catch (e) { return e.name; }"), "EvalError")
        check("an application command answers", call("is_portable"), {"ok": False})
        check("a shell command answers", call("shellkit:app.version"), {"ok": VERSION})
        check("an unknown command is refused", call("no_such_command"), {"error": "Command no_such_command not found"})
        check("a shell command the window lacks is refused", call("shellkit:window.hide", {"label": "main"}),
              {"error": "Command shellkit:window.hide not allowed by ACL"})

        heard = request("POST", base + "/execute/async",
                        {"script": LISTEN_THEN_CALL, "args": ["check-for-updates", "trigger_update_check"]})
        record = heard.get("record")
        check("an event emitted in C++ reaches the page's listener",
              (record or {}).get("event") if isinstance(record, dict) else record, "check-for-updates")
        check("the event's payload", record.get("payload"), None)

        check("a page cannot navigate to a foreign address", navigate_from_page("data:text/html,<p>foreign</p>", allowed=False), PAGE)
        check("the empty page may load", navigate_from_page("about:blank"), "about:blank")
        check("a call from a page that is not ours is refused", call("is_portable"),
              {"error": "Command is_portable not allowed by ACL"})
        check("our page loads again", navigate_from_page(PAGE), PAGE)
        check("and calls again", call("is_portable"), {"ok": False})
        check("and starts again", main_page_ready(), True)

        # The overlay window: its page is served beside the main page and works once the window shows.
        overlay = [h for h in request("GET", base + "/window/handles") if switch_to(h) == OVERLAY_PAGE]
        check("the overlay window has its page", len(overlay), 1)
        request("POST", base + "/window/rect", {"x": 40, "y": 40})  # shows the window
        # Its start language is Russian: English shows it read the stored setting.
        check("the overlay's page speaks the stored language", wait_script(
            "const e = document.querySelector('.overlay-label'); return e && e.textContent === arguments[0] ? e.textContent : null;",
            "Recording\u2026"), "Recording\u2026")
        check("the label is shown whole beside the level bars in the 228 px window", wait_script(
            "const e = document.querySelector('.overlay-label');"
            "return document.querySelectorAll('.overlay-bar').length === 9 ? [innerWidth, e.scrollWidth <= e.clientWidth] : null;"),
            [228, True])
        heard = request("POST", base + "/execute/async",
                        {"script": LISTEN_THEN_CALL, "args": ["check-for-updates", "trigger_update_check"]})
        record = heard.get("record")
        check("an event emitted in C++ reaches the shown overlay's listener",
              (record or {}).get("event") if isinstance(record, dict) else record, "check-for-updates")

        # The main window in English (stored before the start), then in Russian after the switch in the page.
        check("back to the main window", switch_to(main_window), PAGE)
        check("the document's language is the stored English", wait_script("return document.documentElement.lang;"), "en")
        check("the main window reaches its shell", into_shell(), True)
        check("the tabs are in English", text_of(".topbar-tabs").split(), ["Home", "Statistics", "Files"])
        click(".topbar-icon[aria-label='Settings']")
        check("the settings page's title is English", text_of(".page-title"), "Settings")
        click("button[aria-label='Application Language']")
        click("[role=option]:nth-child(2)")
        check("the document's language is Russian", wait_script("return document.documentElement.lang === 'ru' ? 'ru' : null;"), "ru")
        check("the tabs are in Russian", text_of(".topbar-tabs").split(), ["Главная", "Статистика", "Файлы"])
        check("the settings page's title is Russian", text_of(".page-title"), "Настройки")
        check("the language reached the settings file", wait_stored("app_language", "ru"), "ru")
        before = stored_settings().get("push_to_talk")
        click("button[role=switch]")  # the first row: push to talk
        check("a switched setting reached the settings file", wait_stored("push_to_talk", not before), not before)
        check("the page shows the stored value",
              wait_script("return document.querySelector('button[role=switch]').getAttribute('aria-checked');"),
              "true" if not before else "false")
    finally:
        driver.close()


if __name__ == "__main__":
    main()
