"""Shared pieces of the module store's black-box tests: install requests, a recording
update-desktop-database on PATH, the expected module.json and desktop entry texts, and a copy
of wendro with a fake gamecell beside it."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import time

import wendro_test as wt

APP_ID = "test.wendro.Wendro"
ICON = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3
PACK = b"GDPC" + os.urandom(64 * 1024)
FAKE_GAMECELL = os.environ.get("FAKE_GAMECELL", "")


def request(id="chess", kind="game", pack="", **fields):
    """An install request for the site wendro.test; `pack=None` leaves `pack` out."""
    r = {"id": id, "name": "Chess", "kind": kind, "version": "1.2",
         "site": "https://wendro.test", "url": "https://wendro.test/games/chess",
         "start": "https://wendro.test/games/chess/play", "icon": "https://wendro.test/icons/chess.png",
         "token": "tok-123"}
    if pack is not None:
        r["pack"] = pack
    r.update(fields)
    return r


def site_routes(pack_etag='"v1"', pack=PACK):
    routes = [{"path": "/icons/chess.png", "body_base64": _b64(ICON), "headers": {"Content-Type": "image/png"}}]
    if pack is not None:
        route = {"path": "/api/device/pack", "body_base64": _b64(pack)}
        if pack_etag is not None:
            route["etag"] = pack_etag
        routes.append(route)
    return routes


def _b64(data):
    import base64
    return base64.b64encode(data).decode()


class Home(wt.TempHome):
    """A TempHome with a recording update-desktop-database first on PATH."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.fakebin = os.path.join(self.root, "fakebin")
        os.makedirs(self.fakebin)
        self.udd_log = os.path.join(self.root, "update-desktop-database.log")
        fake = os.path.join(self.fakebin, "update-desktop-database")
        # It answers late: an entry written before wendro ends proves wendro waited for it.
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$*\" >> " + self.udd_log + "\n")
        os.chmod(fake, 0o755)
        self.applications = os.path.join(self.xdg_data, "applications")

    def env(self, extra=None):
        env = super().env()
        env["PATH"] = self.fakebin + ":" + env.get("PATH", "/usr/bin:/bin")
        env.update(extra or {})
        return env

    def udd_calls(self):
        try:
            with open(self.udd_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def module(self, id, *parts):
        return os.path.join(self.data, "modules", id, *parts)

    def entry(self, id):
        return os.path.join(self.applications, f"{APP_ID}.{id}.desktop")

    def install(self, req, env=None, wendro=None):
        path = os.path.join(self.root, "request.json")
        with open(path, "w") as f:
            f.write(req if isinstance(req, str) else json.dumps(req))
        if wendro:
            return wt.run([wendro, "--install-json", path], home=self, env=env)
        return wt.run_wendro("--install-json", path, home=self, env=env)


def module_json(record):
    """module.json as the app writes it: two-space indent, field order, no final newline."""
    keys = ("id", "name", "kind", "version", "site", "url", "start", "token", "packVersion")
    lines = [f"  {json.dumps(k)}: {json.dumps(record.get(k, ''), ensure_ascii=False)}" for k in keys]
    return "{\n" + ",\n".join(lines) + "\n}"


def installed(req, kind=None, packVersion=""):
    r = {k: req[k] for k in ("id", "name", "version", "site", "url", "start", "token")}
    r["kind"] = kind or req["kind"]
    r["packVersion"] = packVersion
    return r


def entry_text(name, program, icon, id, category):
    return ("[Desktop Entry]\nType=Application\n"
            f"Name={name}\nComment=Made with Wendro\n"
            f"Exec=\"{program}\" --module {id}\nIcon={icon}\nTerminal=false\n"
            f"Categories={category}\nStartupNotify=true\n")


def validate(path):
    """desktop-file-validate's verdict: (status, output)."""
    p = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return p.returncode, (p.stdout + p.stderr).strip()


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def requests_for(site, path):
    return [r for r in site.requests() if r["path"] == path]


# What wendro opens from lib/Wendro/libs when installed, or from its own folder in the build tree.
PRIVATE_LIBRARIES = ("libwendro-http.so", "libwendro-window.so")


def copy_wendro(path, libraries=None):
    """The built wendro copied to `path`, its private libraries to the folder `libraries`
    (by default beside it, as in the build tree)."""
    shutil.copy2(os.environ["WENDRO_BIN"], path)
    built = os.path.dirname(os.environ["WENDRO_BIN"])
    libraries = libraries or os.path.dirname(path)
    os.makedirs(libraries, exist_ok=True)
    for name in PRIVATE_LIBRARIES:
        shutil.copy2(os.path.join(built, name), os.path.join(libraries, name))


class Prefix:
    """A copy of wendro at <prefix>/bin/wendro with its libraries in <prefix>/lib/Wendro/libs, and
    the fake gamecell in the places it looks."""

    def __init__(self, root, lib=True, engine=False):
        self.root = os.path.join(root, "prefix")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        self.wendro = os.path.join(self.bin, "wendro")
        copy_wendro(self.wendro, os.path.join(self.root, "lib", "Wendro", "libs"))
        self.lib_gamecell = os.path.join(self.root, "lib", "Wendro", "engine", "gamecell")
        self.engine_gamecell = os.path.join(self.bin, "engine", "gamecell")
        if lib:
            self.place(self.lib_gamecell)
        if engine:
            self.place(self.engine_gamecell)

    @staticmethod
    def place(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(FAKE_GAMECELL, path)


def gamecell_run(save, timeout=10):
    """What the fake gamecell recorded in `save`, waiting for it to appear."""
    path = os.path.join(save, "gamecell-run.json")
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            with open(path) as f:
                return json.load(f)
        time.sleep(0.02)
    raise AssertionError("gamecell did not start (no " + path + ")")
