"""The page's update bar in real WebKit against the site simulator, and the two update
commands as pages call them."""

import json
import os
import tempfile
import time
import unittest

import gui
import pages as rig
import wendro_test as wt
from update_rig import LIST, OPENER, RESTART, StandIns, listing, package_route

# Finds the bar (waiting up to `ms` for one), describes it, and clicks by name.
TOOLS = """<script>
const pause = ms => new Promise(r => setTimeout(r, ms));
const bars = () => Array.from(document.querySelectorAll('[role=status]'));
async function bar(ms) {
  for (const end = Date.now() + ms; !bars().length && Date.now() < end;) await pause(50);
  return bars()[0] || null;
}
// No bar: the page's own check has been answered (the app answers ours from the same result).
async function noBar() { await call('app_update_check'); await pause(1000); return bars().length; }
function describe(b) {
  const [text, update, later] = b.children;
  const props = ['position', 'left', 'bottom', 'transform', 'z-index', 'display', 'align-items', 'gap',
                 'flex-wrap', 'max-width', 'box-sizing', 'padding', 'border-radius', 'background', 'color',
                 'font', 'box-shadow', 'border', 'cursor'];
  const style = el => Object.fromEntries(props.map(p => [p, el.style.getPropertyValue(p)]).filter(e => e[1]));
  return {count: bars().length, parent: b.parentNode.nodeName, last: b.parentNode.lastChild === b,
          tags: Array.from(b.children).map(c => c.nodeName), text: text.textContent,
          buttons: [update, later].map(x => [x.textContent, x.disabled]), style: style(b),
          textStyle: text.getAttribute('style'), update: style(update), later: style(later)};
}
function state(b) { return {text: b.children[0].textContent, disabled: [b.children[1].disabled, b.children[2].disabled]}; }
async function until(b, prefix) {
  while (!b.children[0].textContent.startsWith(prefix)) await pause(50);
  return state(b);
}
</script>"""

# wendro.test: the first offer, put off with "Later".
FIRST = TOOLS + """<script>
(async () => {
  const b = await bar(20000);
  const shown = describe(b);
  b.children[2].click();
  await report({page: 'first', shown, afterLater: bars().length,
                stored: sessionStorage.getItem('wendro-update-later')});
  location.href = '/again.html';
})();
</script>"""

# wendro.test again: the version put off is not offered in this window on this origin.
AGAIN = TOOLS + """<script>
(async () => {
  await report({page: 'again', bars: await noBar()});
  location.href = 'https://www.wendro.test/other.html';
})();
</script>"""

# www.wendro.test: its own origin, so the offer comes back; two installations at once, then
# "Update" pressed twice.
OTHER = TOOLS + """<script>
(async () => {
  const b = await bar(20000);
  const shown = describe(b);
  const both = await Promise.all([call('app_update_install'), call('app_update_install')]);
  b.children[1].click();
  b.children[1].click();
  const pressed = state(b);
  const failed = await until(b, 'The update did not install');
  await report({page: 'other', shown, both, pressed, failed});
  location.href = 'https://wendro.test/newer.html';
})();
</script>"""

# wendro.test: the forced check of the installation found 26.12.1, which the "Later" of
# 26.12.0 does not hold back.
NEWER = TOOLS + """<script>
(async () => {
  const b = await bar(20000);
  const shown = describe(b);
  b.children[1].click();
  const pressed = state(b);
  await until(b, 'The update did not install');
  await report({page: 'newer', shown, pressed});
  location.href = 'https://games.wendro.test/nostorage.html';
})();
</script>"""

# Storage that throws: the bar shows, and "Later" just hides it.
NO_STORAGE = """<script>
Object.defineProperty(window, 'sessionStorage', {get() { throw new DOMException('denied', 'SecurityError'); }});
</script>""" + TOOLS + """<script>
const errors = [];
addEventListener('error', e => errors.push(String(e.message)));
addEventListener('unhandledrejection', e => errors.push(String(e.reason)));
(async () => {
  const b = await bar(20000);
  b.children[2].click();
  await pause(300);
  await report({page: 'nostorage', shown: !!b, afterLater: bars().length, errors});
  location.href = 'https://wendro.test/nobody.html';
})();
</script>"""

# A page whose body is gone before the check: the bar goes on the root element.
NO_BODY = TOOLS + """<body><script>
document.body.remove();
(async () => {
  const b = await bar(20000);
  await report({page: 'nobody', body: document.body === null, parent: b && b.parentNode.nodeName,
                count: bars().length});
})();
</script>"""

# One page that installs: "Update" pressed, the reply shown with the buttons left disabled.
INSTALL = TOOLS + """<script>
(async () => {
  const b = await bar(20000);
  b.children[1].click();
  b.children[1].click();
  const done = await until(b, '%s');
  await report({page: 'install', done});
})();
</script>"""

NO_OFFER = TOOLS + """<script>
(async () => { await report({page: 'nooffer', bars: await noBar(), check: await call('app_update_check')}); })();
</script>"""

NOTES = {"id": "demo.notes", "name": "Notes", "kind": "app", "version": "1.0",
         "site": "https://wendro.test", "url": "https://wendro.test/notes",
         "start": "https://wendro.test/nooffer.html", "icon": "https://wendro.test/icon.png",
         "token": "t"}
ICON = b"\x89PNG\r\n\x1a\n" + bytes(range(64))

PAGES = [("/first.html", FIRST), ("/again.html", AGAIN), ("/other.html", OTHER), ("/newer.html", NEWER),
         ("/nostorage.html", NO_STORAGE), ("/nobody.html", NO_BODY), ("/nooffer.html", NO_OFFER),
         ("/install.html", INSTALL % "Installing the update"),
         ("/open.html", INSTALL % "Finish the update")]
site = rig.start_site([])
gui.start_display()


def wendro(home, *args, env=None):
    return gui.App([wt.WENDRO, *args], home.env({**gui.display_env(), **(env or {})}))

BAR_STYLE = {
    "position": "fixed", "left": "50%", "bottom": "16px", "transform": "translateX(-50%)",
    "z-index": "2147483000", "display": "flex", "align-items": "center", "gap": "12px", "flex-wrap": "wrap",
    "max-width": "calc(100% - 32px)", "box-sizing": "border-box", "padding": "10px 12px 10px 16px",
    "border-radius": "12px", "background": "rgb(31, 41, 55)", "color": "rgb(249, 250, 251)",
    "font": "14px / 1.4 system-ui, sans-serif", "box-shadow": "rgba(0, 0, 0, 0.35) 0px 8px 24px"}
BUTTON = {"border": "0px", "border-radius": "8px", "cursor": "pointer"}
UPDATE_STYLE = dict(BUTTON, padding="7px 14px", background="rgb(34, 197, 94)", color="rgb(6, 33, 15)",
                    font="600 14px system-ui, sans-serif")
# WebKit writes the shorthand "background: transparent" as "none".
LATER_STYLE = dict(BUTTON, padding="7px 10px", background="none", color="rgb(209, 213, 219)",
                   font="14px system-ui, sans-serif")


class BarTest(unittest.TestCase):
    def setUp(self):
        rig.drain()
        routes = [rig.REPORT_ROUTE, *[{"path": p, **rig.page(body)} for p, body in PAGES],
                  {"path": "/icon.png", "body": ICON.decode("latin-1"), "headers": {"Content-Type": "image/png"}}]
        site.set_routes(routes)
        site.clear_log()
        self.home = wt.TempHome()
        self.addCleanup(self.home.__exit__)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.stand_ins = StandIns(self.tmp.name)

    def start(self, first, *args, env=None):
        site.route(path="/", redirect=first)
        app = wendro(self.home, *args, env=env)
        self.addCleanup(app.stop)
        return app

    def reports(self, count):
        got = {}
        while len(got) < count:
            (_, host, _, r), = rig.next_reports(1, timeout=60)
            got[r["page"]] = r
        return got

    def requests(self, path):
        return [r for r in site.requests() if r["path"] == path]

    def test_offer_later_and_failed_installations(self):
        for route in [listing(version="26.12.1", bytes=0), listing(bytes=52428800, route={"times": 1}),
                      {"path": "/downloads/wendro.deb", "status": 404, "delay": 0.5}]:
            site.route(**route)
        self.start("/first.html")
        got = self.reports(6)
        shown = got["first"]["shown"]
        self.assertEqual(shown, {
            "count": 1, "parent": "BODY", "last": True, "tags": ["SPAN", "BUTTON", "BUTTON"],
            "text": "A new version of Wendro is ready (26.12.0).",
            "buttons": [["Update", False], ["Later", False]], "style": BAR_STYLE, "textStyle": None,
            "update": UPDATE_STYLE, "later": LATER_STYLE})
        self.assertEqual((got["first"]["afterLater"], got["first"]["stored"]), (0, "26.12.0"))
        self.assertEqual(got["again"]["bars"], 0)

        other = got["other"]
        self.assertEqual(other["shown"]["text"], "A new version of Wendro is ready (26.12.0).")
        not_found = "the download did not start: https://wendro.test/downloads/wendro.deb: status code 404"
        self.assertEqual(sorted(json.dumps(r) for r in other["both"]), sorted(json.dumps(r) for r in [
            {"err": not_found, "type": "string"},
            {"err": "An update is already being installed.", "type": "string"}]))
        self.assertEqual(other["pressed"], {"text": "Downloading the update (50 MB)...", "disabled": [True, True]})
        self.assertEqual(other["failed"], {"text": "The update did not install: " + not_found,
                                           "disabled": [False, False]})

        newer = got["newer"]
        self.assertEqual(newer["shown"]["text"], "A new version of Wendro is ready (26.12.1).")
        self.assertEqual(newer["pressed"], {"text": "Downloading the update...", "disabled": [True, True]})
        self.assertEqual(got["nostorage"], {"page": "nostorage", "shown": True, "afterLater": 0, "errors": []})
        self.assertEqual(got["nobody"], {"page": "nobody", "body": True, "parent": "HTML", "count": 1})
        # The pages' checks cost one request; each installation asks again: one for the pair of
        # calls, one for the double press, one on the newer offer.
        self.assertEqual(len(self.requests(LIST)), 1 + 3)
        self.assertEqual(len(self.requests("/downloads/wendro.deb")), 3)

    def test_nothing_newer_and_module_windows_show_no_bar(self):
        site.route(**listing(version="26.11.22.08"))
        self.start("/nooffer.html")
        (_, _, _, r), = rig.next_reports(1, timeout=60)
        self.assertEqual(r, {"page": "nooffer", "bars": 0,
                             "check": {"ok": True, "value": {"available": False, "current": "26.11.22.08"}}})

    def test_module_windows_show_no_bar(self):
        site.route(**listing())
        path = os.path.join(self.home.root, "notes.json")
        with open(path, "w") as f:
            json.dump(NOTES, f)
        self.assertEqual(wt.run_wendro("--install-json", path, home=self.home).status, 0)
        self.start("/nooffer.html", "--module", "demo.notes")
        (_, _, _, r), = rig.next_reports(1, timeout=60)
        self.assertEqual(r, {"page": "nooffer", "bars": 0,
                             "check": {"err": "Command app_update_check not allowed by ACL", "type": "string"}})
        self.assertEqual(self.requests(LIST), [])

    def test_an_installation_that_restarts_ends_the_app(self):
        site.route(**listing())
        site.route(**package_route())
        app = self.start("/install.html", env=self.stand_ins.app_env())
        (_, _, _, r), = rig.next_reports(1, timeout=60)
        self.assertEqual(r["done"], {"text": RESTART["message"], "disabled": [True, True]})
        status = app.wait(timeout=15)
        ended = time.time()
        [started] = self.stand_ins.started()
        self.assertEqual(status, 0)
        self.assertEqual(started["name"], "sh")
        self.assertEqual(started["args"][-1], os.path.realpath(wt.WENDRO))
        # The exit timer starts after the shell and waits 400 ms.
        self.assertGreater(ended - started["time"], 0.3)
        self.assertLess(ended - started["time"], 5)
        self.assertEqual(len(self.requests("/downloads/wendro.deb")), 1)

    def test_the_opener_way_keeps_the_app_running(self):
        site.route(**listing())
        site.route(**package_route())
        app = self.start("/open.html", env=self.stand_ins.app_env(pkexec=False))
        (_, _, _, r), = rig.next_reports(1, timeout=60)
        self.assertEqual(r["done"], {"text": OPENER["message"], "disabled": [True, True]})
        [started] = self.stand_ins.started()
        self.assertEqual((started["name"], started["args"]),
                         ("xdg-open", [os.path.join(self.home.data, "update", "wendro.deb")]))
        time.sleep(1.5)
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    wt.main()
