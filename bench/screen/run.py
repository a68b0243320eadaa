#!/usr/bin/python3
"""On-screen speed of vftv against desktop viewers, measured from the screen.

Every run starts ONE viewer on a desktop of its own: Xvfb 1600x1200x24,
openbox, a private D-Bus session and fresh HOME and XDG folders, so that no
viewer keeps settings, caches or thumbnails from one run to the next. The
grabber (grab.c) fetches the whole screen as fast as it can and reports every
frame that changed; the times below come from those frames.

  start, first   process start to the first frame that shows the page: at
                 least 20% of the page's inked blocks (8x8 screen blocks of
                 the page that are not paper) within 12 levels of the settled
                 picture, so a reduced or blurred first picture counts
  start, settled process start to the last change of the screen before it
                 stayed the same for QUIET_START seconds
  page down      the next-page key in the 200-page fax to the settled page
  zoom           the zoom-in key to the settled picture
  right          the next-file key in a folder of five large scans to the
                 settled next scan
  memory         peak resident memory (VmHWM) of the viewer's process

Which blocks are the page: each viewer is run once on a black copy of each
file (same size, name and page count); blocks whose settled colour differs
between the black copy and the real file are the page on screen. Inked blocks
are those of the page that differ from white by more than 24 levels.

Runs alternate between the viewers; one warm-up run of each viewer and file
is discarded, then the medians of RUNS runs are taken.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SCREEN_W, SCREEN_H, BLOCK = 1600, 1200, 8
THUMB_BYTES = (SCREEN_W // BLOCK) * (SCREEN_H // BLOCK) * 3
DECODE_AHEAD_MIB = 400  # vftv's decode-ahead budget
QUIET_START = 2.0   # a start-up is settled after this long without a change
QUIET_STEP = 1.0    # a key's effect is settled after this long without a change
TIMEOUT = 60.0      # longest wait for one step
CPU_QUIET, CPU_SHARE = 0.5, 0.1   # settled also needs the viewer below 10% CPU for 0.5 s
KEY_WAIT = 5.0      # a key that changes nothing on screen within this long did nothing
WARM_UP_KEY_S = 0.5  # after the Shift that precedes the keys measured (Keys.warm_up)
INK_LEVELS, MATCH_LEVELS, FIRST_SHARE = 24, 12, 0.20
BENCH_FILES = ["scan-rgb-lzw.tif", "fax-200.tif", "photo-jpeg.tif", "gray16.tif", "huge-tiled.tif"]
FOLDER = "scans5"   # the folder of five large scans, started on its first file


@dataclass
class Viewer:
    """How to start a viewer on FILE and its keys (X keysyms, "ctrl+" for a modifier;
    None where the viewer has no such command for a TIFF). See README.md for where
    each key comes from."""
    cmd: list
    next_page: str | None = None
    zoom: str | None = None
    next_file: str | None = None
    env: dict = field(default_factory=dict)
    config: dict = field(default_factory=dict)   # files written into the fresh XDG_CONFIG_HOME


def viewers(vftv, floor, vftv_base=None):
    return {
        "vftv": Viewer([vftv, "{file}"], "Next", "KP_Add", "Right"),
        # Another build of vftv, to pair a change against the build before it in one run.
        "vftv-base": Viewer([vftv_base or vftv, "{file}"], "Next", "KP_Add", "Right"),
        "gwenview": Viewer(["gwenview", "{file}"], None, "ctrl+plus", "Right"),
        "eog": Viewer(["eog", "{file}"], None, "plus", "Right"),
        "evince": Viewer(["evince", "{file}"], "n", "ctrl+plus", None),
        "okular": Viewer(["okular", "{file}"], "Next", "ctrl+plus", None),
        # geeqie's Go > Next Page has no key of its own: it gets Ctrl+Page Down here.
        "geeqie": Viewer(["geeqie", "{file}"], "ctrl+Next", "KP_Add", "space",
                         config={"geeqie/accels": '(gtk_accel_path "<Actions>/MenuActions/NextPage"'
                                                  ' "<Primary>Page_Down")\n'}),
        # Scaled down to fit the screen, as the others show a large page; given the folder,
        # since feh only goes through the files it is given.
        "feh": Viewer(["feh", "--scale-down", "--start-at", "{file}", "{folder}"], None, "KP_Add", "Right"),
        "qt-floor": Viewer([floor, "{floor_png}"], "Next", "KP_Add"),
    }


# ----------------------------------------------------------------------------- the desktop
class Desktop:
    """Xvfb + private D-Bus + openbox with fresh HOME/XDG folders; stop() ends all of it."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vftv-bench-screen."))
        self.procs = []
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "QT_", "GTK_", "GDK_", "KDE", "WAYLAND"))
               and k not in ("DISPLAY", "SESSION_MANAGER", "DESKTOP_SESSION", "AT_SPI_BUS_ADDRESS")}
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            (self.dir / sub).mkdir(mode=0o700)
            env[name] = str(self.dir / sub)
        # X11 for every toolkit; no accessibility bridge (none runs here); GTK's scroll
        # bars stay shown instead of fading, which would keep the screen changing.
        env.update(QT_QPA_PLATFORM="xcb", GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   GTK_OVERLAY_SCROLLING="0")
        self.log = open(self.dir / "desktop.log", "w")
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
                    env, pass_fds=(write_end,))
        os.close(write_end)
        display = b""
        deadline = time.monotonic() + 30
        while not display.endswith(b"\n") and time.monotonic() < deadline:
            display += os.read(read_end, 16)
        os.close(read_end)
        env["DISPLAY"] = ":" + display.decode().strip()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True,
                             text=True, check=True).stdout
        for line in out.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                value = value.rstrip(";").strip("'")
                if key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SESSION_BUS_PID"):
                    env[key] = value
        self.dbus_pid = int(env.pop("DBUS_SESSION_BUS_PID", "0"))
        self.env = env
        self._start(["openbox"], env)
        self._wait(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True).stdout)
        subprocess.run(["xdotool", "mousemove", str(SCREEN_W - 1), str(SCREEN_H - 1)], env=env)

    def _start(self, argv, env, pass_fds=()):
        self.procs.append(subprocess.Popen(argv, env=env, stdout=self.log, stderr=self.log,
                                           pass_fds=pass_fds))

    @staticmethod
    def _wait(test, limit=30):
        deadline = time.monotonic() + limit
        while not test():
            if time.monotonic() > deadline:
                raise RuntimeError("the desktop did not come up")
            time.sleep(0.05)

    def stop(self):
        if self.dbus_pid:
            try:
                os.kill(self.dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in reversed(self.procs):
            p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        # What the session's bus or the viewer started on their own (KDE's and GNOME's
        # helpers) carries this desktop's HOME: stopped too, so nothing outlives the run.
        home = f"HOME={self.env['HOME']}".encode()
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if home in (entry / "environ").read_bytes().split(b"\0"):
                        os.kill(int(entry.name), signal.SIGKILL)
                except (OSError, ProcessLookupError):
                    pass
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# ----------------------------------------------------------------------------- the grabber
class Grabber:
    """Runs grab on the desktop; collects (t_ns, changed pixels) of every changed frame."""

    def __init__(self, exe, desktop):
        self.thumbs = desktop.dir / "thumbs.bin"
        self.proc = subprocess.Popen([exe, str(self.thumbs)], env=desktop.env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.changes = []   # (t_ns, pixels); index i is frame i of the thumbs file
        self.replies = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        with self.cond:
            self.cond.wait_for(lambda: self.changes, 10)

    def _read(self):
        for line in self.proc.stdout:
            part = line.split()
            with self.cond:
                if part[0] == "C":
                    self.changes.append((int(part[1]), int(part[2])))
                else:
                    self.replies.append(part)
                self.cond.notify_all()

    def ask(self, command):
        with self.cond:
            n = len(self.replies)
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
            self.cond.wait_for(lambda: len(self.replies) > n, 30)
            return self.replies[-1]

    def settle(self, since_ns, quiet, proc, first_within=TIMEOUT):
        """Waits for a change after since_ns (at most first_within seconds), then until
        nothing changed for QUIET seconds while the viewer used no CPU for the last
        CPU_QUIET seconds (a viewer still decoding has not settled, however long its screen
        stays the same). Returns the first and the last change's time and the frame index of
        the last; (None, None, None) when nothing changed."""
        deadline = time.monotonic() + TIMEOUT
        first_deadline = time.monotonic() + first_within
        busy = CpuWatch(proc.pid)
        with self.cond:
            while True:
                later = [i for i in range(len(self.changes) - 1, 0, -1)
                         if self.changes[i][0] > since_ns]
                now = time.monotonic()
                gone = proc.poll() is not None
                idle = busy.idle()
                if not later:
                    if (now > first_deadline and idle) or now > deadline or gone:
                        return None, None, None
                elif ((time.monotonic_ns() - self.changes[later[0]][0] >= quiet * 1e9 and idle)
                      or now > deadline or gone):
                    return self.changes[later[-1]][0], self.changes[later[0]][0], later[0]
                self.cond.wait(0.02)

    def thumb(self, index):
        with open(self.thumbs, "rb") as f:
            f.seek(index * THUMB_BYTES)
            return f.read(THUMB_BYTES)

    def stop(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        self.proc.wait(5)


class CpuWatch:
    """Whether a process (all its threads) used less than CPU_SHARE of a core over the last
    CPU_QUIET seconds."""

    def __init__(self, pid):
        self.path = f"/proc/{pid}/stat"
        self.samples = []
        self.tick = os.sysconf("SC_CLK_TCK")

    def idle(self):
        try:
            fields = Path(self.path).read_text().rsplit(")", 1)[1].split()
        except OSError:
            return True
        now = time.monotonic()
        self.samples.append((now, (int(fields[11]) + int(fields[12])) / self.tick))
        while len(self.samples) > 2 and self.samples[1][0] <= now - CPU_QUIET:
            self.samples.pop(0)
        t_old, cpu_old = self.samples[0]
        if now - t_old < CPU_QUIET:
            return False
        return self.samples[-1][1] - cpu_old <= CPU_SHARE * (now - t_old)


# ----------------------------------------------------------------------------- keys
class Keys:
    """Key strokes through XTest; press() returns the time just before the first event."""

    MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}

    def __init__(self, env):
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        self.X, self.XK, self.xtest = X, XK, xtest
        self.d = display.Display(env["DISPLAY"])

    def press(self, combo):
        *mods, name = combo.split("+")
        keysym = self.XK.string_to_keysym(name)
        code = self.d.keysym_to_keycode(keysym)
        if not code:
            raise RuntimeError(f"no key for {name}")
        held = [self.MODIFIERS[m] for m in mods]
        if self.d.keycode_to_keysym(code, 0) != keysym:
            held.append("Shift_L")   # a shifted symbol such as plus
        codes = [self.d.keysym_to_keycode(self.XK.string_to_keysym(m)) for m in held]
        t = time.monotonic_ns()
        for c in codes:
            self.xtest.fake_input(self.d, self.X.KeyPress, c)
        self.xtest.fake_input(self.d, self.X.KeyPress, code)
        self.xtest.fake_input(self.d, self.X.KeyRelease, code)
        for c in reversed(codes):
            self.xtest.fake_input(self.d, self.X.KeyRelease, c)
        self.d.sync()
        return t

    def warm_up(self):
        """The server's first key from the XTest device switches the core keyboard to that
        device's keymap, which every client then reads anew (10 to 20 ms in Qt): a person's
        keyboard has done so long before. A Shift, which no viewer acts on, takes that
        cost before the keys measured."""
        self.press("Shift_L")
        time.sleep(WARM_UP_KEY_S)

    def close(self):
        self.d.close()


# ----------------------------------------------------------------------------- one run
def vm_hwm_mib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def first_content(grabber, t0, last_index, black):
    """Seconds from t0 to the first frame showing at least FIRST_SHARE of the inked page."""
    settled = grabber.thumb(last_index)
    ink = [i for i in range(0, THUMB_BYTES, 3)
           if max(abs(settled[i + c] - black[i + c]) for c in range(3)) > INK_LEVELS
           and max(255 - settled[i + c] for c in range(3)) > INK_LEVELS]
    if len(ink) < 20:
        return None
    with open(grabber.thumbs, "rb") as f:
        for index, (t, _) in enumerate(grabber.changes[: last_index + 1]):
            f.seek(index * THUMB_BYTES)
            frame = f.read(THUMB_BYTES)
            if t <= t0:
                continue
            shown = sum(1 for i in ink
                        if max(abs(frame[i + c] - settled[i + c]) for c in range(3)) <= MATCH_LEVELS)
            if shown >= FIRST_SHARE * len(ink):
                return (t - t0) / 1e9
    return None


def run_once(viewer, args, file_path, floor_png, tasks, black=None, snap=None, keep_thumb=False):
    """Starts the viewer on a fresh desktop, measures, stops everything. Returns a dict."""
    desktop = Desktop()
    result = {}
    proc = grabber = keys = None
    try:
        grabber = Grabber(args.grab, desktop)
        for name, text in viewer.config.items():
            target = Path(desktop.env["XDG_CONFIG_HOME"]) / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        argv = [a.format(file=file_path, folder=Path(file_path).parent, floor_png=floor_png) for a in viewer.cmd]
        log = open(desktop.dir / "viewer.log", "w")
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(argv, env={**desktop.env, **viewer.env}, stdout=log, stderr=log,
                                start_new_session=True, cwd=desktop.env["HOME"])
        first, last, index = grabber.settle(t0, QUIET_START, proc)
        if last is None:
            result["error"] = "nothing on screen" if proc.poll() is None else f"exited {proc.returncode}"
            return result
        result["window"] = (first - t0) / 1e9
        result["settled"] = (last - t0) / 1e9
        result["settled_index"] = index
        if keep_thumb:
            result["thumb"] = grabber.thumb(index)
        if black is not None:
            result["first"] = first_content(grabber, t0, index, black)
        if snap:
            grabber.ask(f"snap {snap}")
        keys = Keys(desktop.env)
        if tasks:
            keys.warm_up()
        for task in tasks:
            key = getattr(viewer, task)
            if key is None:
                continue
            t_key = keys.press(key)
            _, last, _ = grabber.settle(t_key, QUIET_STEP, proc, first_within=KEY_WAIT)
            result[task] = None if last is None else (last - t_key) / 1e9
            # Every change after the key, in ms: where a step's time goes.
            result[task + "_changes"] = [round((c[0] - t_key) / 1e6, 1)
                                         for c in grabber.changes if c[0] > t_key]
            if snap:
                grabber.ask(f"snap {snap[:-4]}-{task}.ppm")
        frames, ns = grabber.ask("stats")[1:3]
        result["grab_ms"] = int(ns) / 1e6 / max(1, int(frames))
        result["memory"] = vm_hwm_mib(proc.pid)
        if proc.poll() is not None:
            result["error"] = f"exited {proc.returncode}"
        return result
    finally:
        if keys:
            keys.close()
        if proc and proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        if grabber:
            grabber.stop()
        desktop.stop()


# ----------------------------------------------------------------------------- the files
def prepare(bench, work):
    """Makes what the runs need beside the bench files, once: the folder of five scans,
    a black copy of each file (for the page's place on screen) and the Qt floor's PNGs."""
    from PIL import Image, ImageOps
    Image.MAX_IMAGE_PIXELS = None
    make = ROOT.parent / "shared" / "bench" / "make-bench-files.sh"
    for name in BENCH_FILES:
        if not (bench / name).exists():
            subprocess.run([str(make), str(bench), name], check=True)
    folder = work / FOLDER
    if not (folder / "scan-5.tif").exists():
        folder.mkdir(parents=True, exist_ok=True)
        scan = Image.open(bench / "scan-rgb-lzw.tif")
        scan.load()
        variants = [lambda im: im, ImageOps.mirror, ImageOps.flip, ImageOps.invert,
                    lambda im: im.rotate(180)]
        for n, variant in enumerate(variants, 1):
            raw = folder / f".raw-{n}.tif"
            variant(scan).save(raw, dpi=(600, 600))
            # The same layout as the bench scan: LZW, 16 rows a strip.
            subprocess.run(["tiffcp", "-c", "lzw", "-r", "16", str(raw), str(folder / f"scan-{n}.tif")],
                           check=True)
            raw.unlink()
    for name in BENCH_FILES:
        black, floor, floor_black = (work / "black" / name, work / "floor" / (name + ".png"),
                                     work / "floor-black" / (name + ".png"))
        if black.exists() and floor.exists() and floor_black.exists():
            continue
        for p in (black, floor, floor_black):
            p.parent.mkdir(parents=True, exist_ok=True)
        src = Image.open(bench / name)
        pages = []
        for i in range(getattr(src, "n_frames", 1)):
            src.seek(i)
            pages.append((src.size, src.mode))
        dpi = src.info.get("dpi", (300, 300))
        compression = {"1": "group4", "I;16": "tiff_adobe_deflate"}.get(pages[0][1], "tiff_lzw")
        blanks = [Image.new(mode, size, 0) for size, mode in pages]
        blanks[0].save(black, save_all=True, append_images=blanks[1:], compression=compression,
                       dpi=dpi)
        del blanks
        src.seek(0)
        page = src
        if page.mode == "I;16":
            page = page.convert("I").point(lambda v: v * (1 / 256)).convert("L")
        elif page.mode != "RGB":
            page = page.convert("L")
        page.thumbnail((1280, 960), Image.BILINEAR)
        page.save(floor)
        Image.new("L", page.size, 0).save(floor_black)


# ----------------------------------------------------------------------------- the table
TASKS = [("first", "first content s"), ("settled", "settled page s"), ("next_page", "Page Down s"),
         ("zoom", "zoom step s"), ("next_file", "Right s"), ("memory", "peak MiB")]
PEERS = ["gwenview", "eog", "evince", "okular", "geeqie"]


def median_of(runs, key):
    values = [r.get(key) for r in runs]
    got = [v for v in values if v is not None]
    if not got:
        return None, 0
    return statistics.median(got), len(got)


def cell(value, count, runs, key):
    if value is None:
        return "—"
    text = f"{value:.0f}" if key == "memory" else f"{value:.3f}"
    return text if count == runs else f"{text} ({count}/{runs})"


def table(results, names, runs, page_mib):
    head = "| file | task | " + " | ".join(names) + " | vftv / fastest peer | target | met |"
    lines = [head, "|" + "---|" * (len(names) + 5)]
    for file_label, per_viewer in results.items():
        # A viewer that never showed the page where the others did (no first content in any
        # run) did not open the file: its times are not of the page, and it is no peer here.
        measured = {v for v in names if median_of(per_viewer.get(v, []), "first")[0] is not None}
        no_page = {v for v in names if measured and v not in measured and per_viewer.get(v)}
        for key, label in TASKS:
            med = {v: (None, 0) if v in no_page and key != "memory" else median_of(per_viewer.get(v, []), key)
                   for v in names}
            if all(m[0] is None for m in med.values()):
                continue
            ours = med.get("vftv", (None, 0))[0]
            peers = [med[p][0] for p in PEERS if p in med and med[p][0] is not None]
            best = min(peers) if peers else None
            ratio = f"{ours / best:.2f}" if ours is not None and best else "—"
            target, met = target_of(key, ours, best, med.get("qt-floor", (None, 0))[0],
                                    page_mib.get(file_label))
            row = [file_label, label] + ["no page" if v in no_page and key != "memory"
                                         else cell(*med[v], runs, key) for v in names]
            lines.append("| " + " | ".join(row + [ratio, target, met]) + " |")
    return "\n".join(lines)


def target_of(key, ours, best, floor, page_mib):
    if ours is None:
        return "", ""
    yes = lambda ok: "yes" if ok else "**no**"
    if key == "first" and floor is not None:
        return f"≤ floor + 0.060 = {floor + 0.060:.3f}", yes(ours <= floor + 0.060)
    if key == "settled" and best:
        return f"≤ 0.5 × {best:.3f}", yes(ours <= 0.5 * best)
    if key in ("next_page", "zoom"):
        limit = min(0.020, 0.5 * best) if best else 0.020
        return f"≤ {limit:.3f}", yes(ours <= limit)
    if key == "next_file":
        return "≤ 0.050", yes(ours <= 0.050)
    if key == "memory" and page_mib:
        # vftv holds the neighbouring files and the next page within its
        # decode-ahead budget (image/decode_ahead.h).
        limit = 1.5 * page_mib + 60 + DECODE_AHEAD_MIB
        return f"≤ {limit:.0f} (budget {DECODE_AHEAD_MIB})", yes(ours <= limit)
    return "", ""


def write_section(path, text):
    """Replaces the "## On screen" section of BENCHMARKS.md (to the next "## " or the end)."""
    old = path.read_text() if path.exists() else "# Benchmarks\n"
    start = old.find("\n## On screen")
    if start < 0:
        new = old.rstrip("\n") + "\n\n" + text
    else:
        end = old.find("\n## ", start + 1)
        new = old[:start] + "\n" + text + (old[end:] if end >= 0 else "")
    path.write_text(new.rstrip("\n") + "\n")


# ----------------------------------------------------------------------------- main
def measure(args, saved):
    """Runs everything; the record is saved after each file, so a stopped run keeps its files."""
    floor_exe = str(args.out / "qt_floor")
    subprocess.run(["gcc", "-O2", "-o", args.grab, str(HERE / "grab.c"), "-lX11", "-lXext"], check=True)
    qt = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], capture_output=True,
                        text=True, check=True).stdout.split()
    subprocess.run(["g++", "-O2", "-std=c++20", "-fPIC", "-o", floor_exe, str(HERE / "qt_floor.cpp"), *qt],
                   check=True)
    args.vftv = os.path.abspath(args.vftv)
    if not os.access(args.vftv, os.X_OK):
        sys.exit(f"no vftv at {args.vftv}: cmake --preset release && cmake --build --preset release --target vftv")
    bench = args.bench_dir.resolve()
    work = bench / "screen"
    prepare(bench, work)
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None

    all_viewers = viewers(args.vftv, floor_exe,
                          os.path.abspath(args.vftv_base) if args.vftv_base else None)
    names = [v for v in args.viewers.split(",") if v]
    for v in names:
        if v not in all_viewers or not shutil.which(all_viewers[v].cmd[0]):
            sys.exit(f"viewer {v} is not known or not installed (bench/screen/install-peers.sh)")
    record = {"runs": args.runs, "warmup": args.warmup, "viewers": names, "files": [],
              "load_start": Path("/proc/loadavg").read_text().split()[:3],
              "results": {}, "page_mib": {}, "grab_ms": []}
    snaps = args.out / "snaps"
    snaps.mkdir(exist_ok=True)
    for label in args.files.split(","):
        folder = label == FOLDER
        path = work / FOLDER / "scan-1.tif" if folder else bench / label
        tasks = ["next_file"] if folder else (["next_page", "zoom"] if label == "fax-200.tif" else ["zoom"])
        floor_png, floor_black = work / "floor" / (label + ".png"), work / "floor-black" / (label + ".png")
        with Image.open(path) as im:
            record["page_mib"][label] = im.size[0] * im.size[1] * 4 / 2**20
        takers = [v for v in names if (v != "qt-floor" or not folder)
                  and (not folder or all_viewers[v].next_file)]
        black = {}
        if not folder:
            for v in takers:   # where each viewer puts the page: a run on the black copy
                b = run_once(all_viewers[v], args, floor_black if v == "qt-floor" else work / "black" / label,
                             floor_black, [], keep_thumb=True)
                if "thumb" in b:
                    black[v] = b["thumb"]
        per = record["results"].setdefault(label, {})
        for r in range(args.warmup + args.runs):
            for v in takers:
                snap = str(snaps / f"{v}-{label}.ppm") if r == args.warmup else None
                res = run_once(all_viewers[v], args, path, floor_png, tasks,
                               black=black.get(v), snap=snap)
                print(f"{label} run {r} {v}: {json.dumps(res)}", flush=True)
                if r >= args.warmup:
                    per.setdefault(v, []).append(res)
                    if "grab_ms" in res:
                        record["grab_ms"].append(res["grab_ms"])
        record["files"].append(label)
        record["load_end"] = Path("/proc/loadavg").read_text().split()[:3]
        saved.write_text(json.dumps(record, indent=1))
        for ppm in snaps.glob("*.ppm"):
            with Image.open(ppm) as im:
                im.reduce(2).save(ppm.with_suffix(".png"))
            ppm.unlink()


def report(record):
    grab = statistics.median(record["grab_ms"]) if record["grab_ms"] else float("nan")
    runs = record["runs"]
    return "\n".join([
        "## On screen (`bench/screen/run.py`)",
        "",
        f"Medians of {runs} runs after {record['warmup']} warm-up run(s), every viewer started afresh on its",
        f"own Xvfb {SCREEN_W}x{SCREEN_H}x24 desktop (openbox, private D-Bus, fresh HOME and XDG folders);",
        "seconds from the process start or the key press to what bench/screen/README.md defines. The",
        f"screen was grabbed every {grab:.1f} ms (median frame period: the resolution of every time here).",
        f'"x (n/{runs})": only n runs gave a figure; "—": none, or no such command. Peak memory is',
        "the viewer process's VmHWM. Load average at the start: " + " ".join(record["load_start"])
        + "; at the end: " + " ".join(record.get("load_end", ["?"])) + ".",
        "",
        table(record["results"], record["viewers"], runs, record["page_mib"]),
        "",
    ])


def main():
    # Stopped from outside, the runs still take their desktops down (the finally blocks).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench-dir", type=Path, default=Path(os.environ.get("BENCH_DIR", ROOT / "bench-files")))
    ap.add_argument("--vftv", default=str(ROOT / "build" / "release" / "app" / "vftv"))
    ap.add_argument("--vftv-base", help="another vftv build, shown as the viewer vftv-base")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--viewers", default="vftv,gwenview,eog,evince,okular,geeqie,feh,qt-floor")
    ap.add_argument("--files", default=",".join(BENCH_FILES[:-1] + [FOLDER, BENCH_FILES[-1]]))
    ap.add_argument("--out", type=Path, default=ROOT / "build" / "bench-screen")
    ap.add_argument("--benchmarks", type=Path, help="write the table into this BENCHMARKS.md")
    ap.add_argument("--report-only", action="store_true",
                    help="make the table from OUT/results.json of an earlier run, without running")
    args = ap.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    args.grab = str(args.out / "grab")
    saved = args.out / "results.json"
    if not args.report_only:
        measure(args, saved)
    text = report(json.loads(saved.read_text()))
    print(text)
    if args.benchmarks:
        write_section(args.benchmarks, text)


if __name__ == "__main__":
    main()
