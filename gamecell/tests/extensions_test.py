"""Native extensions, extra packs and Android plug-ins are refused; nothing native is loaded."""

import os
import shutil
import subprocess
import sys
import unittest

import gclib
from gclib import Game, TOOLS, refusal


class NativeCode(unittest.TestCase):
    def test_the_fixture_leaves_its_mark_when_loaded(self):
        # Proves the mark means something: loaded by anyone but gamecell, the fixture leaves it.
        marker = os.path.join(Game(self, "").top, "loaded")
        subprocess.run([sys.executable, "-c", f"import ctypes; ctypes.CDLL({TOOLS.fixture!r})"],
                       env=dict(os.environ, GAMECELL_FIXTURE_MARKER=marker), check=True)
        self.assertTrue(os.path.exists(marker))

    def test_nothing_native_is_loaded_by_any_route(self):
        g = Game(self, "")
        marker = os.path.join(g.top, "loaded")
        in_save = os.path.join(g.save, "libcopy.so")
        shutil.copy(TOOLS.fixture, in_save)
        gdext = f'library="{TOOLS.fixture}"\n'
        cfg = f'[extensions]\nlist=["{TOOLS.fixture}", "res://fix.gdextension", "user://libcopy.so"]\n'
        other = os.path.join(g.save, "other.pck")
        gclib.build_pack(other, "", files={"res://other.txt": "from the other pack"},
                         workdir=os.path.join(g.top, "src2"))
        script = f"""
ext.load {TOOLS.fixture}
ext.load user://libcopy.so
ext.load /no/such/library.so
ext.load_from_function {TOOLS.fixture}
resource.load res://fix.gdextension
pack.load user://other.pck
pack.load {g.pack}
pack.load {other} false 0
file.read res://other.txt
file.read res://fix.gdextension
android.call AndroidRuntime getVersion
android.call GodotGooglePlayBilling startConnection
"""
        gclib.build_pack(g.pack, script, cfg=cfg, files={"res://fix.gdextension": gdext},
                         workdir=os.path.join(g.top, "src"))
        r = g.run(env={"GAMECELL_FIXTURE_MARKER": marker})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([res for _, res in r.results], [
            "LOAD_STATUS_FAILED", "LOAD_STATUS_FAILED", "LOAD_STATUS_FAILED", "LOAD_STATUS_FAILED",
            "ERR_CANT_OPEN", "false", "false", "false", "ERR_FILE_NOT_FOUND", '"' + gdext.replace('"', '\\"').replace("\n", "\\n") + '"',
            "null CALL_ERROR_INVALID_METHOD", "null CALL_ERROR_INVALID_METHOD",
        ])
        # The project's list is refused at start-up: one engine error per library, one sandbox line.
        self.assertEqual(r.stderr_lines(), [
            refusal("GDExtension (native code)"),
            f"ERROR: Error loading extension: '{TOOLS.fixture}'.",
            "ERROR: Error loading extension: 'res://fix.gdextension'.",
            "ERROR: Error loading extension: 'user://libcopy.so'.",
            refusal("ProjectSettings.load_resource_pack (other packs)"),
            refusal("Android plugins (AndroidRuntime and the rest)"),
        ])
        self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    gclib.main()
