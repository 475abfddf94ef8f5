"""The end-to-end checks' shared helpers: the display, the wine prefix, the
program and its folder, the local service, the probe (qv_probe.exe beside the
program), waits on conditions, clicks, keys and screenshots. A check script
imports this module and keeps only its own steps and assertions."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# QV_E2E_BIN: the bin folder of another win64 build to check (an older
# program against this tree's checks and service).
BIN = os.environ.get("QV_E2E_BIN") or os.path.join(ROOT, "build", "win64", "bin")
OUT = os.path.join(ROOT, "build", "e2e")
PREFIX = os.path.join(ROOT, "build", "win64", "wineprefix")


def wine_paths():
    """QV_WINE and QV_WINESERVER as scripts/wine-paths sets them."""
    paths = {}
    with open(os.path.join(ROOT, "scripts", "wine-paths")) as f:
        for line in f:
            name, sep, value = line.strip().partition("=")
            if sep and not name.startswith("#"):
                paths[name] = value
    return paths


WINE = wine_paths()["QV_WINE"]
WINESERVER = wine_paths()["QV_WINESERVER"]
SCREEN_W, SCREEN_H = 1280, 800

failures = []
passes = 0


def check(ok, what):
    """Prints one PASS or FAIL line (scripts/test counts them); returns ok."""
    global passes
    print(("PASS " if ok else "FAIL ") + what, flush=True)
    if ok:
        passes += 1
    else:
        failures.append(what)
    return ok


def begin_wine_run(prefix, first_display, work_name):
    """A fresh prefix of the run's own, a display, and a work folder under OUT.
    Returns (xvfb, env, work); end_wine_run undoes it."""
    global PREFIX
    os.makedirs(OUT, exist_ok=True)
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), prefix], check=True)
    PREFIX = prefix
    xvfb = start_display(first_display)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    return xvfb, env, tempfile.mkdtemp(prefix=work_name, dir=OUT)


# The probe belongs to the checks: this tree's, also when QV_E2E_BIN names
# an older program (whose probe may lack what a check asks of it).
PROBE = os.path.join(ROOT, "build", "win64", "bin", "qv_probe.exe")


def program_folder(work):
    """work/app with the program and its library, as it ships, and the probe."""
    folder = os.path.join(work, "app")
    os.makedirs(folder)
    for name in ("Quorvalinde-64.exe", "lumpress64.dll"):
        shutil.copy2(os.path.join(BIN, name), folder)
    shutil.copy2(PROBE if os.path.exists(PROBE) else os.path.join(BIN, "qv_probe.exe"), folder)
    return folder


@contextlib.contextmanager
def wine_run(label, prefix, first_display, work_name):
    """A run of checks: begin_wine_run, then (env, work) for its steps. However
    they end, the run's services and wine processes end and its files and
    display go; then the time the run took and its counts are printed under
    `label`."""
    started = time.monotonic()
    xvfb, env, work = begin_wine_run(prefix, first_display, work_name)
    try:
        yield env, work
    finally:
        end_wine_run(env, prefix, work)
        stop_display(xvfb)
        print("%s run took %.1f s" % (label, time.monotonic() - started))
    print("%s checks: %d passed, %d failed" % (label, passes, len(failures)))


def end_wine_run(env, prefix, work):
    """Ends the run's local services and the wine processes of its own prefix,
    and removes its files."""
    for service in SERVICES:
        service.stop()
    for proc in RUNNING:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(prefix, ignore_errors=True)


def xdo(*args):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    return r.stdout.strip()


def start_display(first=95):
    """An Xvfb of our own when there is no display; None when one is set."""
    if os.environ.get("DISPLAY"):
        return None
    n = first
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = ":%d" % n
    for _ in range(50):
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            break
        time.sleep(0.1)
    return xvfb


def stop_display(xvfb):
    if xvfb:
        xvfb.terminate()
        xvfb.wait()


def find(name, timeout=10):
    """The first visible window whose name matches, or None."""
    deadline = time.monotonic() + timeout
    while True:
        out = xdo("search", "--onlyvisible", "--name", name)
        if out:
            return out.splitlines()[0]
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


def shot(name):
    path = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", path], check=False)
    return path


def wait_for(condition, timeout, pause=0.2):
    """Calls condition until it returns something true or the time is up;
    returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(pause)


def same_pictures(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0]) == 0
    except (ValueError, IndexError):
        return False


def settled_shot(name, timeout=10):
    """A screenshot once the screen has stopped changing (two in a row
    alike), so that what was just opened or closed has been painted."""
    path = shot(name)
    previous = path + ".previous.png"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        os.replace(path, previous)
        shot(name)
        if same_pictures(previous, path):
            break
    if os.path.exists(previous):
        os.remove(previous)
    return path


def pixel(path, x, y):
    """(r, g, b) of one pixel of a PNG, through ImageMagick."""
    fx = ",".join("%[fx:int(255*p{X,Y}.C)]".replace("X", str(x)).replace("Y", str(y)).replace("C", c)
                  for c in "rgb")
    r = subprocess.run(["convert", path, "-format", fx, "info:"], capture_output=True, text=True)
    return tuple(int(v) for v in r.stdout.strip().split(","))


def txt_pixels(path, left, top, width, height, *operations):
    """[(x, y, (values...))] of a region of a picture after ImageMagick's
    operations, in one call (x, y relative to the region)."""
    r = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                        *operations, "-depth", "8", "txt:-"], capture_output=True, text=True)
    pixels = []
    for line in r.stdout.splitlines()[1:]:
        coord, _, rest = line.partition(":")
        try:
            x, y = (int(v) for v in coord.split(","))
            values = tuple(int(float(v)) for v in rest.split("(")[1].split(")")[0].split(","))
        except (IndexError, ValueError):
            continue
        pixels.append((x, y, values))
    return pixels


def row_pixels(path, left, y, width):
    """[(r, g, b)] of one row of a picture, left to right."""
    return [values[:3] for _, _, values in sorted(txt_pixels(path, left, y, width, 1))]


def lit_rows(path, left, top, width, height, *operations):
    """Rows of a region that hold a pixel the operations leave lit."""
    return sorted({y for _, y, values in txt_pixels(path, left, top, width, height, *operations, "-colorspace",
                                                    "Gray", "-scale", "1x%d!" % height) if values[0] > 0})


def dark_rows(path, left, top, width, height):
    """Rows of a region that hold dark (text) pixels."""
    return lit_rows(path, left, top, width, height, "-colorspace", "Gray", "-threshold", "50%", "-negate")


def bands(rows):
    """Groups of rows with gaps of at most 3 rows (the dot of an i)."""
    groups = []
    for y in rows:
        if groups and y <= groups[-1][-1] + 4:
            groups[-1].append(y)
        else:
            groups.append([y])
    return groups


def geometry(win):
    out = xdo("getwindowgeometry", win)
    pos = size = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Position:"):
            x, y = line.split()[1].split(",")
            pos = (int(x), int(y))
        if line.startswith("Geometry:"):
            w, h = line.split()[1].split("x")
            size = (int(w), int(h))
    return pos, size


RUNNING = []
# Local services started; a run's end stops those still running.
SERVICES = []


class App:
    def __init__(self, folder):
        self.folder = folder
        if xdo("search", "--onlyvisible", "--name", "^Quorvalinde$"):
            raise SystemExit("another Quorvalinde window is open on this display")
        env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([WINE, os.path.join(folder, "Quorvalinde-64.exe")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        RUNNING.append(self.proc)
        self.win = None
        # Once, on a loaded machine, no window had shown after 30 s; a longer
        # limit costs nothing when the window comes.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            out = xdo("search", "--onlyvisible", "--name", "^Quorvalinde$")
            if out:
                self.win = out.splitlines()[0]
                break
            time.sleep(0.02)
        self.shown_after = time.monotonic() - self.started
        time.sleep(0.5)  # first paint

    def at(self, x, y):
        xdo("mousemove", "--window", self.win, x, y)
        time.sleep(0.15)

    def click(self, x, y):
        self.at(x, y)
        xdo("click", "1")
        time.sleep(0.3)

    def close(self):
        self.at(828, 19)
        xdo("click", "1")
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None


def wine(folder, *args, timeout=30):
    """A Windows program in the run's prefix, from folder."""
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
    return subprocess.run([WINE, *args], cwd=folder, env=env, capture_output=True, timeout=timeout)


def probe(folder, *args):
    """The lines qv_probe.exe (in the program's folder) prints."""
    r = wine(folder, os.path.join(folder, "qv_probe.exe"), *args)
    return r.stdout.decode("utf-8", "replace").splitlines()


def mkdevice(env, *args):
    return subprocess.run([WINE, os.path.join(BIN, "qv_mkdevice.exe"), *args], env=env, capture_output=True,
                          text=True)


def make_device(env, hwid, name):
    """A virtual root device with a description (the name the program
    shows); its instance ID, or "" when it could not be made."""
    instance = mkdevice(env, "create", hwid).stdout.strip()
    if instance:
        subprocess.run([WINE, "reg", "add", "HKLM\\System\\CurrentControlSet\\Enum\\" + instance, "/v",
                        "DeviceDesc", "/t", "REG_SZ", "/d", name, "/f"], env=env, capture_output=True)
    return instance


def forms(folder):
    """Captions of the program's visible windows."""
    return [line[2:] for line in probe(folder, "forms") if line.startswith("F ")]


def views(folder):
    """[(rows, caption, [(item, value), ...])] of the list views of the
    program's visible windows."""
    out = []
    for line in probe(folder, "views"):
        kind, _, rest = line.partition(" ")
        if kind == "L":
            rows, _, caption = rest.partition("|")
            out.append((int(rows), caption, []))
        elif kind == "I" and out:
            item, _, value = rest.partition("|")
            out[-1][2].append((item, value))
    return out


def view_with(folder, rows):
    """The (item, value) rows of the visible list view with this many rows."""
    for n, caption, items in views(folder):
        if n == rows:
            return items
    return None


def cells(folder):
    """[[cells of a row] per row] per list view of the program's visible
    windows: the first eight columns as the list shows them, decoded."""
    out = []
    for line in probe(folder, "cells"):
        kind, _, rest = line.partition(" ")
        if kind == "L":
            out.append([])
        elif kind == "I" and out:
            out[-1].append([bytes.fromhex(v).decode("utf-8", "replace") for v in rest.split("|")])
    return out


def lists(folder):
    """[(rows, [(x, y, [cells])])] of the main window's visible list views."""
    out = []
    for line in probe(folder, "lists"):
        if line.startswith("L "):
            out.append((int(line[2:].split("|")[0]), []))
        elif line.startswith("R ") and out:
            f = line[2:].split("|")
            out[-1][1].append((int(f[0]), int(f[1]), f[2:]))
    return out


def memos(folder):
    """[(left, top, lines)] of the main window's visible multi-line edits."""
    out = []
    for line in probe(folder, "memos"):
        if line.startswith("M "):
            left, top = (int(v) for v in line[2:].split("|")[:2])
            out.append((left, top, []))
        elif line.startswith("T") and out:
            out[-1][2].append(line[2:])
    return out


def boxes(folder):
    """[(caption, text, {button id: (x, y)}, [texts])] of the visible message
    boxes (text: the texts joined by line ends)."""
    out = []
    for line in probe(folder, "boxes"):
        kind, _, rest = line.partition(" ")
        if kind == "B":
            out.append([rest, "", {}, []])
        elif kind == "S" and out:
            text = rest.replace("\\n", "\n")
            out[-1][3].append(text)
            out[-1][1] = "\n".join(out[-1][3])
        elif kind == "K" and out:
            i, x, y = (int(v) for v in rest.split("|"))
            out[-1][2][i] = (x, y)
    return [tuple(b) for b in out]


def wait_box(folder, text, timeout=20, whole=False):
    """The first box whose text holds `text` (whole: one of its texts is
    `text`) within the timeout, or None."""
    def shown():
        for b in boxes(folder):
            if any(t.strip() == text for t in b[3]) if whole else text in b[1]:
                return b
        return None
    return wait_for(shown, timeout, pause=0.3)


def click_at(x, y):
    """Screen coordinates: hover first, then click."""
    xdo("mousemove", x, y)
    time.sleep(0.2)
    xdo("click", "1")
    time.sleep(0.3)


def press(win, *keys):
    """Real key presses (XTEST) on the focused window: keys sent to a window
    directly leave wine believing the key is still held."""
    xdo("windowfocus", "--sync", win)
    time.sleep(0.1)
    for k in keys:
        xdo("key", k)
        time.sleep(0.1)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def choose_file(app, link, path):
    """Clicks the link that opens the open dialog and names the file there;
    True once the dialog has closed."""
    app.click(*link)
    dialog = find("^Open$", 10)
    if dialog is None:
        return False
    xdo("windowfocus", "--sync", dialog)
    time.sleep(0.3)
    xdo("type", "--delay", "20", windows_path(path))
    time.sleep(0.3)
    xdo("key", "Return")
    return wait_for(lambda: find("^Open$", 0) is None, 10)


def colour_rows(path, left, top, width, height, test):
    """Rows (relative to top) of a region holding a pixel that passes test."""
    return sorted({y for _, y, values in txt_pixels(path, left, top, width, height) if test(values[:3])})


def link_blue(rgb):
    r, g, b = rgb
    return b > 150 and r < 90 and b - r > 90


def region_differs(a, b, box):
    x, y, w, h = box
    r = subprocess.run(["compare", "-metric", "AE", "-extract", "%dx%d+%d+%d" % (w, h, x, y), a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0]) > 0
    except (ValueError, IndexError):
        return False


# --- The scan and its result groups ---------------------------------------------

# The overview's scan button; the Download links' column (main window).
SCAN_BUTTON = (238 + 340 + 127, 88 + 328 + 52)
DOWNLOAD_X = 767


def scan_facts(folder):
    """Records (index -> (id, class guid, name, class name)) and groups
    ([(title, [index, ...])]) as the program's scan and grouping find them."""
    records, groups = {}, []
    for line in probe(folder, "groups"):
        kind, _, rest = line.partition(" ")
        fields = rest.split("|")
        if kind == "R":
            records[int(fields[0])] = tuple(fields[1:5])
        elif kind == "G":
            groups.append((fields[0], [int(i) for i in fields[1].split(",") if i]))
    return records, groups


def device_facts(folder, hwid):
    """(record index, display name, group title) of the one device with
    hardware ID HWID as the program's scan and grouping find it, or None; a
    group without a title reads "(class) " and the class name."""
    records, groups = scan_facts(folder)
    found = [i for i, r in records.items() if r[0] == hwid]
    if len(found) != 1:
        return None
    i = found[0]
    title = next((t or "(class) " + records[i][3] for t, ix in groups if i in ix), None)
    return i, records[i][2], title


def write_pack(catalog, dprid, hwid, inf, files=None, language="English", dates=("09/14/2026,2.4.0.0",),
               server=None):
    """A pack of the local service's catalog: its pack.ini (DPRid, hwId,
    language, one DriverTimeVer line each of DATES, the INF's path, the
    download server's address when SERVER is given) and FILES ({path in the
    pack: bytes})."""
    pack = os.path.join(catalog, dprid)
    os.makedirs(pack)
    with open(os.path.join(pack, "pack.ini"), "w") as f:
        f.write("DPRid=%s\nhwId=%s\nDriverType=System devices\nLanguage=%s\n" % (dprid, hwid, language))
        for d in dates:
            f.write("DriverTimeVer=%s\n" % d)
        f.write("infFile=%s\n" % inf)
        if server:
            f.write("ServerIP=%s\n" % server)
    for rel, data in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(pack, rel)), exist_ok=True)
        with open(os.path.join(pack, rel), "wb") as f:
            f.write(data)


def download_links(path, ox, oy):
    """Screen rows of the device rows (and so of their "Download" links) in
    the result box, top to bottom: rows of the name column that hold the
    names' orange text."""
    rows = lit_rows(path, ox + 250, oy + 300, 300, 380, "-fx", "(r>0.75 && b<0.5 && r-b>0.35) ? 1 : 0")
    return [oy + 300 + (b[0] + b[-1]) // 2 for b in bands(rows)]


def scan(app, name, timeout=60):
    """The overview's scan button; the screen rows of the Download links
    once the result groups show (painted whole)."""
    ox, oy = geometry(app.win)[0]
    app.click(120, 88 + 26)  # the overview page
    app.click(*SCAN_BUTTON)
    wait_for(lambda: download_links(shot(name), ox, oy), timeout, pause=0.5)
    app.at(600, 30)
    return download_links(settled_shot(name), ox, oy)


# --- The driver-selection window (over the main window: both are 860 x 580
# and centred alike) ---------------------------------------------------------------

SELECT_LIST_TOP = 48                       # the list view, 860 x 165
INSTALL_BUTTON = (218, 48 + 165 + 202, 180, 25)
CLOSE_PICTURE = (822 + 6, 13 + 6)


def window_shown(path, ox, oy):
    """The driver-selection window covers the main window: its list header
    (light) lies where the main window has its dark frame."""
    return sum(pixel(path, ox + 430, oy + SELECT_LIST_TOP + 8)) > 500


def list_rows(path, ox, oy):
    """Bands of text in the driver list's ID column, below its header."""
    top = oy + SELECT_LIST_TOP + 19
    return [(b[0] + top, b[-1] + top) for b in bands(dark_rows(path, ox + 4, top, 40, 165 - 22))]


def close_window(app, ox, oy):
    """The close picture; True once the window is gone from the screen."""
    app.at(*CLOSE_PICTURE)
    app.click(*CLOSE_PICTURE)
    return wait_for(lambda: not window_shown(shot("select-closing.png"), ox, oy), 10)


CANCEL_BUTTON = (411, 48 + 165 + 202, 180, 25)
# The step line (DownloadSetpLab, drawn without a window of its own): the
# bottom 17 rows of Panel3.
STEP_LINE = (0, 48 + 165 + 259 - 17, 860, 17)
# How long a job may take before a check gives up on it: the program's own
# bounds end a failing one well before.
JOB_LIMIT = 150
# The step texts' drawn widths tell them apart: the failure text
# ("Complete driver installation failed. ...") is longer than the success
# text ("Driver installation successful. ...") by more than this.
STEP_TEXT_MARGIN = 10


def step_extent(path, ox, oy):
    """(left, right) of the step line's fuchsia text on screen, or None."""
    x, y, w, h = STEP_LINE
    xs = [px for px, _, v in txt_pixels(path, ox + x, oy + y, w, h)
          if v[0] > 180 and v[1] < 90 and v[2] > 180]
    return (min(xs), max(xs)) if xs else None


def button_enabled(path, box):
    """An enabled button's caption is black; a disabled one's is grey."""
    x, y, w, h = box
    return sum(1 for _, _, v in txt_pixels(path, x + 4, y + 4, w - 8, h - 8) if max(v[:3]) < 80) > 50


class Window:
    """The driver-selection window over the main window, at (ox, oy)."""

    def __init__(self, app, ox, oy):
        self.app, self.ox, self.oy = app, ox, oy
        self.install = (ox + INSTALL_BUTTON[0], oy + INSTALL_BUTTON[1]) + INSTALL_BUTTON[2:]
        self.cancel = (ox + CANCEL_BUTTON[0], oy + CANCEL_BUTTON[1]) + CANCEL_BUTTON[2:]

    def choosing(self, name):
        """Whether the window is back to choosing: its install button is
        enabled again."""
        return button_enabled(shot(name), self.install)

    def choosing_only(self, name):
        """Back to choosing with nothing left to cancel: install enabled,
        Cancel disabled."""
        path = shot(name)
        return button_enabled(path, self.install) and not button_enabled(path, self.cancel)

    def pick(self, row, name):
        """Once the window is choosing, clicks row `row` (0 first); a
        settled screenshot, or None."""
        if not wait_for(lambda: self.choosing(name), 30, pause=0.5):
            return None
        rows = list_rows(settled_shot(name), self.ox, self.oy)
        if len(rows) <= row:
            return None
        self.app.click(300, (rows[row][0] + rows[row][1]) // 2 - self.oy)
        self.app.at(600, 30 + 500)
        return settled_shot(name)

    def press(self, button):
        """Hovers over one of the window's buttons (x, y, w, h of the
        window) and clicks it; the moment of the click."""
        bx, by, bw, bh = button
        self.app.at(bx + bw // 2, by + bh // 2)
        clicked = time.monotonic()
        xdo("click", "1")
        return clicked

    def run_job(self, service, name, watch=None):
        """Clicks the install button and waits until the window is back to
        choosing or a box shows; WATCH(), when given, is called meanwhile
        and ends the wait by returning something true. A job still running
        then is cancelled. (seconds, the "Successful" box or None, piece
        requests, last shot, step line while downloading)."""
        before = len(service.lines("intOpt=5"))
        clicked = self.press(INSTALL_BUTTON)
        self.app.at(600, 30 + 500)
        # The button goes grey at once; it comes back when the job ends.
        wait_for(lambda: not self.choosing(name), 10)
        box = None
        downloading = None
        deadline = time.monotonic() + JOB_LIMIT
        while time.monotonic() < deadline:
            box = find("^Successful$", 0)
            if box:
                break
            path = shot(name)
            if downloading is None:
                downloading = step_extent(path, self.ox, self.oy)
            if button_enabled(path, self.install) or (watch and watch()):
                break
            time.sleep(0.3)
        took = time.monotonic() - clicked
        pieces = service.lines("intOpt=5")[before:]
        path = settled_shot(name)
        if box is None and not button_enabled(path, self.install):
            # Still at it: Cancel, so that the next job can start (the
            # checks of this one fail).
            self.press(CANCEL_BUTTON)
            wait_for(lambda: self.choosing(name + ".cancel.png"), 75, pause=0.5)
        return took, box, pieces, path, downloading


# --- The local service -------------------------------------------------------------

SERVICE = os.path.join(ROOT, "build", "native", "service", "qv_service")

# The virtual devices of the checks (hardware ID, description).
DEVICES = [("PCI\\VEN_51AB&DEV_0001", "Quorvalinde Virtual Device"),
           ("PCI\\VEN_51AB&DEV_0002", "Quorvalinde Device Without Pack")]
INSTALLED_NAME = "Quorvalinde Test Device"   # the description the INF gives the device

# The driver the wine device layer really installs on a root device with
# the first hardware ID (no files to copy, no service).
INF_TEXT = ("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
            "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\nProvider=%Mfg%\r\n"
            "DriverVer=09/14/2026,2.4.0.0\r\n\r\n"
            "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n"
            "[Models.NTamd64]\r\n%Desc%=Install," + DEVICES[0][0] + "\r\n\r\n"
            "[Install]\r\n\r\n[Install.Services]\r\nAddService=,2\r\n\r\n"
            "[Strings]\r\nMfg=\"Quorvalinde Test\"\r\nDesc=\"" + INSTALLED_NAME + "\"\r\n")


def service_port():
    """The port the win64 build was configured with (QV_SERVICE_HOST)."""
    cache = os.path.join(os.path.dirname(BIN), "CMakeCache.txt")
    try:
        with open(cache) as f:
            m = re.search(r"^QV_SERVICE_HOST:STRING=127\.0\.0\.1:(\d+)$", f.read(), re.M)
            if m:
                return int(m.group(1))
    except OSError:
        pass
    return 8780


class Service:
    """The local service on the build's port; NAME names its port file and
    its log (build/e2e/NAME-service.*); ARGS are the service's further
    options."""

    def __init__(self, name, *args):
        self.port = service_port()
        self.port_file = os.path.join(OUT, "%s-service.port" % name)
        self.log = os.path.join(OUT, "%s-service.log" % name)
        for path in (self.port_file, self.log):
            if os.path.exists(path):
                os.remove(path)
        self.proc = subprocess.Popen([SERVICE, "--port", str(self.port), "--port-file", self.port_file, "--log",
                                      self.log, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        SERVICES.append(self)
        wait_for(lambda: self.proc.poll() is not None or self.listening(), 5, pause=0.05)
        self.running = self.proc.poll() is None and self.listening()

    def listening(self):
        return os.path.exists(self.port_file) and os.path.getsize(self.port_file) > 0

    def lines(self, what):
        """The logged requests that hold WHAT."""
        try:
            with open(self.log) as f:
                return [line.strip() for line in f if what in line]
        except OSError:
            return []

    def get(self, target):
        """The body of the reply to GET /TARGET, as text; loopback, so no
        proxy."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open("http://127.0.0.1:%d/%s" % (self.port, target), timeout=5) as r:
            return r.read().decode("latin-1")

    def control(self, query):
        """A control request (/_control/QUERY)."""
        return self.get("_control/" + query)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
