"""Shared pieces of the updater's tests: the update list, a package, and stand-ins for the
programs an installation starts."""

import base64
import hashlib
import json
import os
import textwrap
import time

LIST = "/downloads/downloads.json"
PACKAGE = b"#!/bin/sh\necho new version\n" * 100
SHA = hashlib.sha256(PACKAGE).hexdigest()
RESTART = {"message": "Installing the update - Wendro will start again.", "ok": True}
OPENER = {"message": "Finish the update in the installer that opened.", "ok": True}


def listing(file="wendro.deb", sha=SHA, version="26.12.0", route=None, **extra):
    """A route (with the keys of `route`) serving the update list of one package."""
    entry = {"file": file, "sha256": sha, **extra}
    return {"path": LIST, "body": json.dumps({"version": version, "files": [entry]}), **(route or {})}


def package_route(file="wendro.deb", **extra):
    return {"path": "/downloads/" + file, "body_base64": base64.b64encode(PACKAGE).decode(), **extra}


class StandIns:
    """sh, pkexec, apt-get and xdg-open that log their arguments, environment and start time
    as JSON lines, and do nothing else."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "started.jsonl")
        for name in ("sh", "pkexec", "apt-get", "xdg-open"):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(textwrap.dedent(f"""\
                    #!/usr/bin/python3 -S
                    import json, os, sys, time
                    with open({self.log!r}, "a") as f:
                        f.write(json.dumps({{"name": {name!r}, "args": sys.argv[1:], "env": dict(os.environ),
                                            "time": time.time()}}) + "\\n")
                    """))
            os.chmod(path, 0o755)

    def path(self, name):
        return os.path.join(self.folder, name)

    def app_env(self, pkexec=True):
        """The test build's variables that point wendro at the stand-ins."""
        return {"WENDRO_TEST_SH": self.path("sh"), "WENDRO_TEST_OPENER": self.path("xdg-open"),
                "WENDRO_TEST_APT_GET": self.path("apt-get"),
                "WENDRO_TEST_PKEXEC": self.path("pkexec") if pkexec else "/nonexistent/pkexec"}

    def started(self, count=1, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    lines = [json.loads(line) for line in f if line.endswith("\n")]
                if len(lines) >= count:
                    return lines
            time.sleep(0.05)
        raise AssertionError("the stand-in was not started")
