"""Helpers for tests of windowed programs, run inside tests/rig/isolate (standard library only).

    import gui
    gui.start_display()                  # an Xvfb of this test's own, DISPLAY set
    bus = gui.start_session_bus()        # a D-Bus session bus address
    app = gui.App([prog, ...], env)      # stdout/stderr lines collected as they come
    app.wait_for(lambda line: ...)       # the first matching stdout line
    w = gui.wait_for_windows(lambda ws: ...)   # top-level windows: title, role (label), size...
    gui.close_window(w.id); gui.click(x, y); gui.key(ord("a")); gui.focused_window()

Windows are read straight from the X server through libX11 (ctypes). Without a window manager a
window's size is its inner size and its WM_NORMAL_HINTS carry the minimum size.
"""

import ctypes
import ctypes.util
import os
import queue
import select
import shutil
import subprocess
import tempfile
import threading
import time

_started = []
_folders = []


def _stop_all():
    for p in reversed(_started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    for folder in _folders:
        shutil.rmtree(folder, ignore_errors=True)


import atexit  # noqa: E402

atexit.register(_stop_all)


def start_display(size="1600x1000x24"):
    """An Xvfb on a free display number. tests/rig/isolate keeps X sockets and keymaps private,
    so the display is this isolate's own even though every isolate's is :0."""
    r, w = os.pipe()
    log = tempfile.TemporaryFile()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
                         pass_fds=(w,), stderr=log)
    _started.append(x)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        if select.select([f], [], [], 30)[0]:
            number = f.readline().strip()
    if not number:
        log.seek(0)
        raise RuntimeError("Xvfb did not start: " + log.read()[-2000:].decode(errors="replace"))
    os.environ["DISPLAY"] = ":" + number.decode()
    os.environ["NO_AT_BRIDGE"] = "1"
    return os.environ["DISPLAY"]


SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan-gui.supp")


def display_env():
    """The variables a windowed program needs to reach the display (and to leave without
    LeakSanitizer reporting what GTK and WebKit keep to the end)."""
    return {"DISPLAY": os.environ["DISPLAY"], "NO_AT_BRIDGE": "1",
            "LSAN_OPTIONS": f"suppressions={SUPPRESSIONS}:print_suppressions=0"}


def start_session_bus():
    """A private session bus; returns its address. The services it starts get a runtime folder
    of their own: the accessibility bus names its socket there after the display number."""
    _folders.append(tempfile.mkdtemp(prefix="gui-runtime-"))
    env = dict(os.environ, XDG_RUNTIME_DIR=_folders[-1])
    p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    _started.append(p)
    address = p.stdout.readline().strip() if select.select([p.stdout], [], [], 30)[0] else ""
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return address


class App:
    """A started program whose output is read line by line (stdin=subprocess.PIPE: proc.stdin
    writes to it). stop() ends it (by its pid)."""

    def __init__(self, cmd, env, cwd=None, stdin=None):
        self.lines = queue.Queue()
        self.stdout, self.stderr = [], []
        self.proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        _started.append(self.proc)
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.stdout, True)),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr, False))]
        for t in self._readers:
            t.daemon = True
            t.start()

    def _read(self, stream, into, is_stdout):
        for line in stream:
            into.append(line)
            if is_stdout:
                self.lines.put(line.rstrip("\n"))

    def wait_for(self, match, timeout=30):
        """The next stdout line for which match(line) holds."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise AssertionError(f"no matching line; stdout={self.stdout!r} stderr={self.stderr!r}")
            try:
                line = self.lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                if self.proc.poll() is not None and self.lines.empty():
                    raise AssertionError(f"ended with {self.proc.returncode}; stdout={self.stdout!r} "
                                         f"stderr={self.stderr!r}")
                continue
            if match(line):
                return line

    def wait(self, timeout=30):
        status = self.proc.wait(timeout)
        # WebKit's helper processes share the pipes and end a moment after the program.
        for t in self._readers:
            t.join(10)
        if not any(t.is_alive() for t in self._readers):
            self.proc.stdout.close()
            self.proc.stderr.close()
        return status

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        return self.wait()

    def output(self):
        return "".join(self.stdout), "".join(self.stderr)


# ---------------------------------------------------------------------------------------------
# X11 through ctypes

class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XSizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("min_width", ctypes.c_int),
                ("min_height", ctypes.c_int), ("max_width", ctypes.c_int),
                ("max_height", ctypes.c_int), ("width_inc", ctypes.c_int),
                ("height_inc", ctypes.c_int), ("min_aspect", ctypes.c_int * 2),
                ("max_aspect", ctypes.c_int * 2), ("base_width", ctypes.c_int),
                ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_x = None
_error_handler = None


def _xlib():
    global _x
    if _x is None:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(_XWindowAttributes)]
        lib.XGetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(_XSizeHints), ctypes.POINTER(ctypes.c_long)]
        lib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int)]
        lib.XQueryTree.restype = ctypes.c_int
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        tst = ctypes.CDLL("libXtst.so.6")
        tst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                             ctypes.c_int, ctypes.c_ulong]
        tst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                             ctypes.c_ulong]
        tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        # A window may go away while it is being read: ignore X errors instead of exiting.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
        global _error_handler
        _error_handler = handler
        dpy = lib.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not dpy:
            raise RuntimeError("cannot open the display")
        _x = (lib, tst, dpy)
    return _x


def _atom(name):
    lib, _, dpy = _xlib()
    return lib.XInternAtom(dpy, name.encode(), 0)


def _property(window, name, type_name):
    lib, _, dpy = _xlib()
    actual, fmt, n, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(),
                                   ctypes.c_ulong(), ctypes.c_void_p())
    ok = lib.XGetWindowProperty(dpy, window, _atom(name), 0, 1 << 16, 0, _atom(type_name),
                                ctypes.byref(actual), ctypes.byref(fmt), ctypes.byref(n),
                                ctypes.byref(after), ctypes.byref(data))
    if ok != 0 or not data.value:
        return None
    value = ctypes.string_at(data.value, n.value).decode("utf-8", "replace")
    lib.XFree(data)
    return value


class Window:
    def __init__(self, id, title, role, x, y, width, height, min_size, mapped):
        self.id, self.title, self.role, self.x, self.y = id, title, role, x, y
        self.width, self.height, self.min_size, self.mapped = width, height, min_size, mapped

    def __repr__(self):
        return (f"Window(title={self.title!r}, role={self.role!r}, size={self.width}x{self.height}, "
                f"min={self.min_size}, mapped={self.mapped})")


def windows():
    """The mapped top-level windows that carry a title."""
    lib, _, dpy = _xlib()
    lib.XSync(dpy, 0)
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    lib.XQueryTree(dpy, lib.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                   ctypes.byref(children), ctypes.byref(count))
    ids = [children[i] for i in range(count.value)]
    if children:
        lib.XFree(children)
    found = []
    for wid in ids:
        attrs = _XWindowAttributes()
        if not lib.XGetWindowAttributes(dpy, wid, ctypes.byref(attrs)) or attrs.map_state != 2:
            continue
        title = _property(wid, "_NET_WM_NAME", "UTF8_STRING")
        if title is None:
            continue
        hints, supplied = _XSizeHints(), ctypes.c_long()
        min_size = None
        if lib.XGetWMNormalHints(dpy, wid, ctypes.byref(hints), ctypes.byref(supplied)) and \
                hints.flags & (1 << 4):  # PMinSize
            min_size = (hints.min_width, hints.min_height)
        found.append(Window(wid, title, _property(wid, "WM_WINDOW_ROLE", "STRING"), attrs.x, attrs.y, attrs.width,
                            attrs.height, min_size, True))
    return found


def wait_for_windows(match, timeout=30):
    """Polls the window list until match(list) holds; returns the list."""
    end = time.time() + timeout
    while True:
        ws = windows()
        if match(ws):
            return ws
        if time.time() > end:
            raise AssertionError(f"windows never matched: {ws!r}")
        time.sleep(0.1)


def close_window(wid):
    """What a window manager sends when the user closes a window."""
    lib, _, dpy = _xlib()
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = _atom("WM_PROTOCOLS")
    ev.xclient.format = 32
    ev.xclient.data[0] = _atom("WM_DELETE_WINDOW")
    ev.xclient.data[1] = 0
    lib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
    lib.XFlush(dpy)


def focused_window():
    lib, _, dpy = _xlib()
    wid, revert = ctypes.c_ulong(), ctypes.c_int()
    lib.XGetInputFocus(dpy, ctypes.byref(wid), ctypes.byref(revert))
    return wid.value


def click(x, y, button=1, modifiers=()):
    """A real pointer click at screen position (x, y), with keys (X keysyms) held down."""
    lib, tst, dpy = _xlib()
    codes = [lib.XKeysymToKeycode(dpy, k) for k in modifiers]
    tst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    for c in codes:
        tst.XTestFakeKeyEvent(dpy, c, 1, 0)
    tst.XTestFakeButtonEvent(dpy, button, 1, 0)
    tst.XTestFakeButtonEvent(dpy, button, 0, 0)
    for c in reversed(codes):
        tst.XTestFakeKeyEvent(dpy, c, 0, 0)
    lib.XFlush(dpy)


def key(keysym):
    """A real key press and release (an X keysym: ord("a") for a), sent at once."""
    lib, tst, dpy = _xlib()
    code = lib.XKeysymToKeycode(dpy, keysym)
    tst.XTestFakeKeyEvent(dpy, code, 1, 0)
    tst.XTestFakeKeyEvent(dpy, code, 0, 0)
    lib.XFlush(dpy)


KEY_CONTROL = 0xffe3
KEY_SHIFT = 0xffe1
