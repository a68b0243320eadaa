"""Helpers for driving the real viewer window from outside: accessibility
lookups, screenshots of screen areas and pixel comparison with vftv-render.

Run as a script it answers the shell test's questions:
  screen_common.py extents PID ROLE NAME   -> "X Y W H" of the first match
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi

CAPTION_PREFIX = "VelloxFreeTiffViewer - "


class Failure(Exception):
    pass


def poll(what, probe, timeout=30.0, interval=0.1):
    """Calls probe until it returns something truthy; bounded, never a fixed wait."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception:  # the bridge may not be up yet, or a child went away
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %ss waiting for %s" % (timeout, what))
        time.sleep(interval)


def find_app(pid, timeout=30.0):
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                # Names and states change under us; read them fresh every time.
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        return None
    return poll("the application of process %d on the accessibility bus" % pid, probe, timeout)


def fresh(acc):
    try:
        acc.clear_cache()
    except Exception:
        pass
    return acc


def children(acc):
    fresh(acc)
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child


def find_all(root, role, name=None, prefix=None):
    """Depth-first: every accessible of role (a role name such as "menu item")
    whose name equals name, or starts with prefix."""
    out = []

    def walk(acc, depth):
        fresh(acc)
        if acc.getRoleName() == role:
            n = acc.name or ""
            if (name is None or n == name) and (prefix is None or n.startswith(prefix)):
                out.append(acc)
        if depth < 16:
            for child in children(acc):
                walk(child, depth + 1)

    walk(root, 0)
    return out


def find(root, role, name=None, prefix=None, timeout=30.0):
    what = "%s %r" % (role, name if name is not None else (prefix or "") + "...")
    return poll(what, lambda: (find_all(root, role, name, prefix) or [None])[0], timeout)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, **kw)


def grab_screen(path):
    run(["import", "-silent", "-window", "root", path])


def crop(src, rect, dst):
    x, y, w, h = rect
    run(["convert", src, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", dst])


def differing_pixels(a, b):
    """compare -metric AE; a size mismatch counts as every pixel differing."""
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    text = r.stderr.decode().strip()
    try:
        return int(float(text.split()[0]))
    except (ValueError, IndexError):
        return sys.maxsize


def grab_area(rect, path, screen_path=None):
    screen = screen_path or path + ".screen.png"
    grab_screen(screen)
    crop(screen, rect, path)
    if screen_path is None:
        os.remove(screen)


def settle(rect, workdir, timeout=30.0):
    """Waits until two consecutive grabs of rect are equal: the page is drawn."""
    prev = os.path.join(workdir, "settle-a.png")
    cur = os.path.join(workdir, "settle-b.png")
    grab_area(rect, prev)

    def probe():
        grab_area(rect, cur)
        same = differing_pixels(prev, cur) == 0
        os.replace(cur, prev)
        return same
    poll("the picture in %s to settle" % (rect,), probe, timeout, interval=0.15)


def render(tool, path, client, bar, ops, out):
    args = [tool, path, "--client", "%dx%d" % client, "--bar", str(bar), "--png", out]
    if ops:
        args += ["--ops", ",".join(ops)]
    run(args)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "extents":
        app = find_app(int(sys.argv[2]))
        acc = find(app, sys.argv[3], name=sys.argv[4])
        print("%d %d %d %d" % extents(acc))
    else:
        sys.exit("usage: screen_common.py extents PID ROLE NAME")
