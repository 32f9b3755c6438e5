"""Helpers for Wendro's black-box tests. A test script registered with wendro_rig_test() runs
inside tests/rig/isolate and gets these variables from CTest:

    WENDRO_BIN          the built wendro
    WENDRO_TEST_CERTS   the test certificates (ca.pem, server.pem/.key, rogue.pem/.key)
    WENDRO_RIG          this folder

Typical use:

    import wendro_test as wt
    site = wt.start_site([{"path": "/x", "body": "hi"}])
    with wt.TempHome() as home:
        r = wt.run_wendro("--uninstall", "a.b", home=home)
        assert (r.status, r.stdout, r.stderr) == (1, "", "Wendro: ...\\n")
    site.requests()  # what wendro asked for
"""

import atexit
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from simulator import Request, Site  # noqa: F401

RIG = os.environ.get("WENDRO_RIG") or os.path.dirname(os.path.abspath(__file__))
WENDRO = os.environ.get("WENDRO_BIN", "")
CERTS = os.environ.get("WENDRO_TEST_CERTS", "")

# Variables passed on to every program run, when set; everything else comes from the test.
_PASSED_ON = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR")


def require_isolation():
    """Stops the test unless it runs inside tests/rig/isolate (the test names resolve locally)."""
    try:
        if socket.gethostbyname("wendro.test") == "127.0.0.1":
            return
    except OSError:
        pass
    sys.exit("this test must run inside tests/rig/isolate (see tests/README.md)")


def start_site(routes=(), **options):
    """Starts the simulator in this process (HTTPS on 443 unless port= says otherwise) and
    stops it when the script ends. Options are Site's: http_port, log_path, cert, ..."""
    require_isolation()
    if not CERTS:
        sys.exit("WENDRO_TEST_CERTS is not set")
    site = Site(CERTS, routes, **options).start()
    atexit.register(site.stop)
    return site


def header(entry, name):
    """The first value of header `name` (any letter case) in a logged request, or None."""
    for k, v in entry["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def header_names(entry):
    return [k.lower() for k, _ in entry["headers"]]


class TempHome:
    """A temporary HOME with XDG_DATA_HOME below it (xdg=False leaves XDG_DATA_HOME unset).
    Removed on exit. `data` is the app's data folder below it."""

    def __init__(self, xdg=True, app_id="test.wendro.Wendro"):
        self.root = tempfile.mkdtemp(prefix="wendro-test-")
        self.home = os.path.join(self.root, "home")
        if xdg:
            self.xdg_data = os.path.join(self.root, "data")
        else:
            self.xdg_data = os.path.join(self.home, ".local", "share")
        self.xdg = xdg
        os.makedirs(self.home)
        os.makedirs(self.xdg_data, exist_ok=True)
        self.data = os.path.join(self.xdg_data, app_id)

    def env(self, extra=None):
        env = {k: os.environ[k] for k in _PASSED_ON if k in os.environ}
        env.update(HOME=self.home, LANG="C.UTF-8")
        if self.xdg:
            env["XDG_DATA_HOME"] = self.xdg_data
        env.update(extra or {})
        return env

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    """A finished program: status, stdout and stderr (text, exactly as written)."""

    def __init__(self, p):
        self.status, self.stdout, self.stderr = p.returncode, p.stdout, p.stderr

    def __repr__(self):
        return f"Run(status={self.status!r}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def run(cmd, home=None, env=None, input=None, timeout=60, cwd=None):
    """Runs cmd (a list) with the environment of `home` (a TempHome) plus `env`."""
    if home is not None:
        full_env = home.env(env)
    else:
        full_env = {k: os.environ[k] for k in _PASSED_ON if k in os.environ}
        full_env.update(env or {})
    p = subprocess.run(cmd, env=full_env, input=input, capture_output=True, text=True,
                       timeout=timeout, cwd=cwd, errors="surrogateescape")
    return Run(p)


def run_wendro(*args, home=None, env=None, input=None, timeout=60, cwd=None):
    """Runs the built wendro with these arguments; see run()."""
    if not WENDRO:
        sys.exit("WENDRO_BIN is not set")
    return run([WENDRO, *args], home=home, env=env, input=input, timeout=timeout, cwd=cwd)


def build_pack(packer, folder, files):
    """A gamecell pack at FOLDER/game.pck holding each text of FILES as res://NAME; its bytes."""
    args = [packer, os.path.join(folder, "game.pck")]
    for name, text in files.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        args.append(f"res://{name}={path}")
    subprocess.run(args, check=True)
    with open(args[1], "rb") as f:
        return f.read()


def main():
    """unittest's main, for the end of a test script."""
    require_isolation()
    unittest.main(verbosity=2)
