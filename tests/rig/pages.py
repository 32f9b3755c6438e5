"""Test pages that report back: pages POST JSON to /report on their own origin, and the test
reads the reports in order. Used with the site simulator (wendro_test.start_site).

    site = pages.start_site([{"path": "/x.html", **pages.page("<script>report({a: 1})</script>")}])
    (scheme, host, path, value), = pages.next_reports(1)

In a page, report(value) posts it, and call(cmd, args, opts) settles to {ok: true, value} (an
ArrayBuffer reply as {bytes: [...]}) or {err, type} instead of rejecting.
"""

import json
import os
import queue
import stat
import tempfile
import time

import wendro_test as wt

reports = queue.Queue()


def _report(req):
    reports.put((req.scheme, req.host, req.path, json.loads(req.body or b"null")))
    return {"status": 204}


REPORT_ROUTE = {"method": "POST", "path": "/report", "handler": _report}

PRELUDE = """<!doctype html><meta charset=utf-8><title>page</title><script>
// By origin: a page address with a user name cannot be a fetch base.
function report(o) { return fetch(location.origin + '/report', {method: 'POST', body: JSON.stringify(o)}); }
function call(cmd, args, opts) {
  if (typeof __SHELL__ === 'undefined') return Promise.resolve({noapi: true});
  return __SHELL__.core.invoke(cmd, args, opts).then(
    v => ({ok: true, value: v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))} : v}),
    e => ({err: e, type: typeof e}));
}
</script>"""


def page(body, headers=None):
    """A route's headers and body for an HTML page with the prelude above."""
    h = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
    h.update(headers or {})
    return {"headers": h, "body": PRELUDE + body}


def start_site(routes, **options):
    return wt.start_site([REPORT_ROUTE, *routes], **options)


def drain():
    while not reports.empty():
        reports.get()


def next_reports(count, timeout=30):
    got = []
    end = time.time() + timeout
    while len(got) < count:
        try:
            got.append(reports.get(timeout=max(0.1, end - time.time())))
        except queue.Empty:
            raise AssertionError(f"only {len(got)} reports: {got!r}")
    return got


def reports_by(key, count, timeout=30):
    """The latest report for each of `count` values of report[key]: a page may run twice, as the
    first sight of a host's test certificate reloads it."""
    got = {}
    while len(got) < count:
        (_, host, _, r), = next_reports(1, timeout)
        got[r[key]] = (host, r)
    return got


class FakeOpener:
    """An xdg-open for PATH that writes each address it is given to a file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.log = os.path.join(self.dir, "opened")
        path = os.path.join(self.dir, "xdg-open")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> {self.log}\n")
        os.chmod(path, stat.S_IRWXU)

    def env(self):
        return {"PATH": self.dir + ":" + os.environ["PATH"]}

    def opened(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def wait_for(self, count, timeout=15):
        end = time.time() + timeout
        while len(self.opened()) < count and time.time() < end:
            time.sleep(0.1)
        return self.opened()
