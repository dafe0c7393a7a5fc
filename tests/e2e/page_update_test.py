"""The launcher update prompt in the real window, against a loopback HTTPS site
with a throwaway CA, minisign-signed packages and a stand-in AppImage."""

import os
import stat
import sys
import tempfile
import unittest

from selenium.common.exceptions import WebDriverException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import Page, main_server  # noqa: E402
from update_fixtures import MinisignKeys, SigningKeysTest, UpdateSite, stand_in_appimage  # noqa: E402

MANIFEST = "/launcher/latest.json"
QUESTION = "Вышло обновление лаунчера"


def button(page):
    return page.js("const b = document.getElementById('update-btn');"
                   "return {hidden: b.hidden, text: b.textContent, disabled: b.disabled};")


def update_lines(page):
    with open(os.path.join(page.app.root, "driver.log"), encoding="utf-8", errors="replace") as f:
        return [line for line in f.read().splitlines() if line.startswith("обновление лаунчера: ")]


class UpdatePromptTest(SigningKeysTest, unittest.TestCase):
    def setUp(self):
        self.site = UpdateSite()
        self.tmp = tempfile.mkdtemp(prefix="corvane-appimage-")
        self.appimage = os.path.join(self.tmp, "Corvane.AppImage")
        with open(self.appimage, "wb") as f:
            f.write(b"old launcher")
        os.chmod(self.appimage, 0o750)
        self.new_release = stand_in_appimage(self.tmp)

    def tearDown(self):
        self.site.close()
        import shutil
        shutil.rmtree(self.tmp, ignore_errors=True)

    def page(self, key=None, **options):
        env = self.site.stub.launcher_env()
        env.update({"CORVANE_TEST_UPDATE_PUBKEY": key or self.keys.public_key(), "APPIMAGE": self.appimage})
        return Page([main_server()], stub=self.site.stub, env=env, **options)

    def test_the_question_comes_once_and_later_leaves_the_button(self):
        self.site.publish("0.3.0", self.new_release, self.keys.sign(self.new_release))
        with self.page() as page:
            question = page.wait_question(QUESTION, 20)
            self.assertTrue(question)
            self.assertEqual(question[1], "Версия 0.3.0 уже скачана. Лаунчер установит её и перезапустится.")
            self.assertEqual(page.text("#confirm-ok"), "Обновить")
            self.assertEqual(page.text("#confirm-cancel"), "Позже")
            self.assertEqual(button(page), {"hidden": False, "text": "Обновить до 0.3.0", "disabled": False})
            page.app.screenshot("update-question")
            page.answer("confirm-cancel")
            self.assertEqual(button(page)["text"], "Обновить до 0.3.0")

            # Another check ends without asking again (were it to ask, the question
            # would be open before the check ended).
            requests = len(self.site.requests(MANIFEST))
            page.js("window.__checked = false; checkUpdate().then(() => { window.__checked = true; });")
            self.assertTrue(page.wait(lambda: page.js("return window.__checked || questionOpen()"), 10))
            self.assertIsNone(page.question())
            self.assertEqual(button(page), {"hidden": False, "text": "Обновить до 0.3.0", "disabled": False})
            self.assertEqual(len(self.site.requests(MANIFEST)), requests)
            with open(self.appimage, "rb") as f:
                self.assertEqual(f.read(), b"old launcher")

    def test_the_button_installs_and_restarts_into_the_new_release(self):
        self.site.publish("0.3.0", self.new_release, self.keys.sign(self.new_release))
        with self.page() as page:
            self.assertTrue(page.wait_question(QUESTION, 20))
            page.answer("confirm-cancel")
            try:
                page.click("#update-btn")
            except WebDriverException:
                pass  # the launcher may be gone before the click is answered
            marker = os.path.join(self.tmp, "marker")
            self.assertTrue(page.wait(lambda: os.path.exists(marker), 20), "the new release did not start")
            with open(self.appimage, "rb") as f:
                self.assertEqual(f.read(), self.new_release)
            self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o750)
            # The old launcher, kept until the new one started, is gone too.
            expected = ["Corvane.AppImage", "args", "marker"]
            self.assertTrue(page.wait(lambda: sorted(os.listdir(self.tmp)) == expected, 10), os.listdir(self.tmp))
            self.assertEqual(len(self.site.requests("/files/Corvane.AppImage")), 1)

    def test_a_new_release_that_cannot_start_gives_way_to_the_old_one(self):
        broken = b"neither a script nor a program\n"  # exec refuses it
        self.site.publish("0.3.0", broken, self.keys.sign(broken))
        before = os.stat(self.appimage)
        with self.page() as page:
            self.assertTrue(page.wait_question(QUESTION, 20))
            page.answer("confirm-ok")
            self.assertTrue(page.wait_toast("restart failed: Exec format error", 15), page.toast())
            self.assertTrue(page.wait(lambda: not button(page)["disabled"], 5))
            self.assert_old_launcher(before)

            # The update waits again: the button tries once more, without a download.
            self.assertEqual(page.app.invoke("check_update"), {"ok": "0.3.0"})
            page.js("document.getElementById('toast').classList.remove('show');")
            page.click("#update-btn")
            self.assertTrue(page.wait_toast("restart failed: Exec format error", 15), page.toast())
            self.assertTrue(page.wait(lambda: not button(page)["disabled"], 5))
            self.assertEqual(button(page)["text"], "Обновить до 0.3.0")
            self.assert_old_launcher(before)
            self.assertEqual(len(self.site.requests("/files/Corvane.AppImage")), 1)

    def test_a_new_release_the_system_will_not_run_gives_way_to_the_old_one(self):
        # A file without execute permission, as the old one is here: the new
        # file takes its mode, and exec refuses it.
        os.chmod(self.appimage, 0o640)
        self.site.publish("0.3.0", self.new_release, self.keys.sign(self.new_release))
        before = os.stat(self.appimage)
        with self.page() as page:
            self.assertTrue(page.wait_question(QUESTION, 20))
            page.answer("confirm-ok")
            self.assertTrue(page.wait_toast("restart failed: Permission denied", 15), page.toast())
            self.assertTrue(page.wait(lambda: not button(page)["disabled"], 5))
            self.assertEqual(button(page)["text"], "Обновить до 0.3.0")
            self.assert_old_launcher(before)

    def test_folders_left_by_killed_installs_go_at_start(self):
        # What an install killed together with its cleaning process leaves: the
        # old AppImage's last name in the install's temporary folder.
        stale = os.path.join(self.tmp, ".Corvane.AppImage.update-Ab3dE9")
        os.makedirs(stale)
        for name in ("old", "new"):
            with open(os.path.join(stale, name), "wb") as f:
                f.write(b"an AppImage" * 1000)
        other = os.path.join(self.tmp, ".Other.AppImage.update-Ab3dE9")
        os.makedirs(other)
        with self.page() as page:
            self.assertTrue(page.wait(lambda: not os.path.exists(stale), 20), os.listdir(self.tmp))
            self.assertEqual(sorted(os.listdir(self.tmp)), [".Other.AppImage.update-Ab3dE9", "Corvane.AppImage"])

    def assert_old_launcher(self, before):
        """The old launcher is back: the very file, with its mode, and nothing beside it."""
        after = os.stat(self.appimage)
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), b"old launcher")
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
        self.assertEqual(os.listdir(self.tmp), ["Corvane.AppImage"])

    def test_a_running_game_defers_the_question_and_refuses_the_install(self):
        self.site.publish("0.3.0", self.new_release, self.keys.sign(self.new_release))
        self.site.manifest_delay = 4.0  # the first check answers once the game runs
        with self.page(game=True, game_options=("--run-seconds", "60"), settings={"minimizeOnLaunch": False}) as page:
            page.click("#play-btn")
            self.assertTrue(page.wait(lambda: page.js("return !!(app && app.runningServer);"), 15))
            self.assertTrue(page.wait(lambda: not button(page)["hidden"], 20))
            self.assertEqual(button(page)["text"], "Обновить до 0.3.0")
            # The question would have opened with the button.
            self.assertIsNone(page.question())

            page.click("#update-btn")
            self.assertTrue(page.wait_toast("Закройте Vintage Story и попробуйте снова"))
            self.assertTrue(page.wait(lambda: not button(page)["disabled"], 5))
            page.app.screenshot("update-game-running")
            with open(self.appimage, "rb") as f:
                self.assertEqual(f.read(), b"old launcher")
            page.app.invoke("force_close_game")

    def test_a_package_signed_with_another_key_shows_nothing(self):
        stranger = MinisignKeys()
        try:
            self.site.publish("0.3.0", self.new_release, stranger.sign(self.new_release))
        finally:
            stranger.close()
        with self.page() as page:
            self.assertTrue(page.wait(lambda: self.site.requests("/files/Corvane.AppImage"), 20))
            self.assertTrue(page.wait(lambda: update_lines(page), 10))
            # The check's answer has reached the page.
            self.assertTrue(page.wait_answered())
            self.assertEqual(update_lines(page), [
                "обновление лаунчера: The signature was created with a different key than the one provided"])
            self.assertTrue(button(page)["hidden"])
            self.assertIsNone(page.question())


if __name__ == "__main__":
    unittest.main()
