#!/usr/bin/env python3
"""End-to-end checks of the download road against a broken download server:
the real Quorvalinde-64.exe under wine in a virtual X display, a virtual root
device (PCI\\VEN_51AB&DEV_0001, no driver), and the local web service (native
build of service/) with two packs for that device. Each job below must end
on its own, without the "Successful" box, with the window back to choosing,
the failure text in its step line, and no driver on the device:

1. pack #1 holds a 5 MiB file packed as one record, which expands to more
   than the program's 4 MiB buffer;
2. every piece of pack #2 checks by its own MD5 but carries a wrong byte, so
   the packed file never verifies;
3. every piece request of pack #2 gets a proxy's "502 Bad Gateway" page, and
   then an end reply without its zeros.

Then, with the server mended, pack #2 installs. The time each job took and
the requests it made are printed. Screenshots go to build/e2e/. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target qv_service`:

    python3 tests/e2e/download_faults.py

Exit status 0 when every check passed."""

import os
import random
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "faults-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
BIG_PACK, SMALL_PACK = "3301", "3302"
BIG_BYTES = 5 << 20
PIECE_BYTES = 65536
# One record for the whole big file.
RECORD_BYTES = 6 << 20
# How long a failing job may take before the check gives up on it: the
# program's own bounds end each of them well before.
JOB_LIMIT = 150
CANCEL_BUTTON = (411, 48 + 165 + 202, 180, 25)
# The step line (DownloadSetpLab): the bottom 17 rows of Panel3.
STEP_LINE = (0, 48 + 165 + 259 - 17, 860, 17)


def make_catalog(folder):
    """Pack 3301: the INF and a 5 MiB text file (it compresses well, so its
    one record fits the program's 4 MiB pack buffer, but expands past its
    4 MiB output buffer). Pack 3302: the INF and 256 KiB that do not
    compress. Folder names keep them in that order in the list."""
    big = bytearray()
    n = 0
    while len(big) < BIG_BYTES:
        big += b"driver data line %08d\r\n" % n
        n += 1
    packs = {BIG_PACK: {"qvvirt.bin": bytes(big[:BIG_BYTES])},
             SMALL_PACK: {"qvvirt.bin": random.Random(11).randbytes(256 << 10)}}
    for dprid, files in packs.items():
        files[os.path.join("x64", "qvvirt.inf")] = e2e.INF_TEXT.encode()
        e2e.write_pack(folder, dprid, VIRTUAL_ID, "x64\\qvvirt.inf", files, dates=("09/14/2026,2.4.%s.0" % dprid,))
    return packs


def step_extent(path, ox, oy):
    """(left, right) of the step line's fuchsia text on screen, or None."""
    x, y, w, h = STEP_LINE
    xs = [px for px, _, v in e2e.txt_pixels(path, ox + x, oy + y, w, h)
          if v[0] > 180 and v[1] < 90 and v[2] > 180]
    return (min(xs), max(xs)) if xs else None


def starts_per_file(lines):
    """{FileMd5Rid: piece requests that start at the file's first byte}."""
    starts = {}
    for line in lines:
        m = re.search(r"FileMd5Rid=(\d+)&.*&FilePointer=0 ", line)
        if m:
            starts[m.group(1)] = starts.get(m.group(1), 0) + 1
    return starts


def button_enabled(path, box):
    """An enabled button's caption is black; a disabled one's is grey."""
    x, y, w, h = box
    return sum(1 for _, _, v in e2e.txt_pixels(path, x + 4, y + 4, w - 8, h - 8) if max(v[:3]) < 80) > 50


class Window:
    """The driver-selection window over the main window, at (ox, oy)."""

    def __init__(self, app, ox, oy):
        self.app, self.ox, self.oy = app, ox, oy
        self.install = (ox + e2e.INSTALL_BUTTON[0], oy + e2e.INSTALL_BUTTON[1]) + e2e.INSTALL_BUTTON[2:]
        self.cancel = (ox + CANCEL_BUTTON[0], oy + CANCEL_BUTTON[1]) + CANCEL_BUTTON[2:]

    def choosing(self, name):
        """Whether the window is back to choosing: its install button is
        enabled again."""
        return button_enabled(e2e.shot(name), self.install)

    def pick(self, row, name):
        """Once the window is choosing, clicks row `row` (0 first); a
        settled screenshot, or None."""
        if not e2e.wait_for(lambda: self.choosing(name), 30, pause=0.5):
            return None
        rows = e2e.list_rows(e2e.settled_shot(name), self.ox, self.oy)
        if len(rows) <= row:
            return None
        self.app.click(300, (rows[row][0] + rows[row][1]) // 2 - self.oy)
        self.app.at(600, 30 + 500)
        return e2e.settled_shot(name)

    def run_job(self, service, name):
        """Clicks the install button and waits until the window is back to
        choosing or a box shows. (seconds, the "Successful" box or None,
        piece requests, last shot, step line while downloading)."""
        before = len(service.lines("intOpt=5"))
        bx, by, bw, bh = e2e.INSTALL_BUTTON
        clicked = time.monotonic()
        self.app.click(bx + bw // 2, by + bh // 2)
        self.app.at(600, 30 + 500)
        # The button goes grey at once; it comes back when the job ends.
        e2e.wait_for(lambda: not self.choosing(name), 10)
        box = None
        downloading = None
        deadline = time.monotonic() + JOB_LIMIT
        while time.monotonic() < deadline:
            box = e2e.find("^Successful$", 0)
            if box:
                break
            path = e2e.shot(name)
            if downloading is None:
                downloading = step_extent(path, self.ox, self.oy)
            if button_enabled(path, self.install):
                break
            time.sleep(0.3)
        took = time.monotonic() - clicked
        pieces = service.lines("intOpt=5")[before:]
        path = e2e.settled_shot(name)
        if box is None and not button_enabled(path, self.install):
            # Still at it after the limit: Cancel, so that the next job can
            # start (the checks of this one fail).
            self.app.click(CANCEL_BUTTON[0] + CANCEL_BUTTON[2] // 2, CANCEL_BUTTON[1] + CANCEL_BUTTON[3] // 2)
            e2e.wait_for(lambda: self.choosing(name + ".cancel.png"), 60, pause=0.5)
        return took, box, pieces, path, downloading


def main():
    started = time.monotonic()
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 97, "qv-faults-")
    service = None
    try:
        folder = e2e.program_folder(work)
        if not e2e.check(bool(e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME)), "virtual device made"):
            return
        catalog = os.path.join(work, "catalog")
        packs = make_catalog(catalog)
        service = e2e.Service("faults", "--catalog", catalog, "--piece-bytes", str(PIECE_BYTES),
                              "--record-bytes", str(RECORD_BYTES))
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return

        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "60-faults-scan.png")
        if not e2e.check(links, "scan shows the virtual device with a Download link (%d)" % len(links)):
            return
        app.click(e2e.DOWNLOAD_X, links[0] - oy)
        rows = e2e.wait_for(lambda: (lambda p: e2e.window_shown(p, ox, oy) and e2e.list_rows(p, ox, oy))(
            e2e.shot("61-faults-window.png")), 15, pause=0.5)
        if not e2e.check(rows and len(rows) == 2, "the driver-selection window lists both packs (%s)" % rows):
            return
        window = Window(app, ox, oy)
        ends = {}

        def failed_job(label, row, shot_name, fault=None):
            """One job that must fail; its facts are printed."""
            service.control("clear")
            if fault:
                service.control("fault?kind=%s&count=0&path=%%2Fdownload.php%%3FintOpt%%3D5" % fault)
            picked = window.pick(row, shot_name)
            if not e2e.check(picked is not None, "%s: row #%d picked" % (label, row + 1)):
                return None
            took, box, pieces, path, downloading = window.run_job(service, shot_name)
            ends[label] = step_extent(path, ox, oy)
            print("%s: the job ended after %.1f s with %d piece requests%s; step line %s (while downloading %s)"
                  % (label, took, len(pieces), " (starts per file %s)" % starts_per_file(pieces) if fault else "",
                     ends[label], downloading))
            e2e.check(box is None, "%s: no Successful box" % label)
            if box:
                e2e.press(box, "Return")
                return None
            e2e.check(took < JOB_LIMIT and button_enabled(path, window.install),
                      "%s: the job ends on its own and the window is back to choosing (%.1f s)" % (label, took))
            return took, pieces

        # 1. A record that does not fit the expansion buffer.
        big = failed_job("one 5 MiB record", 0, "62-faults-big-record.png")
        expanded = os.path.join(folder, "tmp", BIG_PACK, "qvvirt.bin")
        size = os.path.getsize(expanded) if os.path.exists(expanded) else None
        e2e.check(big is not None and size in (None, 0),
                  "one 5 MiB record: no cut file is left in the pack folder (%s bytes)" % size)

        # 2. Pieces that check but spoil the packed file.
        spoilt = failed_job("pieces with a wrong byte", 1, "63-faults-bad-pieces.png", "badpiece")
        if spoilt:
            starts = starts_per_file(spoilt[1])
            e2e.check(starts and max(starts.values()) == 3 and all(n <= 3 for n in starts.values()),
                      "pieces with a wrong byte: a file is fetched from its start three times, no more (%s)"
                      % starts)
        e2e.check(not [n for n in os.listdir(os.path.join(folder, "tmp")) if n.endswith(".tmp")],
                  "no partial file is left in tmp")

        # 3. Replies that are no piece.
        for label, fault, name in (("502 Bad Gateway pages", "html", "64-faults-html.png"),
                                   ("end replies without zeros", "badend", "65-faults-bad-end.png")):
            job = failed_job(label, 1, name, fault)
            if job:
                took, pieces = job
                # The six workers wait a second after each failed reply and
                # give up after twenty in a row.
                e2e.check(len(pieces) <= 6 * 20 and took >= 19,
                          "%s: %d piece requests in %.1f s, each failure waited" % (label, len(pieces), took))

        facts = e2e.device_facts(folder, VIRTUAL_ID)
        e2e.check(facts is not None and facts[1] != e2e.INSTALLED_NAME,
                  "no failed job installed the driver on the device (%s)" % (facts,))

        # The server mended: the same pack installs.
        service.control("clear")
        window.pick(1, "66-faults-mended.png")
        took, box, pieces, path, _ = window.run_job(service, "66-faults-mended.png")
        e2e.check(box is not None, "with the server mended pack #2 installs: the Successful box (%.1f s)" % took)
        if box:
            e2e.shot("67-faults-successful.png")
            e2e.press(box, "Return")
            e2e.wait_for(lambda: e2e.find("^Successful$", 0) is None, 10)
            path = e2e.settled_shot("68-faults-installed.png")
            installed = step_extent(path, ox, oy)
            print("installed: step line %s" % (installed,))
            # One failure text ("Complete driver installation failed. ...")
            # for every failed job, centred and longer than the success text
            # ("Driver installation successful. ...").
            e2e.check(installed is not None and len(set(ends.values())) == 1 and
                      all(e and e[1] - e[0] > installed[1] - installed[0] + 10 for e in ends.values()),
                      "every failed job left the same step text, longer than the success text (%s vs %s)"
                      % (ends, installed))
            with open(os.path.join(folder, "tmp", SMALL_PACK, "qvvirt.bin"), "rb") as f:
                e2e.check(f.read() == packs[SMALL_PACK]["qvvirt.bin"], "the mended job's file is whole")
        e2e.close_window(app, ox, oy)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        e2e.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        e2e.stop_display(xvfb)
        print("download fault run took %.1f s" % (time.monotonic() - started))
    print("download fault checks: %d passed, %d failed" % (e2e.passes, len(e2e.failures)))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
