"""The update download and installation against the site simulator, with stand-ins for the
programs an installation starts."""

import hashlib
import json
import os
import stat
import subprocess
import tempfile
import time
import unittest

import wendro_test as wt
from update_rig import LIST, OPENER, PACKAGE, RESTART, SHA, StandIns, listing, package_route

PROBE = os.environ["UPDATE_PROBE"]
site = wt.start_site()
SHA_MISMATCH = "error: the download was not the file the site listed (its SHA-256 differs) - try again"
RESTART = json.dumps(RESTART, separators=(",", ":"))
OPENER = json.dumps(OPENER, separators=(",", ":"))


def probe(home, *commands, options=(), env=None):
    r = wt.run([PROBE, *options], home=home, env=env, input="".join(c + "\n" for c in commands), timeout=120)
    if r.status != 0 or r.stderr:
        raise AssertionError(f"probe broke: {r}")
    return r.stdout.splitlines()


class DownloadTest(unittest.TestCase):
    def setUp(self):
        site.set_routes([listing(), package_route()])
        site.clear_log()
        self.tmp = tempfile.TemporaryDirectory()
        self.part = os.path.join(self.tmp.name, "p.part")

    def tearDown(self):
        self.tmp.cleanup()

    def download(self, path, options=()):
        with wt.TempHome() as home:
            return probe(home, f"download https://wendro.test{path} {self.part}", options=options)[0]

    def test_the_request_and_the_body(self):
        with open(self.part, "wb") as f:
            f.write(b"x" * (len(PACKAGE) * 3))  # a stale part file is truncated
        self.assertEqual(self.download("/downloads/wendro.deb"), SHA)
        with open(self.part, "rb") as f:
            self.assertEqual(f.read(), PACKAGE)
        [req] = site.requests()
        names = [n.lower() for n in wt.header_names(req)]
        self.assertEqual(sorted(names), ["accept", "accept-encoding", "host", "user-agent"])
        self.assertEqual(wt.header(req, "User-Agent"), "WendroApp/26.11.2208")
        self.assertEqual(req["version"], "HTTP/1.1")

    def test_redirects_and_gzip(self):
        site.route(path="/gz", body_base64=package_route()["body_base64"], gzip=True)
        for i in range(5):
            site.route(path=f"/r{i}", status=302, redirect=f"/r{i + 1}" if i < 4 else "/gz")
        self.assertEqual(self.download("/r1"), SHA)  # four redirects, a gzip-encoded body
        self.assertEqual(self.download("/r0"), "error: the download did not start: Maximum (4) redirects followed")
        site.route(path="/gone", status=301, redirect="/missing")
        self.assertEqual(self.download("/gone"), "error: the download did not start: "
                         "https://wendro.test/missing: status code 404 (redirected from https://wendro.test/gone)")
        self.assertEqual(self.download("/missing"),
                         "error: the download did not start: https://wendro.test/missing: status code 404")
        # The app's redirect rule: only 301, 302, 303, 307 and 308 are followed, other answers from
        # 300 are final, and after four followed any redirect answer is one too many.
        site.route(path="/choices", status=300, redirect="/gz", body="choices")
        site.route(path="/odd", status=399, redirect="/gz", body="odd")
        self.assertEqual(self.download("/choices"), hashlib.sha256(b"choices").hexdigest())
        self.assertEqual(self.download("/odd"), hashlib.sha256(b"odd").hexdigest())
        for i in range(1, 5):
            site.route(path=f"/n{i}", status=307, redirect=f"/n{i + 1}")
        site.route(path="/n5", status=300, body="x")
        self.assertEqual(self.download("/n1"), "error: the download did not start: Maximum (4) redirects followed")

    def test_a_stall_fails_and_a_slow_transfer_does_not(self):
        site.route(path="/stall", repeat={"byte": "A", "count": 3 << 20}, stall=4)
        site.route(path="/late", delay=4, body="x")
        site.route(path="/slow", repeat={"byte": "A", "count": 3 << 20}, stall=1.5)
        site.route(path="/quiet", body="x", stall_head=4)
        site.route(path="/trickle", body="x", headers=[["X-A", "1"], ["X-B", "2"], ["X-C", "3"]], head_pause=1)
        short = ["--stall-ms", "2000"]
        self.assertEqual(self.download("/stall", short), "error: the download stopped: nothing arrived for 2000 ms")
        self.assertEqual(self.download("/late", short), "error: the download did not start: nothing arrived for 2000 ms")
        # The head came, so the part file was opened (a stale one truncated) before the body stalled.
        with open(self.part, "wb") as f:
            f.write(b"stale")
        self.assertEqual(self.download("/quiet", short), "error: the download stopped: nothing arrived for 2000 ms")
        self.assertEqual(os.path.getsize(self.part), 0)
        self.assertEqual(self.download("/slow", short), hashlib.sha256(b"A" * (3 << 20)).hexdigest())
        self.assertEqual(self.download("/trickle", short), hashlib.sha256(b"x").hexdigest())  # a slow head

    def test_the_body_is_cut_at_2_gib(self):
        site.route(path="/huge", repeat={"byte": "A", "count": 3 << 30})
        want = hashlib.sha256()
        block = b"A" * (1 << 24)
        for _ in range((2 << 30) // len(block)):
            want.update(block)
        self.assertEqual(self.download("/huge"), want.hexdigest())
        self.assertEqual(os.path.getsize(self.part), 2 << 30)


class InstallTest(unittest.TestCase):
    def setUp(self):
        site.set_routes([listing(), package_route()])
        site.clear_log()
        self.tmp = tempfile.TemporaryDirectory()
        self.stand_ins = StandIns(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def options(self, pkexec=True):
        s = self.stand_ins
        return ["--sh", s.path("sh"), "--opener", s.path("xdg-open"), "--apt-get", s.path("apt-get"),
                "--pkexec", s.path("pkexec") if pkexec else "/nonexistent/pkexec"]

    def install(self, home, pkexec=True, env=None, options=None):
        return probe(home, "install", options=self.options(pkexec) if options is None else options, env=env)[0]

    def update_folder(self, home):
        folder = os.path.join(home.data, "update")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else None

    def test_debian_through_the_package_manager(self):
        with wt.TempHome() as home:
            self.assertEqual(self.install(home, env={"WENDRO_MARK": "x y"}), RESTART)
            [started] = self.stand_ins.started()
            package = os.path.join(home.data, "update", "wendro.deb")
            self.assertEqual((started["name"], started["args"]), (
                "sh", ["-c", 'pkexec apt-get install -y --allow-downgrades "$1" && exec "$2"', "sh", package,
                       os.path.realpath(PROBE)]))
            self.assertEqual(started["env"]["WENDRO_MARK"], "x y")  # the whole environment
            self.assertEqual(self.update_folder(home), ["wendro.deb"])
            with open(package, "rb") as f:
                self.assertEqual(f.read(), PACKAGE)
            self.assertEqual([r["path"] for r in site.requests()], [LIST, "/downloads/wendro.deb"])

    def test_the_real_script_keeps_each_path_one_argument(self):
        # The real sh runs the script; pkexec (looked up through PATH) is the stand-in.
        with tempfile.TemporaryDirectory() as data:
            data = os.path.join(data, "it's \"$(touch pwned)\" a  b`x`")
            with wt.TempHome() as home:
                env = {"XDG_DATA_HOME": data, "PATH": self.tmp.name + ":" + os.environ["PATH"]}
                options = self.options()
                options[1] = "/bin/sh"
                self.assertEqual(self.install(home, env=env, options=options), RESTART)
                [started] = self.stand_ins.started()
                self.assertEqual((started["name"], started["args"]), (
                    "pkexec", ["apt-get", "install", "-y", "--allow-downgrades",
                               os.path.join(data, "test.wendro.Wendro", "update", "wendro.deb")]))
                self.assertFalse(os.path.exists("pwned"))

    def test_without_pkexec_the_opener_gets_the_package(self):
        with wt.TempHome() as home:
            self.assertEqual(self.install(home, pkexec=False), OPENER)
            [started] = self.stand_ins.started()
            package = os.path.join(home.data, "update", "wendro.deb")
            self.assertEqual((started["name"], started["args"]), ("xdg-open", [package]))
            options = self.options(pkexec=False)
            options[3] = "/nonexistent/xdg-open"
            self.assertEqual(self.install(home, options=options),
                             f"error: the update is in {package} - install it from there "
                             "(No such file or directory (os error 2))")

    def test_appimage_replaced_in_place(self):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/opt"], check=True)  # this namespace only
        try:
            for appimage, temp in [("/opt/apps/wendro-x86_64.AppImage", "/opt/apps/wendro-x86_64.new"),
                                   ("/opt/apps/wendro", "/opt/apps/wendro.new")]:
                with self.subTest(appimage=appimage), wt.TempHome() as home:
                    os.makedirs("/opt/apps", exist_ok=True)
                    with open(appimage, "wb") as f:
                        f.write(b"old")
                    os.chmod(appimage, 0o600)
                    site.set_routes([listing("wendro.AppImage"), package_route("wendro.AppImage")])
                    env = {"APPIMAGE": appimage, "LC_ALL": "C", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                           "LIBGL_ALWAYS_SOFTWARE": "1", "LD_PRELOAD": "", "LD_LIBRARY_PATH": "/nowhere",
                           "lc_all": "C", "DISPLAY": ":9", "SteamOS": "1"}
                    self.assertEqual(self.install(home, env=env), RESTART)
                    [started] = self.stand_ins.started()
                    os.unlink(self.stand_ins.log)
                    self.assertEqual(started["args"], ["-c", 'sleep 2; exec "$1"', "sh", appimage])
                    kept = {k: v for k, v in started["env"].items()}
                    want = {k: os.environ[k] for k in ("PATH", "TMPDIR") if k in os.environ}
                    want.update(HOME=home.home, XDG_DATA_HOME=home.xdg_data, LANG="C.UTF-8",
                                LC_ALL="C", WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1",
                                DISPLAY=":9", SteamOS="1")
                    self.assertEqual(kept, want)
                    with open(appimage, "rb") as f:
                        self.assertEqual(f.read(), PACKAGE)
                    self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), 0o755)
                    self.assertFalse(os.path.exists(temp))
                    self.assertEqual(self.update_folder(home), [])
        finally:
            subprocess.run(["umount", "/opt"], check=True)

    def test_an_empty_appimage_fails_at_the_copy(self):
        site.set_routes([listing("wendro.AppImage"), package_route("wendro.AppImage")])
        with wt.TempHome() as home:
            self.assertEqual(self.install(home, env={"APPIMAGE": ""}),
                             "error:  could not be replaced: No such file or directory (os error 2)")
            self.assertEqual(self.update_folder(home), ["wendro.AppImage"])
        self.assertFalse(os.path.exists(self.stand_ins.log))

    def test_failures(self):
        cases = [
            ([listing(version="26.11.2208"), package_route()], "error: This is the newest version already.", None),
            ([listing(sha=SHA.upper()), package_route()], SHA_MISMATCH, []),
            ([listing(sha="0" * 64), package_route()], SHA_MISMATCH, []),
            ([listing()], "error: the download did not start: "
             "https://wendro.test/downloads/wendro.deb: status code 404", []),
            ([{"path": LIST, "status": 500}], "error: https://wendro.test/downloads/downloads.json answered 500", None),
        ]
        for routes, want, folder in cases:
            with self.subTest(want=want, routes=routes), wt.TempHome() as home:
                site.set_routes(routes)
                self.assertEqual(self.install(home), want)
                self.assertEqual(self.update_folder(home), folder)
        self.assertFalse(os.path.exists(self.stand_ins.log))


if __name__ == "__main__":
    wt.main()
