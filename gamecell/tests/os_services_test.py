"""OS services: the environment (but for two names), programs, shell actions, standard input and
the command line are refused; no child process ever starts."""

import os
import subprocess
import time
import unittest

import gclib
from gclib import Game, refusal

ENV = {"WENDRO_URL": "https://games.wendro.test/play", "WENDRO_TOKEN": "tok-123", "HOME": "/root/secret-home"}


class Environment(unittest.TestCase):
    def test_only_the_two_names_are_readable(self):
        script = """
os.get_environment WENDRO_URL
os.get_environment WENDRO_TOKEN
os.has_environment WENDRO_TOKEN
os.get_environment wendro_token
os.get_environment HOME
os.has_environment PATH
os.get_environment " WENDRO_URL"
os.set_environment WENDRO_URL https://elsewhere.test/
os.unset_environment WENDRO_TOKEN
os.set_environment NEW x
os.get_environment WENDRO_URL
os.get_environment WENDRO_TOKEN
"""
        r = Game(self, script).run(env=ENV)
        self.assertEqual(r.status, 0)
        self.assertEqual([res for _, res in r.results], [
            '"https://games.wendro.test/play"', '"tok-123"', "true", '""', '""', "false", '""',
            "null", "null", "null", '"https://games.wendro.test/play"', '"tok-123"',
        ])
        self.assertEqual(r.stderr_lines(), [refusal("environment variables")])

    def test_reading_the_two_names_prints_nothing(self):
        r = Game(self, "os.get_environment WENDRO_URL\nos.has_environment WENDRO_URL\n"
                       "os.get_environment WENDRO_TOKEN\n").run(env={"WENDRO_URL": "u"})
        self.assertEqual([res for _, res in r.results], ['"u"', "true", '""'])
        self.assertEqual(r.stderr, "")


class Programs(unittest.TestCase):
    def test_nothing_runs_and_each_call_has_its_line(self):
        g = Game(self, "")
        marker = os.path.join(g.top, "marker")
        touch = f'/bin/sh -c "touch {marker}"'
        # A second game that would run if the restart went through.
        restarted = os.path.join(g.top, "restarted")
        os.makedirs(restarted)
        other = os.path.join(g.top, "other.pck")
        gclib.build_pack(other, "file.write user://ran yes\n", workdir=os.path.join(g.top, "src2"))
        sleeper = subprocess.Popen(["sleep", "60"])
        self.addCleanup(sleeper.kill)
        script = f"""
os.execute {touch}
os.execute {touch}
os.create_process {touch}
os.create_instance --main-pack {other} --wendro-user-dir {restarted}
os.open_with_program {touch}
os.execute_with_pipe {touch}
os.set_restart_on_exit true --main-pack {other} --wendro-user-dir {restarted}
os.kill {sleeper.pid}
os.shell_open res://manual.html
os.shell_open file:///etc/passwd
os.shell_show_in_file_manager user://
os.move_to_trash user://keep.txt
os.request_permission android.permission.INTERNET
os.request_permissions
os.get_executable_path
"""
        gclib.build_pack(g.pack, script, workdir=os.path.join(g.top, "src"))
        with open(os.path.join(g.save, "keep.txt"), "w") as f:
            f.write("kept")
        r = g.run()
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([res for _, res in r.results], [
            "-1 []", "-1 []", "-1", "-1", "ERR_UNAVAILABLE", "{}", "null", "ERR_UNAVAILABLE",
            "ERR_UNAVAILABLE", "ERR_UNAVAILABLE", "ERR_UNAVAILABLE", "ERR_UNAVAILABLE",
            "false", "false", '""',
        ])
        # Each "(running programs)" call has a line of its own; the refusal comes before the
        # engine's warning about res:// addresses, so only the refusal line is printed.
        self.assertEqual(r.stderr_lines(), [refusal(kind) for kind in [
            "OS.execute (running programs)", "OS.create_process (running programs)",
            "OS.create_instance (running programs)", "OS.open_with_program (running programs)",
            "OS.execute_with_pipe (running programs)", "OS.set_restart_on_exit (running programs)",
            "OS.kill", "OS.shell_open (opening files and links outside the game)",
            "OS.shell_show_in_file_manager", "OS.move_to_trash", "OS.request_permission",
            "OS.request_permissions", "the executable path"]])
        time.sleep(0.5)  # a restart would have begun by now
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(os.listdir(restarted), [])
        self.assertIsNone(sleeper.poll())
        self.assertTrue(os.path.exists(os.path.join(g.save, "keep.txt")))


class InputAndCommandLine(unittest.TestCase):
    def test_standard_input_is_never_read(self):
        script = "os.read_string_from_stdin 64\nos.read_string_from_stdin\nos.read_buffer_from_stdin 16\n"
        g = Game(self, script)
        # Standard input stays open with a line waiting: a read would return it or block.
        reader, writer = os.pipe()
        os.write(writer, b"secret\n")
        try:
            r = g.run(stdin=reader, timeout=20)
        finally:
            os.close(reader)
            os.close(writer)
        self.assertEqual([res for _, res in r.results], ['""', '""', "[]"])
        self.assertEqual(r.stderr_lines(), [refusal("standard input")])

    def test_the_command_line_is_hidden(self):
        g = Game(self, "os.get_cmdline_args\nos.get_cmdline_user_args\n")
        r = g.run(g.args() + ["--extra", "--", "user-arg"])
        self.assertEqual([res for _, res in r.results], ["[]", "[]"])
        self.assertEqual(r.stderr_lines(), [refusal("the command line")])


if __name__ == "__main__":
    gclib.main()
