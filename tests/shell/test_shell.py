"""The window shell under real WebKitGTK: page IPC, grants, frames, CSP, worker pool, opener.

The probe (shell_probe.cpp) grants its commands to the window `main` on https://games.wendro.test
and its subdomains; pages report back by POSTing JSON to /report on their own origin.
"""

import json
import os
import time
import unittest
import urllib.parse

import gui
import pages
import wendro_test as wt
from pages import next_reports, page

gui.start_display()
PROBE = os.environ["SHELL_PROBE"]
SITE = "https://games.wendro.test"


IPC_PAGE = """<script>
(async () => {
  const r = {};
  r.echo = await call('echo', {a: 1, s: 'ü'}, {headers: {'X-Mixed-Case': 'v', 'n': 5}});
  r.noargs = await call('echo');
  r.u8 = await call('echo', new Uint8Array([0, 1, 255]), {headers: {'x-wx-meta': '%7B%7D'}});
  r.sub = await call('echo', new Uint8Array([9, 8, 7, 6]).subarray(1, 3));
  r.ab = await call('echo', new Uint8Array([4, 5]).buffer);
  r.bytes = await call('bytes', {n: 300});
  r.empty = await call('bytes', {n: 0});
  r.roundtrip = await call('bytes', new Uint8Array([7, 0, 7]));
  const big = await __SHELL__.core.invoke('bytes', {n: 4 << 20});
  let sum = 0; const v = new Uint8Array(big); for (let i = 0; i < v.length; i++) sum = (sum + v[i] * (i % 7 + 1)) % 1000000007;
  r.big = {length: big.byteLength, sum};
  r.acl = await call('nope');
  r.notFound = await call('missing');
  r.missingKey = await call('text', {});
  r.wrongType = await call('text', {id: 5});
  r.text = await call('text', {id: 'x'});
  r.thrown = await call('throw');
  r.dropped = await call('drop');
  r.cyclic = await (() => { const o = {}; o.o = o; return call('echo', o); })();
  const api = window.__SHELL__;
  try { api.core.invoke = null; } catch (e) {}
  try { window.__SHELL__ = null; } catch (e) {}
  r.frozen = Object.isFrozen(api) && Object.isFrozen(api.core) && window.__SHELL__ === api &&
             typeof api.core.invoke === 'function';
  r.init = window.__probeInit;
  report(r);
})();
</script>"""

# Names that hold a NUL: a name cut at it would be a command of the probe.
NUL_NAMES = ["echo\u0000", "echo\u0000x", "\u0000echo", "report\u0000x"]
NUL_PAGE = """<script>
(async () => {
  const r = {};
  for (const c of %s) r[c] = await call(c, {name: c});
  report(r);
})();
</script>""" % json.dumps(NUL_NAMES)

# Page A goes to the page named after its "#", which goes back: A comes back from the page
# cache, with its state and its page API as they were.
BACK_A = """<script>
const api = window.__SHELL__;
addEventListener('pageshow', async e => {
  window.shown = (window.shown || 0) + 1;
  await report({page: 'a', persisted: e.persisted, shown: window.shown, same: window.__SHELL__ === api,
          init: window.__probeInit, echo: await call('echo', {shown: window.shown})});
  if (!sessionStorage.went) {
    sessionStorage.went = 1;
    location.href = decodeURIComponent(location.hash.slice(1));
  }
});
</script>"""
BACK_B = """<script>report({page: 'b'}).then(() => history.back());</script>"""

# Keys pressed while the app is asked to run a refused call with a 64 MiB argument: each
# keydown is reported with the page's clock, to be set against the moment the key was sent.
FREEZE_PAGE = """<script>
const big = {s: 'x'.repeat(64 << 20)};
addEventListener('keydown', e => {
  const at = Date.now();
  if (e.key !== 'b') return report({key: e.key, at});
  const refused = call('echo', big);
  report({sent: Date.now()});
  refused.then(r => report({settled: r}));
});
addEventListener('load', () => report({ready: true}));
</script>"""

POOL_PAGE = """<script>
(async () => {
  const t0 = performance.now(), done = {};
  const slow = __SHELL__.core.invoke('slow', {ms: 4000}).then(() => done.slow = performance.now() - t0);
  const many = Array.from({length: 24}, () => __SHELL__.core.invoke('slow', {ms: 1000}));
  const quick = await __SHELL__.core.invoke('quick');
  done.quick = performance.now() - t0;
  await Promise.all(many);
  done.many = performance.now() - t0;
  await slow;
  report(done);
})();
</script>"""

FRAMES_PAGE = """
<iframe src="/frame.html?same"></iframe>
<iframe src="https://a.games.wendro.test/frame.html?cross"></iframe>
<iframe srcdoc="<script>parent.postMessage({srcdoc: typeof __SHELL__}, '*')</script>"></iframe>
<script>
addEventListener('message', e => report({from: 'srcdoc', value: e.data}));
report({from: 'top', api: typeof __SHELL__, init: window.__probeInit});
</script>"""

FRAME = """<script>
let parentApi;
try { parentApi = typeof parent.__SHELL__; } catch (e) { parentApi = e.name; }
report({from: location.search, api: typeof __SHELL__, init: typeof window.__probeInit, parentApi});
</script>"""

CSP_PAGE = """<script>
call('echo', {csp: true}).then(r => report(r));
</script>"""

GRANT_PAGE = """<script>
call('echo', {}).then(r => report({page: location.href, result: r}));
</script>"""

OPENER_PAGE = """<style>a { display: block; position: absolute; left: 0; width: 300px; height: 60px; }</style>
<a id=blank style="top: 0" target=_blank href="https://other.test/blank">blank</a>
<a id=plain style="top: 100px" href="https://games.wendro.test/next.html">plain</a>
<a id=file style="top: 200px" target=_blank href="file:///etc/passwd">file</a>
<script>
addEventListener('load', () => { window.open('https://other.test/scripted'); report({ready: true}); });
</script>"""

# A link the opener must leave alone: Ctrl-click follows it in the window.
DATA_LINK_PAGE = """<style>a { display: block; position: absolute; left: 0; top: 0; width: 300px; height: 60px; }</style>
<a href="data:text/html,in-window">data</a>
<script>addEventListener('load', () => report({ready: true}));</script>"""


site = pages.start_site([
    {"path": "/ipc.html", **page(IPC_PAGE)},
    {"path": "/pool.html", **page(POOL_PAGE)},
    {"path": "/nul.html", **page(NUL_PAGE)},
    {"path": "/freeze.html", **page(FREEZE_PAGE)},
    {"path": "/back-a.html", **page(BACK_A, {"Cache-Control": "max-age=0"})},  # no-store: no page cache
    {"path": "/back-b.html", **page(BACK_B)},
    {"path": "/frames.html", **page(FRAMES_PAGE)},
    {"path": "/frame.html", **page(FRAME)},
    {"path": "/csp.html", **page(CSP_PAGE, {
        "Content-Security-Policy": "default-src 'none'; script-src 'unsafe-inline'; connect-src 'self'"})},
    {"path": "/grant.html", **page(GRANT_PAGE)},
    {"path": "/opener.html", **page(OPENER_PAGE)},
    {"path": "/data-link.html", **page(DATA_LINK_PAGE)},
    {"path": "/next.html", **page("<script>report({next: true})</script>")},
], http_port=80)
other_port = pages.start_site([{"path": "/grant.html", **page(GRANT_PAGE)}], port=8443)


class Probe:
    def __init__(self, url, *options, env=None):
        self.home = wt.TempHome()
        self.app = gui.App([PROBE, *options, url], self.home.env({**gui.display_env(), **(env or {})}))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.app.stop()
        self.home.__exit__()


class ShellTest(unittest.TestCase):
    def setUp(self):
        pages.drain()

    def test_calls_replies_and_rejections(self):
        with Probe(SITE + "/ipc.html"):
            (_, _, _, r), = next_reports(1)
        origin = {"window": "main", "origin": SITE}
        self.assertEqual(r["echo"], {"ok": True, "value": dict(
            origin, args={"a": 1, "s": "ü"}, body=None, headers={"x-mixed-case": "v", "n": "5"})})
        self.assertEqual(r["noargs"]["value"]["args"], {})
        self.assertEqual(r["u8"]["value"], dict(origin, args={}, body=[0, 1, 255],
                                                headers={"x-wx-meta": "%7B%7D"}))
        self.assertEqual(r["sub"]["value"]["body"], [8, 7])
        self.assertEqual(r["ab"]["value"]["body"], [4, 5])
        self.assertEqual(r["bytes"], {"ok": True, "value": {"bytes": [i % 256 for i in range(300)]}})
        self.assertEqual(r["empty"], {"ok": True, "value": {"bytes": []}})
        self.assertEqual(r["roundtrip"]["value"], {"bytes": [7, 0, 7]})
        n = 4 << 20
        self.assertEqual(r["big"], {"length": n, "sum": sum((i % 256) * (i % 7 + 1) for i in range(n)) % 1000000007})
        rejected = lambda text: {"err": text, "type": "string"}  # noqa: E731
        self.assertEqual(r["acl"], rejected("Command nope not allowed by ACL"))
        self.assertEqual(r["notFound"], rejected("Command missing not found"))
        self.assertEqual(r["missingKey"], rejected(
            "invalid args `id` for command `text`: command text missing required key id"))
        self.assertEqual(r["wrongType"], rejected(
            "invalid args `id` for command `text`: type must be string, but is number"))
        self.assertEqual(r["text"], {"ok": True, "value": "x"})
        self.assertEqual(r["thrown"], rejected("command throw failed: boom"))
        self.assertEqual(r["dropped"], rejected("command drop was not answered"))
        self.assertEqual(r["cyclic"]["type"], "string")
        self.assertTrue(r["frozen"])
        self.assertEqual(r["init"], 1)

    def test_names_are_whole(self):
        with Probe(SITE + "/nul.html") as p:
            (_, _, _, r), = next_reports(1)
            out = "".join(p.app.stdout)
        self.assertEqual(r, {c: {"err": f"Command {c} not found", "type": "string"} for c in NUL_NAMES})
        self.assertNotIn("report ", out)  # the probe's report command never ran

    def test_a_page_back_from_the_page_cache_keeps_a_working_api(self):
        for other in (SITE + "/back-b.html", "https://localhost/back-b.html"):  # same site, another
            with self.subTest(other=other):
                pages.drain()
                site.clear_log()
                with Probe(SITE + "/back-a.html#" + urllib.parse.quote(other, safe="")):
                    got = [r for _, _, _, r in next_reports(3)]
                self.assertEqual([r["page"] for r in got], ["a", "b", "a"])
                first, back = got[0], got[2]
                echo = lambda n: {"ok": True, "value": {  # noqa: E731
                    "args": {"shown": n}, "body": None, "headers": {}, "window": "main", "origin": SITE}}
                self.assertEqual(first, {"page": "a", "persisted": False, "shown": 1, "same": True,
                                         "init": 1, "echo": echo(1)})
                self.assertEqual(back, {"page": "a", "persisted": True, "shown": 2, "same": True,
                                        "init": 1, "echo": echo(2)})
                # Restored, not loaded again.
                self.assertEqual([e["path"] for e in site.requests() if e["path"].startswith("/back-a")],
                                 ["/back-a.html"])

    def test_a_refused_call_does_not_hold_up_the_window(self):
        with Probe("http://games.wendro.test/freeze.html"):
            next_reports(1, timeout=60)
            (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
            gui.click(w.x + 20, w.y + 20)
            gui.key(ord("a"))
            (_, _, _, r), = next_reports(1)
            self.assertEqual(r["key"], "a")
            gui.key(ord("b"))
            (_, _, _, r), = next_reports(1, timeout=60)
            self.assertIn("sent", r)
            late, settled = [], None
            for k in "cdefg":
                sent = time.time()
                gui.key(ord(k))
                while True:
                    (_, _, _, r), = next_reports(1, timeout=60)
                    if "settled" not in r:
                        break
                    settled = r["settled"]
                self.assertEqual(r["key"], k)
                late.append(r["at"] / 1000 - sent)
            self.assertLess(max(late), 0.1, late)
            if settled is None:
                (_, _, _, r), = next_reports(1, timeout=60)
                settled = r["settled"]
            self.assertEqual(settled, {"err": "Command echo not allowed by ACL", "type": "string"})

    def test_long_bodies_do_not_hold_up_short_ones(self):
        with Probe(SITE + "/pool.html"):
            (_, _, _, done), = next_reports(1, timeout=40)
        self.assertLess(done["quick"], 1000)
        self.assertLess(done["many"], 3000)  # 24 one-second bodies at once, not one after another
        self.assertGreater(done["slow"], 3900)

    def test_frames_get_neither_the_api_nor_the_init_scripts(self):
        with Probe(SITE + "/frames.html"):
            got = pages.reports_by("from", 4)
        self.assertEqual(got["top"][1], {"from": "top", "api": "object", "init": 1})
        self.assertEqual(got["?same"][1], {"from": "?same", "api": "undefined", "init": "undefined",
                                           "parentApi": "object"})
        self.assertEqual(got["?cross"], ("a.games.wendro.test", {
            "from": "?cross", "api": "undefined", "init": "undefined", "parentApi": "SecurityError"}))
        self.assertEqual(got["srcdoc"][1]["value"], {"srcdoc": "undefined"})

    def test_calls_work_under_a_restrictive_content_security_policy(self):
        with Probe(SITE + "/csp.html"):
            (_, _, _, r), = next_reports(1)
        self.assertEqual(r["value"]["args"], {"csp": True})

    def test_grants_follow_the_calling_window_and_origin(self):
        cases = [
            (SITE + "/grant.html", True),
            ("https://a.games.wendro.test/grant.html", True),
            ("http://games.wendro.test/grant.html", False),
            ("https://games.wendro.test:8443/grant.html", False),
            ("https://xgames.wendro.test/grant.html", False),  # ends with the host, no dot
            ("https://wendro.test/grant.html", False),
        ]
        for url, allowed in cases:
            with self.subTest(url=url), Probe(url):
                (_, _, _, r), = next_reports(1)
                self.assertEqual(r["page"], url)
                expected = {"ok": True} if allowed else {"err": "Command echo not allowed by ACL",
                                                         "type": "string"}
                self.assertEqual({k: v for k, v in r["result"].items() if k != "value"}, expected)
        with self.subTest(window="m-x"), Probe(SITE + "/grant.html", "--label", "m-x"):
            (_, _, _, r), = next_reports(1)
            self.assertEqual(r["result"], {"err": "Command echo not allowed by ACL", "type": "string"})

    def test_local_pages(self):
        with Probe("shell://localhost/") as p:
            line = p.app.wait_for(lambda line: line.startswith("report "))
        self.assertEqual(json.loads(line[len("report "):]),
                         {"args": {}, "body": None, "headers": {}, "window": "main",
                          "origin": "shell://localhost"})

    def test_links_for_new_windows_go_to_the_default_browser(self):
        opener = pages.FakeOpener()
        with Probe(SITE + "/opener.html", env=opener.env()) as p:
            next_reports(1)
            (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
            gui.click(w.x + 20, w.y + 220)  # target=_blank to file: dropped
            gui.click(w.x + 20, w.y + 20)   # target=_blank
            gui.click(w.x + 20, w.y + 120, modifiers=[gui.KEY_CONTROL])
            opener.wait_for(2)
            time.sleep(0.5)
            self.assertEqual(opener.opened(), ["https://other.test/blank", "https://games.wendro.test/next.html"])
            gui.click(w.x + 20, w.y + 120)  # a plain click follows the link in the window
            (_, _, path, r), = next_reports(1)
            self.assertEqual((path, r), ("/report", {"next": True}))
            out = "".join(p.app.stdout)
            self.assertNotIn("scripted", out + "".join(opener.opened()))  # window.open opens nothing
            self.assertIn("navigation https://games.wendro.test/next.html\n", out)

    def test_modified_clicks_on_other_links_stay_in_the_window(self):
        opener = pages.FakeOpener()
        with Probe(SITE + "/data-link.html", env=opener.env()) as p:
            next_reports(1)
            (w,) = gui.wait_for_windows(lambda ws: len(ws) == 1)
            gui.click(w.x + 20, w.y + 20, modifiers=[gui.KEY_CONTROL])
            p.app.wait_for(lambda line: line == "navigation data:text/html,in-window")
            self.assertEqual(opener.opened(), [])

    def test_later_launches_are_answered_at_once_and_run_one_by_one(self):
        bus = gui.start_session_bus()
        with Probe("about:blank", "--single", "--second-delay", "3000", env={"DBUS_SESSION_BUS_ADDRESS": bus}) as first:
            gui.wait_for_windows(lambda ws: len(ws) == 1)
            with wt.TempHome() as home:
                env = home.env({**gui.display_env(), "DBUS_SESSION_BUS_ADDRESS": bus})
                for n in ("1", "2", "3"):
                    began = time.time()
                    r = wt.run([PROBE, "--single", "--launch", n, "about:blank"], env=env, cwd=home.root)
                    self.assertEqual((r.status, r.stdout, r.stderr), (0, "", ""))
                    self.assertLess(time.time() - began, 2.5)
                times = []
                for n in ("1", "2", "3"):
                    line = first.app.wait_for(lambda line: line.startswith("second "), timeout=20)
                    times.append(time.time())
                    self.assertEqual(line, "second " + json.dumps(
                        [PROBE, "--single", "--launch", n, "about:blank"], separators=(",", ":")) + " " + home.root)
            self.assertGreater(times[2] - times[1], 2.5)  # one after another
            self.assertEqual(len(gui.windows()), 1)


if __name__ == "__main__":
    wt.main()
