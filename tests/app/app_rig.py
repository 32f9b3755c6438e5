"""Shared set-up of wendro's windowed tests: a private display, report pages (see
tests/rig/pages.py) and starting wendro with a temporary HOME, the display, optionally a fake
xdg-open on PATH and a session bus. Importing it starts nothing: main() starts the display."""

import gui
import wendro_test as wt
from pages import FakeOpener, drain, next_reports, page, reports, reports_by, start_site  # noqa: F401


def main():
    """The end of a windowed test script: its own display, then unittest's main."""
    gui.start_display()
    wt.main()


def wendro(home, *args, bus=None, opener=None, env=None):
    """Starts wendro with `bus` as DBUS_SESSION_BUS_ADDRESS (None: unset)."""
    extra = dict(gui.display_env())
    if bus is not None:
        extra["DBUS_SESSION_BUS_ADDRESS"] = bus
    if opener is not None:
        extra.update(opener.env())
    extra.update(env or {})
    return gui.App([wt.WENDRO, *args], home.env(extra))
