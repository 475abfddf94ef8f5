#!/usr/bin/env python3
"""End-to-end checks of the driver-selection window: the real
Quorvalinde-64.exe under wine in a virtual X display, against the local web
service (native build of service/) with a catalog of two packs for the
virtual device. Screenshots go to build/e2e/. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target qv_service`:

    python3 tests/e2e/select_driver.py

Two virtual devices are made in a fresh wine prefix: PCI\\VEN_51AB&DEV_0001
(two packs in the catalog) and PCI\\VEN_51AB&DEV_0002 (none). Exit status 0
when every check passed."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window as mw  # noqa: E402

PREFIX = os.path.join(mw.ROOT, "build", "e2e", "select-prefix")
SERVICE = os.path.join(mw.ROOT, "build", "native", "service", "qv_service")
DEVICES = [("PCI\\VEN_51AB&DEV_0001", "Quorvalinde Virtual Device"),
           ("PCI\\VEN_51AB&DEV_0002", "Quorvalinde Device Without Pack")]

# Places inside the main window and the driver-selection window (which lies
# over it: both are 860 x 580 and centred alike).
SCAN_BUTTON = (238 + 340 + 127, 88 + 328 + 52)
RESULT_BOX = (238 + 5, 88 + 183)   # where the result groups start (approximate)
HELP_BUTTON_TOP = 276
LIST_TOP = 48                       # the list view, 860 x 165
INSTALL_BUTTON = (218, 48 + 165 + 202, 180, 25)
CLOSE_PICTURE = (822 + 6, 13 + 6)


def service_port():
    cache = os.path.join(mw.ROOT, "build", "win64", "CMakeCache.txt")
    try:
        with open(cache) as f:
            m = re.search(r"^QV_SERVICE_HOST:STRING=127\.0\.0\.1:(\d+)$", f.read(), re.M)
            if m:
                return int(m.group(1))
    except OSError:
        pass
    return 8780


class Service:
    """The local service on its own port; NAME names its port file and its
    log (build/e2e/NAME-service.*); ARGS are the service's further options."""

    def __init__(self, name, port, *args):
        self.port = port
        self.port_file = os.path.join(mw.OUT, "%s-service.port" % name)
        self.log = os.path.join(mw.OUT, "%s-service.log" % name)
        for path in (self.port_file, self.log):
            if os.path.exists(path):
                os.remove(path)
        self.proc = subprocess.Popen([SERVICE, "--port", str(port), "--port-file", self.port_file, "--log", self.log,
                                      *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and self.proc.poll() is None and not self.listening():
            time.sleep(0.05)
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

    def control(self, query):
        """A control request (/_control/QUERY); loopback, so no proxy."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open("http://127.0.0.1:%d/_control/%s" % (self.port, query), timeout=5) as r:
            return r.read().decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def make_catalog(folder):
    """Two packs for the first virtual device, none for the second."""
    for dprid, lang, dates in (("3101", "English", ["09/14/2026,2.4.0.0"]),
                               ("3102", "Multi-language (3)", ["02/03/2025,2.1.7.0", "11/20/2024,2.1.5.0"])):
        pack = os.path.join(folder, dprid)
        os.makedirs(pack)
        with open(os.path.join(pack, "pack.ini"), "w") as f:
            f.write("DPRid=%s\nhwId=%s\nDriverType=System devices\nLanguage=%s\n" % (dprid, DEVICES[0][0], lang))
            for d in dates:
                f.write("DriverTimeVer=%s\n" % d)
            f.write("infFile=x64\\qvvirt.inf\n")


def make_devices(env):
    """Makes the two devices and gives each a description (the name the
    result rows and the window title show). Returns their instance IDs."""
    ids = []
    for hw, name in DEVICES:
        r = subprocess.run([mw.WINE, os.path.join(mw.BIN, "qv_mkdevice.exe"), "create", hw], env=env,
                           capture_output=True, text=True)
        instance = r.stdout.strip()
        ids.append(instance)
        if instance:
            subprocess.run([mw.WINE, "reg", "add", "HKLM\\System\\CurrentControlSet\\Enum\\" + instance, "/v",
                            "DeviceDesc", "/t", "REG_SZ", "/d", name, "/f"], env=env, capture_output=True)
    return ids



def press(win, *keys):
    """Real key presses (XTEST) on the focused box."""
    mw.xdo("windowfocus", "--sync", win)
    time.sleep(0.1)
    for k in keys:
        mw.xdo("key", k)
        time.sleep(0.1)


def window_shown(path, ox, oy):
    """The driver-selection window covers the main window: its list header
    (light) lies where the main window has its dark frame."""
    return sum(mw.pixel(path, ox + 430, oy + LIST_TOP + 8)) > 500


def download_links(path, ox, oy):
    """Screen rows of the device rows (and so of their "Download" links) in
    the result box, top to bottom: rows of the name column that hold the
    names' orange text."""
    r = subprocess.run(["convert", path, "-crop", "300x380+%d+%d" % (ox + 250, oy + 300), "+repage", "-fx",
                        "(r>0.75 && b<0.5 && r-b>0.35) ? 1 : 0", "-colorspace", "Gray", "-scale", "1x380!",
                        "-depth", "8", "txt:-"], capture_output=True, text=True)
    rows = []
    for line in r.stdout.splitlines()[1:]:
        coord, _, rest = line.partition(":")
        y = int(coord.split(",")[1])
        value = int(rest.split("(")[1].split(")")[0].split(",")[0].split(".")[0])
        if value > 0:
            rows.append(y)
    return [oy + 300 + (b[0] + b[-1]) // 2 for b in mw.bands(rows)]


def list_rows(path, ox, oy):
    """Bands of text in the list's ID column, below its header."""
    top = oy + LIST_TOP + 19
    return [(b[0] + top, b[-1] + top) for b in mw.bands(mw.dark_rows(path, ox + 4, top, 40, 165 - 22))]


def region_differs(a, b, box):
    x, y, w, h = box
    r = subprocess.run(["compare", "-metric", "AE", "-extract", "%dx%d+%d+%d" % (w, h, x, y), a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0]) > 0
    except (ValueError, IndexError):
        return False


def close_window(app):
    app.at(*CLOSE_PICTURE)
    app.click(*CLOSE_PICTURE)
    time.sleep(0.5)


def main():
    xvfb, env, work = mw.begin_wine_run(PREFIX, 93, "qv-select-")
    service = None
    try:
        ids = make_devices(env)
        mw.check(all(ids), "two virtual devices made (%s)" % ids)
        catalog = os.path.join(work, "catalog")
        make_catalog(catalog)
        folder = os.path.join(work, "app")
        os.makedirs(folder)
        for name in ("Quorvalinde-64.exe", "lumpress64.dll"):
            shutil.copy2(os.path.join(mw.BIN, name), folder)
        service = Service("select", service_port(), "--catalog", catalog)
        mw.check(service.running, "local service listens on 127.0.0.1:%d" % service_port())
        if not service.running:
            return

        app = mw.App(folder)
        mw.check(app.win is not None, "main window appears")
        if app.win is None:
            return
        ox, oy = mw.geometry(app.win)[0]
        app.click(*SCAN_BUTTON)
        links = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(1)
            path = mw.shot("30-select-scan-result.png")
            links = download_links(path, ox, oy)
            if len(links) >= 2:
                break
        mw.check(len(links) >= 2, "scan shows Download links (%d)" % len(links))
        if len(links) < 2:
            return

        # The two virtual devices are the first group's two rows; which one
        # is which is told by what the service answers.
        pack_link = none_link = None
        for y in links[:2]:
            app.click(767, y - oy)
            time.sleep(2.5)
            msg = mw.find("^MSG$", 1)
            if msg:
                none_link = y
                press(msg, "Tab", "Return")  # No: the window stays
                time.sleep(0.5)
                close_window(app)
            else:
                pack_link = y
                break
        mw.check(pack_link is not None, "a Download link opens the window with the offered packs")
        if pack_link is None:
            return
        first = mw.shot("31-select-two-rows.png")
        mw.check(window_shown(first, ox, oy), "the driver-selection window is shown over the main window")
        rows = list_rows(first, ox, oy)
        mw.check(len(rows) == 2, "two rows listed (%s)" % rows)
        print("check the title in 31-select-two-rows.png: \"Install Driver: %s\"" % DEVICES[0][1])
        if len(rows) == 2:
            y2 = (rows[1][0] + rows[1][1]) // 2 - oy
            app.click(300, y2)
            time.sleep(0.5)
            second = mw.shot("32-select-row-2.png")
            bx, by, bw, bh = INSTALL_BUTTON
            mw.check(region_differs(first, second, (ox + bx + 2, oy + by + 2, bw - 4, bh - 4)),
                     "clicking row #2 changes the install button's caption (see 32-select-row-2.png)")
        close_window(app)
        mw.check(not window_shown(mw.shot("33-select-closed.png"), ox, oy), "the close picture closes the window")

        # The device without a pack: "MSG", Yes opens the help page.
        if none_link is None:
            none_link = [y for y in links[:2] if y != pack_link][0]
        app.click(767, none_link - oy)
        msg = mw.find("^MSG$", 10)
        mw.check(msg is not None, "a device without a pack brings the MSG box")
        if msg:
            mw.shot("34-select-msg.png")
            press(msg, "Return")
            time.sleep(1.5)
            path = mw.shot("35-select-help-page.png")
            mw.check(not window_shown(path, ox, oy), "Yes closes the driver-selection window")
            lit = sum(mw.pixel(path, ox + 23 + 150, oy + HELP_BUTTON_TOP + 8)) > 450
            mw.check(lit, "Yes opens the help page")
        app.click(120, 150 + 26)  # back to the result groups
        time.sleep(0.5)

        # Service stopped: the "Timed out" box; No leaves an empty list.
        service.stop()
        app.click(767, pack_link - oy)
        box = mw.find("^Timed out$", 15)
        mw.check(box is not None, "with the service stopped the Timed out box appears")
        if box:
            mw.shot("36-select-timed-out.png")
            press(box, "Tab", "Return")
            time.sleep(0.8)
            path = mw.shot("37-select-timed-out-no.png")
            mw.check(window_shown(path, ox, oy) and not list_rows(path, ox, oy),
                     "No leaves the window open with an empty list")
            close_window(app)
        code = app.close()
        mw.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        mw.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        mw.stop_display(xvfb)
    print("%d failure(s)" % len(mw.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if mw.failures else 0)
