#!/usr/bin/env python3
"""--uninstall: installed, missing, linked-into and unremovable modules."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modules_rig as mr  # noqa: E402
import wendro_test as wt  # noqa: E402

site = wt.start_site(mr.site_routes())


class Uninstall(unittest.TestCase):
    def setUp(self):
        self.home = mr.Home().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)

    def uninstall(self, id, expect_ok=True):
        r = wt.run_wendro("--uninstall", id, home=self.home)
        if expect_ok:
            self.assertEqual((r.status, r.stdout, r.stderr), (0, '{"ok":true}\n', ""))
        return r

    def test_installed(self):
        self.assertEqual(self.home.install(mr.request()).status, 0)
        with open(self.home.module("chess", "save", "progress"), "w") as f:
            f.write("x")
        calls = len(self.home.udd_calls())
        self.uninstall("chess")
        self.assertFalse(os.path.exists(self.home.module("chess")))
        self.assertFalse(os.path.exists(self.home.entry("chess")))
        self.assertEqual(len(self.home.udd_calls()), calls)  # the database is not refreshed
        self.uninstall("chess")  # again: already gone

    def test_missing_module_still_loses_its_entry(self):
        os.makedirs(self.home.applications)
        with open(self.home.entry("ghost"), "w") as f:
            f.write("[Desktop Entry]\n")
        self.uninstall("ghost")
        self.assertFalse(os.path.exists(self.home.entry("ghost")))
        self.uninstall("never")  # nothing at all: still fine

    def test_links_are_removed_not_followed(self):
        self.assertEqual(self.home.install(mr.request()).status, 0)
        outside = os.path.join(self.home.root, "outside")
        os.makedirs(os.path.join(outside, "deep"))
        with open(os.path.join(outside, "deep", "precious"), "w") as f:
            f.write("keep")
        os.symlink(outside, self.home.module("chess", "save", "link"))
        os.symlink(os.path.join(outside, "deep", "precious"), self.home.module("chess", "file-link"))
        self.uninstall("chess")
        self.assertFalse(os.path.lexists(self.home.module("chess")))
        self.assertEqual(mr.read(os.path.join(outside, "deep", "precious")), "keep")

        # The module folder itself a link to a folder elsewhere.
        os.symlink(outside, self.home.module("linked"))
        self.uninstall("linked")
        self.assertFalse(os.path.lexists(self.home.module("linked")))
        self.assertEqual(mr.read(os.path.join(outside, "deep", "precious")), "keep")

    def test_bad_ids(self):
        os.makedirs(self.home.applications)
        decoy = os.path.join(self.home.applications, "test.wendro.Wendro...x.desktop")
        with open(decoy, "w") as f:
            f.write("x")
        for id, text in [("..x", "not a module id: ..x"), ("", "not a module id: "), ("a/../b", "not a module id: a/../b")]:
            r = self.uninstall(id, expect_ok=False)
            self.assertEqual((r.status, r.stdout, r.stderr), (1, "", "Wendro: " + text + "\n"))
        self.assertTrue(os.path.exists(decoy))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to act as another user")
    def test_unremovable_folder_is_an_error(self):
        self.assertEqual(self.home.install(mr.request()).status, 0)
        # As an ordinary user who owns the data but may not empty the module's folder.
        for path in (self.home.root, self.home.xdg_data):
            os.chmod(path, 0o755)
        for dirpath, dirs, files in os.walk(self.home.xdg_data):
            for n in dirs + files + [""]:
                os.lchown(os.path.join(dirpath, n), 65534, 65534)
        os.chmod(self.home.module("chess"), 0o500)
        env = self.home.env()
        cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", os.environ["WENDRO_BIN"],
               "--uninstall", "chess"]
        probe = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"])
        if probe.returncode != 0:
            self.skipTest("setpriv cannot switch users here")
        p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (1, "", "Wendro: Permission denied (os error 13)\n"))
        self.assertTrue(os.path.exists(self.home.module("chess", "module.json")))
        self.assertFalse(os.path.exists(self.home.entry("chess")))  # the entry goes first
        os.chmod(self.home.module("chess"), 0o700)


if __name__ == "__main__":
    wt.main()
