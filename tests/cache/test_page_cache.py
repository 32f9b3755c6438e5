"""The page script's fetch cache on the Huxel's page, in real WebKit against the site simulator,
with the simulator's request log as the oracle: what is answered from the store and sends no
request, what is revalidated, what is answered offline, what is kept, what is left alone, the
fetch-ahead after the library feed, and the lookup's time limit."""

import hashlib
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
import app_rig as rig  # noqa: E402
import pages  # noqa: E402
import wendro_test as wt  # noqa: E402


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


IMMUTABLE = "public, max-age=31536000, immutable"
FEED = "/platform/huxel/api/hx/library"
OBJ = "/platform/huxel/api/objects/"

# In every page: fetch and describe the answer, sleep, and wait until the store holds n bodies.
HELPERS = """<script>
async function get(url, init) {
  try {
    const r = await fetch(url, init);
    const body = new TextDecoder().decode(await r.arrayBuffer());
    return {status: r.status, body, cache: r.headers.get('X-Wendro-Cache'),
            type: r.headers.get('Content-Type'), etag: r.headers.get('ETag')};
  } catch (e) {
    return {error: e.name};
  }
}
const sleep = ms => new Promise(ok => setTimeout(ok, ms));
async function stored(n) {
  for (let i = 0; i < 100; i++) {
    const r = await call('hx_cache_info');
    if (r.value && r.value.files >= n) return r.value.files;
    await sleep(50);
  }
  return -1;
}
async function go() {
  while ((await fetch('/go')).status !== 200) await sleep(100);
}
</script>"""

FIRST = HELPERS + """<script>
(async () => {
  const r = {};
  r.engine = await get('/lib/godot/engine.wasm');
  r.bare = await get('/lib/godot/bare.bin');
  r.lib = await get('/lib/hx/lib.js');
  for (const k of ['off', 'gone', 'down']) r[k] = await get('/lib/hx/' + k + '.js');
  r.query = await get('/lib/hx/q.js?x=1#frag');
  r.maxage = await get('/lib/hx/maxage.js');
  r.capital = await get('/lib/hx/cap.js');
  r.post = await get('/lib/hx/post', {method: 'POST', body: 'x'});
  r.head = await get('/lib/hx/lib.js', {method: 'HEAD'});
  r.outside = await get('/other/immutable.js');
  r.otherOrigin = await get('https://pay.wendro-payments.test/lib/hx/x.js');
  r.unbuildable = await get('/lib/hx/lib.js', {body: 'not for a GET'});
  r.feed = await get('%(feed)s');
  r.poll = await get('%(feed)s?since=5');
  r.files = await stored(8);
  report(r);
  await go();
  location.href = '/platform/huxel/second.html';
})();
</script>""" % {"feed": FEED}

SECOND = HELPERS + """<iframe src="/platform/huxel/frame.html"></iframe><script>
(async () => {
  const r = {};
  r.engine = await get('/lib/godot/engine.wasm');
  r.bare = await get('/lib/godot/bare.bin');
  r.lib = await get('/lib/hx/lib.js');
  for (const k of ['off', 'gone', 'down']) r[k] = await get('/lib/hx/' + k + '.js');
  r.query = await get('/lib/hx/q.js?x=1');
  r.maxage = await get('/lib/hx/maxage.js');
  r.object = await get('%(obj)s7/file', {headers: {Range: 'bytes=0-1'}});
  r.thumb = await get('%(obj)s8/thumb?v=3');
  r.polled = await get('%(obj)s11/file');
  r.poll = await get('%(feed)s?since=5');
  report(r);
})();
</script>""" % {"feed": FEED, "obj": OBJ}

FRAME = HELPERS + """<script>
get('/lib/godot/engine.wasm').then(r => report({frame: r}));
</script>"""

ELSEWHERE = HELPERS + """<script>
get('/lib/godot/engine.wasm').then(r => report({elsewhere: r}));
</script>"""

SLOW = HELPERS + """<script>
(async () => {
  const first = await get('/lib/godot/slow.wasm');
  const files = await stored(1);
  const start = performance.now();
  const second = await get('/lib/godot/slow.wasm');
  report({first, files, second, ms: performance.now() - start});
})();
</script>"""

# In a module window the cache's commands are refused: every lookup misses, nothing is kept.
MODULE = HELPERS + """<script>
(async () => {
  const first = await get('/lib/godot/slow.wasm');
  await sleep(300);
  const second = await get('/lib/godot/slow.wasm');
  report({module: [first, second], info: await call('hx_cache_info')});
})();
</script>"""

HIDDEN = HELPERS + """<script>
Object.defineProperty(document, 'visibilityState', {get: () => 'hidden'});
(async () => {
  const feed = await get('%(feed)s');
  await sleep(5000);
  report({feed});
})();
</script>""" % {"feed": FEED}

# The feed: counted entries 7 (file and thumbnail, no version) and 8 (version 3); a deleted
# entry, one of another type and one without id give no notes.
OBJECTS = {"7/file": "OBJ7", "7/thumb?v=0": "TH7", "8/file": "OBJ8", "8/thumb?v=3": "TH8", "11/file": "OBJ11"}
ITEMS = [
    {"type": "object", "id": 7, "hash": sha("OBJ7"), "thumb": sha("TH7")},
    {"type": "object", "id": 8, "hash": sha("OBJ8"), "thumb": sha("TH8"), "version": 3},
    {"type": "object", "id": 9, "deleted": True, "hash": sha("x9")},
    {"type": "folder", "id": 10, "hash": sha("x10")},
    {"type": "object", "hash": sha("x12")},
]


def raise_error(req):
    raise ConnectionAbortedError("the site is down")


def routes():
    r = [
        {"path": "/", "redirect": "/platform/huxel/first.html"},
        {"path": "/platform/huxel/first.html", **rig.page(FIRST)},
        {"path": "/platform/huxel/second.html", **rig.page(SECOND)},
        {"path": "/platform/huxel/frame.html", **rig.page(FRAME)},
        {"path": "/platform/huxel/slow.html", **rig.page(SLOW)},
        {"path": "/platform/huxel/hidden.html", **rig.page(HIDDEN)},
        {"path": "/platform/huxel/module.html", **rig.page(MODULE)},
        {"path": "/icon.png", "body": "png", "headers": {"Content-Type": "image/png"}},
        {"path": "/games/elsewhere.html", **rig.page(ELSEWHERE)},
        {"path": "/go", "status": 404},
        {"path": "/lib/godot/engine.wasm", "body": "ENGINE",
         "headers": {"Cache-Control": IMMUTABLE, "Content-Type": "application/wasm"}},
        # Kept by the store, never by WebKit's own cache: every fetch of it reaches the site.
        {"path": "/lib/godot/slow.wasm", "body": "SLOW", "headers": {"Cache-Control": "no-store, immutable"}},
        {"path": "/lib/godot/bare.bin", "body": "BARE", "headers": {"Cache-Control": IMMUTABLE}},
        {"path": "/lib/hx/lib.js", "etag": '"v1"', "body": "LIB", "headers": {"Content-Type": "text/javascript"}},
        {"path": "/lib/hx/off.js", "etag": '"o1"', "body": "OFF"},
        {"path": "/lib/hx/gone.js", "etag": '"g1"', "body": "GONE"},
        {"path": "/lib/hx/down.js", "etag": '"d1"', "body": "DOWN"},
        {"path": "/lib/hx/q.js?x=1", "etag": '"q"', "body": "Q"},
        {"path": "/lib/hx/maxage.js", "body": "MAX", "headers": {"Cache-Control": "max-age=60"}},
        {"path": "/lib/hx/cap.js", "body": "CAP", "headers": {"Cache-Control": "max-age=60, Immutable"}},
        {"method": "POST", "path": "/lib/hx/post", "etag": '"p"', "body": "POSTED",
         "headers": {"Cache-Control": IMMUTABLE}},
        {"path": "/other/immutable.js", "body": "OTHER", "headers": {"Cache-Control": IMMUTABLE}},
        {"path": "/lib/hx/x.js", "host": "pay.wendro-payments.test", "body": "SUB",
         "headers": {"Cache-Control": IMMUTABLE, "Access-Control-Allow-Origin": "*"}},
        {"path": FEED, "body": json.dumps({"items": ITEMS}), "headers": {"Content-Type": "application/json"}},
        {"path": FEED + "?since=5", "body": json.dumps({"items": [{"type": "object", "id": 11, "hash": sha("OBJ11")}]}),
         "headers": {"Content-Type": "application/json", "Cache-Control": "no-store, immutable"}},
    ]
    for key, body in OBJECTS.items():
        r.append({"path": OBJ + key, "etag": '"%s"' % sha(body), "body": body})
    return r


site = rig.start_site(routes())


def meta_of(home, key):
    path = os.path.join(home.data, "hx-cache", "urls", sha(key) + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def asked(paths, since=0.0):
    """The logged requests for these paths (with query) after `since`, as (method, path)."""
    return [(e["method"], e["path"]) for e in site.requests() if e["path"] in paths and e["time"] >= since]


class PageCacheTest(unittest.TestCase):
    def setUp(self):
        site.set_routes([pages.REPORT_ROUTE, *routes()])
        site.clear_log()
        rig.drain()

    def test_rules_first_visit_then_from_the_store(self):
        with wt.TempHome() as home:
            app = rig.wendro(home)
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            site_answer = lambda status, body, etag=None, type=None: {  # noqa: E731
                "status": status, "body": body, "cache": None, "type": type, "etag": etag}
            self.assertEqual(r["engine"], site_answer(200, "ENGINE", type="application/wasm"))
            self.assertEqual(r["lib"], site_answer(200, "LIB", '"v1"', "text/javascript"))
            self.assertEqual(r["head"]["status"], 200)
            self.assertEqual(r["post"]["body"], "POSTED")
            self.assertEqual(r["otherOrigin"].get("body"), "SUB", r["otherOrigin"])
            self.assertEqual(r["unbuildable"], {"error": "TypeError"})
            self.assertEqual(r["poll"]["status"], 200)

            # Kept: immutable, with an ETag, the whole feed; a query is part of the key, a
            # fragment is not. Not kept: max-age alone, "Immutable", other methods, origins
            # and paths, and the feed poll (whose items are still noted).
            self.assertTrue(meta_of(home, "/lib/godot/engine.wasm")["immutable"])
            self.assertEqual(meta_of(home, "/lib/hx/lib.js")["etag"], '"v1"')
            self.assertEqual(meta_of(home, "/lib/hx/q.js?x=1")["etag"], '"q"')
            feed = meta_of(home, FEED)
            self.assertEqual((feed["etag"], feed["immutable"], feed["type"]), ("", False, "application/json"))
            for key in ("/lib/hx/maxage.js", "/lib/hx/cap.js", "/lib/hx/post", "/other/immutable.js",
                        "/lib/hx/x.js", FEED + "?since=5"):
                self.assertIsNone(meta_of(home, key), key)
            noted = meta_of(home, OBJ + "11/file")
            self.assertEqual((noted["sha"], noted["feed"], noted["type"]), (sha("OBJ11"), True, "application/octet-stream"))
            for key in ("9/file", "10/file"):
                self.assertIsNone(meta_of(home, OBJ + key))

            # The fetch-ahead: the four bodies the store lacked, by three chains whose first
            # steps come 4000, 4050 and 4100 ms after the feed, 150 ms between one chain's steps.
            feed_time = [e["time"] for e in site.requests() if e["path"] == FEED][0]
            ahead = list(OBJECTS)[:4]
            end = time.time() + 15
            while len(asked([OBJ + k for k in ahead])) < 4 and time.time() < end:
                time.sleep(0.1)
            times = sorted(e["time"] - feed_time for e in site.requests() if e["path"][len(OBJ):] in ahead)
            self.assertEqual(len(times), 4, times)
            self.assertGreaterEqual(times[0], 4.0)
            self.assertLess(times[2], 4.1 + 1.0)
            # Staggered, not at once: the site sees the steps ~100 ms apart, less a loaded
            # machine's delay on the first request.
            self.assertGreaterEqual(times[2] - times[0], 0.05)
            self.assertGreaterEqual(times[3] - times[0], 0.15)
            for key in ahead:
                end = time.time() + 5
                while not (meta_of(home, OBJ + key) or {}).get("sha") and time.time() < end:
                    time.sleep(0.1)
                m = meta_of(home, OBJ + key)
                self.assertTrue(m["feed"], key)
                self.assertEqual(m["sha"], sha(OBJECTS[key]))
            self.assertTrue(os.path.exists(os.path.join(home.data, "hx-cache", "blobs", sha("OBJ7"))))

            # The second page: the store answers, the site is asked what is not sure.
            site.route(path="/lib/hx/off.js", status=503, body="busy")
            site.route(path="/lib/hx/gone.js", status=404, body="no such file")
            site.route(path="/lib/hx/down.js", handler=raise_error)
            since = time.time()
            site.route(path="/go", body="go")
            reports = rig.next_reports(2, timeout=60)
            r = next(v for (_, _, p, v) in reports if "engine" in v)
            frame = next(v for (_, _, p, v) in reports if "frame" in v)
            hit = lambda body, how, etag=None, type=None: {  # noqa: E731
                "status": 200, "body": body, "cache": how, "type": type, "etag": etag}
            self.assertEqual(r["engine"], hit("ENGINE", "hit", type="application/wasm"))
            self.assertEqual(r["bare"], hit("BARE", "hit"))
            self.assertEqual(r["lib"], hit("LIB", "revalidated", '"v1"', "text/javascript"))
            self.assertEqual(r["off"], hit("OFF", "offline", '"o1"'))
            self.assertEqual(r["down"], hit("DOWN", "offline", '"d1"'))
            self.assertEqual((r["gone"]["status"], r["gone"]["body"], r["gone"]["cache"]), (404, "no such file", None))
            self.assertEqual(r["query"]["cache"], "revalidated")
            self.assertEqual(r["maxage"]["cache"], None)
            # Whole, for a range too; the type is what the site sent when it was fetched ahead.
            self.assertEqual(r["object"], hit("OBJ7", "hit", '"%s"' % sha("OBJ7")))
            self.assertEqual(r["thumb"]["cache"], "hit")
            self.assertEqual((r["polled"]["cache"], r["polled"]["body"]), (None, "OBJ11"))
            self.assertEqual(r["poll"]["cache"], None)
            self.assertEqual(frame["frame"]["cache"], None, "frames are not wrapped")

            log = [e for e in site.requests() if e["time"] >= since]
            paths = [e["path"] for e in log]
            # (The frame's copy of the engine comes from WebKit's own cache.)
            for p in ("/lib/godot/engine.wasm", "/lib/godot/bare.bin", OBJ + "7/file", OBJ + "8/thumb?v=3"):
                self.assertNotIn(p, paths)
            revalidations = {e["path"]: wt.header(e, "If-None-Match") for e in log if e["path"].startswith("/lib/hx/")}
            self.assertEqual(revalidations["/lib/hx/lib.js"], '"v1"')
            self.assertEqual(revalidations["/lib/hx/off.js"], '"o1"')
            self.assertEqual(revalidations["/lib/hx/q.js?x=1"], '"q"')
            self.assertIn(FEED + "?since=5", paths)
            self.assertIsNone(meta_of(home, FEED + "?since=5"))

    def test_not_wrapped_outside_the_huxel(self):
        site.route(path="/", redirect="/games/elsewhere.html")
        with wt.TempHome() as home:
            app = rig.wendro(home)
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            self.assertEqual(r["elsewhere"]["body"], "ENGINE")
            self.assertFalse(os.path.exists(os.path.join(home.data, "hx-cache")))

    def test_a_slow_lookup_goes_to_the_site_after_4000_ms(self):
        site.route(path="/", redirect="/platform/huxel/slow.html")
        with wt.TempHome() as home:
            app = rig.wendro(home, env={"WENDRO_TEST_CACHE_GET_DELAY_MS": "6000"})
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            self.assertEqual(r["files"], 1)
            self.assertEqual(r["second"]["cache"], None)
            self.assertGreaterEqual(r["ms"], 3990)
            self.assertLess(r["ms"], 5900)
            self.assertEqual(asked(["/lib/godot/slow.wasm"]), [("GET", "/lib/godot/slow.wasm")] * 2)

    def test_a_module_window_works_from_the_network_alone(self):
        page = "https://wendro.test/platform/huxel/module.html"
        module = {"id": "demo.hx", "name": "Hx", "kind": "app", "version": "1.0", "site": "https://wendro.test",
                  "url": page, "start": page, "icon": "https://wendro.test/icon.png", "token": "t"}
        with wt.TempHome() as home:
            request = os.path.join(home.root, "module.json")
            with open(request, "w") as f:
                json.dump(module, f)
            installed = wt.run_wendro("--install-json", request, home=home)
            self.assertEqual(installed.status, 0, installed)
            app = rig.wendro(home, "--module", "demo.hx")
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            self.assertEqual([(a["body"], a["cache"]) for a in r["module"]], [("SLOW", None)] * 2)
            self.assertEqual(r["info"]["err"], "Command hx_cache_info not allowed by ACL")
            self.assertEqual(asked(["/lib/godot/slow.wasm"]), [("GET", "/lib/godot/slow.wasm")] * 2)
            self.assertFalse(os.path.exists(os.path.join(home.data, "hx-cache")))

    def test_a_hidden_page_with_a_long_list_fetches_nothing_ahead(self):
        items = [{"type": "object", "id": i, "hash": sha("big%d" % i)} for i in range(1, 501)]
        site.route(path=FEED, body=json.dumps({"items": items}))
        site.route(path="/", redirect="/platform/huxel/hidden.html")
        with wt.TempHome() as home:
            app = rig.wendro(home)
            self.addCleanup(app.stop)
            (_, _, _, r), = rig.next_reports(1, timeout=90)
            self.assertEqual(r["feed"]["status"], 200)
            self.assertEqual([e["path"] for e in site.requests() if e["path"].startswith(OBJ)], [])
            self.assertTrue(meta_of(home, OBJ + "500/file")["feed"])


if __name__ == "__main__":
    rig.main()
