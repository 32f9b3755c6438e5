#!/usr/bin/env python3
"""page_calls.py WENDRO CERTS: run by the benchmark program inside tests/rig/isolate. Starts the
site simulator, an Xvfb and wendro on a page that makes IPC calls in batches when told: each
line "check N" (app_update_check, answered from the remembered result) or "refused N" (a call
the app refuses before any command runs: the bare round trip) on standard input runs N calls
one after another in the page and prints "done" once the page has reported."""

import json
import os
import queue
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))
import gui  # noqa: E402
import pages  # noqa: E402
import wendro_test as wt  # noqa: E402
from simulator import Site  # noqa: E402

PAGE = """<script>
(async () => {
  const api = __SHELL__.core;
  await api.invoke('app_update_check');
  for (;;) {
    const job = await (await fetch('/next', {cache: 'no-store'})).json();
    const call = job.kind === 'check' ? () => api.invoke('app_update_check')
                                      : () => api.invoke('nope').catch(() => 0);
    for (let i = 0; i < job.n; ++i) await call();
    await report({done: job.kind});
  }
})();
</script>"""

jobs = queue.Queue()


def next_job(req):
    return {"body": json.dumps(jobs.get()), "headers": {"Content-Type": "application/json"}}


def main():
    wendro, certs = sys.argv[1], sys.argv[2]
    listing = {"version": "26.12.0", "files": [{"file": "wendro.deb", "sha256": "a" * 64, "bytes": 1}]}
    site = Site(certs, routes=[pages.REPORT_ROUTE, {"path": "/", **pages.page(PAGE)},
                               {"path": "/next", "handler": next_job},
                               {"path": "/downloads/downloads.json", "body": json.dumps(listing)}]).start()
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
