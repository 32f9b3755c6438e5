#!/usr/bin/env python3
"""page_calls.py WENDRO CERTS: run by the benchmark program inside tests/rig/isolate. Starts the
site simulator, an Xvfb and wendro on a page that makes IPC calls in batches when told: each
line "KIND N" on standard input runs N calls of one kind one after another in the page and
prints "done" once the page has reported. Kinds: "check" (app_update_check, answered from the
remembered result), "refused" (a call the app refuses before any command runs: the bare round
trip), "cache_get_1KiB" and "cache_get_20MiB" (hx_cache_get hits, stored when the page opens),
"site_fetch_1KiB" and "site_fetch_20MiB" (fetch() of the same bytes from the site)."""

import json
import os
import queue
import sys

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
  for (;;) {
    const job = await (await fetch('/next', {cache: 'no-store'})).json();
    const call = kinds[job.kind];
    for (let i = 0; i < job.n; ++i) await call();
    await report({done: job.kind});
  }
})();
</script>""" % json.dumps(SIZES)

jobs = queue.Queue()


def next_job(req):
    return {"body": json.dumps(jobs.get()), "headers": {"Content-Type": "application/json"}}


def main():
    wendro, certs = sys.argv[1], sys.argv[2]
    listing = {"version": "26.12.0", "files": [{"file": "wendro.deb", "sha256": "a" * 64, "bytes": 1}]}
    site = Site(certs, routes=[pages.REPORT_ROUTE, {"path": "/", **pages.page(PAGE)},
                               {"path": "/next", "handler": next_job},
                               {"path": "/downloads/downloads.json", "body": json.dumps(listing)}] +
                       [{"path": "/bench/" + name, "repeat": {"byte": "w", "count": size},
                         "headers": {"Cache-Control": "no-store"}} for name, size in SIZES.items()]).start()
    gui.start_display()
    with wt.TempHome() as home:
        app = gui.App([wendro], home.env(gui.display_env()))
        print("ready", flush=True)
        for line in sys.stdin:
            kind, n = line.split()
            jobs.put({"kind": kind, "n": int(n)})
            pages.next_reports(1, timeout=120)
            print("done", flush=True)
        app.stop()
    site.stop()


if __name__ == "__main__":
    main()
