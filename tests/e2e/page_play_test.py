"""The play button's whole road in the real window with a stand-in game:
mods synchronisation shown in the dock, launch, minimising, the game's end,
an abnormal exit, a game opened outside the launcher, and no game folder."""

import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import (Page, Stub, closed_port, main_server, ranged_route,  # noqa: E402
                           restricted_server, stand_in_game, start_outside_game, stored_zip)

IDLE_PLAY = "idle|Играть"


SPY = ("window.__sent = []; const real = window.invoke;"
       "window.invoke = (name, args) => { window.__sent.push(name); return real(name, args); };")


def spy(page):
    """Records the names of the commands the page invokes from now on."""
    page.js(SPY)


def sent(page):
    return page.js("return window.__sent")


def states(history):
    """The dock's (state, label) pairs in order, without repeats."""
    out = []
    for entry in history:
        pair = "|".join(entry.split("|")[:2])
        if not out or out[-1] != pair:
            out.append(pair)
    return out


class PlayRoadTest(unittest.TestCase):
    def setUp(self):
        self.stub = Stub()

    def tearDown(self):
        self.stub.close()

    def test_failed_sync_then_launch_minimise_and_return(self):
        # The archive fails once the busy dock has been seen.
        seen_busy = threading.Event()
        self.addCleanup(seen_busy.set)

        def held_failure(_handler):
            seen_busy.wait(60)
            return 500, {}, b"broken"
        self.stub.routes["/mods/pack.zip"] = held_failure
        servers = [main_server(modsArchive=self.stub.origin + "/mods/pack.zip")]
        with Page(servers, stub=self.stub, openbox=True, game=True,
                  game_options=("--run-seconds", "3")) as page:
            app = page.app
            wid = app.window_id()
            self.assertEqual(page.dock()["label"], "Играть")
            self.assertEqual(page.dock()["info"], "Vintage Story 1.21.6")
            self.assertEqual(page.dock()["value"], page.game_dir)
            page.record_dock()
            page.click("#play-btn")
            # While the synchronisation runs the dock and the switch are busy.
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Обновление", 5))
            dock = page.dock()
            self.assertEqual((dock["state"], dock["disabled"], dock["info"], dock["value"]),
                             ("running", True, "Моды сервера", "Проверяем моды сервера"))
            self.assertTrue(page.js("return document.getElementById('server-toggle').disabled"))
            seen_busy.set()

            question = page.wait_question("Не удалось обновить моды")
            self.assertTrue(question)
            self.assertTrue(question[1].endswith(
                ". Можно запустить игру с уже скачанными модами, но сервер может не пустить"
                " или игра поведёт себя странно."), question[1])
            self.assertEqual(page.text("#confirm-ok"), "Запустить так")
            # The dock is back to its ready state before the question is answered.
            self.assertEqual(page.dock()["label"], "Играть")
            page.answer("confirm-ok")

            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Игра запущена", 10))
            dock = page.dock()
            self.assertEqual((dock["state"], dock["disabled"], dock["info"], dock["value"]),
                             ("running", True, "Сервер", "Игровой сервер"))
            self.assertTrue(page.js("return document.getElementById('server-toggle').disabled"))
            self.assertTrue(page.wait(lambda: "HIDDEN" in app.xprop(wid, "_NET_WM_STATE"), 15),
                            "the window did not minimise")

            # The stand-in ends by itself; the page returns to its ready state.
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 15))
            self.assertTrue(page.wait(lambda: "HIDDEN" not in app.xprop(wid, "_NET_WM_STATE"), 5),
                            "the window did not come back")
            self.assertFalse(page.js("return document.getElementById('server-toggle').disabled"))
            # The dock comes back with the exit's handling, which would ask at once.
            self.assertIsNone(page.question(), "a clean exit asked something")
            self.assertEqual(states(page.dock_history()),
                             [IDLE_PLAY, "running|Обновление", IDLE_PLAY, "running|Игра запущена", IDLE_PLAY])

    def test_sync_progress_and_count(self):
        archive = stored_zip({"bigmod.zip": os.urandom(3 * 1048576), "small.zip": b"tiny mod"})
        self.stub.routes["/mods/pack.zip"] = ranged_route(archive)
        self.stub.pace = 0.04
        servers = [main_server(modsArchive=self.stub.origin + "/mods/pack.zip")]
        with Page(servers, settings={"minimizeOnLaunch": False}, stub=self.stub, game=True,
                  game_options=("--run-seconds", "3")) as page:
            page.record_dock()
            page.click("#play-btn")
            self.assertTrue(page.wait_toast("Моды обновлены: 2", 30))
            # While the game runs (window shown) ping and status skip their turn.
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Игра запущена", 10))
            # Each refresh is waited for to its end: whatever it asked, it has asked.
            self.assertEqual(page.app.run_async(
                SPY + "Promise.all([refreshPing(), refreshStatus()]).then(() => done(window.__sent));"), [])
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 20))
            values = [e.split("|", 2)[2] for e in page.dock_history() if e.startswith("running|Обновление")]
            self.assertEqual(values[0], "Проверяем моды сервера")
            download = [v for v in values if v != "Проверяем моды сервера"]
            self.assertTrue(download, values)
            self.assertTrue(all(re.fullmatch(r".+\.zip: \d+ из 3 МБ", v) for v in download), download)
            self.assertIn("running|Игра запущена", states(page.dock_history()))

    def test_missing_password_question(self):
        self.stub.routes["/mods/pack.zip"] = ranged_route(stored_zip({"a.zip": b"a"}))
        servers = [main_server(), restricted_server(modsArchive=self.stub.origin + "/mods/pack.zip",
                                                    modsPassword=True)]
        with Page(servers, settings={"selectedServer": "test"}, stub=self.stub, game=True) as page:
            spy(page)
            page.click("#play-btn")
            question = page.wait_question("Нужен пароль сервера")
            self.assertTrue(question)
            self.assertEqual(question[1], "Не указан пароль сервера. Укажите его в настройках лаунчера: он нужен и"
                             " для скачивания модов. Можно запустить игру с уже скачанными модами, но сервер"
                             " может не пустить.")
            page.answer("confirm-cancel")
            self.assertTrue(page.wait(lambda: page.js("return !dock.launch.busy"), 5), "the press never ended")
            self.assertEqual(sent(page), ["sync_mods"])
            self.assertEqual(page.dock()["label"], "Играть")

    def test_abnormal_exit_shows_the_log_path(self):
        with Page([main_server()], settings={"minimizeOnLaunch": False}, game=True,
                  game_options=("--run-seconds", "1", "--exit-code", "3")) as page:
            page.click("#play-btn")
            question = page.wait_question("Игра завершилась с ошибкой", 20)
            self.assertTrue(question)
            prefix = "Подробности в журнале: "
            self.assertTrue(question[1].startswith(prefix + page.app.app_data), question[1])
            self.assertTrue(os.path.exists(question[1][len(prefix):]), question[1])
            self.assertTrue(page.js("return document.getElementById('confirm-cancel').hidden"))
            self.assertEqual(page.text("#confirm-ok"), "Понятно")
            self.assertEqual(page.dock()["label"], "Играть")
            page.answer("confirm-ok")

    def test_outside_game_retry_and_force_close(self):
        with Page([main_server()], settings={"minimizeOnLaunch": False}, game=True,
                  game_options=("--run-seconds", "2")) as page:
            proc = start_outside_game(os.path.join(page.tmp, "outside"))
            try:
                spy(page)
                page.click("#play-btn")
                question = page.wait_question("Игра уже открыта")
                self.assertTrue(question)
                self.assertEqual(question[1], "Закройте Vintage Story и попробуйте снова. Иначе подключение уйдёт"
                                 " в открытую игру, с её модами и настройками. Если закрыть игру принудительно,"
                                 " несохранённое в ней пропадёт.")
                self.assertEqual([page.text("#confirm-" + b) for b in ("cancel", "extra", "ok")],
                                 ["Отмена", "Закрыть принудительно", "Попробовать снова"])
                # "Попробовать снова" runs the whole road again.
                page.answer("confirm-ok")
                self.assertTrue(page.wait_question("Игра уже открыта"))
                self.assertEqual(sent(page), ["sync_mods", "launch", "sync_mods", "launch"])
                page.answer("confirm-extra")
                self.assertTrue(page.wait(lambda: page.dock()["label"] == "Игра запущена", 15))
                self.assertIsNotNone(proc.poll(), "the outside game still runs")
                self.assertEqual(sent(page)[4:], ["force_close_game", "sync_mods", "launch"])
                self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 15))
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()

    def test_server_without_address(self):
        with Page([main_server(address="")], game=True) as page:
            dock = page.dock()
            self.assertEqual((dock["state"], dock["label"], dock["disabled"], dock["value"]),
                             ("unavailable", "Играть", True, "Адрес этого сервера пока не задан"))


class GameFolderTest(unittest.TestCase):
    def choose(self, page, folder):
        app = page.app
        dialog = page.wait(lambda: app.xdotool("search", "--onlyvisible", "--name", "Папка с Vintage Story"), 10)
        self.assertTrue(dialog, "no folder chooser appeared")
        app.activate(dialog.split()[0])
        app.enter_folder_in_chooser(folder)

    def test_choose_game_folder_from_the_play_button(self):
        with Page([main_server()], openbox=True) as page:
            dock = page.dock()
            self.assertEqual((dock["state"], dock["label"], dock["disabled"], dock["info"], dock["value"]),
                             ("idle", "Указать игру", False, "Vintage Story не найдена",
                              "Выберите папку, куда установлена игра"))
            wrong = os.path.join(page.tmp, "not-a-game")
            os.makedirs(wrong)
            page.click("#play-btn")
            self.choose(page, wrong)
            self.assertTrue(page.wait_toast("В папке %s нет файлов Vintage Story" % wrong, 30),
                            "the toast: %r" % page.toast())
            self.assertEqual(page.dock()["label"], "Указать игру")

            game = stand_in_game(os.path.join(page.tmp, "game"))
            page.click("#play-btn")
            self.choose(page, game)
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 10))
            self.assertEqual(page.dock()["value"], game)
            self.assertEqual(page.dock()["info"], "Vintage Story 1.21.6")
            self.assertEqual(page.settings_file()["gamePath"], game)

    def test_a_lost_answer_makes_the_page_read_the_state_again(self):
        """A folder taken in a chooser whose answer went to an ended page: the
        shell tells the page loaded since (which a driver cannot follow across
        the page's end, so the page here asks past its own `call` and hears the
        shell's word directly); the dock then shows the game."""
        with Page([main_server()], openbox=True) as page:
            game = stand_in_game(os.path.join(page.tmp, "game"))
            page.js("shell.core.invoke('choose_game_folder', {}).then(() => { window.__chosen = true; });")
            self.choose(page, game)
            self.assertTrue(page.wait(lambda: page.js("return !!window.__chosen;"), 10), "no answer")
            self.assertEqual(page.settings_file()["gamePath"], game)
            self.assertEqual(page.dock()["label"], "Указать игру")

            page.js("window.__corvaneEvent('answer-lost', JSON.stringify({command: 'choose_game_folder'}));")
            self.assertTrue(page.wait(lambda: page.dock()["label"] == "Играть", 10), page.dock())
            self.assertEqual(page.dock()["value"], game)


if __name__ == "__main__":
    unittest.main()
