"""The mods view in the real window: the empty view with the optional mod and its
installation, rows for readable, unreadable and version-less mods with the server
build warning, a move on disk, removal confirmed and cancelled, adding through the
real file chooser (and Escape), and a move refused while a game runs."""

import io
import json
import os
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server, restricted_server, start_outside_game  # noqa: E402


def mod_zip(path, **info):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("modinfo.json", json.dumps(info))
        z.writestr("mod.dll", b"\0" * 100)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def rows(page):
    """(title, details, warning, selected scope, file) of every row."""
    return page.js("""
        return Array.from(document.querySelectorAll('#mods-list .mod-row')).map(r => [
          r.querySelector('.row-label').textContent,
          r.querySelector('.row-hint').textContent,
          r.querySelector('.mod-warning') ? r.querySelector('.mod-warning').textContent : null,
          r.querySelector('select').value,
          r.querySelector('[data-mod-file]').dataset.modFile]);""")


def open_mods(page):
    page.click(".nav-btn[data-target=home]")
    page.click(".nav-btn[data-target=mods]")


def pick(page, select_file, scope):
    page.js("const s = document.querySelector('[data-mod-file=\"' + arguments[0] + '\"] select');"
            "s.value = arguments[1]; s.dispatchEvent(new Event('change', {bubbles: true}));",
            select_file, scope)


SERVERS = [main_server(), restricted_server()]
WARNING = "Этот мод уже есть в сборке сервера, там игра возьмёт версию сервера."


class ModsViewTest(unittest.TestCase):
    def test_empty_view_install_rows_move_and_remove(self):
        with Page(SERVERS) as page:
            user_mods = os.path.join(page.app.app_data, "user-mods")
            open_mods(page)
            self.assertTrue(page.wait(lambda: page.visible("#mods-empty")))
            self.assertEqual(page.text("#mods-empty"), "Своих модов пока нет.")
            self.assertFalse(page.visible("#mods-list"))
            self.assertEqual(page.text("#optional-mods .row-label"), "Corvane Hitch Log")
            self.assertEqual(page.js("return document.querySelectorAll('#optional-mods li').length"), 5)
            # The catalogue address is the build's value, put into the page.
            catalog = page.js("return MODS_CATALOG_URL")
            self.assertTrue(catalog.startswith("https://") and "__" not in catalog, catalog)
            install = "#optional-mods [data-install-optional=hitchlog]"
            self.assertEqual(page.text(install), "Установить")
            page.app.screenshot("mods-empty")

            page.click(install)
            self.assertTrue(page.wait_text(install, "Установлен"))
            self.assertTrue(page.js("return document.querySelector(arguments[0]).disabled", install))
            self.assertTrue(os.path.isfile(os.path.join(user_mods, "all", "CorvaneHitchLog.zip")))
            self.assertFalse(os.path.exists(os.path.join(user_mods, ".optional")))

            mod_zip(os.path.join(user_mods, "all", "Readable.zip"), modid="readable",
                    name="Readable <Mod>", version="1.2.0", side="Client")
            mod_zip(os.path.join(user_mods, "test", "NoVersion.zip"), name="No Version", side="Client")
            with open(os.path.join(user_mods, "all", "broken.zip"), "wb") as f:
                f.write(b"not an archive")
            mod_zip(os.path.join(page.app.app_data, "profiles", "main", "Mods", "server.zip"),
                    modid="READABLE")
            open_mods(page)
            self.assertTrue(page.wait(lambda: len(rows(page)) == 4))
            self.assertEqual(rows(page), [
                ["broken.zip", "Не удалось прочитать описание мода", None, "all", "broken.zip"],
                ["Corvane Hitch Log", "2.0.0 · CorvaneHitchLog.zip", None, "all", "CorvaneHitchLog.zip"],
                ["Readable <Mod>", "1.2.0 · Readable.zip", WARNING, "all", "Readable.zip"],
                ["No Version", "NoVersion.zip", None, "test", "NoVersion.zip"],
            ])
            options = page.js("return Array.from(document.querySelector('#mods-list select').options)"
                              ".map(o => [o.value, o.textContent])")
            self.assertEqual(options, [["all", "Оба сервера"], ["main", "Игровой сервер"],
                                       ["test", "Тестовый сервер"]])
            self.assertFalse(page.visible("#mods-empty"))
            page.app.screenshot("mods-rows")

            # A move lands on disk; the warning stays (the main server has the mod).
            pick(page, "Readable.zip", "main")
            self.assertTrue(page.wait(lambda: os.path.exists(os.path.join(user_mods, "main", "Readable.zip"))))
            self.assertTrue(page.wait(lambda: ["Readable <Mod>", "1.2.0 · Readable.zip", WARNING, "main",
                                               "Readable.zip"] in rows(page)))
            self.assertFalse(os.path.exists(os.path.join(user_mods, "all", "Readable.zip")))

            # Removal: cancelled sends nothing, confirmed removes the file.
            page.click("[data-mod-file='broken.zip'] [data-mod-remove]")
            question = page.wait_question("Удалить мод?")
            self.assertEqual(question[1], "Файл broken.zip будет удалён.")
            page.answer("confirm-cancel")
            self.assertTrue(page.wait_answered())
            self.assertTrue(os.path.exists(os.path.join(user_mods, "all", "broken.zip")))
            page.click("[data-mod-file='broken.zip'] [data-mod-remove]")
            self.assertTrue(page.wait_question("Удалить мод?"))
            page.answer("confirm-ok")
            self.assertTrue(page.wait(lambda: len(rows(page)) == 3))
            self.assertFalse(os.path.exists(os.path.join(user_mods, "all", "broken.zip")))

            # A failing command toasts its text and the view is listed again.
            pick(page, "NoVersion.zip", "nowhere")
            self.assertTrue(page.wait_toast("Такого мода нет"))
            self.assertTrue(page.wait(lambda: ["No Version", "NoVersion.zip", None, "test",
                                               "NoVersion.zip"] in rows(page)))

    def test_add_through_the_file_chooser(self):
        with Page(SERVERS, openbox=True) as page:
            app = page.app
            source = os.path.join(page.tmp, "downloads", "Picked.ZIP")
            mod_zip(source, modid="picked", name="Picked", version="3", side="Client")
            open_mods(page)
            self.assertTrue(page.wait(lambda: page.visible("#mods-empty")))

            def chooser():
                found = page.wait(lambda: app.xdotool("search", "--onlyvisible", "--name", "Файл мода"), 10)
                self.assertTrue(found, "no file chooser appeared")
                dialog = found.split()[0]
                app.activate(dialog)
                return dialog

            # Escape closes it: no error, nothing added.
            page.click("#mods-add")
            chooser()
            app.xdotool("key", "Escape")
            self.assertTrue(page.wait(lambda: not app.xdotool("search", "--onlyvisible", "--name", "Файл мода"), 5))
            # The command's answer has come and been taken: a failure would be toasted.
            self.assertTrue(page.wait_answered())
            self.assertIsNone(page.toast())
            self.assertTrue(page.visible("#mods-empty"))

            page.click("#mods-add")
            chooser()
            app.xdotool("key", "ctrl+l")
            time.sleep(0.3)
            app.xdotool("type", "--delay", "5", source)
            time.sleep(0.3)
            app.xdotool("key", "Return")
            self.assertTrue(page.wait(lambda: len(rows(page)) == 1, 15))
            self.assertEqual(rows(page), [["Picked", "3 · Picked.ZIP", None, "all", "Picked.ZIP"]])
            self.assertTrue(os.path.isfile(os.path.join(app.app_data, "user-mods", "all", "Picked.ZIP")))
            app.screenshot("mods-added")


class ModsWhileGameRunsTest(unittest.TestCase):
    def test_move_refused_and_drop_down_back(self):
        with Page(SERVERS) as page:
            user_mods = os.path.join(page.app.app_data, "user-mods")
            mod_zip(os.path.join(user_mods, "all", "a.zip"), name="A", side="Client")
            open_mods(page)
            self.assertTrue(page.wait(lambda: len(rows(page)) == 1))
            proc = start_outside_game(os.path.join(page.tmp, "outside"))
            try:
                pick(page, "a.zip", "test")
                self.assertTrue(page.wait_toast("Закройте Vintage Story и попробуйте снова"))
                self.assertTrue(page.wait(lambda: rows(page)[0][3] == "all"))
                self.assertTrue(os.path.exists(os.path.join(user_mods, "all", "a.zip")))
                self.assertFalse(os.path.exists(os.path.join(user_mods, "test")))
            finally:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
