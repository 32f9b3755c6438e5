"""Isolates side by side each have an X world of their own: 8 isolates start at once, each with
its own Xvfb and a windowed program (window_probe), and end in a random order. After every end,
each remaining isolate must still draw new windows, old and new programs must answer, and a new
X client must get a round trip within 2 s; no display may show another isolate's windows.

Run by CTest outside any isolate; it starts itself in each of them with --worker N.
"""

import ctypes
import os
import queue
import random
import signal
import subprocess
import sys
import threading
import time
import unittest

COUNT = 8
LIMIT = 2.0  # seconds for a window to be drawn and for a round trip
PROBE = os.environ.get("WINDOW_PROBE", "")
RIG = os.path.dirname(os.path.abspath(__file__))


def x_round_trip():
    """Seconds for a new X connection to open and complete a round trip, or None if it has not
    within the limit (a client that hangs in XOpenDisplay is left behind in its thread)."""
    done = []

    def connect():
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if dpy:
            x.XSync(dpy, 0)
            x.XCloseDisplay(dpy)
            done.append(True)

    start = time.monotonic()
    t = threading.Thread(target=connect, daemon=True)
    t.start()
    t.join(LIMIT)
    return time.monotonic() - start if done else None


def worker(n):
    """One isolate: a display, a session bus and a probe; answers "check ROUND" lines until
    "end" or the end of its input."""
    import gui

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # atexit still stops Xvfb
    gui.start_display()
    env = dict(gui.display_env(), DBUS_SESSION_BUS_ADDRESS=gui.start_session_bus())
    del env["NO_AT_BRIDGE"]  # accessibility on: its bus is named after the display number too

    def probe():
        app = gui.App([PROBE], env, stdin=subprocess.PIPE)
        app.wait_for(lambda line: line == "ready")
        return app

    def tell(app, line, answer):
        app.proc.stdin.write(line + "\n")
        app.proc.stdin.flush()
        start = time.monotonic()
        app.wait_for(lambda got: got == answer)
        return time.monotonic() - start

    mine = f"w{n}-"
    old = probe()
    print("ready", os.environ["DISPLAY"], flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[0] != "check":
            break
        name = mine + words[1]
        drew = tell(old, "open " + name, "drawn " + name)
        synced = tell(old, "sync", "synced")
        fresh = probe()
        tell(fresh, f"open {name}-new", f"drawn {name}-new")
        ws = gui.wait_for_windows(lambda ws: {name, name + "-new"} <= {w.title for w in ws})
        strangers = [w.title for w in ws if not w.title.startswith(mine)]
        fresh.proc.stdin.close()
        fresh.wait()
        # Such as "Couldn't connect to accessibility bus": a display of its own has no complaints.
        complaints = fresh.output()[1] + old.output()[1]
        trip = x_round_trip()
        times = f"window drawn {drew:.3f}s, probe sync {synced:.3f}s, new client round trip " + \
            ("hangs" if trip is None else f"{trip:.3f}s")
        if strangers or complaints or trip is None or max(drew, synced) > LIMIT:
            print(f"failed {n}: {times}, other isolates' windows: {strangers}, "
                  f"errors: {complaints!r}", flush=True)
        else:
            print(f"ok {n}: {times}", flush=True)


class Isolate:
    """A worker in its own tests/rig/isolate, spoken to line by line."""

    def __init__(self, n):
        self.n = n
        self.proc = subprocess.Popen(
            [os.path.join(RIG, "isolate"), sys.executable, os.path.abspath(__file__), "--worker", str(n)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, PYTHONPATH=RIG))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self, timeout=90):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            line = "no answer"
        return "ended" if line is None else line

    def end(self):
        if self.proc.poll() is None:
            try:
                self.send("end")
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                self.proc.wait(10)
        self.proc.stdout.close()


class DisplaysTest(unittest.TestCase):
    def test_isolates_keep_their_displays_while_others_end(self):
        seed = int(os.environ.get("DISPLAYS_SEED", time.time_ns()))
        order = list(range(COUNT))
        random.Random(seed).shuffle(order)
        print(f"seed {seed}, ending in the order {order}", flush=True)
        isolates = [Isolate(n) for n in range(COUNT)]
        for i in isolates:
            self.addCleanup(i.end)
        for i in isolates:
            self.assertTrue(i.answer().startswith("ready :"), f"isolate {i.n} did not start")
        running = list(isolates)
        for round_, gone in enumerate([None] + order[:-1]):
            if gone is not None:
                isolates[gone].end()
                running.remove(isolates[gone])
            for i in running:
                i.send(f"check {round_}")
            answers = [i.answer() for i in running]
            print("\n".join(answers), flush=True)
            after = "start" if gone is None else f"isolate {gone} ended"
            self.assertEqual([a.split(":")[0] for a in answers],
                             [f"ok {i.n}" for i in running], f"after {after}: {answers}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker(int(sys.argv[2]))
    else:
        unittest.main(verbosity=2)
