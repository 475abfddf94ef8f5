#!/usr/bin/env python3
"""End-to-end checks of download-server replies that only their framing
tells apart from others: the real Quorvalinde-64.exe under wine in a virtual
X display, a virtual root device (PCI\\VEN_51AB&DEV_0001) and the local
service with six packs for it, each an INF and a data file, installed one
after the other from the driver-selection window:

1. pack 3401: the first name reply of each of its files comes without a
   length and is broken off by a reset before its last two bytes ("...i" of
   "...inf"): such a reply is no reply, so the job must ask again and install
   every file under its own name;
2. pack 3402: every reply of the download server comes chunked, and its
   connection stays open and silent for 75 s after the last chunk: the job
   must end within seconds, not after the program's idle time-outs;
3. pack 3403: every reply of the service comes after a "100 Continue" and a
   "103 Early Hints" head; then the window is closed and opened again, and
   the driver list, after the same heads, must list the six packs;
4. pack 3405: the first name reply of each of its files comes chunked and
   broken near its end by the size line "0 4" ("...,qvbadsize" of
   "...,qvbadsize.bin"), and
5. pack 3406: the same replies come chunked with the data of their one chunk
   run straight into the last chunk: a reader that takes either for the end
   hands back a cut name, so the job must ask again;
6. pack 3404: every reply of the service comes as a plain server hands on a
   script's output (an HTTP/1.0 status line, the script's lines and its
   blank line ended by a bare LF, the body to the close): the window is
   closed and opened again, the driver list in that shape must list the six
   packs, and the job must install.

For each job the time it took, the requests it made (and the longest pause
between two of them) are printed; each must end in the "Successful" box with
every file of its pack under its own name, byte for byte, and nothing else
in its pack folder. Screenshots go to build/e2e/. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target
qv_service`:

    python3 tests/e2e/reply_faults.py [reset] [keepopen] [interim] [badsize] [runon] [cgi]

(names given: only those jobs). Exit status 0 when every check passed."""

import os
import random
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from pack_faults import expanded_whole, files_below  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "replyfaults-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
RESET_PACK, KEPT_PACK, INTERIM_PACK, CGI_PACK, BADSIZE_PACK, RUNON_PACK = "3401", "3402", "3403", "3404", "3405", "3406"
STEMS = {RESET_PACK: "qvreset", KEPT_PACK: "qvkept", INTERIM_PACK: "qvinterim", CGI_PACK: "qvcgi",
         BADSIZE_PACK: "qvbadsize", RUNON_PACK: "qvrunon"}
# How long a kept-open connection stays after its reply: past the program's
# idle time-outs (30 s for the file list, 60 s for the other requests).
KEEP_OPEN_SECONDS = 75
# A job whose replies are kept open must make its last request well before
# the first idle time-out could end one of them (the installation after it
# takes wine up to some ten seconds more).
KEPT_LIMIT = 20
# The selection window's empty panel below its buttons: clicked first, as a
# hand brings a new window to the front.
WINDOW_NEUTRAL = (600, 30 + 500)
JOBS = ("reset", "keepopen", "interim", "badsize", "runon", "cgi")
TIMED_OUT_TEXT = "Timed out, click the button to retry."


def make_catalog(folder):
    """The six packs (rows 1 to 6, in DPRid order); {DPRid: {path in the
    pack: bytes}}. No two packs share a file name (the program keeps the names
    it was told for the whole run) or a content (each job fetches every file
    of its own)."""
    packs = {}
    for n, dprid in enumerate(sorted(STEMS)):
        stem = STEMS[dprid]
        inf = e2e.INF_TEXT + "; pack %s\r\n" % dprid
        packs[dprid] = {os.path.join("x64", stem + ".inf"): inf.encode(),
                        stem + ".bin": random.Random(21 + n).randbytes(96 << 10)}
        e2e.write_pack(folder, dprid, VIRTUAL_ID, "x64\\%s.inf" % stem, packs[dprid],
                       dates=("09/14/2026,2.4.%s.0" % dprid,))
    return packs


class Arrivals:
    """Notes, every tenth of a second until stopped, when each new line of
    the service log shows up (the service writes it as the reply goes)."""

    def __init__(self, service):
        self.service, self.seen = service, []
        self.skip = len(service.lines(" HTTP/1.1 "))
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while True:
            lines = self.service.lines(" HTTP/1.1 ")[self.skip:]
            now = time.monotonic()
            self.seen += [(now, line) for line in lines[len(self.seen):]]
            if self.stopping.wait(0.1):
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def of_pack(self, dprid):
        return [(t, line) for t, line in self.seen if "driverpackrid=%s&" % dprid in line]


def pauses(arrivals):
    """The times between the requests in a row, in seconds."""
    times = [t for t, _ in arrivals]
    return [b - a for a, b in zip(times, times[1:])]


def main(chosen):
    with e2e.wine_run("reply faults", PREFIX, 101, "qv-replyfaults-") as (env, work):
        folder = e2e.program_folder(work)
        if not e2e.check(bool(e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME)), "virtual device made"):
            return
        catalog = os.path.join(work, "catalog")
        packs = make_catalog(catalog)
        service = e2e.Service("replyfaults", "--catalog", catalog, "--stall-seconds", str(KEEP_OPEN_SECONDS))
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return

        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        app.click(600, 30)  # a neutral spot first
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "80-replyfaults-scan.png")
        if not e2e.check(links, "scan shows the virtual device with a Download link (%d)" % len(links)):
            return

        def open_window(shot_name):
            """The device's Download link; the rows the selection window lists
            once it shows them (None when it does not)."""
            app.click(e2e.DOWNLOAD_X, links[0] - oy)
            rows = e2e.wait_for(lambda: (lambda p: e2e.window_shown(p, ox, oy) and e2e.list_rows(p, ox, oy))(
                e2e.shot(shot_name)), 15, pause=0.5)
            if e2e.window_shown(e2e.shot(shot_name), ox, oy):
                app.click(*WINDOW_NEUTRAL)
            return rows

        def reopen(label, shot_name):
            """Closes the window and opens it again; the rows it lists. A
            driver list that fails shows the "Timed out" box: answered No, the
            window stays, empty."""
            e2e.check(e2e.close_window(app, ox, oy), "%s: the selection window closes" % label)
            rows = open_window(shot_name)
            box = None if rows else e2e.find("^Timed out$", 5)
            if box:
                shown = e2e.wait_box(folder, TIMED_OUT_TEXT, 5)
                print("%s: the driver list failed: %s box" % (label, "a Timed out" if shown else "an unknown"),
                      flush=True)
                e2e.press(box, "Tab", "Return")
                e2e.wait_for(lambda: e2e.find("^Timed out$", 0) is None, 10)
            return rows

        rows = open_window("81-replyfaults-window.png")
        if not e2e.check(rows and len(rows) == 6, "the driver-selection window lists the six packs (%s)" % rows):
            return
        window = e2e.Window(app, ox, oy)
        tmp = os.path.join(folder, "tmp")
        figures = {}

        def job(label, row, dprid, shot_name):
            """Installs ROW; prints and returns (seconds, Successful box shown,
            requests of the pack, longest pause between two, files whole)."""
            if not e2e.check(window.pick(row, shot_name) is not None, "%s: row #%d picked" % (label, row + 1)):
                return None
            arrivals = Arrivals(service)
            clicked = time.monotonic()
            took, box, _, _, _ = window.run_job(service, shot_name)
            arrivals.stop()
            if box:
                e2e.shot(shot_name.replace(".png", "-box.png"))
                e2e.press(box, "Return")
                e2e.wait_for(lambda: e2e.find("^Successful$", 0) is None, 10)
            mine = arrivals.of_pack(dprid)
            kinds = {k: sum(1 for _, line in mine if "intOpt=%d&" % k in line) for k in (6, 2, 3, 4, 5)}
            below = files_below(os.path.join(tmp, dprid))
            whole = expanded_whole(tmp, dprid, packs[dprid])
            gaps = pauses(mine)
            pause = max(gaps, default=0.0)
            last = mine[-1][0] - clicked if mine else 0.0
            figures[label] = (took, box is not None, len(mine), pause, all(whole.values()))
            print("MEASURE %s: the job took %.1f s, %d requests %s, the last %.1f s after the click, pauses between "
                  "them %s s; Successful box %s; files %s, byte for byte %s"
                  % (label, took, len(mine), kinds, last, " ".join("%.1f" % g for g in gaps),
                     "yes" if box else "no", below, whole))
            e2e.check(box is not None, "%s: the job ends in the Successful box (%.1f s)" % (label, took))
            e2e.check(below == sorted(rel.replace(os.sep, "\\") for rel in packs[dprid]) and all(whole.values()),
                      "%s: every file stands under its own name, byte for byte, and nothing else (%s)"
                      % (label, below))
            return took, mine, last

        def broken_names(kind, label, row, dprid, shot_name):
            """The first name reply of each of the pack's two files spoilt by
            KIND: both asked again, and the job installs whole."""
            service.control("clear")
            service.control("fault?kind=%s&count=2&path=%%2Fdownload.php%%3FintOpt%%3D3" % kind)
            result = kind in chosen and job(label, row, dprid, shot_name)
            if result:
                broken = len(service.lines("fault=" + kind))
                names = sum(1 for _, line in result[1] if "intOpt=3&" in line)
                e2e.check(broken == 2 and names >= 4,
                          "%s: both first name replies were broken and asked again (%d broken, %d name requests)"
                          % (label, broken, names))

        # 1. Names broken off by a reset: asked again.
        broken_names("reset", "reset names", 0, RESET_PACK, "82-replyfaults-reset.png")

        # 2. Chunked replies whose connections stay open after the last chunk.
        service.control("clear")
        service.control("fault?kind=keepopen&count=0&seconds=%d&path=%%2Fdownload.php" % KEEP_OPEN_SECONDS)
        kept = "keepopen" in chosen and job("kept open", 1, KEPT_PACK, "83-replyfaults-keepopen.png")
        if kept:
            held = sum(1 for _, line in kept[1] if "fault=keepopen" in line)
            e2e.check(kept[2] < KEPT_LIMIT and held == len(kept[1]) and held >= 5,
                      "kept open: all %d replies were kept open and the last request went out within %d s of the "
                      "click (%.1f s)" % (held, KEPT_LIMIT, kept[2]))

        # 3. Interim heads before every reply, the driver list's too.
        service.control("clear")
        service.control("fault?kind=interim&count=0")
        rows = None
        if "interim" in chosen:
            interim = job("interim heads", 2, INTERIM_PACK, "84-replyfaults-interim.png")
            if interim:
                e2e.check(all("fault=interim" in line for _, line in interim[1]),
                          "interim heads: every reply of the job came after them (%d)" % len(interim[1]))
            lists = len(service.lines("/dldrivers.php?"))
            rows = reopen("interim heads", "85-replyfaults-list.png")
            asked = service.lines("/dldrivers.php?")[lists:]
            e2e.check(rows and len(rows) == 6 and asked and all("fault=interim" in line for line in asked),
                      "interim heads: the driver list after them lists the six packs (%s; %d lists asked)"
                      % (rows, len(asked)))

        # 4, 5. Names chunked and broken near their end: asked again.
        broken_names("badsize", "0 4 size line", 4, BADSIZE_PACK, "86-replyfaults-badsize.png")
        broken_names("runon", "chunk run on", 5, RUNON_PACK, "87-replyfaults-runon.png")

        # 6. Every reply in a script's shape, the driver list's too.
        service.control("clear")
        service.control("fault?kind=cgi&count=0")
        if "cgi" in chosen:
            lists = len(service.lines("/dldrivers.php?"))
            rows = reopen("cgi shape", "88-replyfaults-cgi-list.png")
            asked = service.lines("/dldrivers.php?")[lists:]
            e2e.check(rows and len(rows) == 6 and asked and all("fault=cgi" in line for line in asked),
                      "cgi shape: the driver list in it lists the six packs (%s; %d lists asked)" % (rows, len(asked)))
            if not rows:
                # The job's own end is worth seeing too: its row from a list
                # in the plain shape.
                service.control("clear")
                rows = reopen("cgi shape, plain list", "88-replyfaults-cgi-plainlist.png")
                service.control("fault?kind=cgi&count=0")
            cgi = rows and job("cgi shape", 3, CGI_PACK, "89-replyfaults-cgi.png")
            if cgi:
                e2e.check(all("fault=cgi" in line for _, line in cgi[1]),
                          "cgi shape: every reply of the job came in it (%d)" % len(cgi[1]))
        e2e.close_window(app, ox, oy)

        print("MEASURE reply faults: %s" % "; ".join(
            "%s %.1f s, %d requests, longest pause %.1f s, box %s, whole %s"
            % (label, took, n, pause, "yes" if box else "no", "yes" if whole else "no")
            for label, (took, box, n, pause, whole) in figures.items()))
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    unknown = [name for name in sys.argv[1:] if name not in JOBS]
    if unknown:
        sys.exit("unknown jobs %s: choose from %s" % (unknown, ", ".join(JOBS)))
    main(sys.argv[1:] or JOBS)
    sys.exit(1 if e2e.failures else 0)
