"""wendro's windows and second launches, under Xvfb with a private session bus."""

import json
import os
import time
import unittest

import app_rig as rig
import gui
import wendro_test as wt

ICON = b"\x89PNG\r\n\x1a\n" + bytes(range(64))
SITE_PAGE = "<script>report({at: location.href, title: document.title})</script>"

site = rig.start_site([
    {"path": "/", **rig.page(SITE_PAGE)},
    {"path": "/notes/", **rig.page(SITE_PAGE)},
    {"path": "/icon.png", "body": ICON.decode("latin-1"), "headers": {"Content-Type": "image/png"}},
])


def mains(ws):
    return [w for w in ws if w.role == "main"]


class WindowsTest(unittest.TestCase):
    def setUp(self):
        rig.drain()
        self.home = wt.TempHome()
        self.addCleanup(self.home.__exit__)
        self.bus = gui.start_session_bus()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        gui.wait_for_windows(lambda ws: not ws)

    def start(self, *args, bus="default"):
        app = rig.wendro(self.home, *args, bus=self.bus if bus == "default" else bus)
        self.apps.append(app)
        return app

    def later(self, *args):
        """A second launch: it must forward and end with 0 at once."""
        r = wt.run(["env", f"DISPLAY={os.environ['DISPLAY']}", wt.WENDRO, *args], home=self.home,
                   env={"DBUS_SESSION_BUS_ADDRESS": self.bus}, timeout=20)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "", ""))

    def install_app(self, id, name="Notes"):
        path = os.path.join(self.home.root, id + ".json")
        with open(path, "w") as f:
            json.dump({"id": id, "name": name, "kind": "app", "version": "1.0",
                       "site": "https://wendro.test", "url": "https://wendro.test/notes",
                       "start": "https://wendro.test/notes/", "icon": "https://wendro.test/icon.png",
                       "token": "t"}, f)
        r = wt.run_wendro("--install-json", path, home=self.home)
        self.assertEqual(r.status, 0, r)

    def test_main_window_and_second_launches(self):
        first = self.start()
        (_, _, _, r), = rig.next_reports(1)
        self.assertEqual(r["at"], "https://wendro.test/")
        (main,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
        self.assertEqual((main.title, main.role, main.width, main.height, main.min_size),
                         ("Wendro", "main", 1280, 820, (400, 600)))

        # A later launch shows and focuses the running main window; the page stays.
        self.later()
        self.later("--some", "thing")
        time.sleep(1)
        (again,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
        self.assertEqual(again.id, main.id)
        self.assertEqual(gui.focused_window(), main.id)
        self.assertTrue(rig.reports.empty())

        # An app module: a second launch opens its window beside the main one; once.
        self.install_app("demo.notes", name="Notes & More")
        self.later("--module", "demo.notes")
        self.later("--module", "demo.notes")
        ws = gui.wait_for_windows(lambda ws: len(ws) == 2)
        (notes,) = [w for w in ws if w.role == "m-demo_notes"]
        self.assertEqual((notes.title, notes.width, notes.height, notes.min_size),
                         ("Notes & More", 1280, 820, (400, 600)))
        (_, _, _, r), = rig.next_reports(1)
        self.assertEqual(r["at"], "https://wendro.test/notes/")

        # A module that is not installed: the running instance says so; nothing changes.
        self.later("--module", "not.there")
        deadline = time.time() + 10
        while "Wendro: not.there is not installed\n" not in "".join(first.stderr) and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn("Wendro: not.there is not installed\n", "".join(first.stderr))
        self.assertEqual(len(gui.windows()), 2)

        # A closed main window comes back on the site.
        gui.close_window(main.id)
        gui.wait_for_windows(lambda ws: len(ws) == 1 and not mains(ws))
        self.later()
        ws = gui.wait_for_windows(lambda ws: len(mains(ws)) == 1)
        self.assertEqual((mains(ws)[0].width, mains(ws)[0].height), (1280, 820))
        (_, _, _, r), = rig.next_reports(1)
        self.assertEqual(r["at"], "https://wendro.test/")

        # The last window closed ends the app with 0.
        for w in gui.windows():
            gui.close_window(w.id)
        self.assertEqual(first.wait(20), 0)
        self.assertEqual(first.output(), ("", "Wendro: not.there is not installed\n"))

    def test_first_launch_with_module(self):
        self.install_app("demo.notes")
        app = self.start("--module", "demo.notes")
        (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
        self.assertEqual((w.role, w.title), ("m-demo_notes", "Notes"))
        app.stop()
        gui.wait_for_windows(lambda ws: not ws)
        app = self.start("--module", "not.there")
        (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
        self.assertEqual(w.role, "main")
        for w in gui.windows():
            gui.close_window(w.id)
        self.assertEqual(app.wait(20), 0)
        self.assertEqual(app.output(), ("", ""))

    def test_without_a_usable_bus_every_launch_is_its_own(self):
        for bus in (None, "", "unix:path=/nonexistent/bus"):
            with self.subTest(bus=bus):
                self.start(bus=bus)
                self.start(bus=bus)
                gui.wait_for_windows(lambda ws: len(mains(ws)) == 2)
                apps, self.apps = self.apps, []
                for app in apps:
                    app.stop()
                # Two instances share one cookie store, which libsoup may report as busy.
                self.assertEqual([a.output()[0] for a in apps], ["", ""])
                self.assertFalse([a.output()[1] for a in apps if "Wendro" in a.output()[1]])
                gui.wait_for_windows(lambda ws: not ws)


if __name__ == "__main__":
    rig.main()
