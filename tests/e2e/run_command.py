#!/usr/bin/env python3
"""End-to-end check of README's run command: `scripts/run` with DISPLAY unset
starts a virtual display of its own, says which, and the main window shows
on it; closing the window with its cross ends the command, which leaves no
display or service of its own behind. Runs the command twice in a row: the
second run has nothing left to build, so its wine calls come right before
the program's. Screenshots go to build/e2e/.

    python3 tests/e2e/run_command.py

Exit status 0 when every check passed."""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build", "e2e")
# scripts/run's prefix, and wine's server (scripts/wine-paths).
PREFIX = os.path.join(ROOT, "build", "win64", "wineprefix")
WINESERVER = "/usr/lib/wine/wineserver"
WINE = "/usr/lib/wine/wine64"
# The device scripts/run makes, and the name a scan shows for it.
DEMO_ID, DEMO_NAME = "PCI\\VEN_51AB&DEV_0001", "Quorvalinde Demo Device"
# The main window (860 x 580): its close cross, and a spot with nothing to
# click on (the overview text).
CROSS = (828, 19)
NEUTRAL = (600, 300)

failures = []


def check(ok, what):
    """Prints one PASS or FAIL line (scripts/test counts them); returns ok."""
    print(("PASS " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(condition, seconds, step=0.05):
    """condition()'s first true value within the time limit, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that ended but was not reaped yet is gone as well.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def port_open(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class RunCommand:
    """scripts/run in a session of its own, DISPLAY unset, its output read
    as it comes."""

    def __init__(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], cwd=ROOT, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def match(self, pattern):
        """The first match of pattern in the output so far, or None."""
        for line in self.output():
            m = re.search(pattern, line)
            if m:
                return m
        return None

    def stop(self):
        """Ends what is left of the command: its own session, and the wine
        processes of this tree's run prefix."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=PREFIX), capture_output=True)


def xdo(display, *args):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                       env=dict(os.environ, DISPLAY=display))
    return r.stdout.strip()


def main_window(display):
    out = xdo(display, "search", "--onlyvisible", "--name", "^Quorvalinde$")
    return out.splitlines()[0] if out else None


def geometry(display, win):
    out = xdo(display, "getwindowgeometry", win)
    pos = re.search(r"Position: (\d+),(\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    if not pos or not size:
        return None
    return int(pos[1]), int(pos[2]), int(size[1]), int(size[2])


def colours_in(path, x, y, w, h):
    r = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-format", "%k", "info:"],
                       capture_output=True, text=True)
    return int(r.stdout.strip() or 0)


def one_run(round_no):
    tag = "run %d: " % round_no
    run = RunCommand()
    try:
        # The first run of a fresh clone builds everything first.
        wait_for(lambda: run.match(r"local service on ") or run.proc.poll() is not None, 900, 0.2)
        xvfb = run.match(r"started Xvfb on (:\d+) \(pid (\d+)\)")
        service = run.match(r"local service on 127\.0\.0\.1:(\d+) \(pid (\d+)\)")
        if not check(xvfb is not None and service is not None,
                     tag + "scripts/run starts a virtual display (%s) and the local service" % (xvfb and xvfb[1])):
            print("\n".join(run.output()[-30:]))
            return
        display = xvfb[1]
        told = wait_for(lambda: run.match(r"^\s+(import -display \S+ -window root \S+)$"), 10)
        check(told is not None and ("-display %s " % display) in told[1]
              and run.match(r"the window shows on the virtual display %s\b" % display) is not None,
              tag + "scripts/run names that display and a command for its screenshot")
        command = told[1].split()[:-1] if told else ["import", "-display", display, "-window", "root"]

        started = time.monotonic()
        win = wait_for(lambda: main_window(display), 60, 0.1)
        if not check(win is not None, tag + "the main window shows on %s (after %.1f s)" % (display, time.monotonic() - started)):
            return
        box = wait_for(lambda: geometry(display, win), 10)
        os.makedirs(OUT, exist_ok=True)
        path = os.path.join(OUT, "run-command-%d.png" % round_no)
        # The command the script printed, into build/e2e/.
        command.append(path)
        # The first paint may follow the window's showing by a moment.
        drawn = wait_for(lambda: subprocess.run(command, env=dict(os.environ, DISPLAY=display)).returncode == 0
                         and colours_in(path, *box) > 20, 20, 0.2)
        check(drawn is not None, tag + "its screenshot shows the drawn window (%s)" % os.path.relpath(path, ROOT))

        # As a hand would: a click on a quiet spot brings the window the
        # mouse (no window manager gives it), then the cross, hovered and
        # clicked.
        xdo(display, "mousemove", "--window", win, *NEUTRAL)
        xdo(display, "click", "1")
        xdo(display, "mousemove", "--window", win, *CROSS)
        time.sleep(0.2)  # a hand rests a moment on the cross
        xdo(display, "click", "1")
        try:
            code = run.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        run.reader.join(timeout=5)
        check(code == 0 and run.match(r"Quorvalinde-64\.exe exited with code 0") is not None,
              tag + "the cross ends the program and scripts/run (exit code %s)" % code)
        xvfb_pid, service_pid, port = int(xvfb[2]), int(service[2]), int(service[1])
        check(not alive(xvfb_pid) and not os.path.exists("/tmp/.X11-unix/X" + display[1:]),
              tag + "no Xvfb of the run is left (pid %d)" % xvfb_pid)
        check(not alive(service_pid) and not port_open(port),
              tag + "no local service of the run is left (pid %d, port %d)" % (service_pid, port))
    finally:
        run.stop()


def demo_device():
    """(display name, group title) of the run prefix's demo device as the
    program's own scan and grouping find it, or None when it is not there."""
    r = subprocess.run([WINE, os.path.join(ROOT, "build", "win64", "bin", "qv_probe.exe"), "groups"],
                       env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"), capture_output=True, timeout=120)
    records, groups = {}, []
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        kind, _, rest = line.partition(" ")
        fields = rest.split("|")
        if kind == "R" and len(fields) >= 5:
            records[int(fields[0])] = fields[1:5]
        elif kind == "G" and len(fields) >= 2:
            groups.append((fields[0], [int(i) for i in fields[1].split(",") if i]))
    found = [i for i, rec in records.items() if rec[0] == DEMO_ID]
    if len(found) != 1:
        return None
    i = found[0]
    return records[i][2], next((t or records[i][3] for t, ix in groups if i in ix), None)


def main():
    for round_no in (1, 2):
        one_run(round_no)
    # What a newcomer clicks first: the demo device under "Installed Drivers",
    # by its name.
    demo = demo_device()
    check(demo == (DEMO_NAME, "Installed Drivers"),
          "the demo device stands under \"Installed Drivers\" as \"%s\" (%s)" % (DEMO_NAME, demo))
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
