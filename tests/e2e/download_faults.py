#!/usr/bin/env python3
"""End-to-end checks of the download road against a broken download server:
the real Quorvalinde-64.exe under wine in a virtual X display, a virtual root
device (PCI\\VEN_51AB&DEV_0001, no driver), and the local web service (native
build of service/) with three packs for that device. Each of the jobs 1 to
4 must end on its own, without the "Successful" box, with the window back to
choosing, the failure text in its step line, and no driver on the device:

1. pack #1 holds a 5 MiB file packed as one record, which expands to more
   than the program's 4 MiB buffer;
2. every piece of pack #2 checks by its own MD5 but carries a wrong byte, so
   the packed file never verifies;
3. every piece request of pack #2 gets a proxy's "502 Bad Gateway" page, and
   then an end reply without its zeros;
4. every piece request of pack #2 at or past the end of its packed file gets
   a piece that checks instead of the end reply: no partial file in tmp may
   ever grow past its packed size;
5. Cancel, while the server holds back every piece of pack #2, must give
   the window back to choosing within a few seconds; with the server
   mended, pack #2 installs;
6. Cancel while the names of pack #3 come without a length and stop
   half-way, then Install again: the half names must not be kept, and the
   pack installs under its own names.

The time each job took, the requests it made and the largest partial files
are printed. Screenshots go to build/e2e/. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target qv_service`:

    python3 tests/e2e/download_faults.py

Exit status 0 when every check passed."""

import hashlib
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
BIG_PACK, SMALL_PACK, CUT_PACK = "3301", "3302", "3303"
# Names long enough that half a name reply (MD5, separator, name) still
# holds the start of the name.
CUT_INF = "qv-a-name-that-a-cancel-cuts-off-half-way.inf"
CUT_BIN = "qv-a-data-file-that-a-cancel-cuts-off-too.bin"
BIG_BYTES = 5 << 20
PIECE_BYTES = 65536
# One record for the whole big file.
RECORD_BYTES = 6 << 20
# The Cancel of a job whose piece never comes must give the window back to
# choosing within this (the workers' waits end at once; the window looks
# every half second).
CANCEL_LIMIT = 5


def make_catalog(folder):
    """Pack 3301: the INF and a 5 MiB text file (it compresses well, so its
    one record fits the program's 4 MiB pack buffer, but expands past its
    4 MiB output buffer). Pack 3302: the INF and 256 KiB that do not
    compress. Pack 3303: an INF and a data file with long names, asked for by
    no other pack. Folder names keep them in that order in the list."""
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
    packs[CUT_PACK] = {os.path.join("x64", CUT_INF): e2e.INF_TEXT.encode(),
                       CUT_BIN: random.Random(13).randbytes(96 << 10)}
    e2e.write_pack(folder, CUT_PACK, VIRTUAL_ID, "x64\\" + CUT_INF, packs[CUT_PACK],
                   dates=("09/14/2026,2.4.%s.0" % CUT_PACK,))
    return packs


def starts_per_file(lines):
    """{FileMd5Rid: piece requests that start at the file's first byte}."""
    starts = {}
    for line in lines:
        m = re.search(r"FileMd5Rid=(\d+)&.*&FilePointer=0 ", line)
        if m:
            starts[m.group(1)] = starts.get(m.group(1), 0) + 1
    return starts


class Partials:
    """Watches the partial files (tmp\\<FileMd5Rid>.tmp) of a job of pack
    DPRID: the largest size each reached, and its packed size as the service
    tells it."""

    def __init__(self, service, folder, dprid):
        self.service, self.tmp, self.dprid = service, os.path.join(folder, "tmp"), dprid
        self.largest, self.packed = {}, {}

    def packed_size(self, rid):
        """The packed size of FileMd5Rid RID: its MD5 from the name request,
        then the packed facts."""
        if rid not in self.packed:
            sign = hashlib.md5(("qv-driver-pack-%s" % self.dprid).encode()).hexdigest()
            head = "download.php?driverpackrid=%s&clientsign=%s&intOpt=" % (self.dprid, sign)
            md5 = self.service.get(head + "3&FileMd5Rid=%s&FileNameRid=1" % rid)[:32]
            facts = self.service.get(head + "4&FileMd5=%s" % md5)
            self.packed[rid] = int(facts[33:]) if facts[32:33] == "," else 0
        return self.packed[rid]

    def past_packed(self):
        """Looks at the partial files once; the first that is longer than its
        packed file, or None."""
        try:
            names = [n for n in os.listdir(self.tmp) if n.endswith(".tmp")]
        except OSError:
            return None
        for n in names:
            try:
                size = os.path.getsize(os.path.join(self.tmp, n))
            except OSError:
                continue
            rid = n[:-4]
            self.largest[rid] = max(size, self.largest.get(rid, 0))
            if size > self.packed_size(rid):
                return rid
        return None


def main():
    with e2e.wine_run("download fault", PREFIX, 97, "qv-faults-") as (env, work):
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
        if not e2e.check(rows and len(rows) == 3, "the driver-selection window lists the three packs (%s)" % rows):
            return
        window = e2e.Window(app, ox, oy)
        ends = {}

        def cancel_while_held(label, held_text, row, shot_name, cancelled_name, mark):
            """Install on ROW, and Cancel once the service logs a request with
            MARK and Cancel is enabled: the window must be back to choosing
            within CANCEL_LIMIT. False when the row could not be picked."""
            if not e2e.check(window.pick(row, shot_name) is not None, "%s: row #%d picked" % (label, row + 1)):
                return False
            before = len(service.lines(mark))
            window.press(e2e.INSTALL_BUTTON)
            app.at(600, 30 + 500)
            held = e2e.wait_for(lambda: len(service.lines(mark)) > before and e2e.button_enabled(
                e2e.shot(shot_name), window.cancel), 30, pause=0.2)
            if e2e.check(held, "%s: %s and Cancel is enabled" % (label, held_text)):
                clicked = window.press(e2e.CANCEL_BUTTON)
                app.at(600, 30 + 500)
                back = e2e.wait_for(lambda: window.choosing_only(cancelled_name), 75, pause=0.1)
                waited = time.monotonic() - clicked
                print("MEASURE %s: back to choosing %.2f s after the Cancel click" % (label, waited))
                e2e.check(back and waited <= CANCEL_LIMIT,
                          "%s: Cancel gives the window back to choosing (install enabled, Cancel disabled) within "
                          "%d s (%.2f s)" % (label, CANCEL_LIMIT, waited))
            return True

        def failed_job(label, row, shot_name, fault=None, watch=None):
            """One job that must fail; its facts are printed. WATCH as
            e2e.Window.run_job takes it."""
            service.control("clear")
            if fault:
                service.control("fault?kind=%s&count=0&path=%%2Fdownload.php%%3FintOpt%%3D5" % fault)
            picked = window.pick(row, shot_name)
            if not e2e.check(picked is not None, "%s: row #%d picked" % (label, row + 1)):
                return None
            took, box, pieces, path, downloading = window.run_job(service, shot_name, watch)
            ends[label] = e2e.step_extent(path, ox, oy)
            print("%s: the job ended after %.1f s with %d piece requests%s; step line %s (while downloading %s)"
                  % (label, took, len(pieces), " (starts per file %s)" % starts_per_file(pieces) if fault else "",
                     ends[label], downloading))
            e2e.check(box is None, "%s: no Successful box" % label)
            if box:
                e2e.press(box, "Return")
                return None
            e2e.check(took < e2e.JOB_LIMIT and e2e.button_enabled(path, window.install),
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

        # 4. Pieces that go on past the end of the packed file. A partial
        # file past its packed size ends the wait at once (it would grow
        # without bound).
        partials = Partials(service, folder, SMALL_PACK)
        asked = len(service.lines("intOpt=5"))
        job = failed_job("pieces past the end", 1, "65-faults-endless.png", "endless", partials.past_packed)
        partials.past_packed()  # what is left once the job has ended (or was cancelled)
        asked = len(service.lines("intOpt=5")) - asked
        endless = len(service.lines("fault=endless"))
        sizes = {rid: (size, partials.packed_size(rid)) for rid, size in partials.largest.items()}
        print("MEASURE pieces past the end: %d piece requests, %d of them at or past the end; largest partial "
              "file per FileMd5Rid (bytes, packed size): %s" % (asked, endless, sizes))
        e2e.check(sizes and all(n <= packed for n, packed in sizes.values()),
                  "pieces past the end: no partial file grows past its packed size (%s)" % sizes)
        if job:
            # Each refused piece waits the worker's second, and twenty in a
            # row fail the file: no more than that for each of the two files.
            e2e.check(endless <= 2 * 20 and job[0] >= 19,
                      "pieces past the end: %d pieces past the end in %.1f s, each refused and waited"
                      % (endless, job[0]))

        # 5. Cancel while the server holds back a piece: the window is back to
        # choosing at once, not after the workers' idle time-out.
        service.control("clear")
        service.control("fault?kind=stall&count=0&seconds=90&path=%2Fdownload.php%3FintOpt%3D5")
        cancel_while_held("stalled piece", "a piece request is held", 1, "66-faults-stall.png",
                          "67-faults-cancelled.png", "fault=stall")

        facts = e2e.device_facts(folder, VIRTUAL_ID)
        e2e.check(facts is not None and facts[1] != e2e.INSTALLED_NAME,
                  "no failed job installed the driver on the device (%s)" % (facts,))

        # The server mended: the same pack installs.
        service.control("clear")
        window.pick(1, "68-faults-mended.png")
        took, box, pieces, path, _ = window.run_job(service, "68-faults-mended.png")
        e2e.check(box is not None, "with the server mended pack #2 installs: the Successful box (%.1f s)" % took)
        if box:
            e2e.shot("69-faults-successful.png")
            e2e.press(box, "Return")
            e2e.wait_for(lambda: e2e.find("^Successful$", 0) is None, 10)
            path = e2e.settled_shot("70-faults-installed.png")
            installed = e2e.step_extent(path, ox, oy)
            print("installed: step line %s" % (installed,))
            # One failure text ("Complete driver installation failed. ...")
            # for every failed job, centred and longer than the success text
            # ("Driver installation successful. ...").
            e2e.check(installed is not None and len(set(ends.values())) == 1 and
                      all(e and e[1] - e[0] > installed[1] - installed[0] + e2e.STEP_TEXT_MARGIN for e in ends.values()),
                      "every failed job left the same step text, longer than the success text (%s vs %s)"
                      % (ends, installed))
            with open(os.path.join(folder, "tmp", SMALL_PACK, "qvvirt.bin"), "rb") as f:
                e2e.check(f.read() == packs[SMALL_PACK]["qvvirt.bin"], "the mended job's file is whole")

        # 6. Cancel while the name replies come without a length and stop
        # half-way, then Install again: nothing of the half names is kept.
        service.control("clear")
        service.control("fault?kind=nolength&count=0&seconds=90&path=%2Fdownload.php%3FintOpt%3D3")
        if cancel_while_held("name cut off", "a name reply without a length is on its way", 2,
                             "71-faults-nolength.png", "72-faults-nolength-cancelled.png", "fault=nolength"):
            cut = len(service.lines("fault=nolength"))
            service.control("clear")
            asked_before = len(service.lines("intOpt=3&"))
            window.pick(2, "73-faults-again.png")
            took, box, pieces, _, _ = window.run_job(service, "73-faults-again.png")
            asked = len(service.lines("intOpt=3&")) - asked_before
            tmp = os.path.join(folder, "tmp", CUT_PACK)
            below = sorted(os.path.relpath(os.path.join(b, n), tmp) for b, _, ns in os.walk(tmp) for n in ns)
            print("name cut off: %d names cut, then %d name requests and %d pieces; the job took %.1f s; files %s"
                  % (cut, asked, len(pieces), took, below))
            e2e.check(asked >= 1, "name cut off: Install again asks for the names again (%d requests)" % asked)
            e2e.check(box is not None, "name cut off: Install again installs, the Successful box (%.1f s)" % took)
            if box:
                e2e.press(box, "Return")
                e2e.wait_for(lambda: e2e.find("^Successful$", 0) is None, 10)
            whole = {}
            for rel, data in packs[CUT_PACK].items():
                try:
                    with open(os.path.join(tmp, rel), "rb") as f:
                        whole[rel] = f.read() == data
                except OSError:
                    whole[rel] = False
            e2e.check(below == sorted(packs[CUT_PACK]) and all(whole.values()),
                      "name cut off: the pack's files stand under their own names, byte for byte, and nothing else "
                      "(%s, %s)" % (below, whole))
        e2e.close_window(app, ox, oy)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
