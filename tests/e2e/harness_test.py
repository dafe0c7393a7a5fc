"""The harness runs the launcher of the tree it is given, never a guessed one."""

import os
import stat
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvane_e2e  # noqa: E402
import page_fixtures  # noqa: E402


class FindLauncherTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # A tree of its own: src/corvane-launcher-test and the stand-in game writer.
        self.tree = self.folder.name
        self.launcher = self.executable("src", "corvane-launcher-test")
        self.writer = self.executable("tests", "game", "stand_in_game_writer")

    def executable(self, *parts):
        path = os.path.join(self.tree, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"$0 $*\" > \"$1/written-by\"\n")
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_without_a_named_launcher_nothing_is_guessed(self):
        # Whatever trees the repository holds (ctest runs this from a built one).
        with mock.patch.dict(os.environ):
            os.environ.pop("CORVANE_LAUNCHER_TEST", None)
            for find in (corvane_e2e.find_launcher, corvane_e2e.Launcher):
                with self.assertRaises(RuntimeError) as refused:
                    find()
                self.assertIn("CORVANE_LAUNCHER_TEST", str(refused.exception))

    def test_the_named_launcher_is_taken_as_it_is(self):
        with mock.patch.dict(os.environ, {"CORVANE_LAUNCHER_TEST": self.launcher}):
            self.assertEqual(corvane_e2e.find_launcher(), self.launcher)
            self.assertEqual(corvane_e2e.Launcher().binary, self.launcher)

    def test_a_named_launcher_that_is_not_built_is_refused_by_name(self):
        missing = os.path.join(self.tree, "other", "src", "corvane-launcher-test")
        with mock.patch.dict(os.environ, {"CORVANE_LAUNCHER_TEST": missing}):
            with self.assertRaises(RuntimeError) as refused:
                corvane_e2e.find_launcher()
            self.assertIn(missing, str(refused.exception))

    def test_the_stand_in_game_comes_from_the_launchers_tree(self):
        game = os.path.join(self.tree, "game")
        os.makedirs(game)
        with mock.patch.dict(os.environ, {"CORVANE_LAUNCHER_TEST": self.launcher}):
            os.environ.pop("STAND_IN_GAME_WRITER", None)
            page_fixtures.stand_in_game(game)
        with open(os.path.join(game, "written-by")) as f:
            self.assertEqual(f.read().split()[0], self.writer)


if __name__ == "__main__":
    unittest.main()
