#!/usr/bin/env python3
"""page_calls.py WENDRO CERTS: run by the benchmark program inside tests/rig/isolate. Starts the
site simulator, an Xvfb and wendro on a page that makes IPC calls in batches when told: each
line "KIND N" on standard input runs N calls of one kind one after another in the page and
prints "done" once the page has reported. Kinds: "check" (app_update_check, answered from the
remembered result), "refused" (a call the app refuses before any command runs: the bare round
trip), "cache_get_1KiB" and "cache_get_20MiB" (hx_cache_get hits, stored when the page opens),
"site_fetch_1KiB" and "site_fetch_20MiB" (fetch() of the same bytes from the site), and the
Huxel page loads "huxel_ours" (the page on /platform/huxel, its files fetched through the page
script's fetch cache) and "huxel_floor" (the same page and bytes outside the cache's prefixes):
each navigates the window to that page, which fetches its files and reports. "huxel_fill" loads
both until neither sends a request for a file (the store filled, WebKit's HTTP cache warm); a
timed load that still sends one fails the run, so both sides are measured warm."""

import json
import os
import queue
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))
import gui  # noqa: E402
import pages  # noqa: E402
import wendro_test as wt  # noqa: E402
from simulator import Site  # noqa: E402

SIZES = {"1KiB": 1 << 10, "20MiB": 20 << 20}

PAGE = """<script>
(async () => {
  const api = __SHELL__.core;
  await api.invoke('app_update_check');
  const kinds = {
    check: () => api.invoke('app_update_check'),
    refused: () => api.invoke('nope').catch(() => 0),
  };
  for (const [size, bytes] of Object.entries(%s)) {
    const site = () => fetch('/bench/' + size, {cache: 'no-store'}).then(r => r.arrayBuffer());
    const url = '/platform/huxel/bench/' + size;
    const meta = encodeURIComponent(JSON.stringify({url, type: '', etag: '', immutable: true}));
    await api.invoke('hx_cache_put', await site(), {headers: {'x-wx-meta': meta}});
    const whole = b => { if (b.byteLength < bytes) throw new Error('short: ' + b.byteLength); };
    kinds['cache_get_' + size] = () => api.invoke('hx_cache_get', {url}).then(whole);
    kinds['site_fetch_' + size] = () => site().then(whole);
  }
  await jobs(kinds);
})();
</script>""" % json.dumps(SIZES)

# The Huxel's files: a 20 MiB engine, a 2 MiB library script and 500 objects of 20 KiB, all
# different bytes (the store keeps one blob per distinct body), sent as files that never change.
HX_FILES = ([("lib/godot/engine.wasm", 20 << 20), ("lib/hx/hx.js", 2 << 20)] +
            [("platform/huxel/api/objects/%d/file" % i, 20 << 10) for i in range(500)])
HX_HEADERS = {"Cache-Control": "max-age=31536000, immutable"}
HX_OURS, HX_FLOOR = "/platform/huxel/bench/", "/bench-plain/page/"
FLOOR_FILES = "/bench-plain/"

# Both Huxel pages: the files under the cache's prefixes on /platform/huxel, under /bench-plain
# (which the page script leaves alone) elsewhere; all fetched at once, as a loading page would.
HX_PAGE = """<script>
(async () => {
  const base = location.pathname.startsWith('/platform/huxel/') ? '/' : '%s';
  let hits = 0;
  await Promise.all(%s.map(async ([path, bytes]) => {
    const r = await fetch(base + path);
    const b = await r.arrayBuffer();
    if (!r.ok || b.byteLength !== bytes) throw new Error(path + ': ' + r.status + ' ' + b.byteLength);
    if (r.headers.get('X-Wendro-Cache') === 'hit') ++hits;
  }));
  await report({ms: performance.now(), hits});
  await jobs({});
})();
</script>""" % (FLOOR_FILES, json.dumps(HX_FILES))

# The job loop of every page: a Huxel kind goes to its page, which reports once it has loaded.
JOBS = """<script>
async function jobs(kinds) {
  kinds.huxel_ours = () => { location.href = '%s'; return new Promise(() => {}); };
  kinds.huxel_floor = () => { location.href = '%s'; return new Promise(() => {}); };
  for (;;) {
    const job = await (await fetch('/next', {cache: 'no-store'})).json();
    const call = kinds[job.kind];
    for (let i = 0; i < job.n; ++i) await call();
    await report({done: job.kind});
  }
}
</script>""" % (HX_OURS, HX_FLOOR)

jobs = queue.Queue()


def next_job(req):
    return {"body": json.dumps(jobs.get()), "headers": {"Content-Type": "application/json"}}


def file_requests(site, since):
    """How many of the site's requests after the first `since` asked for a Huxel file."""
    return sum(1 for r in site.requests()[since:]
               if r["path"].startswith(("/lib/", "/platform/huxel/api/", FLOOR_FILES + "lib/")))


def run(site, kind, n):
    """Runs one job; for a Huxel load, the number of file requests it sent."""
    since = len(site.requests())
    jobs.put({"kind": kind, "n": n})
    (_, _, _, r), = pages.next_reports(1, timeout=120)
    if "ms" in r:
        print("%s: loaded in %.1f ms, %d cache hits" % (kind, r["ms"], r["hits"]), file=sys.stderr)
    return file_requests(site, since)


def main():
    wendro, certs = sys.argv[1], sys.argv[2]
    files = tempfile.TemporaryDirectory()
    for path, size in HX_FILES:
        os.makedirs(os.path.dirname(os.path.join(files.name, path)), exist_ok=True)
        with open(os.path.join(files.name, path), "wb") as f:
            f.write(os.urandom(size))
    listing = {"version": "26.12.0", "files": [{"file": "wendro.deb", "sha256": "a" * 64, "bytes": 1}]}
    site = Site(certs, routes=[pages.REPORT_ROUTE, {"path": "/", **pages.page(JOBS + PAGE)},
                               {"path": "/next", "handler": next_job},
                               {"path": "/downloads/downloads.json", "body": json.dumps(listing)}] +
                       [{"path": "/bench/" + name, "repeat": {"byte": "w", "count": size},
                         "headers": {"Cache-Control": "no-store"}} for name, size in SIZES.items()] +
                       [{"prefix": prefix, "dir": files.name + folder, "headers": HX_HEADERS}
                        for prefix, folder in (("/lib/", "/lib"), ("/platform/huxel/api/", "/platform/huxel/api"),
                                               (FLOOR_FILES, ""))] +
                       [{"path": path, **pages.page(JOBS + HX_PAGE)} for path in (HX_OURS, HX_FLOOR)]).start()
    gui.start_display()
    with wt.TempHome() as home:
        app = gui.App([wendro], home.env(gui.display_env()))
        print("ready", flush=True)
        for line in sys.stdin:
            kind, n = line.split()
            if kind == "huxel_fill":
                sent = 1
                for _ in range(10):
                    sent = run(site, "huxel_ours", 1) + run(site, "huxel_floor", 1)
                    if not sent:
                        break
                print("done" if not sent else "still requesting files", flush=True)
            else:
                sent = run(site, kind, int(n))
                print("done" if not sent else "%d file requests" % sent, flush=True)
        app.stop()
    site.stop()
    files.cleanup()


if __name__ == "__main__":
    main()
