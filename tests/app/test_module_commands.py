"""The module commands from a site page in the main window: install a game and an app, list
them, open both (the game runs in the real gamecell, the app in its own window), uninstall."""

import json
import os
import tempfile
import time
import unittest

import app_rig as rig
import gui
import wendro_test as wt

PACKER = os.environ["GAMECELL_PACK"]
SITE = "https://games.wendro.test"
GAME = {"id": "demo.pilot", "name": "Pilot", "kind": "game", "version": "2.0", "site": SITE,
        "url": SITE + "/pilot", "start": SITE + "/pilot/play", "icon": "https://wendro.test/icon.png",
        "token": "game-token", "pack": ""}
APP = {"id": "demo.notes", "name": "Notes", "kind": "app", "version": "1.0", "site": SITE,
       "url": SITE + "/notes", "start": SITE + "/notes.html", "icon": "https://wendro.test/icon.png",
       "token": "app-token"}

PAGE = """<script>
(async () => {
  const r = {};
  r.installGame = await call('install_module', {module: %s});
  r.installApp = await call('install_module', {module: %s});
  r.listed = await call('installed_modules');
  r.openGame = await call('open_module', {id: 'demo.pilot'});
  r.openApp = await call('open_module', {id: 'demo.notes'});
  await report(r);
  while ((await fetch('/go')).status !== 200) await new Promise(ok => setTimeout(ok, 100));
  const gone = {};
  gone.uninstallGame = await call('uninstall_module', {id: 'demo.pilot'});
  gone.uninstallApp = await call('uninstall_module', {id: 'demo.notes'});
  gone.listed = await call('installed_modules');
  report(gone);
})();
</script>""" % (json.dumps(GAME), json.dumps(APP))

tmp = tempfile.mkdtemp()
wt.build_pack(PACKER, tmp, {"project.cfg": "[application]\nconfig/name=\"Pilot\"\n",
                           "main.gcs": 'file.write user://played.txt "yes"\nquit 0\n'})

site = rig.start_site([
    {"path": "/", "redirect": "/modules.html"},
    {"path": "/modules.html", **rig.page(PAGE)},
    {"path": "/notes.html", **rig.page("<p>notes</p>")},
    {"path": "/go", "status": 404},
    {"path": "/icon.png", "body": "png", "headers": {"Content-Type": "image/png"}},
    {"path": "/api/device/pack", "etag": '"pack-1"', "body_file": os.path.join(tmp, "game.pck")},
])


class ModuleCommandsTest(unittest.TestCase):
    def test_install_list_open_uninstall_from_the_site(self):
        with wt.TempHome() as home:
            app = rig.wendro(home)
            self.addCleanup(app.stop)
            (_, host, _, r), = rig.next_reports(1, timeout=90)
            self.assertEqual(host, "wendro.test")
            ok = lambda v: {"ok": True, "value": v}  # noqa: E731
            self.assertEqual(r["installGame"], ok({"message": "Installed. Pilot is in your applications menu.", "ok": True}))
            self.assertEqual(r["installApp"], ok({"message": "Installed. Notes is in your applications menu.", "ok": True}))
            self.assertEqual(sorted(r["listed"]["value"], key=lambda m: m["id"]), [
                {"id": "demo.notes", "kind": "app", "name": "Notes", "version": "1.0"},
                {"id": "demo.pilot", "kind": "game", "name": "Pilot", "version": "2.0"}])
            self.assertEqual(r["openGame"], ok(None))
            self.assertEqual(r["openApp"], ok(None))

            modules = os.path.join(home.data, "modules")
            played = os.path.join(modules, "demo.pilot", "save", "played.txt")
            end = time.time() + 20
            while not os.path.exists(played) and time.time() < end:
                time.sleep(0.1)
            with open(played) as f:
                self.assertEqual(f.read(), "yes")
            app.wait_for(lambda line: line == "quit 0 => 0")
            windows = gui.wait_for_windows(lambda ws: len(ws) == 2)
            self.assertEqual(sorted((w.role, w.title) for w in windows), [("m-demo_notes", "Notes"), ("main", "Wendro")])
            # The refresh at launch sent the stored tag and the token; the 304 kept the pack.
            packs = [e for e in site.requests() if e["path"] == "/api/device/pack"]
            self.assertEqual([wt.header(e, "If-None-Match") for e in packs], [None, '"pack-1"'])
            self.assertEqual({wt.header(e, "Authorization") for e in packs}, {"Bearer game-token"})

            site.route(path="/go", body="go")
            (_, _, _, gone), = rig.next_reports(1, timeout=30)
            self.assertEqual(gone, {"uninstallGame": ok({"ok": True}), "uninstallApp": ok({"ok": True}),
                                    "listed": ok([])})
            self.assertEqual(os.listdir(modules), [])
            self.assertEqual([n for n in os.listdir(os.path.join(home.xdg_data, "applications"))
                              if n.endswith(".desktop")], [])


if __name__ == "__main__":
    rig.main()
