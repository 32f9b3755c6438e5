"""A game from the site to a running, sandboxed engine: wendro installs a real gamecell pack,
then --module starts the real gamecell beside the built wendro, which runs the game confined to
its save folder and its site's host."""

import json
import os
import tempfile
import unittest

import wendro_test as wt

PACKER = os.environ["GAMECELL_PACK"]

SCRIPT = """\
file.write user://hello.txt "saved by the game"
os.get_environment WENDRO_URL
os.get_environment WENDRO_TOKEN
os.get_environment HOME
file.read ../module.json
ip.resolve games.wendro.test ipv4
ip.resolve wendro.test ipv4
quit 0
"""


class GameEndToEnd(unittest.TestCase):
    def test_install_then_launch_runs_the_sandboxed_game(self):
        with tempfile.TemporaryDirectory() as tmp, wt.TempHome() as home:
            pack = wt.build_pack(PACKER, tmp, {"project.cfg": "[application]\nconfig/name=\"E2E\"\n",
                                                  "main.gcs": SCRIPT})
            site = wt.start_site([
                {"path": "/icon.png", "body": "png"},
                {"path": "/api/device/pack", "etag": '"p1"', "body_file": os.path.join(tmp, "game.pck")},
            ])
            request = {"id": "e2e.game", "name": "E2E", "kind": "game", "version": "1",
                       "site": "https://games.wendro.test", "url": "https://games.wendro.test/e2e",
                       "start": "https://games.wendro.test/e2e/play", "icon": "https://wendro.test/icon.png",
                       "token": "secret-token", "pack": "yes"}
            req_file = os.path.join(tmp, "request.json")
            with open(req_file, "w") as f:
                json.dump(request, f)
            env = {"PATH": tmp + ":/usr/bin:/bin"}  # no update-desktop-database needed
            installed = wt.run_wendro("--install-json", req_file, home=home, env=env)
            self.assertEqual(installed.status, 0, installed.stderr)
            folder = os.path.join(home.data, "modules", "e2e.game")
            with open(os.path.join(folder, "game.pck"), "rb") as f:
                self.assertEqual(f.read(), pack)

            # wendro ends at once; the game keeps its standard output until it quits.
            run = wt.run_wendro("--module", "e2e.game", home=home, env=env)
            self.assertEqual(run.status, 0, run.stderr)
            with open(os.path.join(folder, "save", "hello.txt")) as f:
                self.assertEqual(f.read(), "saved by the game")
            out = run.stdout
            self.assertIn('os.get_environment WENDRO_URL => "https://games.wendro.test/e2e"', out)
            self.assertIn('os.get_environment WENDRO_TOKEN => "secret-token"', out)
            self.assertIn('os.get_environment HOME => ""', out)
            self.assertIn("file.read ../module.json => ERR_", out)
            self.assertIn('ip.resolve games.wendro.test ipv4 => ["127.0.0.1"]', out)
            self.assertIn("ip.resolve wendro.test ipv4 => []", out)
            self.assertEqual(run.stderr.splitlines(), [
                "Wendro sandbox: a game may not use environment variables - refused.",
                "Wendro sandbox: a game may not use a file outside the game's own folder - refused.",
                "Wendro sandbox: a game may not use the network except the Wendro site - refused.",
            ])
            del site


if __name__ == "__main__":
    wt.main()
