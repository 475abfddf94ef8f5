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
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_window as mw  # noqa: E402
import scan_groups as sg  # noqa: E402
import select_driver as sd  # noqa: E402

PREFIX = os.path.join(mw.ROOT, "build", "e2e", "install-prefix")
VIRTUAL_ID, VIRTUAL_NAME = sd.DEVICES[0]
INSTALLED_NAME = "Quorvalinde Test Device"   # the description the INF gives the device
DPRID = "3201"
DATA_BYTES = 16 << 20
PIECE_BYTES = 16384
OVERVIEW_BUTTON = (120, 88 + 26)

# The driver the wine device layer really installs on a root device with
# this hardware ID (no files to copy, no service).
INF_TEXT = ("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
            "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\nProvider=%Mfg%\r\n"
            "DriverVer=09/14/2026,2.4.0.0\r\n\r\n"
            "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n"
            "[Models.NTamd64]\r\n%Desc%=Install," + VIRTUAL_ID + "\r\n\r\n"
            "[Install]\r\n\r\n[Install.Services]\r\nAddService=,2\r\n\r\n"
            "[Strings]\r\nMfg=\"Quorvalinde Test\"\r\nDesc=\"" + INSTALLED_NAME + "\"\r\n")



def make_catalog(folder):
    """One pack for the virtual device: the INF and a data file that does not
    compress (so it takes many pieces), in two folders."""
    pack = os.path.join(folder, DPRID)
    os.makedirs(os.path.join(pack, "x64"))
    with open(os.path.join(pack, "pack.ini"), "w") as f:
        f.write("DPRid=%s\nhwId=%s\nDriverType=System devices\nLanguage=English\n"
                "DriverTimeVer=09/14/2026,2.4.0.0\ninfFile=x64\\qvvirt.inf\n" % (DPRID, VIRTUAL_ID))
    files = {os.path.join("x64", "qvvirt.inf"): INF_TEXT.encode(),
             "qvvirt.bin": random.Random(7).randbytes(DATA_BYTES)}
    for rel, data in files.items():
        with open(os.path.join(pack, rel), "wb") as f:
            f.write(data)
    return files


def virtual_facts(folder):
    """(record index, display name, group title or None) of the virtual
    device as the program's own scan and grouping find it."""
    records, groups = sg.scan_facts(folder)
    found = [i for i, r in records.items() if r[0] == VIRTUAL_ID]
    if len(found) != 1:
        return None
    i = found[0]
    title = next((t or "(class) " + records[i][3] for t, ix in groups if i in ix), None)
    return i, records[i][2], title


def scan(app, ox, oy, name):
    """Runs a scan from the overview page; the screen rows of the Download
    links once the result groups show."""
    app.click(*OVERVIEW_BUTTON)
    app.click(*sd.SCAN_BUTTON)
    links = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        time.sleep(1)
        path = mw.shot(name)
        links = sd.download_links(path, ox, oy)
        if links:
            break
    time.sleep(0.5)
    app.at(600, 30)
    mw.shot(name)
    return links


def main():
    started = time.monotonic()
    xvfb, env, work = mw.begin_wine_run(PREFIX, 91, "qv-install-")
    service = None
    try:
        folder = mw.program_folder(work)
        shutil.copy2(sg.probe_exe(), folder)

        sd.DEVICES = [(VIRTUAL_ID, VIRTUAL_NAME)]
        ids = sd.make_devices(env)
        if not mw.check(all(ids), "virtual device made (%s)" % ids):
            return
        before = virtual_facts(folder)
        if not mw.check(before is not None and before[2] == "Installed Drivers",
                     "before: the scan puts the virtual device in \"Installed Drivers\" (%s)" % (before,)):
            return

        catalog = os.path.join(work, "catalog")
        files = make_catalog(catalog)
        service = sd.Service("install", sd.service_port(), "--catalog", catalog, "--piece-bytes", str(PIECE_BYTES),
                             "--ready-after", "2")
        if not mw.check(service.running, "local service listens on 127.0.0.1:%d" % sd.service_port()):
            return

        app = mw.App(folder)
        if not mw.check(app.win is not None, "main window appears"):
            return
        ox, oy = mw.geometry(app.win)[0]
        links = scan(app, ox, oy, "40-install-scan.png")
        if not mw.check(links, "scan shows the virtual device with a Download link (%d)" % len(links)):
            return

        # The "Installed Drivers" group stands at the top and holds only the
        # virtual device, so the topmost link is its one.
        app.click(767, links[0] - oy)
        rows = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not rows:
            time.sleep(0.5)
            path = mw.shot("41-install-window.png")
            if sd.window_shown(path, ox, oy):
                rows = sd.list_rows(path, ox, oy)
        if not mw.check(len(rows) == 1, "Download opens the driver-selection window with one row (%s)" % rows):
            return
        listed = sg.find_window_of(folder, 1) or []
        # The catalog's one pack is for the virtual device only.
        mw.check([c for c, _ in listed] == ["#1"] and listed[0][1].startswith("09/14/2026 2.4.0.0"),
              "the row is #1 with the pack's date and version (%s)" % listed)

        app.click(300, (rows[0][0] + rows[0][1]) // 2 - oy)
        time.sleep(0.5)
        mw.shot("42-install-row-picked.png")
        bx, by, bw, bh = sd.INSTALL_BUTTON
        clicked = time.monotonic()
        app.click(bx + bw // 2, by + bh // 2)

        # Preparation, download, expansion and installation run on the
        # program's workers; the main window then shows the "Successful" box.
        box = None
        progress_shot = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and box is None:
            box = mw.find("^Successful$", 0.5)
            if box is None and not progress_shot and len(service.lines("intOpt=5")) >= 300:
                mw.shot("43-install-downloading.png")
                progress_shot = True
        took = time.monotonic() - clicked
        if not mw.check(box is not None, "the Successful box appears after \"Install #1 Driver\" (%.1f s)" % took):
            return
        mw.shot("44-install-successful.png")
        box_text = sg.wine(folder, os.path.join(folder, "scan_probe.exe"), "forms").stdout
        print("install took %.1f s from the click to the Successful box" % took)
        print("windows while the box shows: %s" % box_text.strip().replace("\n", "; "))
        mw.check(len(service.lines("intOpt=6")) >= 1 and len(service.lines("intOpt=2")) >= 3 and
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
        mw.check(all(same.values()), "the pack's files are expanded byte for byte under tmp\\%s (%s)" % (DPRID, same))

        sd.press(box, "Return")
        time.sleep(1.5)
        path = mw.shot("45-install-back-to-choosing.png")
        mw.check(mw.find("^Successful$", 0.2) is None, "OK closes the Successful box")
        mw.check(sd.window_shown(path, ox, oy), "the driver-selection window stays, back to choosing")
        sd.close_window(app)
        mw.check(not sd.window_shown(mw.shot("46-install-window-closed.png"), ox, oy), "the close picture closes the window")

        # The device layer now holds the driver: the device leaves the
        # "Installed Drivers" group and carries the INF's description.
        after = virtual_facts(folder)
        mw.check(after is not None and after[2] not in (None, "Installed Drivers"),
              "after: the scan takes the virtual device out of \"Installed Drivers\" (%s)" % (after,))
        mw.check(after is not None and after[1] == INSTALLED_NAME,
              "after: the device carries the INF's description %r (%s)" % (INSTALLED_NAME, after))
        links_after = scan(app, ox, oy, "47-install-rescan.png")
        mw.check(len(links_after) == len(links), "the program's new scan shows the result groups again (%d links)"
              % len(links_after))
        # On screen the device's row moved from the top ("Installed Drivers")
        # to the "System devices" group at the bottom, under its new name.
        if len(links_after) == len(links):
            first = os.path.join(mw.OUT, "40-install-scan.png")
            second = os.path.join(mw.OUT, "47-install-rescan.png")
            moved = [sd.region_differs(first, second, (ox + 250, y - 8, 300, 16)) for y in (links[0], links[-1])]
            mw.check(all(moved), "the rescan shows other names in the top and bottom rows (%s)" % moved)
        code = app.close()
        mw.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        mw.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        mw.stop_display(xvfb)
        print("install run took %.1f s" % (time.monotonic() - started))
    print("install checks: %d passed, %d failed" % (mw.passes, len(mw.failures)))


if __name__ == "__main__":
    main()
    sys.exit(1 if mw.failures else 0)
