"""The settings view in the real window: the launcher tab's settings, passwords,
embers and cache clearing; the game tab's editor with search, a refused value
and the lock while a game runs; each tab opening at its top."""

import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server, stand_in_game  # noqa: E402


def open_settings(page, tab="launcher"):
    page.click(".nav-btn[data-target=settings]")
    page.click("[data-settings-tab=%s]" % tab)


class LauncherTabTest(unittest.TestCase):
    def test_settings_passwords_and_embers(self):
        servers = [main_server(), restricted_server(), restricted_server(id="vip", name="Особый <сервер>")]
        with Page(servers, game=True) as page:
            open_settings(page)
            self.assertEqual(page.text("#settings-path"), page.game_dir)
            self.assertTrue(page.visible("#settings-servers"))
            labels = page.js("return Array.from(document.querySelectorAll('#server-passwords .row-label'))"
                             ".map(l => l.textContent)")
            self.assertEqual(labels, ["Пароль: Тестовый сервер", "Пароль: Особый <сервер>"])

            hint = "#server-passwords [data-password=test]"
            field = page.app.driver.find_element("css selector", hint)
            field.send_keys(" секрет 1 ")
            page.click("[data-save-password=test]")
            self.assertTrue(page.wait_toast("Пароль сохранён"))
            self.assertTrue(page.wait(lambda: page.js(
                "return document.querySelector('#password-test').closest('.row').querySelector('.row-hint').textContent")
                == "Сохранён на этом компьютере", 5))
            self.assertEqual(page.js("return document.querySelector('#password-test').value"), "")
            self.assertEqual(page.settings_file()["serverPasswords"]["test"], " секрет 1 ")

            page.click("[data-save-password=test]")
            self.assertTrue(page.wait_toast("Пароль удалён"))
            self.assertTrue(page.wait(lambda: page.js(
                "return document.querySelector('#password-test').closest('.row').querySelector('.row-hint').textContent")
                == "Если сервер его требует", 5))
            self.assertNotIn("test", page.settings_file().get("serverPasswords", {}))

            # Embers off: hidden at once and stored; on again: back.
            self.assertTrue(page.visible("#backdrop .embers"))
            page.click("#embers")
            self.assertTrue(page.wait(lambda: page.js("return document.body.classList.contains('no-embers')"), 5))
            self.assertFalse(page.visible("#backdrop .embers"))
            self.assertTrue(page.wait(lambda: page.settings_file().get("embers") is False, 5))
            page.click("#embers")
            self.assertTrue(page.wait(lambda: page.visible("#backdrop .embers"), 5))
            self.assertTrue(page.wait(lambda: page.settings_file().get("embers") is True, 5))

            page.click("#hide-on-launch")
            self.assertTrue(page.wait(lambda: page.settings_file().get("minimizeOnLaunch") is False, 5))

            # Launch arguments: trimmed when committed; a new state does not
            # overwrite what the player is typing.
            args = page.app.driver.find_element("css selector", "#launch-args")
            args.send_keys("  --tracelog  \ue007")
            self.assertTrue(page.wait(lambda: page.settings_file().get("launchArgs") == "--tracelog", 5))
            args.send_keys(" --more")
            page.js("return invoke('get_state').then(apply)")
            self.assertEqual(page.js("return document.getElementById('launch-args').value"), "  --tracelog   --more")
            args.clear()
            args.send_keys("   \ue007")
            self.assertTrue(page.wait(lambda: page.settings_file().get("launchArgs") == "", 5))

            # Without restricted servers the group is not shown (after the
            # last change's answer, which would apply the full list again).
            self.assertTrue(page.wait(lambda: page.js("return app.settings.launchArgs") == "", 5))
            page.js("apply(Object.assign({}, app, {servers: app.servers.filter(s => !s.restricted)}))")
            self.assertFalse(page.visible("#settings-servers"))

    def test_clear_cache_toast(self):
        with Page([main_server(), restricted_server()], game=True) as page:
            profiles = os.path.join(page.app.app_data, "profiles")
            for server, size in (("main", 3 * 1048576), ("test", 524288)):
                folder = os.path.join(profiles, server, "Cache")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "blob"), "wb") as f:
                    f.write(b"\0" * size)
            open_settings(page)
            page.click("#clear-cache")
            question = page.wait_question("Очистить кеш игры и модов?")
            self.assertEqual(question[1], "Игра заново распакует моды, поэтому следующий запуск будет дольше.")
            page.answer("confirm-cancel")
            self.assertTrue(page.wait_answered())
            self.assertTrue(os.path.exists(os.path.join(profiles, "main", "Cache", "blob")))
            page.click("#clear-cache")
            page.wait_question("Очистить кеш игры и модов?")
            page.answer("confirm-ok")
            # 3,670,016 bytes are 3.5 MB, shown rounded up.
            self.assertTrue(page.wait_toast("Кеш очищен, освобождено 4 МБ"))
            self.assertFalse(os.path.exists(os.path.join(profiles, "main", "Cache")))


class GameTabTest(unittest.TestCase):
    def values_file(self, page, server):
        found = glob.glob(os.path.join(page.app.app_data, "profiles", server, "*.json"))
        for path in found:
            with open(path) as f:
                data = json.load(f)
            if isinstance(data, dict) and ("boolSettings" in data or "intSettings" in data):
                return data
        return None

    def test_editor_search_refusal_and_lock(self):
        with Page([main_server(), restricted_server()], settings={"minimizeOnLaunch": False}, game=True,
                  # Long enough for the locked-editor checks on a loaded machine.
                  game_options=("--run-seconds", "12")) as page:
            open_settings(page, "game")
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#game-settings-list .row').length")
                                      == 36, 10))
            groups = page.js("return Array.from(document.querySelectorAll('#game-settings-list .group-title'))"
                             ".map(h => h.textContent)")
            self.assertEqual(groups, ["Графика", "Звук", "Управление", "Интерфейс"])
            self.assertEqual(page.js("return getComputedStyle(document.querySelector('[data-setting=vsyncMode]'))"
                                     ".opacity"), "1")
            self.assertFalse(page.visible("#game-settings-note"))
            self.assertEqual(page.js("return document.querySelector('output.range-value') &&"
                                     " document.querySelector('[data-setting=ssaa]').parentElement"
                                     ".querySelector('output').textContent"), "100 %")
            self.assertEqual(page.js("return document.querySelector('[data-setting=ssaa]').style"
                                     ".getPropertyValue('--fill')"), "100.00%")

            search = page.app.driver.find_element("css selector", "#game-settings-search")
            search.send_keys("zzz")
            self.assertEqual(page.text("#game-settings-list"), "Ничего не найдено.")
            search.clear()
            search.send_keys("ГРОМКОСТЬ")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#game-settings-list .row-label'))"
                                     ".map(l => l.textContent)"), ["Общая громкость"])
            search.clear()
            search.send_keys("мыш")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#game-settings-list .group-title'))"
                                     ".map(h => h.textContent)"), ["Управление"])
            search.clear()
            page.js("renderGameSettings()")

            # A switch writes both profiles; with the switch "Для обоих серверов" off, only the selected one.
            page.click("[data-setting=bloom]")
            self.assertTrue(page.wait(lambda: (self.values_file(page, "test") or {}).get("boolSettings", {})
                                      .get("bloom") is False, 5))
            self.assertIs(self.values_file(page, "main")["boolSettings"]["bloom"], False)
            page.click("#game-settings-both")
            page.js("const s = document.querySelector('[data-setting=vsyncMode]'); s.value = '2';"
                    "s.dispatchEvent(new Event('change', {bubbles: true}));")
            self.assertTrue(page.wait(lambda: (self.values_file(page, "main") or {}).get("intSettings", {})
                                      .get("vsyncMode") == 2, 5))
            self.assertNotEqual((self.values_file(page, "test") or {}).get("intSettings", {}).get("vsyncMode"), 2)

            # A value the program refuses: toast, then the control shows what is stored.
            page.js("const s = document.querySelector('[data-setting=vsyncMode]');"
                    "s.insertAdjacentHTML('beforeend', '<option value=\"7\">7</option>'); s.value = '7';"
                    "s.dispatchEvent(new Event('change', {bubbles: true}));")
            self.assertTrue(page.wait_toast("Недопустимое значение настройки vsyncMode"))
            self.assertTrue(page.wait(lambda: page.js(
                "return document.querySelector('[data-setting=vsyncMode]').value") == "2", 5))
            self.assertEqual(page.js("return document.querySelectorAll('[data-setting=vsyncMode] option').length"), 3)

            # While a game runs the editor is read-only; the search still works.
            page.click("#play-btn")
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Игра запущена", 15))
            page.click("[data-settings-tab=launcher]")
            page.click("[data-settings-tab=game]")
            self.assertTrue(page.wait(lambda: page.visible("#game-settings-note"), 5))
            self.assertTrue(page.js("return Array.from(document.querySelectorAll('#game-settings-list [data-setting]'))"
                                    ".every(c => c.disabled)"))
            # Every locked control looks locked, the drop-down like the slider and the switch.
            looks = page.js("return ['vsyncMode', 'ssaa', 'bloom'].map(k => getComputedStyle("
                            "document.querySelector('[data-setting=' + k + ']')).opacity)")
            self.assertEqual(looks, ["0.5", "0.5", "0.5"])
            search.send_keys("гамма")
            self.assertEqual(page.js("return Array.from(document.querySelectorAll('#game-settings-list .row-label'))"
                                     ".map(l => l.textContent)"), ["Гамма"])
            self.assertTrue(page.js("return document.querySelector('[data-setting=gammaLevel]').disabled"))
            # After the game the editor is usable again on the next visit.
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 30))
            page.click(".nav-btn[data-target=home]")
            page.click(".nav-btn[data-target=settings]")
            self.assertTrue(page.wait(lambda: not page.visible("#game-settings-note"), 5))


class TabsTest(unittest.TestCase):
    def test_each_tab_opens_at_its_top(self):
        with Page([main_server(), restricted_server()], game=True) as page:
            open_settings(page, "game")
            self.assertTrue(page.wait(lambda: page.js("return document.querySelectorAll('#game-settings-list .row').length")
                                      == 36, 10))
            scroll = "return document.querySelector('#page-settings').scrollTop"
            # The title and the chips are in view when the view's own top is.
            heading_shown = ("const top = document.querySelector('#page-settings').getBoundingClientRect().top;"
                             "return ['#page-settings .page-title', '.settings-tabs']"
                             ".every(s => document.querySelector(s).getBoundingClientRect().top >= top);")
            for shown, other in (("game", "launcher"), ("launcher", "game"), ("game", "launcher")):
                # Scrolled far enough to hide the title, not the chips.
                page.js("document.querySelector('#page-settings').scrollTop = 60")
                self.assertEqual(page.js(scroll), 60, "the %s tab does not scroll" % shown)
                self.assertFalse(page.js(heading_shown))
                page.click("[data-settings-tab=%s]" % other)
                self.assertEqual(page.js(scroll), 0, "the %s tab opened scrolled" % other)
                self.assertTrue(page.js(heading_shown))


if __name__ == "__main__":
    unittest.main()
