"""wendro's command line: which mode runs, first occurrences, options that stand last, and the
exit statuses and texts of each path. No display here, so a start that reaches the window
shell ends with status 101."""

import json
import os
import unittest

import wendro_test as wt

ICON = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
NO_WINDOW = "the Wendro app could not start: cannot open the display\n"

site = wt.start_site([{"path": "/icon.png", "body": ICON.decode("latin-1"),
                       "headers": {"Content-Type": "image/png"}}])


def request(id):
    return {"id": id, "name": "Notes", "kind": "app", "version": "1.0",
            "site": "https://wendro.test", "url": "https://wendro.test/notes",
            "start": "https://wendro.test/notes/", "icon": "https://wendro.test/icon.png",
            "token": "t"}


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.home = wt.TempHome()
        self.addCleanup(self.home.__exit__)
        self.file = os.path.join(self.home.root, "install.json")
        with open(self.file, "w") as f:
            json.dump(request("notes.new"), f)

    def run_wendro(self, *args):
        return wt.run_wendro(*args, home=self.home, env={"DBUS_SESSION_BUS_ADDRESS": ""})

    def installed(self, id):
        return os.path.exists(os.path.join(self.home.data, "modules", id, "module.json"))

    def install(self, id):
        path = os.path.join(self.home.root, id + ".json")
        with open(path, "w") as f:
            json.dump(request(id), f)
        r = self.run_wendro("--install-json", path)
        self.assertEqual(r.status, 0, r)

    def test_install_json_is_looked_at_first_wherever_it_stands(self):
        self.install("notes.old")
        for args in (["--install-json", self.file, "--uninstall", "notes.old"],
                     ["--uninstall", "notes.old", "--install-json", self.file],
                     ["--module", "notes.old", "--install-json", self.file]):
            with self.subTest(args=args):
                r = self.run_wendro(*args)
                self.assertEqual((r.status, r.stderr), (0, ""))
                self.assertEqual(r.stdout, '{"message":"Installed. Notes is in your applications menu.",'
                                           '"ok":true}\n')
                self.assertTrue(self.installed("notes.new") and self.installed("notes.old"))

    def test_value_is_the_next_argument_whatever_it_holds(self):
        self.install("notes.old")
        r = self.run_wendro("--install-json", "--uninstall", "notes.old")
        self.assertEqual(r.status, 1)
        self.assertEqual((r.stdout, r.stderr), ("", "Wendro: No such file or directory (os error 2)\n"))
        self.assertTrue(self.installed("notes.old"))

    def test_only_the_first_occurrence_counts(self):
        self.install("a.one")
        self.install("a.two")
        r = self.run_wendro("--uninstall", "a.one", "--uninstall", "a.two")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, '{"ok":true}\n', ""))
        self.assertFalse(self.installed("a.one"))
        self.assertTrue(self.installed("a.two"))
        # The first one standing last is ignored, and so are the later ones.
        r = self.run_wendro("--uninstall", "a.two", "--install-json")
        self.assertEqual((r.status, r.stdout), (0, '{"ok":true}\n'))
        self.assertFalse(self.installed("a.two"))

    def test_an_option_standing_last_is_passed_over(self):
        self.install("keep.me")
        for args in (["--install-json"], ["--uninstall"], ["--module"], ["keep.me", "--uninstall"]):
            with self.subTest(args=args):
                r = self.run_wendro(*args)
                self.assertEqual((r.status, r.stdout, r.stderr), (101, "", NO_WINDOW))
                self.assertTrue(self.installed("keep.me"))

    def test_options_are_whole_arguments(self):
        self.install("keep.me")
        for args in (["--uninstall=keep.me"], ["--Uninstall", "keep.me"], ["-uninstall", "keep.me"],
                     ["--uninstal", "keep.me"], ["--module=keep.me"]):
            with self.subTest(args=args):
                r = self.run_wendro(*args)
                self.assertEqual((r.status, r.stdout, r.stderr), (101, "", NO_WINDOW))
                self.assertTrue(self.installed("keep.me"))

    def test_failures_print_the_text_and_end_with_1(self):
        bad = os.path.join(self.home.root, "bad.json")
        with open(bad, "w") as f:
            f.write("[1")
        cases = [
            (["--install-json", os.path.join(self.home.root, "none.json")],
             "Wendro: No such file or directory (os error 2)\n"),
            (["--uninstall", ".hidden"], "Wendro: not a module id: .hidden\n"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.run_wendro(*args)
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", text))
        r = self.run_wendro("--install-json", bad)
        self.assertEqual((r.status, r.stdout), (1, ""))
        self.assertTrue(r.stderr.startswith("Wendro: ") and r.stderr.endswith("\n"), r)

    def test_module_that_is_not_a_game_goes_on_to_the_window_shell(self):
        self.install("notes.app")
        for id in ("notes.app", "not.installed", "../bad"):
            with self.subTest(id=id):
                r = self.run_wendro("--module", id)
                self.assertEqual((r.status, r.stdout, r.stderr), (101, "", NO_WINDOW))


if __name__ == "__main__":
    wt.main()
