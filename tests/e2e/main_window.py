#!/usr/bin/env python3
"""End-to-end checks of the main window: the real Quorvalinde-64.exe under
wine in a virtual X display, driven with xdotool. Screenshots go to
build/e2e/. Run after `cmake --build --preset win64`:

    python3 tests/e2e/main_window.py

Exit status 0 when every check passed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.join(ROOT, "build", "win64", "bin")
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


def program_folder(work):
    """work/app with the program and its library, as it ships."""
    folder = os.path.join(work, "app")
    os.makedirs(folder)
    for name in ("Quorvalinde-64.exe", "lumpress64.dll"):
        shutil.copy2(os.path.join(BIN, name), folder)
    return folder


def end_wine_run(env, prefix, work):
    """Ends the wine processes of a run's own prefix and removes its files."""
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
    while time.monotonic() < deadline:
        out = xdo("search", "--onlyvisible", "--name", name)
        if out:
            return out.splitlines()[0]
        time.sleep(0.05)
    return None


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


def row_pixels(path, left, y, width):
    """[(r, g, b)] of one row of a picture, left to right, in one call."""
    r = subprocess.run(["convert", path, "-crop", "%dx1+%d+%d" % (width, left, y), "+repage", "-depth", "8",
                        "txt:-"], capture_output=True, text=True)
    row = {}
    for line in r.stdout.splitlines()[1:]:
        coord, _, rest = line.partition(":")
        try:
            x = int(coord.split(",")[0])
            row[x] = tuple(int(float(v)) for v in rest.split("(")[1].split(")")[0].split(",")[:3])
        except (IndexError, ValueError):
            continue
    return [row[x] for x in sorted(row)]


def dark_rows(path, left, top, width, height):
    """Rows of a region that hold dark (text) pixels."""
    r = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                        "-colorspace", "Gray", "-threshold", "50%", "-negate", "-scale", "1x%d!" % height,
                        "-depth", "8", "txt:-"], capture_output=True, text=True)
    rows = []
    for line in r.stdout.splitlines()[1:]:
        coord, _, rest = line.partition(":")
        y = int(coord.split(",")[1])
        value = int(rest.split("(")[1].split(")")[0].split(",")[0].split(".")[0])
        if value > 0:
            rows.append(y)
    return rows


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
        deadline = time.monotonic() + 30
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


def main():
    os.makedirs(OUT, exist_ok=True)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), PREFIX], check=True)
    xvfb = start_display(95)
    folder = tempfile.mkdtemp(prefix="qv-e2e-", dir=OUT)
    try:
        for name in ("Quorvalinde-64.exe", "lumpress64.dll"):
            shutil.copy2(os.path.join(BIN, name), folder)
        ini = os.path.join(folder, "helpTicket.ini")

        # A warm start first, so the figure below is the program's own time.
        app = App(folder)
        check(app.win is not None, "main window appears")
        if app.win is None:
            return
        check(app.close() == 0, "close button ends the program with exit code 0")
        check(os.path.isfile(ini) and os.path.getsize(ini) == 0, "first start creates an empty helpTicket.ini")
        tickets = b"[Tickets]\r\n0123456789abcdef0123456789abcdef=1\r\n"
        with open(ini, "wb") as f:
            f.write(tickets)

        app = App(folder)
        print("time to main window shown (warm wine): %.2f s" % app.shown_after)
        pos, size = geometry(app.win)
        check(size == (860, 580), "window is 860x580 (%s)" % (size,))
        check(pos == ((SCREEN_W - 860) // 2, (SCREEN_H - 580) // 2), "window is centred (%s)" % (pos,))
        first = shot("01-overview.png")
        ox, oy = pos
        # The overview text: four lines (Windows, manufacturer, model,
        # processor) with an empty line between each.
        text_bands = bands(dark_rows(first, ox + 238 + 25, oy + 88 + 67, 535, 224))
        check(len(text_bands) == 4, "overview text has four lines (%s)" % [(b[0], b[-1]) for b in text_bands])

        # Page buttons: the chosen one shows its selected (light) picture.
        tops = [88, 150, 213, 276, 339]
        names = ["overview", "install", "uninstall", "help", "backup"]
        for i, top in enumerate([150, 213, 276, 339, 88]):
            app.click(120, top + 26)
            app.at(600, 300)  # off the buttons, so no hover picture is shown
            path = shot("%02d-page-%s.png" % (i + 2, names[tops.index(top)]))
            lit = [sum(pixel(path, ox + 23 + 150, oy + t + 8)) > 450 for t in tops]
            check(lit == [t == top for t in tops], "page button at top %d selected alone (%s)" % (top, lit))

        # Hover: the normal picture of a pair gives way to the hover picture.
        app.at(120, 239)
        hover = shot("07-hover-uninstall.png")
        check(pixel(hover, ox + 120, oy + 213 + 8) != pixel(first, ox + 120, oy + 213 + 8),
              "hover picture shown over the uninstall button")
        app.at(600, 300)

        # Dragging with the left button moves the window; the right one does not.
        app.at(600, 40)
        xdo("mousedown", "1")
        time.sleep(0.2)
        xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        xdo("mouseup", "1")
        time.sleep(0.3)
        moved, _ = geometry(app.win)
        check(moved == (ox + 80, oy + 50), "left drag moves the window (%s -> %s)" % (pos, moved))
        app.at(600, 40)
        xdo("mousedown", "3")
        time.sleep(0.1)
        xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        xdo("mouseup", "3")
        time.sleep(0.3)
        check(geometry(app.win)[0] == moved, "right drag does not move the window")
        shot("08-moved.png")

        code = app.close()
        check(code == 0, "second close ends with exit code 0 (%s)" % code)
        with open(ini, "rb") as f:
            check(f.read() == tickets, "second start leaves helpTicket.ini byte for byte")
    finally:
        for proc in RUNNING:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
        stop_display(xvfb)
    print("%d failure(s)" % len(failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
