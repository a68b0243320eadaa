#!/usr/bin/python3
"""atspi_test.py VFTV VFTV_RENDER: drives the real window on a 3-page fax
through the accessibility bus (menus, caption, status pane) and xdotool
(keys, wheel, drag), checking the view area against vftv-render after each
step. Runs inside session.sh (started through it when run alone).
Screenshots go to $VFTV_SCREENSHOT_DIR (default: a temp dir)."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
if not os.environ.get("VFTV_SESSION_DIR"):
    os.execv(os.path.join(HERE, "session.sh"),
             [os.path.join(HERE, "session.sh"), "/usr/bin/python3"] + sys.argv)

try:
    import pyatspi  # noqa: F401  (screen_common needs it)
except ImportError:
    print("SKIP: python3-pyatspi is not installed", file=sys.stderr)
    sys.exit(77)

sys.path.insert(0, HERE)
import screen_common as sc  # noqa: E402

STATUS_RE = re.compile(r"^Tagged Image File Format \((\d+) x (\d+)\)  Pages (\d+)/(\d+)$")
SCREEN = (0, 0, 1600, 1200)
WINDOW = (20, 20, 1000, 900)


class Viewer:
    def __init__(self, vftv, render, path, work, shots):
        self.render_tool, self.path, self.work, self.shots = render, path, work, shots
        self.log = open(os.path.join(work, "vftv.log"), "w")
        self.proc = subprocess.Popen([vftv, path], stdout=self.log, stderr=subprocess.STDOUT)
        self.failures = []
        self.ops = []          # what was done so far, in vftv-render's words
        self.client = None     # the client size with no bar shown
        self.bar = 14
        self.app = sc.find_app(self.proc.pid)
        self.frame = sc.find(self.app, "frame", prefix=sc.CAPTION_PREFIX)
        self.canvas = sc.find(self.app, "filler", name="Image")
        self.status = sc.find(self.app, "label", prefix="Tagged Image File Format")
        out = sc.run(["xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid",
                      str(self.proc.pid), "--name", "VelloxFreeTiffViewer"])
        self.wid = out.stdout.decode().split()[0]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)
        self.log.close()

    def check(self, ok, message):
        print(("ok: " if ok else "FAIL: ") + message, flush=True)
        if not ok:
            self.failures.append(message)
        return ok

    # --- what the window shows ---------------------------------------------
    def caption(self):
        return sc.fresh(self.frame).name

    def status_text(self):
        return sc.fresh(self.status).name

    def wait_status(self, pages):
        try:
            return sc.poll("the status to say Pages %s" % pages,
                           lambda: self.status_text().endswith("Pages " + pages), timeout=15)
        except sc.Failure:
            return False

    def view_rect(self):
        return sc.extents(sc.fresh(self.canvas))

    def grab_view(self, name):
        """Settles, saves the window as NAME.png and returns the view area's file."""
        name = "atspi-" + name  # beside the screenshot test's pictures in one folder
        rect = self.view_rect()
        sc.settle(rect, self.work)
        screen = os.path.join(self.work, "screen.png")
        sc.grab_screen(screen)
        sc.crop(screen, sc.extents(sc.fresh(self.frame)), os.path.join(self.shots, name + ".png"))
        view = os.path.join(self.work, name + "-view.png")
        sc.crop(screen, self.view_rect(), view)
        return view

    def wait_changed(self, before, timeout=15):
        """Waits until the view area no longer equals the grab BEFORE."""
        probe = os.path.join(self.work, "changed.png")

        def changed():
            sc.grab_area(self.view_rect(), probe)
            return sc.differing_pixels(before, probe) != 0
        try:
            return sc.poll("the picture to change", changed, timeout)
        except sc.Failure:
            return False

    def measure_bar(self):
        for name, index in (("Vertical scroll bar", 2), ("Horizontal scroll bar", 3)):
            bar = sc.find_all(self.app, "scroll bar", name=name)
            if bar and sc.extents(bar[0])[index] > 0:
                self.bar = sc.extents(bar[0])[index]
                return

    def compare(self, name, client=None):
        """The view area against vftv-render after self.ops."""
        view = self.grab_view(name)
        name = "atspi-" + name
        self.measure_bar()
        expected = os.path.join(self.shots, name + "-expected.png")
        client = client or self.client
        sc.render(self.render_tool, self.path, client, self.bar, self.ops, expected)
        diff = sc.differing_pixels(view, expected)
        what = "%s: view area vs vftv-render --client %dx%d --bar %d --ops '%s'" % (
            name, client[0], client[1], self.bar, ",".join(self.ops))
        if diff != 0:
            os.replace(view, os.path.join(self.shots, name + "-view.png"))
            what += " differs in %s pixels (see %s/%s-{view,expected}.png)" % (diff, self.shots, name)
        return self.check(diff == 0, what)

    # --- acting on it --------------------------------------------------------
    def menu(self, *path):
        """Triggers a menu item by its Press action; each level matched by prefix."""
        node = self.app
        for i, label in enumerate(path):
            role = "menu item"
            node = sc.find(node, role, prefix=label, timeout=10)
        node.queryAction().doAction(0)

    def key(self, *keys):
        sc.run(["xdotool", "windowactivate", "--sync", self.wid])
        sc.fresh(self.canvas).queryComponent().grabFocus()
        sc.run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def centre(self):
        x, y, w, h = self.view_rect()
        return x + w // 2, y + h // 2


def main():
    vftv, render = sys.argv[1], sys.argv[2]
    work = os.path.join(os.environ["VFTV_SESSION_DIR"], "atspi")
    shots = os.environ.get("VFTV_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="vftv-screenshots.")
    os.makedirs(work, exist_ok=True)
    os.makedirs(shots, exist_ok=True)
    shots = os.path.abspath(shots)
    print("screenshots: " + shots, flush=True)
    sc.run([os.path.join(HERE, "make_fixtures.sh"), os.path.join(work, "fixtures")])
    fax = os.path.join(work, "fixtures", "fax", "fax.tif")

    v = Viewer(vftv, render, fax, work, shots)
    try:
        run_checks(v)
    except sc.Failure as e:
        v.check(False, "gave up: %s" % e)
    finally:
        v.stop()
    print("screenshots: " + shots)
    if v.failures:
        print("%d check(s) failed:\n  %s" % (len(v.failures), "\n  ".join(v.failures)),
              file=sys.stderr)
        return 1
    print("all accessibility checks passed")
    return 0


def run_checks(v):
    # A known place and size, away from the pointer in the corner.
    sc.run(["xdotool", "windowmove", "--sync", v.wid, str(WINDOW[0]), str(WINDOW[1]),
            "windowsize", "--sync", v.wid, str(WINDOW[2]), str(WINDOW[3])])
    sc.poll("the window to take its size", lambda: sc.extents(sc.fresh(v.frame))[2:] == WINDOW[2:])
    x, y, w, h = v.view_rect()
    v.client = (w, h)

    # Caption and status of the first page.
    v.check(v.caption() == sc.CAPTION_PREFIX + v.path, "caption is %r" % v.caption())
    state = sc.run([v.render_tool, v.path, "--client", "%dx%d" % v.client, "--state"]).stdout.decode()
    size = re.search(r'"imageW":(\d+),"imageH":(\d+)', state).groups()
    expected_status = "Tagged Image File Format (%s x %s)  Pages 1/3" % size
    v.check(v.status_text() == expected_status,
            "status is %r (expected %r)" % (v.status_text(), expected_status))
    v.compare("fax-fitted")
    fitted = os.path.join(v.work, "atspi-fax-fitted-view.png")

    # The lock indicators follow the keyboard: CAP shows while Caps Lock is on.
    def indicator_shown(text):
        return any(sc.fresh(label).name == text for label in sc.find_all(v.app, "label"))

    def indicator_becomes(text, shown):
        try:
            return sc.poll("%s to be %s" % (text, "shown" if shown else "gone"),
                           lambda: indicator_shown(text) == shown, timeout=10)
        except sc.Failure:
            return False

    # Without --clearmodifiers, which would toggle the lock itself.
    sc.run(["xdotool", "windowactivate", "--sync", v.wid])
    sc.run(["xdotool", "key", "Caps_Lock"])
    v.check(indicator_becomes("CAP", True), "Caps Lock on: the status bar shows CAP")
    sc.run(["xdotool", "key", "Caps_Lock"])
    v.check(indicator_becomes("CAP", False), "Caps Lock off: CAP is gone")

    # Menu commands through the Action interface; caption and status stay.
    caption, status = v.caption(), v.status_text()
    v.menu("View", "Fit to window")
    v.ops.append("fit")
    v.compare("fax-menu-fit")
    v.menu("View", "Zoom in")
    v.ops.append("zoomin")
    v.check(v.wait_changed(fitted), "View > Zoom in changes the picture")
    v.compare("fax-menu-zoomin")
    v.check(v.caption() == caption and v.status_text() == status,
            "caption and status stay after Fit to window and Zoom in (now %r, %r)"
            % (v.caption(), v.status_text()))

    # Pages: the menu, then Page Down and Page Up on the view.
    v.menu("View", "Fit to window")
    v.ops.append("fit")
    for how, act, op, pages in (
            ("Image > Page > Next Page", lambda: v.menu("Image", "Page", "Next Page"), "nextpage", "2/3"),
            ("Page Down", lambda: v.key("Next"), "nextpage", "3/3"),
            ("Page Up", lambda: v.key("Prior"), "prevpage", "2/3")):
        act()
        v.ops.append(op)
        v.check(v.wait_status(pages), "%s: status %r ends with Pages %s" % (how, v.status_text(), pages))
    v.compare("fax-page2")

    # Keypad + zooms one step; the main keyboard's + does nothing.
    v.key("plus")
    v.compare("fax-mainplus-ignored")
    v.key("KP_Add")
    v.ops.append("zoomin")
    v.check(v.wait_changed(os.path.join(v.work, "atspi-fax-page2-view.png")), "KP_Add changes the picture")
    v.compare("fax-zoomed")
    v.key("KP_Add")
    v.ops.append("zoomin")
    v.compare("fax-zoomed-twice")

    # A wheel notch away from the user zooms in one step.
    cx, cy = v.centre()
    sc.run(["xdotool", "mousemove", str(cx), str(cy), "click", "4", "mousemove", "1599", "1199"])
    v.ops.append("zoomin")
    v.compare("fax-wheel")

    # Both bars shown: a left-button drag by (-40, -30) pans.
    bars = [b for name in ("Vertical scroll bar", "Horizontal scroll bar")
            for b in sc.find_all(v.app, "scroll bar", name=name) if sc.extents(b)[2] > 0]
    if v.check(len(bars) == 2, "both bars are shown after zooming in (%d shown)" % len(bars)):
        cx, cy = v.centre()
        sc.run(["xdotool", "mousemove", str(cx), str(cy), "mousedown", "1",
                "mousemove", str(cx - 40), str(cy - 30), "mouseup", "1"])
        v.ops.append("drag:-40:-30")
        v.compare("fax-zoomed-bars-dragged")
        # Only once the release is handled: a move sent right behind it in the
        # same burst can still reach the window as a move with the button held.
        sc.run(["xdotool", "mousemove", "1599", "1199"])
        v.compare("fax-dragged-pointer-away")

    # A quarter turn from the menu.
    v.menu("Image", "Rotate", "Rotate Right")
    v.ops.append("rotr")
    v.compare("fax-rotated")

    # Full screen with F, back with Escape.
    def frame_reaches(what, rect):
        try:
            sc.poll(what, lambda: sc.extents(sc.fresh(v.frame)) == rect, timeout=15)
            return True
        except sc.Failure:
            return False

    before = sc.extents(sc.fresh(v.frame))
    v.key("f")
    full = frame_reaches("full screen", SCREEN)
    v.check(full, "F: the window covers the screen (frame at %s)" % (sc.extents(sc.fresh(v.frame)),))
    menubar = sc.find_all(v.app, "menu bar")
    shown = [m for m in menubar if sc.extents(m)[2] > 0 and
             sc.fresh(m).getState().contains(pyatspi.STATE_SHOWING)]
    v.check(not shown, "F: no menu bar in full screen")
    v.check(v.view_rect() == SCREEN or full is False,
            "F: the view fills the screen (view at %s)" % (v.view_rect(),))
    v.grab_view("fax-fullscreen")
    v.key("Escape")
    back = frame_reaches("the window to come back", before)
    v.check(back, "Escape: the window is back at %s (now %s)" % (before, sc.extents(sc.fresh(v.frame))))
    shown = [m for m in sc.find_all(v.app, "menu bar") if sc.extents(m)[2] > 0]
    v.check(bool(shown), "Escape: the menu bar is back")
    v.grab_view("fax-restored")


if __name__ == "__main__":
    sys.exit(main())
