#!/usr/bin/env python3
"""End-to-end check of the whole driver installation road: the real
Quorvalinde-64.exe under wine in a virtual X display, a virtual root device
(PCI\\VEN_51AB&DEV_0001, no driver), and the local web service (native build of
service/) with a catalog pack that holds a real INF for that device. Scan,
Download, pick the row, "Install #1 Driver": the pack is prepared, its files
downloaded and expanded by the program's workers and the INF installed on the
device; the main window shows the "Successful" box, and a new scan finds the
device with its driver. Screenshots go to build/e2e/. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target qv_service`:

    python3 tests/e2e/install_driver.py

Exit status 0 when every check passed."""

import os
import random
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "install-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
DPRID = "3201"
DATA_BYTES = 16 << 20
PIECE_BYTES = 16384


def make_catalog(folder):
    """One pack for the virtual device: the INF and a data file that does not
    compress (so it takes many pieces), in two folders."""
    files = {os.path.join("x64", "qvvirt.inf"): e2e.INF_TEXT.encode(),
             "qvvirt.bin": random.Random(7).randbytes(DATA_BYTES)}
    e2e.write_pack(folder, DPRID, VIRTUAL_ID, "x64\\qvvirt.inf", files)
    return files


def virtual_facts(folder):
    return e2e.device_facts(folder, VIRTUAL_ID)


def main():
    with e2e.wine_run("install", PREFIX, 91, "qv-install-") as (env, work):
        folder = e2e.program_folder(work)

        ids = [e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME)]
        if not e2e.check(all(ids), "virtual device made (%s)" % ids):
            return
        before = virtual_facts(folder)
        if not e2e.check(before is not None and before[2] == "Installed Drivers",
                     "before: the scan puts the virtual device in \"Installed Drivers\" (%s)" % (before,)):
            return

        catalog = os.path.join(work, "catalog")
        files = make_catalog(catalog)
        service = e2e.Service("install", "--catalog", catalog, "--piece-bytes", str(PIECE_BYTES), "--ready-after", "2")
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return

        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "40-install-scan.png")
        if not e2e.check(links, "scan shows the virtual device with a Download link (%d)" % len(links)):
            return

        # The "Installed Drivers" group stands at the top and holds only the
        # virtual device, so the topmost link is its one.
        app.click(767, links[0] - oy)
        rows = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not rows:
            time.sleep(0.5)
            path = e2e.shot("41-install-window.png")
            if e2e.window_shown(path, ox, oy):
                rows = e2e.list_rows(path, ox, oy)
        if not e2e.check(len(rows) == 1, "Download opens the driver-selection window with one row (%s)" % rows):
            return
        listed = e2e.view_with(folder, 1) or []
        # The catalog's one pack is for the virtual device only.
        e2e.check([c for c, _ in listed] == ["#1"] and listed[0][1].startswith("09/14/2026 2.4.0.0"),
              "the row is #1 with the pack's date and version (%s)" % listed)

        app.click(300, (rows[0][0] + rows[0][1]) // 2 - oy)
        time.sleep(0.5)
        e2e.shot("42-install-row-picked.png")
        bx, by, bw, bh = e2e.INSTALL_BUTTON
        clicked = time.monotonic()
        app.click(bx + bw // 2, by + bh // 2)

        # Preparation, download, expansion and installation run on the
        # program's workers; the main window then shows the "Successful" box.
        box = None
        progress_shot = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and box is None:
            box = e2e.find("^Successful$", 0.5)
            if box is None and not progress_shot and len(service.lines("intOpt=5")) >= 300:
                e2e.shot("43-install-downloading.png")
                progress_shot = True
        took = time.monotonic() - clicked
        if not e2e.check(box is not None, "the Successful box appears after \"Install #1 Driver\" (%.1f s)" % took):
            return
        e2e.shot("44-install-successful.png")
        box_text = "\n".join(e2e.probe(folder, "forms"))
        print("install took %.1f s from the click to the Successful box" % took)
        print("windows while the box shows: %s" % box_text.strip().replace("\n", "; "))
        e2e.check(len(service.lines("intOpt=6")) >= 1 and len(service.lines("intOpt=2")) >= 3 and
              len(service.lines("intOpt=5")) > DATA_BYTES // PIECE_BYTES,
              "the workers asked for the file list, polled until ready and fetched pieces "
              "(list %d, polls %d, pieces %d)" % (len(service.lines("intOpt=6")), len(service.lines("intOpt=2")),
                                                   len(service.lines("intOpt=5"))))
        unpacked = os.path.join(folder, "tmp", DPRID)
        same = {}
        for rel, data in files.items():
            try:
                with open(os.path.join(unpacked, rel), "rb") as f:
                    same[rel] = f.read() == data
            except OSError:
                same[rel] = False
        e2e.check(all(same.values()), "the pack's files are expanded byte for byte under tmp\\%s (%s)" % (DPRID, same))

        e2e.press(box, "Return")
        e2e.wait_for(lambda: e2e.find("^Successful$", 0) is None, 10)
        path = e2e.settled_shot("45-install-back-to-choosing.png")
        e2e.check(e2e.find("^Successful$", 0.2) is None, "OK closes the Successful box")
        e2e.check(e2e.window_shown(path, ox, oy), "the driver-selection window stays, back to choosing")
        e2e.close_window(app, ox, oy)
        e2e.check(not e2e.window_shown(e2e.shot("46-install-window-closed.png"), ox, oy), "the close picture closes the window")

        # The device layer now holds the driver: the device leaves the
        # "Installed Drivers" group and carries the INF's description.
        after = virtual_facts(folder)
        e2e.check(after is not None and after[2] not in (None, "Installed Drivers"),
              "after: the scan takes the virtual device out of \"Installed Drivers\" (%s)" % (after,))
        e2e.check(after is not None and after[1] == e2e.INSTALLED_NAME,
              "after: the device carries the INF's description %r (%s)" % (e2e.INSTALLED_NAME, after))
        links_after = e2e.scan(app, "47-install-rescan.png")
        e2e.check(len(links_after) == len(links), "the program's new scan shows the result groups again (%d links)"
              % len(links_after))
        # On screen the device's row moved from the top ("Installed Drivers")
        # to the "System devices" group at the bottom, under its new name.
        if len(links_after) == len(links):
            first = os.path.join(e2e.OUT, "40-install-scan.png")
            second = os.path.join(e2e.OUT, "47-install-rescan.png")
            moved = [e2e.region_differs(first, second, (ox + 250, y - 8, 300, 16)) for y in (links[0], links[-1])]
            e2e.check(all(moved), "the rescan shows other names in the top and bottom rows (%s)" % moved)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
