"""Shared set-up of the app's windowed tests: a private display, the site simulator with a
/report route that pages POST JSON to, and running wendro with a temporary HOME, a fake
xdg-open on PATH and, when asked, a session bus."""

import json
import os
import queue
import stat
import tempfile
import time

import gui
import wendro_test as wt

gui.start_display()
reports = queue.Queue()


def _report(req):
    reports.put((req.scheme, req.host, req.path, json.loads(req.body or b"null")))
    return {"status": 204}


PRELUDE = """<!doctype html><meta charset=utf-8><title>page</title><script>
// By origin: a page address with a user name cannot be a fetch base.
function report(o) { return fetch(location.origin + '/report', {method: 'POST', body: JSON.stringify(o)}); }
function call(cmd, args, opts) {
  if (typeof __SHELL__ === 'undefined') return Promise.resolve({noapi: true});
  return __SHELL__.core.invoke(cmd, args, opts).then(v => ({ok: true, value: v}),
                                                     e => ({err: e, type: typeof e}));
}
</script>"""


def page(body, headers=None):
    h = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
    h.update(headers or {})
    return {"headers": h, "body": PRELUDE + body}


def start_site(routes, **options):
    return wt.start_site([{"method": "POST", "path": "/report", "handler": _report}, *routes],
                         **options)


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


class FakeOpener:
    """An xdg-open on PATH that writes each address it is given to a file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.log = os.path.join(self.dir, "opened")
        path = os.path.join(self.dir, "xdg-open")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> {self.log}\n")
        os.chmod(path, stat.S_IRWXU)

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


def wendro(home, *args, bus=None, opener=None, env=None):
    """Starts wendro with the display, `bus` as DBUS_SESSION_BUS_ADDRESS (None: unset)."""
    extra = dict(gui.display_env())
    if bus is not None:
        extra["DBUS_SESSION_BUS_ADDRESS"] = bus
    if opener is not None:
        extra["PATH"] = opener.dir + ":" + os.environ["PATH"]
    extra.update(env or {})
    return gui.App([wt.WENDRO, *args], home.env(extra))
