"""The server switch in the dock: routes, locked servers, ping and online status
from loopback answers, and the choice written into the settings."""

import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_fixtures import (Page, StatusServer, Stub, closed_port, json_route,  # noqa: E402
                           main_server, restricted_server)


class ServerSwitchTest(unittest.TestCase):
    def setUp(self):
        self.game_port = closed_port()
        self.status_server = StatusServer()
        self.stub = Stub({"/api/v1/servers/list": json_route({"data": [
            {"serverIP": "10.9.9.9", "players": 99, "maxPlayers": 100},
            {"serverIP": "127.0.0.1:%d" % self.game_port, "players": 3, "maxPlayers": 20},
        ]})})
        self.servers = [
            main_server(address="127.0.0.1:%d" % self.game_port, proxyAddress="127.0.0.2:%d" % self.game_port,
                        listed=True),
            {"id": "far", "name": "Дальний", "address": "127.0.0.1:%d" % self.status_server.port,
             "restricted": False},
            {"id": "dark", "name": "Тёмный", "address": "127.0.0.1:%d" % closed_port(), "restricted": False},
            {"id": "empty", "name": "Без адреса", "address": "", "restricted": False},
            restricted_server(),
        ]

    def tearDown(self):
        self.stub.close()
        self.status_server.close()

    def options(self, page):
        return page.js("return Array.from(document.querySelectorAll('#server-menu .server-option')).map(o => ["
                       "o.dataset.server, o.dataset.proxy, o.querySelector('.server-option-name').textContent,"
                       "o.querySelector('.server-option-details').textContent, o.getAttribute('aria-selected'),"
                       "o.classList.contains('locked')]);")

    def test_routes_status_and_choice(self):
        with Page(self.servers, settings={"serverAccess": {"test": False}}, stub=self.stub) as page:
            self.assertEqual(page.text("#server-current"), "Игровой сервер")
            page.click("#server-toggle")
            self.assertTrue(page.visible("#server-menu"))
            self.assertEqual(page.js("return document.getElementById('server-toggle').getAttribute('aria-expanded')"),
                             "true")
            rows = self.options(page)
            self.assertEqual([(r[0], r[1], r[2]) for r in rows], [
                ("main", "false", "Игровой сервер"),
                ("main", "true", "Игровой сервер, прокси в России"),
                ("far", "false", "Дальний"),
                ("dark", "false", "Тёмный"),
                ("empty", "false", "Без адреса"),
                ("test", "false", "Тестовый сервер"),
            ])
            self.assertEqual([r[4] for r in rows], ["true", "false", "false", "false", "false", "false"])
            self.assertEqual(rows[4][3], "Адрес не задан")
            self.assertEqual(rows[5][3], "Нет доступа")
            self.assertTrue(rows[5][5])

            # Ping and status rows fill in from the loopback answers.
            ms = re.compile(r"^· (\d+ мс|нет ответа)$")
            self.assertTrue(page.wait(lambda: ms.match(page.text("#current-ping") or ""), 30),
                            page.text("#current-ping"))
            self.assertTrue(page.wait_text("#current-online", " · 3 из 20 игроков", 30))

            def slot(kind, server, proxy=None):
                selector = "#server-menu [data-%s-server=%s]" % (kind, server)
                if proxy is not None:
                    selector += "[data-ping-proxy=%s]" % proxy
                return page.text(selector)

            self.assertTrue(page.wait(lambda: slot("online", "far") == " · в сети", 30), slot("online", "far"))
            self.assertTrue(page.wait(lambda: slot("online", "dark") == " · не в сети", 30), slot("online", "dark"))
            self.assertTrue(ms.match(slot("ping", "main", "true") or ""), slot("ping", "main", "true"))
            self.assertEqual(page.js("return document.querySelectorAll('#server-menu [data-ping-server=empty],"
                                     " #server-menu [data-ping-server=test]').length"), 0)

            # A locked server only says so; the menu stays open and nothing changes.
            page.click("#server-menu .server-option[data-server=test]")
            self.assertTrue(page.wait_toast("Этот сервер доступен только тестерам"))
            self.assertTrue(page.visible("#server-menu"))
            self.assertEqual(page.text("#server-current"), "Игровой сервер")

            # Choosing the selected route again sends nothing and closes the menu.
            page.js("window.__sent = []; const real = window.invoke;"
                    "window.invoke = (name, args) => { window.__sent.push(name); return real(name, args); };")
            page.click("#server-menu .server-option[data-server=main][data-proxy=false]")
            self.assertFalse(page.visible("#server-menu"))
            self.assertNotIn("select_server", page.js("return window.__sent"))
            self.assertEqual(page.js("return document.activeElement.id"), "server-toggle")

            # The proxy route is stored and shown.
            page.click("#server-toggle")
            page.click("#server-menu .server-option[data-server=main][data-proxy=true]")
            self.assertTrue(page.wait_text("#server-current", "Игровой сервер, прокси"))
            settings = page.settings_file()
            self.assertIs(settings["useProxy"], True)
            self.assertEqual(settings["selectedServer"], "main")
            self.assertEqual(page.js("return document.getElementById('current-ping').dataset.pingProxy"), "true")

            # Another server; Escape and an outside click close the menu.
            page.click("#server-toggle")
            page.click("#server-menu .server-option[data-server=far]")
            self.assertTrue(page.wait_text("#server-current", "Дальний"))
            self.assertEqual(page.settings_file()["selectedServer"], "far")
            self.assertTrue(page.wait_text("#current-online", " · в сети"))
            page.click("#server-toggle")
            page.app.driver.switch_to.active_element.send_keys("\ue00c")
            self.assertFalse(page.visible("#server-menu"))
            page.click("#server-toggle")
            page.click(".brand-name")
            self.assertFalse(page.visible("#server-menu"))

    def test_status_requests_do_not_overlap(self):
        # A game server that keeps its answer back: further status ticks while the
        # first request is out ask nothing.
        held = HeldStatusServer()
        try:
            servers = [main_server(address="127.0.0.1:%d" % held.port)]
            with Page(servers, stub=self.stub) as page:
                self.assertTrue(page.wait_text("#current-online", " · в сети", 15))
                page.js("window.__status = {sent: 0, answered: 0, late: false}; const real = window.invoke;"
                        "window.invoke = (name, args) => {"
                        "  if (name !== 'server_status') return real(name, args);"
                        "  window.__status.sent++;"
                        "  return real(name, args).finally(() => window.__status.answered++); };")
                held.release.clear()
                before = held.connections
                page.js("refreshStatus(); refreshStatus();"
                        "setTimeout(() => { refreshStatus(); window.__status.late = true; }, 1000);")
                self.assertTrue(page.wait(lambda: held.connections > before, 10))
                self.assertTrue(page.wait(lambda: page.js("return window.__status.late"), 10))
                self.assertEqual(page.js("return window.__status"), {"sent": 1, "answered": 0, "late": True})
                self.assertEqual(held.connections, before + 1)
                held.release.set()
                # The first answer is in: the next tick asks again.
                self.assertTrue(page.wait(lambda: page.js("return window.__status.answered") == 1, 10))
                page.js("refreshStatus();")
                self.assertTrue(page.wait(lambda: held.connections == before + 2, 5))
        finally:
            held.release.set()
            held.close()


class HeldStatusServer(StatusServer):
    """A game server stand-in whose answers wait while `release` is clear."""

    def __init__(self):
        self.release = threading.Event()
        self.release.set()
        super().__init__()

    def _answer(self, conn):
        with conn:
            try:
                conn.recv(8)
                self.release.wait(60)
                conn.sendall(b"\x00\x00\x00\x00")
            except OSError:
                pass


if __name__ == "__main__":
    unittest.main()
