#!/usr/bin/env python3
"""The command-line modes load no GUI library: GTK, WebKitGTK and the window library come in
only when the window shell is built, and libcurl only with the first transfer. What a run
loads is read from the dynamic loader's own account (LD_DEBUG=files)."""

import glob
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modules_rig as mr  # noqa: E402
import wendro_test as wt  # noqa: E402

site = wt.start_site(mr.site_routes())

GUI = re.compile(r"lib(gtk|gdk|webkit2gtk|javascriptcoregtk|soup)-|libwendro-window")
NETWORK = re.compile(r"libcurl|libwendro-http")


class Libraries(unittest.TestCase):
    def setUp(self):
        self.home = mr.Home().__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.prefix = mr.Prefix(self.home.root)
        self.request = os.path.join(self.home.root, "request.json")
        with open(self.request, "w") as f:
            json.dump(mr.request(), f)

    def loaded(self, *args, expect=0):
        """The libraries that wendro itself (not its children) loaded while running `args`."""
        trace = os.path.join(self.home.root, "ld")
        p = subprocess.Popen([self.prefix.wendro, *args],
                             env=self.home.env({"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": trace}),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, expect, (args, out, err))
        with open(f"{trace}.{p.pid}") as f:
            files = re.findall(r"\bfile=(\S+)", f.read())
        for path in glob.glob(trace + ".*"):
            os.remove(path)
        self.assertIn("libstdc++.so.6", files)  # the account is read at all
        return files

    def test_command_line_modes_load_no_gui_library(self):
        cases = [  # arguments, may transfer
            (["--uninstall", "not.there"], False),
            (["--install-json", self.request], True),
            (["--module", "chess"], True),  # the game installed just before
            (["--uninstall", "chess"], False),
        ]
        for args, transfers in cases:
            with self.subTest(args=args):
                files = self.loaded(*args)
                self.assertEqual([f for f in files if GUI.search(f)], [])
                network = [f for f in files if NETWORK.search(f)]
                if transfers:
                    self.assertTrue(any("libwendro-http.so" in f for f in network), files)
                else:
                    self.assertEqual(network, [])
                if args[0] == "--module":
                    mr.gamecell_run(self.home.module("chess", "save"))  # the game did start

    def test_the_window_shell_loads_them(self):
        # No display: the shell is built and fails to open one.
        files = self.loaded("--module", "not.there", expect=101)
        self.assertTrue(any("libwendro-window.so" in f for f in files), files)
        self.assertTrue(any("libgtk-3" in f for f in files), files)


if __name__ == "__main__":
    wt.main()
