"""What wendro's pages see: the page globals, the navigation policy and the command grant."""

import json
import os
import time
import unittest
import urllib.parse

import app_rig as rig
import gui
import wendro_test as wt

ICON = b"\x89PNG\r\n\x1a\n" + bytes(range(64))

GLOBALS = """
<iframe src="/frame.html?same"></iframe>
<iframe src="https://www.wendro.test/frame.html?sub"></iframe>
<script>
let assigned;
try { window.WendroApp.version = 'x'; assigned = window.WendroApp.version; } catch (e) { assigned = e.name; }
report({from: 'top', app: window.WendroApp, frozen: Object.isFrozen(window.WendroApp),
        keys: Object.keys(window.WendroApp), assigned, host: window.__WENDRO_SITE_HOST__,
        api: typeof __SHELL__});
</script>"""

FRAME = """<script>
report({from: location.search, app: typeof window.WendroApp, host: typeof window.__WENDRO_SITE_HOST__,
        api: typeof __SHELL__});
</script>"""

# Top-frame navigations the policy refuses, one after another: the page must stay.
REFUSED_TOP = ["https://evilwendro.test/x", "https://wendro.test.evil.test/x", "https://elsewhere.test/x",
               "https://127.0.0.1/x", "mailto:someone@wendro.test", "tel:+4912345",
               "ftp://wendro.test/x", "file:///etc/passwd"]
# Then allowed ones, a hop each.
ALLOWED_TOP = ["http://wendro.test/hop", "https://games.wendro.test/hop", "https://user:pw@api.wendro.test/hop",
               "https://pay.wendro-payments.test/hop", "https://www.pay.wendro-payments.test/hop",
               "https://wendro.test:8443/hop"]

NAVIGATE = """
<iframe src="https://pay.wendro-payments.test/framed"></iframe>
<iframe src="https://other.test/framed"></iframe>
<iframe src="data:text/html,<script>parent.postMessage('data', '*')</script>"></iframe>
<iframe id=blob></iframe>
<iframe src="about:blank" id=blank></iframe>
<script>
const refused = %s, allowed = %s;
const seen = [], reported = [];
addEventListener('message', e => typeof e.data === 'string' ? seen.push(e.data) : reported.push(e.data.reported));
document.getElementById('blob').src = URL.createObjectURL(
    new Blob(["<script>parent.postMessage('blob', '*')<\\/script>"], {type: 'text/html'}));
(async () => {
  const pause = ms => new Promise(r => setTimeout(r, ms));
  for (const url of refused) { location.href = url; await pause(300); }
  await pause(500);
  // Leaving ends the frames: first the payment frame's report must be in and the messages
  // seen (at most 45 s, less than the test waits for a report).
  for (const end = Date.now() + 45000; Date.now() < end; await pause(50))
    if (reported.includes('pay.wendro-payments.test') && seen.includes('blob') && seen.includes('data')) break;
  await report({stayed: location.href, frames: seen.sort(), blank: document.getElementById('blank').contentDocument !== null});
  location.href = allowed[0] + '?' + encodeURIComponent(JSON.stringify(allowed.slice(1)));
})();
</script>""" % (json.dumps(REFUSED_TOP), json.dumps(ALLOWED_TOP))

# A frame of the navigation page: it tells its parent once its report is in.
FRAMED = """<script>
report({framed: location.host}).then(() => parent.postMessage({reported: location.host}, '*'));
</script>"""

HOP = """<script>
const rest = JSON.parse(decodeURIComponent(location.search.slice(1)) || '[]');
report({at: location.origin + location.pathname}).then(() => {
  if (rest.length) location.href = rest[0] + '?' + encodeURIComponent(JSON.stringify(rest.slice(1)));
});
</script>"""

COMMANDS = ["app_update_check", "app_update_install", "install_module", "installed_modules",
            "open_module", "hx_cache_clear", "hx_cache_get", "hx_cache_info", "hx_cache_missing",
            "hx_cache_note", "hx_cache_put", "uninstall_module"]

GRANT = """<script>
(async () => {
  const r = {page: location.href, results: {}};
  for (const c of %s) r.results[c] = await call(c, c === 'hx_cache_put' ? new Uint8Array([1]) : {});
  report(r);
})();
</script>""" % json.dumps(COMMANDS + ["nope", "Installed_modules", "installed_modules ",
                                     "plugin:opener|open_url"])

TEXTS = """<script>
(async () => {
  report({
    openNoId: await call('open_module', {}),
    openNumber: await call('open_module', {id: 7}),
    openMissing: await call('open_module', {id: 'not.there'}),
    uninstallNumber: await call('uninstall_module', {id: 5}),
    uninstallBad: await call('uninstall_module', {id: '.x'}),
    listed: await call('installed_modules', {ignored: true}),
    installNone: await call('install_module', {}),
    installBad: await call('install_module', {module: {id: 'x'}}),
    installOk: await call('install_module', {module: %s}),
    listedAfter: await call('installed_modules'),
    cache: await call('hx_cache_info'),
    update: await call('app_update_check'),
  });
})();
</script>"""

# A site page with one link (user content), whose address comes after the "#".
LINK = """<style>a { display: block; position: absolute; left: 0; top: 0; width: 300px; height: 60px; }</style>
<a id=link>link</a>
<script>
document.getElementById('link').href = decodeURIComponent(location.hash.slice(1));
addEventListener('load', () => report({ready: location.hash}));
</script>"""

# Markup and a script in the address itself: they must never reach the window as a page.
INJECTED = ("<form action=https://wendro.test/injected-form><input name=password></form>"
            "<img src=https://wendro.test/injected.png>"
            "<script>fetch('https://wendro.test/injected-script', {method: 'POST', body: 'x'})</script>")

# A command's name with a NUL and more after it: cut at the NUL it would be the command.
NUL_NAMES = ["uninstall_module\u0000x", "uninstall_module\u0000"]
NUL_PAGE = """<script>
(async () => {
  const r = {};
  for (const c of %s) r[c] = await call(c, {id: 'demo.notes'});
  r.listed = await call('installed_modules');
  report(r);
})();
</script>""" % json.dumps(NUL_NAMES)

NOTES = {"id": "demo.notes", "name": "Notes", "kind": "app", "version": "1.0",
         "site": "https://wendro.test", "url": "https://wendro.test/notes",
         "start": "https://wendro.test/grant.html?module", "icon": "https://wendro.test/icon.png",
         "token": "t"}

site = rig.start_site([
    {"path": "/globals.html", **rig.page(GLOBALS)},
    {"path": "/frame.html", **rig.page(FRAME)},
    {"path": "/navigate.html", **rig.page(NAVIGATE)},
    {"path": "/hop", **rig.page(HOP)},
    {"prefix": "/framed", **rig.page(FRAMED)},
    {"path": "/grant.html", **rig.page(GRANT)},
    {"path": "/texts.html", **rig.page(TEXTS % json.dumps(NOTES))},
    {"path": "/icon.png", "body": ICON.decode("latin-1"), "headers": {"Content-Type": "image/png"}},
    {"path": "/link.html", **rig.page(LINK)},
    {"path": "/nul.html", **rig.page(NUL_PAGE)},
], http_port=80)
other_port = rig.start_site([{"path": "/hop", **rig.page(HOP)}, {"path": "/grant.html", **rig.page(GRANT)}],
                            port=8443)


class PagesTest(unittest.TestCase):
    def setUp(self):
        rig.drain()
        self.home = wt.TempHome()
        self.addCleanup(self.home.__exit__)

    def open(self, path, *args, opener=None):
        """wendro whose main window starts on `path` of the site: the local page sends it on."""
        app = rig.wendro(self.home, *args, opener=opener)
        self.addCleanup(app.stop)
        return app

    def test_page_globals_in_the_top_frame_only(self):
        site.route(path="/", redirect="/globals.html")
        self.open("/")
        got = rig.reports_by("from", 3)
        self.assertEqual(got["top"][1], {
            "from": "top", "app": {"platform": "linux", "version": "26.11.22.08"}, "frozen": True,
            "keys": ["platform", "version"], "assigned": "26.11.22.08", "host": "wendro.test",
            "api": "object"})
        for frame in ("?same", "?sub"):
            self.assertEqual(got[frame][1], {"from": frame, "app": "undefined", "host": "undefined",
                                             "api": "undefined"})

    def test_navigation_policy(self):
        site.route(path="/", redirect="/navigate.html")
        opener = rig.FakeOpener()
        self.open("/", opener=opener)
        results = []
        while len([r for r in results if "at" in r]) < len(ALLOWED_TOP):
            (_, host, _, r), = rig.next_reports(1, timeout=60)
            results.append(r)
        stayed = [r for r in results if "stayed" in r][-1]
        self.assertEqual(stayed["stayed"], "https://wendro.test/navigate.html")
        self.assertEqual(stayed["frames"], ["blob", "data"])
        self.assertTrue(stayed["blank"])
        self.assertIn({"framed": "pay.wendro-payments.test"}, results)
        self.assertEqual([r["at"] for r in results if "at" in r],
                         [u.replace("user:pw@", "") for u in ALLOWED_TOP])
        # Refused addresses go to the default browser, except schemes it must not be handed.
        opened = opener.wait_for(len(REFUSED_TOP[:6]) + 1)  # the opener is started, not awaited
        for url in REFUSED_TOP[:6] + ["https://other.test/framed"]:
            self.assertIn(url, opened)
        self.assertFalse([u for u in opened if u.startswith(("ftp:", "file:"))])
        self.assertFalse([r for r in site.requests() if r["host"] in ("other.test", "evilwendro.test",
                                                                        "elsewhere.test", "127.0.0.1")])

    def test_links_to_the_local_scheme_show_only_the_local_page(self):
        # What the main window shows after a click on each link: the shell's own 404 (nothing
        # of the address as markup), or, for the local page at another origin, also a 404
        # (the local page would move on to the site).
        cases = [("shell:" + INJECTED, ["/injected.png", "/injected-script"]),
                 ("shell:localhost/" + INJECTED, ["/injected.png", "/injected-script"]),
                 ("shell://localhost:8080/", ["/"]),
                 ("shell://localhost:8080/index.html", ["/"])]
        for link, never in cases:
            with self.subTest(link=link):
                rig.drain()
                hash = "#" + urllib.parse.quote(link, safe="")
                site.route(path="/", redirect="/link.html" + hash)
                app = self.open("/")
                try:
                    (_, _, _, r), = rig.next_reports(1)
                    self.assertEqual(r, {"ready": hash})
                    site.clear_log()
                    (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
                    gui.click(w.x + 20, w.y + 20)
                    time.sleep(3)  # where they are made, the requests come within a second
                    self.assertEqual([r["path"] for r in site.requests() if r["path"] in never], [])
                finally:
                    app.stop()

    def test_grant(self):
        cases = [("https://wendro.test/grant.html", True), ("https://www.wendro.test/grant.html", True),
                 ("http://wendro.test/grant.html", False), ("https://wendro.test:8443/grant.html", False)]
        for url, allowed in cases:
            with self.subTest(url=url):
                rig.drain()
                site.route(path="/", redirect=url)
                app = self.open("/")
                got = {}
                while url not in got:
                    got.update(rig.reports_by("page", 1))
                results = got[url][1]["results"]
                for c in COMMANDS:
                    refused = results[c] == {"err": f"Command {c} not allowed by ACL", "type": "string"}
                    self.assertEqual(refused, not allowed, (c, results[c]))
                for c in ("nope", "Installed_modules", "installed_modules ", "plugin:opener|open_url"):
                    self.assertEqual(results[c], {"err": f"Command {c} not allowed by ACL", "type": "string"})
                app.stop()

    def test_module_window_and_frames_are_refused(self):
        path = os.path.join(self.home.root, "notes.json")
        with open(path, "w") as f:
            json.dump(NOTES, f)
        self.assertEqual(wt.run_wendro("--install-json", path, home=self.home).status, 0)
        site.route(path="/", redirect="/grant.html")
        self.open("/", "--module", "demo.notes")
        got = {}
        while "https://wendro.test/grant.html?module" not in got:
            (_, _, _, r), = rig.next_reports(1)
            if "page" in r:
                got[r["page"]] = r
        results = got["https://wendro.test/grant.html?module"]["results"]
        for c in COMMANDS:
            self.assertEqual(results[c], {"err": f"Command {c} not allowed by ACL", "type": "string"})
        (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
        self.assertEqual(w.role, "m-demo_notes")

    def test_command_names_are_whole(self):
        path = os.path.join(self.home.root, "notes.json")
        with open(path, "w") as f:
            json.dump(NOTES, f)
        self.assertEqual(wt.run_wendro("--install-json", path, home=self.home).status, 0)
        site.route(path="/", redirect="/nul.html")
        self.open("/")
        (_, _, _, r), = rig.next_reports(1)
        self.assertEqual(r, {**{c: {"err": f"Command {c} not found", "type": "string"} for c in NUL_NAMES},
                             "listed": {"ok": True, "value": [
                                 {"id": "demo.notes", "kind": "app", "name": "Notes", "version": "1.0"}]}})
        self.assertEqual(os.listdir(os.path.join(self.home.data, "modules")), ["demo.notes"])

    def test_command_texts(self):
        site.route(path="/", redirect="/texts.html")
        self.open("/")
        (_, _, _, r), = rig.next_reports(1, timeout=60)
        rejected = lambda text: {"err": text, "type": "string"}  # noqa: E731
        self.assertEqual(r["openNoId"], rejected(
            "invalid args `id` for command `open_module`: command open_module missing required key id"))
        self.assertEqual(r["openNumber"], rejected(
            "invalid args `id` for command `open_module`: type must be string, but is number"))
        self.assertEqual(r["openMissing"], rejected("not.there is not installed"))
        self.assertEqual(r["uninstallNumber"], rejected(
            "invalid args `id` for command `uninstall_module`: type must be string, but is number"))
        self.assertEqual(r["uninstallBad"], rejected("not a module id: .x"))
        self.assertEqual(r["listed"], {"ok": True, "value": []})
        self.assertEqual(r["installNone"], rejected(
            "invalid args `module` for command `install_module`: command install_module missing required key module"))
        self.assertEqual(r["installBad"]["type"], "string")
        self.assertTrue(r["installBad"]["err"].startswith("invalid args `module` for command `install_module`: "),
                        r["installBad"])
        self.assertEqual(r["installOk"], {"ok": True, "value": {
            "message": "Installed. Notes is in your applications menu.", "ok": True}})
        self.assertEqual(r["listedAfter"], {"ok": True, "value": [
            {"id": "demo.notes", "kind": "app", "name": "Notes", "version": "1.0"}]})
        self.assertEqual(r["cache"], {"ok": True, "value": {"bytes": 0, "files": 0, "max": 4294967296}})
        self.assertEqual(r["update"], rejected("https://wendro.test/downloads/downloads.json answered 404"))


if __name__ == "__main__":
    rig.main()
