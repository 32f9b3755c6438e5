"""Helpers of gamecell's black-box tests: build a game pack, run gamecell on it, read its output."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = argparse.Namespace()

NO_GAME_FOLDER = ("This is Wendro's sandboxed Godot: --wendro-user-dir must name the game's own "
                  "(existing) folder.\n")


def refusal(kind):
    return f"Wendro sandbox: a game may not use {kind} - refused."


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.results = []
        for line in proc.stdout.splitlines():
            call, sep, result = line.partition(" => ")
            if sep:
                self.results.append((call, result))

    def result_lines(self):
        return [f"{call} => {result}" for call, result in self.results]

    def stderr_lines(self):
        return self.stderr.splitlines()


class Game:
    """A module folder as wendro lays it out: game.pck beside the folder save."""

    def __init__(self, test, script, cfg="", files=None, host="games.wendro.test"):
        self.top = tempfile.mkdtemp(prefix="gamecell-test-")
        test.addCleanup(shutil.rmtree, self.top, True)
        self.module = os.path.join(self.top, "module")
        self.save = os.path.join(self.module, "save")
        self.pack = os.path.join(self.module, "game.pck")
        self.host = host
        os.makedirs(self.save)
        build_pack(self.pack, script, cfg, files, os.path.join(self.top, "src"))

    def args(self):
        return ["--main-pack", self.pack, "--wendro-user-dir", self.save, "--wendro-allow-host", self.host]

    def run(self, args=None, env=None, cwd=None, stdin=subprocess.DEVNULL, timeout=60):
        return run_gamecell(self.args() if args is None else args, env=env,
                            cwd=self.save if cwd is None else cwd, stdin=stdin, timeout=timeout)


def build_pack(path, script, cfg="", files=None, workdir=None):
    workdir = workdir or tempfile.mkdtemp(prefix="gamecell-pack-")
    os.makedirs(workdir, exist_ok=True)
    entries = {"res://project.cfg": cfg, "res://main.gcs": script}
    entries.update(files or {})
    args = [TOOLS.pack_tool, path]
    for i, (name, data) in enumerate(entries.items()):
        src = os.path.join(workdir, f"entry{i}")
        with open(src, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        args.append(f"{name}={src}")
    subprocess.run(args, check=True)


def run_gamecell(args, env=None, cwd=None, stdin=subprocess.DEVNULL, timeout=60, gamecell=None):
    base = {k: v for k, v in os.environ.items() if not k.startswith("WENDRO_")}
    base.update(env or {})
    proc = subprocess.run([gamecell or TOOLS.gamecell] + args, env=base, cwd=cwd, stdin=stdin,
                          capture_output=True, text=True, timeout=timeout)
    return Run(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gamecell", required=True)
    parser.add_argument("--pack-tool", required=True)
    parser.add_argument("--fixture", required=True)
    known, rest = parser.parse_known_args()
    vars(TOOLS).update(vars(known))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
