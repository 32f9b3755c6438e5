#!/usr/bin/env python3
"""--module of a game: the pack refresh, where gamecell is found, and how it is started."""

import base64
import gzip
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modules_rig as mr  # noqa: E402
import wendro_test as wt  # noqa: E402

site = wt.start_site(mr.site_routes())
# The first half of a gzip body of 512 KiB: many pieces arrive before the end is missed.
CUT_PACK = base64.b64encode(gzip.compress(os.urandom(512 * 1024))[:256 * 1024]).decode()


class Launch(unittest.TestCase):
    def setUp(self):
        site.set_routes(mr.site_routes())
        site.clear_log()
        self.home = mr.Home().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.prefix = mr.Prefix(self.home.root, lib=True, engine=False)
        self.save = self.home.module("chess", "save")

    def install(self, **fields):
        r = self.home.install(mr.request(**fields))
        self.assertEqual(r.status, 0, r)
        site.clear_log()

    def launch(self, env=None, pass_fds=(), expect=0):
        import subprocess
        p = subprocess.run([self.prefix.wendro, "--module", "chess"], env=self.home.env(env),
                           capture_output=True, text=True, timeout=60, pass_fds=pass_fds)
        self.assertEqual(p.returncode, expect, p.stderr)
        return p

    def record(self):
        return json.loads(mr.read(self.home.module("chess", "module.json")))

    def test_start_exactly_as_specified(self):
        self.install(url="https://wendro.test/play?x=1")
        # The host alone, lower case, without port or path (the refresh then fails: ignored).
        with open(self.home.module("chess", "module.json"), "w") as f:
            f.write(mr.module_json(mr.installed(mr.request(site="https://Games.Wendro.TEST:8443/some/path",
                                                           url="https://wendro.test/play?x=1"))))
        keep = os.open("/dev/null", os.O_RDONLY)  # a descriptor wendro inherits and must not pass on
        try:
            p = self.launch(env={"WENDRO_URL": "stale", "WENDRO_TOKEN": "stale", "KEEP_ME": "yes"},
                            pass_fds=(keep,))
        finally:
            os.close(keep)
        self.assertEqual((p.stdout, p.stderr), ("", ""))
        run = mr.gamecell_run(self.save)
        module = self.home.module("chess")
        self.assertEqual(run["argv"], [self.prefix.bin + "/../lib/Wendro/engine/gamecell",
                                       "--main-pack", module + "/game.pck",
                                       "--wendro-user-dir", module + "/save",
                                       "--wendro-allow-host", "games.wendro.test"])
        self.assertEqual(run["cwd"], self.save)
        self.assertEqual(run["fds"], [0, 1, 2])
        env = dict(e.split("=", 1) for e in run["env"])
        self.assertEqual(env["WENDRO_URL"], "https://wendro.test/play?x=1")
        self.assertEqual(env["WENDRO_TOKEN"], "tok-123")
        self.assertEqual([e for e in run["env"] if e.startswith("WENDRO_")],
                         ["WENDRO_URL=https://wendro.test/play?x=1", "WENDRO_TOKEN=tok-123"])
        expected = self.home.env({"KEEP_ME": "yes"})
        for k, v in expected.items():
            self.assertEqual(env.get(k), v, k)

    def test_lookup_places(self):
        self.install()
        # Only beside the program, in engine/.
        os.remove(self.prefix.lib_gamecell)
        self.prefix.place(self.prefix.engine_gamecell)
        self.launch()
        self.assertEqual(mr.gamecell_run(self.save)["argv"][0], self.prefix.engine_gamecell)
        os.remove(os.path.join(self.save, "gamecell-run.json"))
        # Both: ../lib/Wendro/engine wins.
        self.prefix.place(self.prefix.lib_gamecell)
        self.launch()
        self.assertEqual(mr.gamecell_run(self.save)["argv"][0],
                         self.prefix.bin + "/../lib/Wendro/engine/gamecell")
        # Neither.
        os.remove(self.prefix.lib_gamecell)
        os.remove(self.prefix.engine_gamecell)
        p = self.launch(expect=1)
        self.assertEqual((p.stdout, p.stderr), ("", "Wendro: the game engine is missing from this install\n"))

    def test_pack_refresh(self):
        self.install()
        pack = self.home.module("chess", "game.pck")
        json_before = mr.read(self.home.module("chess", "module.json"))

        # Unchanged: the stored tag goes out, 304 comes back, nothing is written.
        self.launch()
        mr.gamecell_run(self.save)
        (req,) = site.requests()
        self.assertEqual((req["path"], wt.header(req, "If-None-Match"), wt.header(req, "Authorization")),
                         ("/api/device/pack", '"v1"', "Bearer tok-123"))
        self.assertEqual(mr.read(pack, "rb"), mr.PACK)
        self.assertEqual(mr.read(self.home.module("chess", "module.json")), json_before)

        # A new pack: stored, and its tag recorded.
        cases = [
            ("new", mr.site_routes(pack_etag='"v2"', pack=b"NEW"), b"NEW", '"v2"'),
            ("404", mr.site_routes(pack=None), b"NEW", '"v2"'),
            # Streamed to a temporary file, then found cut short: dropped, game.pck kept.
            ("cut short", mr.site_routes(pack=None) + [{"path": "/api/device/pack", "body_base64": CUT_PACK,
                                                        "headers": {"Content-Encoding": "gzip"}}], b"NEW", '"v2"'),
            ("empty", mr.site_routes(pack=None) + [{"path": "/api/device/pack", "body": ""}], b"NEW", '"v2"'),
            ("no etag", mr.site_routes(pack_etag=None, pack=b"THIRD"), b"THIRD", ""),
        ]
        for label, routes, stored, tag in cases:
            with self.subTest(label):
                os.remove(os.path.join(self.save, "gamecell-run.json"))
                site.set_routes(routes)
                site.clear_log()
                self.launch()
                mr.gamecell_run(self.save)  # the game starts whatever the site said
                self.assertEqual(len(site.requests()), 1)
                self.assertEqual(mr.read(pack, "rb"), stored)
                self.assertEqual(self.record()["packVersion"], tag)
                self.assertEqual(mr.mode(self.home.module("chess", "module.json")), 0o600)
        self.assertEqual(sorted(os.listdir(self.home.module("chess"))),
                         ["game.pck", "icon.png", "module.json", "save"])  # no temporaries

    def test_pack_deleted_is_fetched_without_a_tag(self):
        self.install()
        os.remove(self.home.module("chess", "game.pck"))
        self.launch()
        mr.gamecell_run(self.save)
        (req,) = site.requests()
        self.assertIsNone(wt.header(req, "If-None-Match"))
        self.assertEqual(mr.read(self.home.module("chess", "game.pck"), "rb"), mr.PACK)

    def test_site_unreachable(self):
        self.install()
        site.stop()
        try:
            self.launch()
            self.assertEqual(mr.gamecell_run(self.save)["argv"][2], self.home.module("chess", "game.pck"))
        finally:
            site.start()

    def test_failures(self):
        self.install()
        os.rmdir(self.save)
        p = self.launch(expect=1)
        self.assertEqual(p.stderr, "Wendro: the game did not start: No such file or directory (os error 2)\n")
        os.makedirs(self.save)
        with open(self.home.module("chess", "module.json"), "w") as f:
            f.write(mr.module_json(mr.installed(mr.request(site="no url"), packVersion='"v1"')))
        p = self.launch(expect=1)
        self.assertEqual(p.stderr, "Wendro: no site\n")
        # A record copied from another module is not this module's.
        with open(self.home.module("chess", "module.json"), "w") as f:
            f.write(mr.module_json(mr.installed(mr.request(id="other"))))
        p = self.launch(expect=101)  # not a game that can be read: the window path follows
        self.assertFalse(os.path.exists(os.path.join(self.save, "gamecell-run.json")))


if __name__ == "__main__":
    wt.main()
