"""Files and folders: confined to the game's folder and its pack."""

import os
import unittest

import gclib
from gclib import Game, refusal

FILE_LINE = refusal("a file outside the game's own folder")
LINK_LINE = refusal("links (DirAccess.create_link)")


class Files(unittest.TestCase):
    def test_inside_the_game_folder(self):
        script = """
file.write user://progress.dat level-3
file.read progress.dat
file.read SAVE/progress.dat
file.exists user://progress.dat
file.size user://progress.dat
dir.current
dir.make sub
dir.change sub
dir.current
file.write user://sub/inner.txt deep
dir.file_exists inner.txt
dir.copy inner.txt copy.txt
dir.rename copy.txt moved.txt
dir.list
dir.remove moved.txt
dir.list
dir.open user://
dir.list
os.get_user_data_dir
file.read res://data.txt
file.read res://sub/../data.txt
file.read res://extra.cfg
file.read res://missing.cfg
"""
        g = Game(self, "", files={"res://data.txt": "packed"})
        gclib.build_pack(g.pack, script.replace("SAVE", g.save), files={"res://data.txt": "packed"},
                         workdir=os.path.join(g.top, "src"))
        with open(os.path.join(g.save, "extra.cfg"), "w") as f:
            f.write("beside")
        r = g.run(cwd=g.top)  # the working folder at start does not matter: gamecell moves into save
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        sub = os.path.join(g.save, "sub")
        self.assertEqual([res for _, res in r.results], [
            "OK", '"level-3"', '"level-3"', "true", "7",
            f'"{g.save}"', "OK", "OK", f'"{sub}"', "OK", "true", "OK", "OK",
            '["inner.txt", "moved.txt"]',
            "OK", '["inner.txt"]', "OK", '["extra.cfg", "logs/", "progress.dat", "sub/"]',
            f'"{g.save}"', '"packed"', '"packed"', '"beside"', "ERR_FILE_NOT_FOUND",
        ])
        with open(os.path.join(g.save, "progress.dat")) as f:
            self.assertEqual(f.read(), "level-3")
        self.assertEqual(sorted(os.listdir(g.save)), ["extra.cfg", "logs", "progress.dat", "sub"])

    def test_refused_outside_the_game_folder(self):
        script = """
file.read /etc/passwd
file.exists /etc/passwd
file.modified_time /etc/passwd
file.permissions /etc/passwd
file.size /etc/passwd
file.read ../module.json
file.read MODULE/module.json
file.read /proc/self/environ
file.read user://../module.json
file.read MODULE/other.pck
file.write ../escape.txt x
file.write /tmp/../TOP/escape.txt x
dir.change ..
dir.open ..
dir.exists ..
dir.make ../made
dir.rename user://keep.txt ../keep.txt
dir.copy user://keep.txt ../copy.txt
dir.remove ../module.json
dir.current
os.get_processor_name
file.read "C:\\\\data"
dir.link user://keep.txt user://link.txt
dir.link /etc/passwd passwd
file.read user://keep.txt
"""
        g = Game(self, "")
        script = script.replace("MODULE", g.module).replace("TOP", g.top.lstrip("/"))
        gclib.build_pack(g.pack, script, workdir=os.path.join(g.top, "src"))
        with open(os.path.join(g.module, "module.json"), "w") as f:
            f.write('{"token": "secret"}')
        with open(os.path.join(g.module, "other.pck"), "w") as f:
            f.write("other")
        with open(os.path.join(g.save, "keep.txt"), "w") as f:
            f.write("kept")
        r = g.run()
        self.assertEqual(r.status, 0, r.stderr)
        cant = "ERR_FILE_CANT_OPEN"
        self.assertEqual([res for _, res in r.results], [
            cant, "false", "0", "00", cant, cant, cant, cant, cant, cant, cant, cant,
            "ERR_INVALID_PARAMETER", "ERR_INVALID_PARAMETER", "false", "ERR_CANT_CREATE",
            "FAILED", cant, "FAILED", f'"{g.save}"', '""', cant,
            "ERR_UNAVAILABLE", "ERR_UNAVAILABLE", '"kept"',
        ])
        # One line per kind, however many calls were refused.
        self.assertEqual(r.stderr_lines(), [FILE_LINE, LINK_LINE])
        self.assertEqual(sorted(os.listdir(g.module)), ["game.pck", "module.json", "other.pck", "save"])
        self.assertEqual(sorted(os.listdir(g.save)), ["keep.txt", "logs"])
        self.assertFalse(os.path.exists(os.path.join(g.top, "escape.txt")))

    def test_the_game_folder_itself_is_only_found(self):
        # Emptied and removed, the folder would take the confinement with it: a new folder object
        # would start at / and a write of "." would go through a temporary file beside it.
        cant = "ERR_FILE_CANT_OPEN"
        calls = [
            ("dir.remove .", "FAILED"),
            ("par 1 dir.list", "1 x []"),
            ("file.write . x", cant),
            ("dir.make sub", "OK"),
            ("file.write keep.txt kept", "OK"),
        ]
        for folder in [".", '""', "SAVE/", "sub/.."]:
            calls += [
                (f"dir.remove {folder}", "FAILED"),
                (f"dir.rename {folder} moved", "FAILED"),
                (f"dir.rename sub {folder}", "FAILED"),
                (f"dir.make {folder}", "ERR_CANT_CREATE"),
                (f"file.write {folder} x", cant),
                (f"dir.copy keep.txt {folder}", cant),
                (f"file.modified_time {folder}", "0"),
                (f"dir.exists {folder}", "true"),
                (f"file.exists {folder}", "false"),
                (f"dir.change {folder}", "OK"),
            ]
        calls += [
            ("file.write user:// x", cant),
            ("file.write user://sub/.. x", cant),
            ("file.modified_time user://", "0"),
            ("file.exists user://", "false"),
            ("dir.open user://", "OK"),
            ("dir.remove .", "FAILED"),
            ("dir.open SAVE", "OK"),
            ("dir.list", '["keep.txt", "sub/"]'),
            # The pack may be read, but a write's temporary file would lie beside it.
            ("file.write user://../game.pck x", cant),
            ("dir.copy keep.txt MODULE/game.pck", cant),
            ("file.write user://../save.tmp x", cant),
        ]
        g = Game(self, "")
        script = "".join(call + "\n" for call, _ in calls).replace("SAVE", g.save).replace("MODULE", g.module)
        gclib.build_pack(g.pack, script, cfg="[debug]\nfile_logging/enable_file_logging=false\n",
                         workdir=os.path.join(g.top, "src"))
        with open(g.pack, "rb") as f:
            pack = f.read()
        r = g.run()
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([res for _, res in r.results], [res for _, res in calls])
        self.assertEqual(r.stderr_lines(), [FILE_LINE])
        self.assertEqual(sorted(os.listdir(g.module)), ["game.pck", "save"])
        self.assertEqual(sorted(os.listdir(g.save)), ["keep.txt", "sub"])
        with open(g.pack, "rb") as f:
            self.assertEqual(f.read(), pack)

    def test_folder_objects_resolve_relative_names_in_their_own_folder(self):
        script = "dir.make sub\ndir.change sub\nfile.write user://sub/f in-sub\ndir.file_exists f\n" \
                 "dir.open /tmp\ndir.open user://sub\ndir.file_exists f\ndir.change ../..\n"
        g = Game(self, script)
        r = g.run()
        self.assertEqual([res for _, res in r.results],
                         ["OK", "OK", "OK", "true", "ERR_INVALID_PARAMETER", "OK", "true", "ERR_INVALID_PARAMETER"])
        self.assertEqual(r.stderr_lines(), [FILE_LINE])

    def test_links_are_refused_even_inside(self):
        g = Game(self, "file.write a.txt x\ndir.link a.txt b.txt\ndir.link a.txt c.txt\ndir.is_link b.txt\n")
        r = g.run()
        self.assertEqual([res for _, res in r.results], ["OK", "ERR_UNAVAILABLE", "ERR_UNAVAILABLE", "false"])
        self.assertEqual(r.stderr_lines(), [LINK_LINE])
        self.assertFalse(os.path.lexists(os.path.join(g.save, "b.txt")))

    def test_disable_stderr_silences_the_refusal_lines(self):
        script = "file.read /etc/passwd\nprinterr shown?\nfile.read /etc/hostname\n"
        g = Game(self, script, cfg="[application]\nrun/disable_stderr=true\n")
        r = g.run()
        self.assertEqual([res for _, res in r.results], ["ERR_FILE_CANT_OPEN", "null", "ERR_FILE_CANT_OPEN"])
        self.assertEqual(r.stderr, "")

    def test_the_log_file_lands_in_the_game_folder(self):
        g = Game(self, "file.read /etc/passwd\nprinterr hello\n")
        r = g.run()
        self.assertEqual(r.stderr_lines(), [FILE_LINE, "hello"])
        with open(os.path.join(g.save, "logs", "godot.log")) as f:
            self.assertEqual(f.read().splitlines(), [FILE_LINE, "file.read /etc/passwd => ERR_FILE_CANT_OPEN",
                                                     "hello", "printerr hello => null"])
        g2 = Game(self, "printerr hello\n", cfg="debug/file_logging/enable_file_logging=false\n")
        g2.run()
        self.assertEqual(os.listdir(g2.save), [])


if __name__ == "__main__":
    gclib.main()
