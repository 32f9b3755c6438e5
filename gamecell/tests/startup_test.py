"""Start-up: the two sandbox options, the switch-on and the refusals to start."""

import os
import shutil
import subprocess
import unittest

import gclib
from gclib import Game, NO_GAME_FOLDER, TOOLS

SCRIPT = "file.write user://ran.txt yes\nos.get_user_data_dir\n"

HELP = """gamecell 4.7.2.stable.wendro - runs a game confined to its own folder, its pack and its site.
Usage: gamecell [options] [-- game arguments]

Options:
  -h, --help                  Show this help and exit.
  --version                   Show the version and exit.
  --path <folder>             Run the project in <folder>.
  --main-pack <file>          Run the project in the pack <file>.
  --wendro-user-dir <folder>  The game's own folder (required): its user data and working folder.
  --wendro-allow-host <host>  A host name the game may reach (repeatable).
"""


class StartUp(unittest.TestCase):
    def test_refusals_and_exits(self):
        g = Game(self, SCRIPT)
        missing = os.path.join(g.top, "no-such-folder")
        a_file = os.path.join(g.module, "module.json")
        open(a_file, "w").close()
        pack = ["--main-pack", g.pack]
        cases = [
            ("no game folder", pack, NO_GAME_FOLDER, 1),
            ("empty", pack + ["--wendro-user-dir", ""], NO_GAME_FOLDER, 1),
            ("blank", pack + ["--wendro-user-dir", "  \t"], NO_GAME_FOLDER, 1),
            ("nonexistent", pack + ["--wendro-user-dir", missing], NO_GAME_FOLDER, 1),
            ("a file", pack + ["--wendro-user-dir", a_file], NO_GAME_FOLDER, 1),
            ("last argument", pack + ["--wendro-user-dir"], "Missing folder for --wendro-user-dir, aborting.\n", 1),
            ("joined by =", pack + ["--wendro-user-dir=" + g.save], NO_GAME_FOLDER, 1),
            ("after --", pack + ["--", "--wendro-user-dir", g.save], NO_GAME_FOLDER, 1),
            ("after ++", pack + ["++", "--wendro-user-dir", g.save], NO_GAME_FOLDER, 1),
            ("value looks like an option", pack + ["--wendro-user-dir", "--main-pack", g.pack], NO_GAME_FOLDER, 1),
            ("later folder missing", pack + ["--wendro-user-dir", g.save, "--wendro-user-dir", missing], NO_GAME_FOLDER, 1),
            ("host value missing", pack + ["--wendro-user-dir", g.save, "--wendro-allow-host"],
             "Missing host for --wendro-allow-host, aborting.\n", 1),
            ("loop stops at the failure", pack + ["--wendro-allow-host", "--help", "--wendro-user-dir"],
             "Missing folder for --wendro-user-dir, aborting.\n", 1),
            ("missing pack", ["--main-pack", os.path.join(g.top, "none.pck"), "--wendro-user-dir", g.save], "", 1),
            ("help", ["--help", "--wendro-user-dir"], HELP, 0),
            ("short help", ["-h"], HELP, 0),
            ("version", ["--version"], "4.7.2.stable.wendro\n", 0),
        ]
        for name, args, stdout, status in cases:
            with self.subTest(name):
                r = g.run(args, cwd=g.top)
                self.assertEqual(r.stdout, stdout)
                self.assertEqual(r.status, status)
                self.assertFalse(os.path.exists(os.path.join(g.save, "ran.txt")))
                self.assertFalse(os.path.exists(os.path.join(g.top, "ran.txt")))
                if name == "missing pack":
                    self.assertTrue(r.stderr.startswith('Error: Couldn\'t load project data at path "'), r.stderr)
                else:
                    self.assertEqual(r.stderr, "")

    def test_runs_with_the_last_existing_folder(self):
        g = Game(self, SCRIPT)
        first = os.path.join(g.top, "first")
        os.mkdir(first)
        for name, folders in [("only", [g.save]), ("later wins", [first, g.save]),
                              ("earlier missing", [os.path.join(g.top, "gone"), g.save])]:
            with self.subTest(name):
                args = ["--main-pack", g.pack]
                for folder in folders:
                    args += ["--wendro-user-dir", folder]
                r = g.run(args, cwd=g.top)
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertEqual(r.result_lines(), ["file.write user://ran.txt yes => OK",
                                                    f'os.get_user_data_dir => "{g.save}"'])
                self.assertTrue(os.path.exists(os.path.join(g.save, "ran.txt")))
                self.assertFalse(os.path.exists(os.path.join(first, "ran.txt")))
                os.remove(os.path.join(g.save, "ran.txt"))

    def test_relative_paths_are_taken_against_the_starting_folder(self):
        # Started in save with ".." as the game folder, the root is the module folder itself: paths
        # that climb out of it stay refused.
        script = ("os.get_user_data_dir\nfile.read ../../etc/passwd\nfile.read /etc/passwd\n"
                  "file.read res://data.txt\nquit 4\n")
        g = Game(self, script, files={"res://data.txt": "packed"})
        r = g.run(["--main-pack", "../game.pck", "--wendro-user-dir", "..", "--wendro-allow-host", g.host])
        self.assertEqual(r.status, 4, r.stderr)
        self.assertEqual(r.result_lines(), [
            f'os.get_user_data_dir => "{g.module}"',
            "file.read ../../etc/passwd => ERR_FILE_CANT_OPEN",
            "file.read /etc/passwd => ERR_FILE_CANT_OPEN",
            'file.read res://data.txt => "packed"',
            "quit 4 => 4",
        ])
        self.assertEqual(r.stderr_lines(), [gclib.refusal("a file outside the game's own folder")])

    def test_a_relative_folder_needs_the_starting_folder(self):
        script = "os.get_user_data_dir\nfile.write user://ran.txt yes\nfile.write ../escape.txt x\n"
        g = Game(self, script)
        for name, folder in [("dot", "."), ("climbs back", "../save/sub/..")]:
            with self.subTest(name):
                r = g.run(["--main-pack", g.pack, "--wendro-user-dir", folder])
                self.assertEqual(r.status, 0, r.stdout + r.stderr)
                self.assertEqual([res for _, res in r.results], [f'"{g.save}"', "OK", "ERR_FILE_CANT_OPEN"])
                os.remove(os.path.join(g.save, "ran.txt"))
        # Started in a folder that is gone, ".." cannot be made absolute: gamecell must not start.
        gone = os.path.join(g.save, "gone")
        os.mkdir(gone)

        def enter_and_remove():
            os.chdir(gone)
            os.rmdir(gone)

        proc = subprocess.run([TOOLS.gamecell, "--main-pack", g.pack, "--wendro-user-dir", ".."],
                              preexec_fn=enter_and_remove, capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.stdout, proc.returncode), (NO_GAME_FOLDER, 1))
        self.assertEqual(sorted(os.listdir(g.save)), ["logs"])  # from the runs above
        self.assertEqual(sorted(os.listdir(g.module)), ["game.pck", "save"])

    def test_percent_20_in_a_value_is_a_blank(self):
        g = Game(self, SCRIPT)
        spaced = os.path.join(g.module, "my save")
        os.mkdir(spaced)
        r = g.run(["--main-pack", g.pack, "--wendro-user-dir", os.path.join(g.module, "my%20save")], cwd=g.top)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(os.path.join(spaced, "ran.txt")))

    def test_a_pack_found_beside_the_program_is_refused_once_sandboxed(self):
        # Without --main-pack the engine finds gamecell.pck beside itself and reads its settings,
        # but once the sandbox is on that pack lies outside the game folder: the game cannot start.
        g = Game(self, SCRIPT)
        bindir = os.path.join(g.top, "bin")
        os.mkdir(bindir)
        program = os.path.join(bindir, "gamecell")
        shutil.copy(TOOLS.gamecell, program)
        shutil.copy(g.pack, os.path.join(bindir, "gamecell.pck"))
        r = gclib.run_gamecell(["--wendro-user-dir", g.save], cwd=g.top, gamecell=program)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr_lines(), [gclib.refusal("a file outside the game's own folder"),
                                            "ERROR: Can't open the main script res://main.gcs."])
        self.assertFalse(os.path.exists(os.path.join(g.save, "ran.txt")))


if __name__ == "__main__":
    gclib.main()
