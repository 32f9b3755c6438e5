#!/usr/bin/env python3
"""--install-json of apps and games: reply, files, modes, desktop entry, requests."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modules_rig as mr  # noqa: E402
import wendro_test as wt  # noqa: E402

site = wt.start_site(mr.site_routes())
PROGRAM = os.path.realpath(os.environ.get("WENDRO_BIN", ""))
UA = "WendroApp/26.11.2208"


class Install(unittest.TestCase):
    def setUp(self):
        site.set_routes(mr.site_routes())
        site.clear_log()

    def test_game(self):
        with mr.Home() as home:
            req = mr.request()
            r = home.install(req)
            self.assertEqual((r.status, r.stdout, r.stderr),
                             (0, '{"message":"Installed. Chess is in your applications menu.","ok":true}\n', ""))
            self.assertEqual(mr.read(home.module("chess", "module.json")),
                             mr.module_json(mr.installed(req, packVersion='"v1"')))
            self.assertEqual(mr.mode(home.module("chess", "module.json")), 0o600)
            self.assertEqual(mr.read(home.module("chess", "icon.png"), "rb"), mr.ICON)
            self.assertEqual(mr.read(home.module("chess", "game.pck"), "rb"), mr.PACK)
            self.assertTrue(os.path.isdir(home.module("chess", "save")))
            self.assertEqual(sorted(os.listdir(home.module("chess"))),
                             ["game.pck", "icon.png", "module.json", "save"])  # no temporaries
            entry = home.entry("chess")
            self.assertEqual(mr.read(entry), mr.entry_text("Chess", PROGRAM, home.module("chess", "icon.png"),
                                                           "chess", "Game;"))
            self.assertEqual(mr.mode(entry), 0o755)
            self.assertEqual(os.listdir(home.applications), [os.path.basename(entry)])
            self.assertEqual(mr.validate(entry)[0], 0, mr.validate(entry))
            self.assertEqual(home.udd_calls(), [home.applications])

            log = site.requests()
            self.assertEqual([(e["method"], e["host"], e["path"]) for e in log],
                             [("GET", "wendro.test", "/icons/chess.png"),
                              ("GET", "wendro.test", "/api/device/pack")])
            icon, pack = log
            self.assertEqual(wt.header(icon, "User-Agent"), UA)
            self.assertEqual(wt.header(pack, "User-Agent"), UA)
            self.assertIsNone(wt.header(icon, "Authorization"))
            self.assertEqual(wt.header(pack, "Authorization"), "Bearer tok-123")
            self.assertIsNone(wt.header(icon, "If-None-Match"))
            self.assertIsNone(wt.header(pack, "If-None-Match"))

    def test_app_and_what_makes_a_game(self):
        cases = [
            ("app", "p", "app"),
            ("game", None, "app"),   # a game needs a pack
            ("Game", "p", "app"),    # exact kind only
            ("game", "", "game"),    # an empty pack counts
        ]
        for kind, pack, stored in cases:
            with self.subTest(kind=kind, pack=pack), mr.Home() as home:
                site.clear_log()
                req = mr.request(id="thing", kind=kind, pack=pack, name="Thing")
                r = home.install(req)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(json.loads(mr.read(home.module("thing", "module.json")))["kind"], stored)
                self.assertEqual(os.path.exists(home.module("thing", "game.pck")), stored == "game")
                paths = [e["path"] for e in site.requests()]
                self.assertEqual(paths, ["/icons/chess.png"] + (["/api/device/pack"] if stored == "game" else []))
                category = "Game;" if stored == "game" else "Utility;"
                self.assertIn(f"\nCategories={category}\n", mr.read(home.entry("thing")))
                if stored == "app":
                    self.assertEqual(mr.read(home.module("thing", "module.json")),
                                     mr.module_json(mr.installed(req, kind="app")))

    def test_names_are_escaped_in_the_entry(self):
        name = 'Chess "Pro" 100%\r\nClub $HOME `x` \\ \x1b[1m Café'
        with mr.Home() as home:
            r = home.install(mr.request(name=name))
            self.assertEqual(r.status, 0, r)
            one_line = name.replace("\r", " ").replace("\n", " ")
            self.assertEqual(json.loads(r.stdout),
                             {"message": f"Installed. {one_line} is in your applications menu.", "ok": True})
            # module.json keeps the name as sent.
            self.assertEqual(json.loads(mr.read(home.module("chess", "module.json")))["name"], name)
            text = mr.read(home.entry("chess"))
            self.assertEqual(text.count("\n"), 9)
            self.assertIn('\nName=Chess "Pro" 100%  Club $HOME `x` \\\\ [1m Café\n', text)
            status, out = mr.validate(home.entry("chess"))
            self.assertEqual(status, 0, out)

    def test_program_path_with_special_characters(self):
        # The entry names the copy's own path; a folder name full of quoting trouble.
        with mr.Home() as home:
            folder = os.path.join(home.root, 'we"ird $dir `x` 50% back\\slash')
            os.makedirs(folder)
            wendro = os.path.join(folder, "wendro")
            mr.copy_wendro(wendro)
            r = home.install(mr.request(), wendro=wendro)
            self.assertEqual(r.status, 0, r)
            exec_line = [l for l in mr.read(home.entry("chess")).splitlines() if l.startswith("Exec=")][0]
            escaped = wendro.replace("\\", "\\\\\\\\").replace('"', '\\\\"').replace("$", "\\\\$") \
                .replace("`", "\\\\`").replace("%", "%%")
            self.assertEqual(exec_line, f'Exec="{escaped}" --module chess')
            status, out = mr.validate(home.entry("chess"))
            self.assertEqual(status, 0, out)

    def test_reinstall_keeps_save_and_fetches_the_whole_pack(self):
        with mr.Home() as home:
            self.assertEqual(home.install(mr.request()).status, 0)
            with open(home.module("chess", "save", "progress"), "w") as f:
                f.write("level 7")
            site.clear_log()
            new_pack = b"GDPC second"
            site.set_routes(mr.site_routes(pack_etag='"v2"', pack=new_pack))
            r = home.install(mr.request(version="1.3"))
            self.assertEqual(r.status, 0, r)
            self.assertEqual(mr.read(home.module("chess", "save", "progress")), "level 7")
            self.assertEqual(mr.read(home.module("chess", "game.pck"), "rb"), new_pack)
            record = json.loads(mr.read(home.module("chess", "module.json")))
            self.assertEqual((record["version"], record["packVersion"]), ("1.3", '"v2"'))
            pack = mr.requests_for(site, "/api/device/pack")
            self.assertEqual(len(pack), 1)
            self.assertIsNone(wt.header(pack[0], "If-None-Match"))  # never a tag at install

    def test_icon_and_pack_answers(self):
        # (icon route, pack route, expected status, stderr, files left, listed module.json)
        icon_204 = {"path": "/icons/chess.png", "status": 204}
        pack_ok = {"path": "/api/device/pack", "body": "P", "etag": '"e"'}
        cases = [
            ("icon 204", icon_204, pack_ok, 0, "", {"icon.png": b"", "game.pck": b"P"}, '"e"'),
            ("icon 404", {"path": "/icons/chess.png", "status": 404}, pack_ok, 1,
             "Wendro: https://wendro.test/icons/chess.png answered 404\n", {}, None),
            ("pack 404", None, {"path": "/api/device/pack", "status": 404}, 1,
             "Wendro: https://wendro.test/api/device/pack answered 404\n", {"icon.png": mr.ICON}, None),
            ("pack empty", None, {"path": "/api/device/pack", "body": ""}, 1,
             "Wendro: the pack came back empty\n", {"icon.png": mr.ICON}, None),
            ("pack 304", None, {"path": "/api/device/pack", "status": 304}, 0, "", {"icon.png": mr.ICON}, ""),
            ("pack without ETag", None, {"path": "/api/device/pack", "body": "Q"}, 0, "",
             {"icon.png": mr.ICON, "game.pck": b"Q"}, ""),
        ]
        for label, icon, pack, status, stderr, files, pack_version in cases:
            with self.subTest(label), mr.Home() as home:
                routes = mr.site_routes(pack=None)
                if icon:
                    routes.append(icon)
                routes.append(pack)
                site.set_routes(routes)
                r = home.install(mr.request())
                self.assertEqual((r.status, r.stderr), (status, stderr), r)
                self.assertTrue(os.path.isdir(home.module("chess", "save")))
                for name, data in files.items():
                    self.assertEqual(mr.read(home.module("chess", name), "rb"), data, name)
                left = set(os.listdir(home.module("chess"))) - {"save"}
                expected = set(files) | ({"module.json"} if pack_version is not None else set())
                self.assertEqual(left, expected)
                if pack_version is not None:
                    self.assertEqual(json.loads(mr.read(home.module("chess", "module.json")))["packVersion"],
                                     pack_version)
                else:
                    self.assertFalse(os.path.exists(home.entry("chess")))

    def test_token_goes_only_to_the_checked_host(self):
        # The URL reader and the HTTP client must not read `\@` differently: the request
        # goes to the host that was checked, under the path the check saw.
        site.set_routes([{"prefix": "/@elsewhere.test/", "body": "X", "etag": '"x"'}])
        with mr.Home() as home:
            req = mr.request(site="https://wendro.test\\@elsewhere.test",
                             icon="https://wendro.test\\@elsewhere.test/icons/chess.png")
            r = home.install(req)
            self.assertEqual(r.status, 0, r)
            self.assertEqual([(e["host"], e["path"]) for e in site.requests()],
                             [("wendro.test", "/@elsewhere.test/icons/chess.png"),
                              ("wendro.test", "/@elsewhere.test/api/device/pack")])
            # Stored as sent.
            self.assertEqual(json.loads(mr.read(home.module("chess", "module.json")))["site"], req["site"])

    def test_appimage_copy(self):
        with mr.Home() as home:
            appimage = os.path.join(home.root, "Wendro-x86_64.AppImage")
            with open(appimage, "wb") as f:
                f.write(b"AI" * 1000)
            copy = os.path.join(home.data, "bin", "Wendro.AppImage")
            r = home.install(mr.request(), env={"APPIMAGE": appimage})
            self.assertEqual(r.status, 0, r)
            self.assertEqual(mr.read(copy, "rb"), b"AI" * 1000)
            self.assertEqual(mr.mode(copy), 0o755)
            self.assertEqual(os.listdir(os.path.dirname(copy)), ["Wendro.AppImage"])
            self.assertIn(f'\nExec="{copy}" --module chess\n', mr.read(home.entry("chess")))
            self.assertEqual(mr.validate(home.entry("chess"))[0], 0)

            # Same size: the size is the only freshness test, so nothing is copied.
            with open(appimage, "wb") as f:
                f.write(b"BI" * 1000)
            self.assertEqual(home.install(mr.request(), env={"APPIMAGE": appimage}).status, 0)
            self.assertEqual(mr.read(copy, "rb"), b"AI" * 1000)
            # Another size: replaced.
            with open(appimage, "wb") as f:
                f.write(b"CI" * 2000)
            self.assertEqual(home.install(mr.request(), env={"APPIMAGE": appimage}).status, 0)
            self.assertEqual(mr.read(copy, "rb"), b"CI" * 2000)
            # Running the copy itself: it is not copied over itself.
            self.assertEqual(home.install(mr.request(), env={"APPIMAGE": copy.replace("/bin/", "//bin/./")}).status, 0)
            self.assertEqual(mr.read(copy, "rb"), b"CI" * 2000)

        with mr.Home() as home:
            # Names no file and there is no copy yet: nothing to copy, the entry names the copy.
            r = home.install(mr.request(), env={"APPIMAGE": os.path.join(home.root, "gone")})
            self.assertEqual(r.status, 0, r)
            copy = os.path.join(home.data, "bin", "Wendro.AppImage")
            self.assertFalse(os.path.exists(copy))
            self.assertIn(f'\nExec="{copy}" --module chess\n', mr.read(home.entry("chess")))

    def test_desktop_database_missing_or_failing(self):
        with mr.Home() as home:
            os.remove(os.path.join(home.fakebin, "update-desktop-database"))
            r = home.install(mr.request(), env={"PATH": home.fakebin})  # nothing to find
            self.assertEqual(r.status, 0, r)
            with open(os.path.join(home.fakebin, "update-desktop-database"), "w") as f:
                f.write("#!/bin/sh\nexit 3\n")
            os.chmod(os.path.join(home.fakebin, "update-desktop-database"), 0o755)
            self.assertEqual(home.install(mr.request()).status, 0)

    def test_entry_cannot_be_written(self):
        with mr.Home() as home:
            with open(home.applications, "w") as f:
                f.write("a file where the folder belongs")
            r = home.install(mr.request())
            self.assertEqual((r.status, r.stderr), (1, "Wendro: Not a directory (os error 20)\n"))
            # The module itself is complete.
            self.assertTrue(os.path.exists(home.module("chess", "module.json")))

    def test_file_errors(self):
        with mr.Home() as home:
            for name, text in [("nothing.json", "No such file or directory (os error 2)"),
                               ("fakebin", "Is a directory (os error 21)")]:
                r = wt.run_wendro("--install-json", os.path.join(home.root, name), home=home)
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", f"Wendro: {text}\n"))
            # The data folder in the way of the modules folder.
            os.makedirs(os.path.dirname(home.data), exist_ok=True)
            with open(home.data, "w") as f:
                f.write("x")
            r = home.install(mr.request())
            self.assertEqual((r.status, r.stderr), (1, "Wendro: Not a directory (os error 20)\n"))


if __name__ == "__main__":
    wt.main()
