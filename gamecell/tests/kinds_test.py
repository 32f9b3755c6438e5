"""The refusal kinds: their exact texts, and one line per kind even when 32 threads are refused
together."""

import os
import unittest

import gclib
from gclib import Game, TOOLS, refusal

KINDS = [
    "a file outside the game's own folder",
    "links (DirAccess.create_link)",
    "the network except the Wendro site",
    "listening for connections",
    "ENet (module games use WebSockets to their server)",
    "UPnP (the local network)",
    "the executable path",
    "standard input",
    "environment variables",
    "the command line",
    "OS.kill",
    "OS.shell_open (opening files and links outside the game)",
    "OS.shell_show_in_file_manager",
    "OS.move_to_trash",
    "OS.request_permission",
    "OS.request_permissions",
    "OS.create_process (running programs)",
    "OS.create_instance (running programs)",
    "OS.execute (running programs)",
    "OS.open_with_program (running programs)",
    "OS.set_restart_on_exit (running programs)",
    "OS.execute_with_pipe (running programs)",
    "GDExtension (native code)",
    "ProjectSettings.load_resource_pack (other packs)",
    "Android plugins (AndroidRuntime and the rest)",
]

# One refused call per kind (several for the shared kinds), each run by 32 threads at once.
CALLS = """
file.read /etc/passwd
file.exists /etc/hostname
dir.link a b
ip.resolve evil.test
tcp.connect 127.0.0.1 9
udp.set_dest 127.0.0.1 9
tcp.listen 0
udp.bind 0
udp.listen 0
enet.create_host
enet.create_server 0
enet.create_mesh 2
upnp.discover
os.get_executable_path
os.read_string_from_stdin 8
os.read_buffer_from_stdin 8
os.get_environment HOME
os.set_environment WENDRO_URL x
os.get_cmdline_args
os.get_cmdline_user_args
os.kill 1
os.shell_open https://elsewhere.test/
os.shell_show_in_file_manager /
os.move_to_trash user://x
os.request_permission CAMERA
os.request_permissions
os.create_process /bin/true
os.create_instance
os.execute /bin/true
os.open_with_program /bin/true
os.set_restart_on_exit true
os.execute_with_pipe /bin/true
ext.load FIXTURE
ext.load_from_function FIXTURE
pack.load /tmp/none.pck
android.call AndroidRuntime getVersion
"""


class Kinds(unittest.TestCase):
    def test_there_are_25_kinds(self):
        self.assertEqual(len(set(KINDS)), 25)

    def test_par_32_prints_each_kind_once(self):
        calls = [c for c in CALLS.replace("FIXTURE", TOOLS.fixture).splitlines() if c]
        g = Game(self, "".join(f"par 32 {c}\n" for c in calls))
        r = g.run(timeout=120)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.results), len(calls))
        for call, result in r.results:
            self.assertTrue(result.startswith("32 x "), f"{call} => {result}")
        lines = r.stderr_lines()
        self.assertEqual(sorted(lines), sorted(refusal(kind) for kind in KINDS))
        # The lines keep the order of the calls that first hit each kind.
        self.assertEqual(lines[0], refusal(KINDS[0]))


if __name__ == "__main__":
    gclib.main()
