#!/usr/bin/python3
# A screen reader's ears: registers for every object and window event on the accessibility
# bus and counts them. Prints "ready" once registered; when its standard input closes it
# prints the count and ends.
import sys

import pyatspi
from gi.repository import GLib

count = 0


def on_event(event):
    global count
    count += 1
    # Like a screen reader, read what the event is about.
    try:
        event.source.name
    except Exception:
        pass


def on_stdin(source, condition):
    if sys.stdin.readline():
        return True
    print(count, flush=True)
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_event, "object:", "window:")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
print("ready", flush=True)
pyatspi.Registry.start()
