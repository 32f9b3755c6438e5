"""The Debian package as a user installs it, made by cpack from this build: its metadata and
files, lintian and desktop-file-validate on it, and the programs run from a scratch root that
dpkg-deb -x unpacked, against the site simulator. The unpacked wendro can reach the web
extension and gamecell only inside that root (the build tree's places, <bin>/../webext and
<bin>/engine, do not exist there).

This build trusts the test CA, so it is packaged with the test flag; the shipped package comes
from ./build-package, which trusts the built-in roots only."""

import atexit
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import gui
import wendro_test as wt
from pages import REPORT_ROUTE, drain, next_reports, page, start_site

CPACK = os.environ["CPACK"]
CPACK_CONFIG = os.environ["CPACK_CONFIG"]
APP_ID = os.environ["WENDRO_APP_ID"]
PACKER = os.environ["GAMECELL_PACK"]

scratch = tempfile.mkdtemp(prefix="wendro-package-")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)
ROOT = os.path.join(scratch, "root")
WENDRO = os.path.join(ROOT, "usr/bin/wendro")
ENGINE = os.path.join(ROOT, "usr/lib/Wendro/engine/gamecell")
ENTRY = os.path.join(ROOT, f"usr/share/applications/{APP_ID}.desktop")
deb = None

FILES = sorted([
    "usr/bin/wendro",
    "usr/lib/Wendro/engine/gamecell",
    "usr/lib/Wendro/libs/libwendro-http.so",
    "usr/lib/Wendro/libs/libwendro-window.so",
    "usr/lib/Wendro/webext/libshell_page_api.so",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/icons/hicolor/32x32/apps/{APP_ID}.png",
    f"usr/share/icons/hicolor/128x128/apps/{APP_ID}.png",
    f"usr/share/icons/hicolor/128x128@2/apps/{APP_ID}.png",
    "usr/share/man/man1/wendro.1.gz",
    "usr/share/doc/wendro/copyright",
    "usr/share/doc/wendro/changelog.gz",
])

PAGE = """<script>
call('installed_modules').then(r => report({
  app: typeof WendroApp === 'object' ? Object.assign({}, WendroApp) : null,
  host: typeof __WENDRO_SITE_HOST__ === 'string' ? __WENDRO_SITE_HOST__ : null,
  modules: r}));
</script>"""

GAME = 'file.write user://hello.txt "saved by the game"\nquit 0\n'


def cpack(*args, out="out"):
    return subprocess.run([CPACK, "--config", CPACK_CONFIG, "-B", os.path.join(scratch, out), *args],
                          capture_output=True, text=True)


def setUpModule():
    global deb
    # gzip: the sanitizer build's programs are large, and xz only costs time here.
    made = cpack("-D", "CPACK_WENDRO_TEST_PACKAGE=ON", "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=gzip")
    if made.returncode != 0:
        raise AssertionError(f"cpack failed:\n{made.stdout}{made.stderr}")
    deb, = [os.path.join(scratch, "out", f) for f in os.listdir(os.path.join(scratch, "out"))
            if f.endswith(".deb")]
    subprocess.run(["dpkg-deb", "-x", deb, ROOT], check=True)


def field(name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def entry_keys():
    with open(ENTRY) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Package(unittest.TestCase):
    def test_metadata_files_and_lintian(self):
        self.assertEqual((field("Package"), field("Version"), field("Section")),
                         ("wendro", "26.11.2208", "web"))
        self.assertRegex(field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertEqual(field("Recommends"), "desktop-file-utils, xdg-utils, pkexec")
        depends = [d.split()[0] for d in field("Depends").split(", ")]
        for lib in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libssl3"):
            self.assertIn(lib, depends)
        listed = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True)
        self.assertEqual(listed.returncode, 0, listed.stderr.decode(errors="replace"))
        names = subprocess.run(["tar", "-t"], input=listed.stdout, capture_output=True, check=True)
        files = sorted(n[2:] for n in names.stdout.decode().splitlines() if not n.endswith("/"))
        self.assertEqual(files, FILES)
        # Errors and warnings fail; the sanitizer build's lack of fortified calls is only noted.
        lint = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertNotRegex(lint.stdout, r"(?m)^[EW]:")

    def test_a_build_with_extra_roots_is_not_packaged_without_the_test_flag(self):
        # A folder of its own: the refused run must not touch the package the other tests read.
        refused = cpack(out="refused")
        self.assertNotEqual(refused.returncode, 0)
        # CMake wraps the message where the build folder's path puts the line ends.
        self.assertIn("it is no package to ship", " ".join((refused.stdout + refused.stderr).split()))

    def test_menu_entry_and_icons(self):
        checked = subprocess.run(["desktop-file-validate", ENTRY], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        keys = entry_keys()
        self.assertEqual({k: keys.get(k) for k in ("Type", "Name", "Exec", "Icon", "StartupWMClass")},
                         {"Type": "Application", "Name": "Wendro", "Exec": "wendro", "Icon": APP_ID,
                          "StartupWMClass": "Wendro"})
        self.assertIn("Game", keys["Categories"].split(";"))
        self.assertEqual(keys["X-GNOME-SingleWindow"], "true")
        for folder, size in (("32x32", 32), ("128x128", 128), ("128x128@2", 256)):
            path = os.path.join(ROOT, f"usr/share/icons/hicolor/{folder}/apps/{APP_ID}.png")
            self.assertEqual(png_size(path), (size, size), folder)


class UnpackedPrograms(unittest.TestCase):
    def setUp(self):
        self.home = wt.TempHome()
        self.addCleanup(self.home.__exit__)

    def test_main_window_has_the_page_api_and_the_entry_class(self):
        site.set_routes([REPORT_ROUTE, {"path": "/", **page(PAGE)}])
        drain()
        app = gui.App([WENDRO], self.home.env({**gui.display_env(),
                                                "DBUS_SESSION_BUS_ADDRESS": gui.start_session_bus()}))
        self.addCleanup(app.stop)
        (scheme, host, path, r), = next_reports(1, timeout=60)
        self.assertEqual((scheme, host), ("https", "wendro.test"))
        self.assertEqual(r, {"app": {"platform": "linux", "version": "26.11.22.08"}, "host": "wendro.test",
                             "modules": {"ok": True, "value": []}})
        main, = gui.wait_for_windows(lambda ws: [w for w in ws if w.role == "main"])
        # X11 matches the window to the entry by its class; Wayland by the app id, which GTK
        # takes from the program name, given here as the X11 instance name.
        wm_class = gui._property(main.id, "WM_CLASS", "STRING").split("\0")[:2]
        self.assertEqual(wm_class, [APP_ID, entry_keys()["StartupWMClass"]])

    def test_an_installed_game_runs_in_the_unpacked_engine(self):
        with tempfile.TemporaryDirectory() as tmp:
            wt.build_pack(PACKER, tmp, {"project.cfg": "[application]\nconfig/name=\"P\"\n",
                                        "main.gcs": GAME})
            site.set_routes([
                {"path": "/", **page("")},
                {"path": "/icon.png", "body": "png"},
                {"path": "/api/device/pack", "etag": '"p1"', "body_file": os.path.join(tmp, "game.pck")},
            ])
            request = os.path.join(tmp, "request.json")
            with open(request, "w") as f:
                json.dump({"id": "pkg.game", "name": "P", "kind": "game", "version": "1",
                           "site": "https://games.wendro.test", "url": "https://games.wendro.test/p",
                           "start": "https://games.wendro.test/p/play", "icon": "https://wendro.test/icon.png",
                           "token": "t", "pack": "yes"}, f)
            env = {"PATH": tmp + ":/usr/bin:/bin"}  # no update-desktop-database needed
            installed = wt.run([WENDRO, "--install-json", request], home=self.home, env=env)
            self.assertEqual(installed.status, 0, installed)

            # Without the unpacked engine there is none to find; with it back, the game runs.
            os.rename(ENGINE, ENGINE + ".away")
            try:
                missing = wt.run([WENDRO, "--module", "pkg.game"], home=self.home, env=env)
            finally:
                os.rename(ENGINE + ".away", ENGINE)
            self.assertEqual((missing.status, missing.stderr),
                             (1, "Wendro: the game engine is missing from this install\n"))
            run = wt.run([WENDRO, "--module", "pkg.game"], home=self.home, env=env)
            self.assertEqual(run.status, 0, run)
            with open(os.path.join(self.home.data, "modules/pkg.game/save/hello.txt")) as f:
                self.assertEqual(f.read(), "saved by the game")


gui.start_display()
site = start_site([])

if __name__ == "__main__":
    wt.main()
