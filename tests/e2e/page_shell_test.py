"""The page's frame in the real window: start state, title bar, navigation,
toasts and the question dialog."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corvane_e2e import VERSION  # noqa: E402
from page_fixtures import Page, main_server, restricted_server  # noqa: E402

VIEWS = ["home", "news", "wiki", "rules", "screenshots", "mods", "settings"]


class StartTest(unittest.TestCase):
    def test_start_state_and_navigation(self):
        with Page([main_server(), restricted_server()]) as page:
            self.assertTrue(page.wait_text("#brand-version", "v " + VERSION))
            shown = page.js("return Array.from(document.querySelectorAll('section.page'))"
                            ".filter(s => !s.hidden).map(s => s.dataset.page);")
            self.assertEqual(shown, ["home"])
            self.assertEqual(page.js("return document.body.dataset.page"), "home")
            current = page.js("return Array.from(document.querySelectorAll('[aria-current=page]'))"
                              ".map(e => e.textContent);")
            self.assertEqual(current, ["Главная"])
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('.nav-btn'))"
                                     ".map(b => b.textContent)"),
                             ["Главная", "Новости", "Вики", "Карта", "Правила", "Скриншоты", "Моды", "Настройки"])
            self.assertEqual(page.js("return document.querySelectorAll('#backdrop .ember').length"), 28)

            # Each navigation button shows exactly its view and marks itself.
            keep = os.environ.get("CORVANE_E2E_SHOTS")
            for view in VIEWS:
                page.click(".nav-btn[data-target=%s]" % view)
                self.assertEqual(page.js("return Array.from(document.querySelectorAll('section.page'))"
                                         ".filter(s => !s.hidden).map(s => s.dataset.page);"), [view])
                self.assertEqual(page.js("return document.querySelector('[aria-current=page]').dataset.target"), view)
                if keep:
                    page.wait_still()
                    shutil.copy(page.app.screenshot(view), os.path.join(keep, view + ".png"))
            # "Все новости" on home goes to the news view like its button.
            page.click(".nav-btn[data-target=home]")
            page.click("#page-home [data-target=news]")
            self.assertEqual(page.js("return document.body.dataset.page"), "news")
            self.assertEqual(page.js("return document.querySelector('[aria-current=page]').textContent"), "Новости")
            # The backdrop is sharp only on home.
            blurred = page.js("return getComputedStyle(document.querySelector('.backdrop-picture')).filter")
            self.assertIn("blur", blurred)
            page.click(".nav-btn[data-target=home]")
            self.assertTrue(page.wait(lambda: page.js(
                "return getComputedStyle(document.querySelector('.backdrop-picture')).filter") == "none", 3))

    def test_unrouted_site_shows_the_failure_texts(self):
        # Nothing answers at the site origin: news, wiki and rules say so.
        with Page([main_server()]) as page:
            failed = "Не удалось загрузить новости. Проверьте подключение к интернету."
            self.assertTrue(page.wait_text("#home-news-list", failed, 20))
            page.click(".nav-btn[data-target=wiki]")
            self.assertTrue(page.wait_text("#wiki-tree", "Вики сейчас недоступна.", 20))
            page.click(".nav-btn[data-target=rules]")
            self.assertTrue(page.wait_text("#rules-article", lambda t: t.startswith("Правила сейчас недоступны."), 20))


class ReducedMotionTest(unittest.TestCase):
    def test_desktop_without_animations(self):
        # GTK's "no animations" setting is what the web engine reports as reduced motion.
        import tempfile
        with tempfile.TemporaryDirectory() as dirs:
            os.makedirs(os.path.join(dirs, "gtk-3.0"))
            with open(os.path.join(dirs, "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-enable-animations=0\n")
            with Page([main_server()], env={"XDG_CONFIG_DIRS": dirs}) as page:
                self.assertTrue(page.js("return matchMedia('(prefers-reduced-motion: reduce)').matches"))
                self.assertEqual(page.js("return document.querySelectorAll('#backdrop .ember').length"), 28)
                self.assertFalse(page.visible("#backdrop .embers"))
                # Nothing moves for ever: the glow keeps its resting look.
                self.assertEqual(page.js("return document.querySelector('#play-btn .play-glow').style.opacity"), "")
                page.click(".nav-btn[data-target=wiki]")
                self.assertTrue(page.wait(lambda: page.js("return document.body.dataset.page") == "wiki"))
                # The view's fade (320 ms with motion) and the backdrop's blur (700 ms)
                # take a hundredth of a millisecond: their end states come with the
                # next frame, however late a busy machine draws it.
                durations = page.js(
                    "return [getComputedStyle(document.getElementById('page-wiki')).animationDuration,"
                    " getComputedStyle(document.querySelector('.backdrop-picture')).transitionDuration]")
                def seconds(value):
                    value = value.strip()
                    return float(value[:-2]) / 1000 if value.endswith("ms") else float(value[:-1])
                for duration in durations:
                    self.assertLess(max(seconds(d) for d in duration.split(",")), 0.001, durations)
                self.assertTrue(page.wait(lambda: page.js(
                    "return [getComputedStyle(document.getElementById('page-wiki')).opacity,"
                    " getComputedStyle(document.querySelector('.backdrop-picture')).filter"
                    ".includes('blur(14px)')]") == ["1", True], timeout=2.0))


class FirstFrameTest(unittest.TestCase):
    def test_page_is_shown_complete(self):
        with Page([main_server()]) as page:
            # Shown with its faces loaded and its pictures decoded; a quick first state
            # (no game folder) is applied by then.
            self.assertTrue(page.dock()["label"])
            self.assertTrue(page.text("#server-current"))
            self.assertTrue(page.text("#dock-info-value"))
            for face in ('600 16px "Cormorant Garamond"', '700 16px "Cormorant Garamond"',
                         '400 16px "Alegreya Sans"', '500 16px "Alegreya Sans"', '700 16px "Alegreya Sans"'):
                self.assertTrue(page.js("return document.fonts.check(arguments[0], 'Corvane Лаунчер')", face), face)
            self.assertEqual(page.js("return document.fonts.status"), "loaded")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('.backdrop-picture, .hero-logo'))"
                                     ".map(i => i.complete && i.naturalWidth > 0)"), [True, True])
            self.assertTrue(page.visible(".hero-logo"))

    def test_reveal_waits_for_every_declared_face(self):
        with Page([main_server()]) as page:
            # Two faces of one family and weight, the later one first in line for every
            # character (as the Latin face of each weight is): the text alone would ask
            # only for that one, and the other would swap in after the page is shown.
            page.js("window.__probe = ['cyrillic', 'latin'].map(set => new FontFace('Probe',"
                    " `url(assets/fonts/alegreya-sans-${set}-400-normal.woff2)`));"
                    "window.__probe.forEach(face => document.fonts.add(face));"
                    "document.documentElement.classList.add('booting');"
                    "window.__atReveal = null;"
                    "new MutationObserver((_, observer) => {"
                    "  if (document.documentElement.classList.contains('booting')) return;"
                    "  window.__atReveal = window.__probe.map(face => face.status);"
                    "  observer.disconnect();"
                    "}).observe(document.documentElement, { attributes: true });"
                    "revealWhenReady(Promise.resolve());")
            self.assertTrue(page.wait(lambda: page.js("return window.__atReveal"), 10))
            self.assertEqual(page.js("return window.__atReveal"), ["loaded", "loaded"])

    def test_reveal_waits_for_the_pictures(self):
        with Page([main_server()]) as page:
            # A picture not yet loaded when the reveal starts must be decoded when the page shows.
            page.js("const probe = document.createElement('img');"
                    "probe.className = 'hero-logo'; probe.alt = '';"
                    "probe.src = 'assets/header.png?probe=' + Date.now();"
                    "document.querySelector('.hero').appendChild(probe);"
                    "document.documentElement.classList.add('booting');"
                    "window.__atReveal = null;"
                    "new MutationObserver((_, observer) => {"
                    "  if (document.documentElement.classList.contains('booting')) return;"
                    "  window.__atReveal = [probe.complete, probe.naturalWidth];"
                    "  observer.disconnect();"
                    "}).observe(document.documentElement, { attributes: true });"
                    "revealWhenReady(Promise.resolve());")
            self.assertTrue(page.wait(lambda: page.js("return window.__atReveal"), 10))
            self.assertEqual(page.js("return window.__atReveal"), [True, 1695])

    def test_reveal_waits_for_a_stalled_face_until_the_limit(self):
        with Page([main_server()]) as page:
            # A face that never finishes loading keeps the ground colour, up to the
            # limit; the page notes when it is shown.
            page.js("const stalled = new FontFace('Stalled', 'url(assets/fonts/stalled.woff2)');"
                    "stalled.load = () => new Promise(() => {});"
                    "document.fonts.add(stalled);"
                    "document.documentElement.classList.add('booting');"
                    "window.__waited = null;"
                    "const start = performance.now();"
                    "new MutationObserver((_, observer) => {"
                    "  if (document.documentElement.classList.contains('booting')) return;"
                    "  window.__waited = performance.now() - start;"
                    "  observer.disconnect();"
                    "}).observe(document.documentElement, { attributes: true });"
                    "revealWhenReady(Promise.resolve());")
            self.assertTrue(page.wait(lambda: page.js("return window.__waited") is not None, 20))
            self.assertGreaterEqual(page.js("return window.__waited"), page.js("return FIRST_FRAME_LIMIT_MS") - 100)


# The embers' and the glow's inline values: they change only while the clock runs.
AMBIENT = ("return Array.from(document.querySelectorAll('#backdrop .ember, #play-btn .play-glow'))"
           ".map(e => e.style.transform + '/' + e.style.opacity).join(' ');")


class AmbientMotionTest(unittest.TestCase):
    def test_motion_only_while_shown_and_focused(self):
        with Page([main_server()], openbox=True) as page:
            app = page.app
            wid = app.window_id()

            def moving():
                before = page.js(AMBIENT)
                return bool(page.wait(lambda: page.js(AMBIENT) != before, 10))

            def still_for_three_turns():
                # Three turns of the clock by the page's own timers, which keep
                # their order however late a busy machine runs them: a running
                # clock has moved something by the end.
                before = page.js(AMBIENT)
                app.run_async("setTimeout(done, 3 * 1000 / AMBIENT_HZ + 20)")
                return page.js(AMBIENT) == before

            def still():
                # The page hears of the change of focus or visibility in its own time.
                return bool(page.wait(still_for_three_turns, 10))

            app.xdotool("windowactivate", "--sync", wid)
            self.assertTrue(page.wait(lambda: page.js("return document.hasFocus()"), 30))
            self.assertTrue(moving())

            # Another window (the game) takes the focus: everything stands still.
            other = subprocess.Popen(["xmessage", "-geometry", "+40+40", "the game"],
                                     env=dict(os.environ, DISPLAY=app.display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                other_wid = page.wait(lambda: app.xdotool("search", "--onlyvisible", "--class", "Xmessage"), 30)
                self.assertTrue(other_wid)
                app.xdotool("windowactivate", "--sync", other_wid.split()[0])
                self.assertTrue(page.wait(lambda: not page.js("return document.hasFocus()"), 30))
                self.assertTrue(still())
                app.xdotool("windowactivate", "--sync", wid)
                self.assertTrue(page.wait(lambda: page.js("return document.hasFocus()"), 30))
                self.assertTrue(moving())
            finally:
                other.terminate()
                other.wait()

            # Minimised: still; shown again: moving, from where it stood. Clicked from a
            # timer: a driver's click waits for a frame that a minimised window never draws.
            page.js("setTimeout(() => document.getElementById('wc-min').click(), 50)")
            self.assertTrue(page.wait(lambda: page.js("return document.hidden"), 10))
            self.assertTrue(still())
            paused = page.js("window.__pausedAt = performance.now(); return ambient.time")
            app.run_async("setTimeout(done, 1000)")   # a second of page time paused
            app.xdotool("windowactivate", "--sync", wid)
            self.assertTrue(page.wait(lambda: not page.js("return document.hidden"), 10))
            self.assertTrue(page.wait(lambda: page.js("return document.hasFocus()"), 10))
            self.assertTrue(moving())
            # The clock counts only the time it ran since: not the second it stood.
            advance, since = page.js("return [ambient.time - arguments[0], performance.now() - window.__pausedAt]",
                                     paused)
            self.assertLess(advance, since - 500, "the clock counted the time it stood")


class TitleBarTest(unittest.TestCase):
    def test_window_buttons_and_drag_regions(self):
        with Page([main_server()], openbox=True) as page:
            app = page.app
            wid = app.window_id()
            self.assertIsNotNone(wid)

            def state():
                return app.xprop(wid, "_NET_WM_STATE")

            def centre(selector):
                rect = page.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                               "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
                x, y = app.window_position(wid)
                return int(x + rect[0]), int(y + rect[1])

            app.xdotool("windowactivate", "--sync", wid)
            start = app.window_position(wid)

            # Under a window manager that does not composite, the window's top row
            # is the page's, not a line drawn by the toolkit's theme. A fresh
            # screenshot each time, until the page has been painted there.
            width = page.js("return window.innerWidth")

            rows = []

            def no_line():
                rgb = app.grab(start[0], start[1], width, 3)
                rows[:] = [sum(sum(rgb.getpixel((x, y))) for x in range(10, width - 10, 10))
                           / len(range(10, width - 10, 10)) for y in (0, 2)]
                return abs(rows[0] - rows[1]) < 30
            page.wait_frames()
            self.assertTrue(page.wait(no_line, 10), "a line across the top: %s" % rows)
            moved = app.drag(wid, *centre(".brand-name"), 120, 70)
            self.assertNotEqual(moved, start, "dragging the brand did not move the window")
            self.assertLess(abs(moved[0] - start[0] - 120), 20)
            self.assertLess(abs(moved[1] - start[1] - 70), 20)

            app.drag(wid, *centre(".nav-btn[data-target=wiki]"), 120, 70, moves=False)
            self.assertEqual(app.window_position(wid), moved, "a navigation button dragged the window")

            page.click("#wc-max")
            self.assertTrue(page.wait(lambda: "MAXIMIZED_VERT" in state(), 15))
            page.click("#wc-max")
            self.assertTrue(page.wait(lambda: "MAXIMIZED_VERT" not in state(), 15))
            # Clicked from a timer: a driver's click waits for a frame that a minimised
            # window never draws.
            page.js("setTimeout(() => document.getElementById('wc-min').click(), 50)")
            self.assertTrue(page.wait(lambda: "HIDDEN" in state(), 30))
            # While hidden, ping and status skip their turn; once shown, they ask again.
            self.assertTrue(page.wait(lambda: page.js("return document.hidden"), 30))
            # Each refresh is waited for to its end: whatever it asked, it has asked.
            refresh = "Promise.all([refreshPing(), refreshStatus()]).then(() => done(window.__sent));"
            self.assertEqual(app.run_async(
                "window.__sent = []; const real = window.invoke;"
                "window.invoke = (name, args) => { window.__sent.push(name); return real(name, args); };"
                + refresh), [])
            app.xdotool("windowactivate", wid)
            self.assertTrue(page.wait(lambda: "HIDDEN" not in state(), 30))
            self.assertTrue(page.wait(lambda: not page.js("return document.hidden"), 30))
            self.assertEqual(app.run_async(refresh), ["ping_servers", "server_status"])
            # Clicked from a timer: the session ends with the window.
            page.js("setTimeout(() => document.getElementById('wc-close').click(), 50)")
            self.assertEqual(app.wait_exit(10), 0)


class NoticeTest(unittest.TestCase):
    def test_toasts_and_question_dialog(self):
        with Page([main_server()]) as page:
            # A second toast replaces the first at once and gets its own 3,200 ms
            # (not what was left of the first's). The page notes the times.
            page.js("""
                const element = document.getElementById('toast');
                window.__toasts = {};
                new MutationObserver((_, observer) => {
                  if (element.classList.contains('show') || window.__toasts.second === undefined) return;
                  window.__toasts.hidden = performance.now();
                  observer.disconnect();
                }).observe(element, {attributes: true});
                toast('первый');
                const first = performance.now();
                setTimeout(() => {
                  window.__toasts.firstShown = element.classList.contains('show');
                  toast('второй');
                  window.__toasts.second = performance.now();
                  window.__toasts.afterFirst = window.__toasts.second - first;
                  window.__toasts.text = element.textContent;
                }, 1000);""")
            self.assertTrue(page.wait(lambda: page.js("return window.__toasts.hidden !== undefined"), 20))
            seen = page.js("return window.__toasts")
            toast_ms = page.js("return TOAST_MS")
            self.assertTrue(seen["firstShown"] and seen["afterFirst"] < toast_ms, seen)
            self.assertEqual(seen["text"], "второй")
            self.assertGreaterEqual(seen["hidden"] - seen["second"], toast_ms - 1, seen)

            # Escape answers an empty text; confirmAction answers false.
            page.js("window.__answer = undefined; askAction({title: 'Вопрос', text: 'Текст', ok: 'Да'})"
                    ".then(a => { window.__answer = a; });"
                    "window.__confirm = undefined; setTimeout(() => confirmAction({title: 'Второй', text: 'T', ok: 'Да'})"
                    ".then(a => { window.__confirm = a; }), 50);")
            self.assertTrue(page.wait_question("Вопрос"))
            self.assertEqual(page.js("return [document.getElementById('confirm-cancel').hidden,"
                                     " document.getElementById('confirm-cancel').textContent,"
                                     " document.getElementById('confirm-extra').hidden]"), [False, "Отмена", True])
            page.app.driver.switch_to.active_element.send_keys("\ue00c")  # Escape
            self.assertTrue(page.wait(lambda: page.js("return window.__answer !== undefined"), 30))
            self.assertEqual(page.js("return window.__answer"), "")
            # The queued question opens after the first one closed.
            self.assertTrue(page.wait_question("Второй"))
            page.app.driver.switch_to.active_element.send_keys("\ue00c")
            self.assertTrue(page.wait(lambda: page.js("return window.__confirm !== undefined"), 30))
            self.assertIs(page.js("return window.__confirm"), False)

            # Without a cancel button Escape still closes it; buttons answer their values.
            page.js("window.__answer = undefined; askAction({title: 'Без отмены', text: 'T', ok: 'Понятно', cancel: false})"
                    ".then(a => { window.__answer = a; });")
            self.assertTrue(page.wait_question("Без отмены"))
            self.assertTrue(page.js("return document.getElementById('confirm-cancel').hidden"))
            page.app.driver.switch_to.active_element.send_keys("\ue00c")
            self.assertTrue(page.wait(lambda: page.js("return window.__answer === ''"), 30))
            for button, value in (("confirm-ok", "ok"), ("confirm-extra", "extra"), ("confirm-cancel", "cancel")):
                page.js("window.__answer = undefined; askAction({title: 'Выбор', text: 'T', ok: 'Да', extra: 'Ещё'})"
                        ".then(a => { window.__answer = a; });")
                self.assertTrue(page.wait_question("Выбор"))
                self.assertTrue(page.js("return document.getElementById('confirm-modal').classList.contains('modal-wide')"))
                page.answer(button)
                self.assertTrue(page.wait(lambda: page.js("return window.__answer") == value, 5), button)

            # An error that is a plain text is shown as that text.
            page.js("call('no_such_command', {});")
            self.assertTrue(page.wait_toast(lambda t: re.search("no_such_command", t) is not None))


# Lets the command named first fail with the value given second, at the page's
# side of the bridge; every other command goes through.
FAIL_COMMAND = """
const [command, failure] = arguments;
window.__realInvoke = window.__realInvoke || invoke;
window.invoke = (name, args) => name === command ? Promise.reject(failure) : window.__realInvoke(name, args);
"""
GENERAL = "Не удалось выполнить действие"
SYNC_ADVICE = ". Можно запустить игру с уже скачанными модами, но сервер может не пустить или игра поведёт себя странно."
PASSWORD_ADVICE = (". Укажите его в настройках лаунчера: он нужен и для скачивания модов. Можно запустить игру"
                   " с уже скачанными модами, но сервер может не пустить.")


class CommandFailureTest(unittest.TestCase):
    # (failure, toast of a failed server choice, question of a failed mods check)
    FAILURES = [
        ({"code": "io", "message": "Нет доступа"}, "Нет доступа", ("Не удалось обновить моды", "Нет доступа" + SYNC_ADVICE)),
        ("текст оболочки", "текст оболочки", ("Не удалось обновить моды", "текст оболочки" + SYNC_ADVICE)),
        # Without a text: the view's own words for the command, else the code.
        ({"code": "io", "message": ""}, "io", ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "no_access"}, "no_access", ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "mods_password", "message": ""}, "mods_password",
         ("Нужен пароль сервера", "Нужен пароль сервера" + PASSWORD_ADVICE)),
        ("", GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"message": ""}, GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "", "message": None}, GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        # A text of white space only counts as none.
        ("  \n\t ", GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "io", "message": "   "}, "io", ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "  ", "message": " "}, GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
        ({"code": "mods_password", "message": "  "}, "mods_password",
         ("Нужен пароль сервера", "Нужен пароль сервера" + PASSWORD_ADVICE)),
        # A rejection carrying nothing is a failure all the same.
        (None, GENERAL, ("Не удалось обновить моды", "Не удалось обновить моды" + SYNC_ADVICE)),
    ]

    def test_a_failure_always_has_a_text(self):
        with Page([main_server()], settings={"embers": False}) as page:
            for failure, toast, question in self.FAILURES:
                with self.subTest(failure=failure):
                    page.js("const t = document.getElementById('toast'); t.classList.remove('show'); t.textContent = '';")
                    page.js(FAIL_COMMAND, "select_server", failure)
                    page.js("call('select_server', {id: 'main', proxy: true})")
                    self.assertTrue(page.wait_toast(lambda t: t != ""), page.toast())
                    self.assertEqual(page.toast(), toast)

                    page.js(FAIL_COMMAND, "sync_mods", failure)
                    page.js("window.__synced = undefined; syncMods().then(a => { window.__synced = a; });")
                    self.assertTrue(page.wait_question(question[0]), page.question())
                    self.assertEqual(page.question(), list(question))
                    page.answer("confirm-cancel")
                    self.assertTrue(page.wait(lambda: page.js("return window.__synced === false")))

    def test_blank_failures_toast_general_words_in_every_place(self):
        # (command made to fail, script that gets it asked and toasts its failure)
        places = [
            ("select_server", "call('select_server', {id: 'main', proxy: true})"),
            ("open_logs_folder", "folderAction('open_logs_folder')"),
            ("open_map", "openMap()"),     # the site is unreachable: no embed address, the window is asked
            ("launch", "launchGame()"),    # the server has no mods archive: the check passes at once
            ("open_url", "const a = document.createElement('a'); a.href = 'https://example.invalid/x';"
                         "document.getElementById('news-article').append(a); a.click(); a.remove();"),
        ]
        with Page([main_server()], settings={"embers": False}) as page:
            for failure, toast in (("   ", GENERAL), ({"code": "io", "message": " \n "}, "io")):
                for command, script in places:
                    with self.subTest(failure=failure, command=command):
                        page.js("const t = document.getElementById('toast'); t.classList.remove('show');"
                                "t.textContent = '';")
                        page.js(FAIL_COMMAND, command, failure)
                        page.js(script)
                        self.assertTrue(page.wait_toast(lambda t: t != ""), page.toast())
                        self.assertEqual(page.toast(), toast)
                        self.assertTrue(page.wait_answered(), page.commands())

    def test_a_sync_rejected_with_null_asks_before_launching(self):
        with Page([main_server()], settings={"embers": False}) as page:
            page.js(FAIL_COMMAND, "sync_mods", None)
            page.js("window.__sent = []; const failing = window.invoke;"
                    "window.invoke = (name, args) => { window.__sent.push(name); return failing(name, args); };")
            for answer in ("confirm-cancel", "confirm-ok"):
                page.js("window.__road = false; launchGame().then(() => { window.__road = true; });")
                self.assertTrue(page.wait_question("Не удалось обновить моды"), page.question())
                self.assertEqual(page.js("return window.__sent"), ["sync_mods"])
                page.answer(answer)
                self.assertTrue(page.wait(lambda: page.js("return window.__road")))
                self.assertTrue(page.wait_answered(), page.commands())
                # The launch goes ahead only when the player chooses it.
                self.assertEqual(page.js("const sent = window.__sent; window.__sent = []; return sent;"),
                                 ["sync_mods"] if answer == "confirm-cancel" else ["sync_mods", "launch"])

    def test_a_bridge_that_throws_at_once_still_answers(self):
        with Page([main_server()], settings={"embers": False}) as page:
            self.assertTrue(page.wait_answered())
            # A command name the bridge cannot turn into text makes it throw
            # before anything is sent.
            outcome = page.app.run_async("""
                let answer;
                try {
                  answer = invoke({ toString() { throw new Error('имя не текст'); } });
                } catch (error) {
                  done({thrown: String(error)});
                  return;
                }
                answer.then(() => done({answered: true}), (error) => done({failed: errorText(error)}));""")
            self.assertEqual(outcome, {"failed": "имя не текст"})
            self.assertTrue(page.wait_answered(), page.commands())


if __name__ == "__main__":
    unittest.main()
