#!/usr/bin/env python3
"""End-to-end check of a driver pack whose file list puts file lines before
any folder line: the real Quorvalinde-64.exe under wine in a virtual X
display, a virtual root device (PCI\\VEN_51AB&DEV_0001, no driver) and the
local service with its `nofolder` fault on the file list. The pack's INF lies
in the pack folder itself, so its line is the first of the list and no folder
line stands before it. The program must expand it inside the pack folder
(tmp\\<DPRid>\\hidden.inf, never tmp\\<DPRid>hidden.inf beside it), hand that
file to the installation, and the device must then carry the INF's driver.
Screenshots go to build/e2e/. Run after `cmake --build --preset win64` and
`cmake --build --preset native --target qv_service`:

    python3 tests/e2e/pack_faults.py

Exit status 0 when every check passed."""

import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "packfaults-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
DPRID = "2077"


def make_catalog(folder):
    """One pack for the virtual device: its INF in the pack folder itself and
    a data file in x64."""
    files = {"hidden.inf": e2e.INF_TEXT.encode(), os.path.join("x64", "data.bin"): bytes(range(256)) * 64}
    e2e.write_pack(folder, DPRID, VIRTUAL_ID, "hidden.inf", files)
    return files


def virtual_facts(folder):
    return e2e.device_facts(folder, VIRTUAL_ID)


def files_below(root):
    out = []
    for base, _, names in os.walk(root):
        out += [os.path.relpath(os.path.join(base, n), root).replace(os.sep, "\\") for n in names]
    return sorted(out)


def main():
    started = time.monotonic()
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 93, "qv-packfaults-")
    service = None
    try:
        folder = e2e.program_folder(work)
        if not e2e.check(e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME), "virtual device made"):
            return
        catalog = os.path.join(work, "catalog")
        files = make_catalog(catalog)
        service = e2e.Service("packfaults", "--catalog", catalog, "--fault", "nofolder:0:/download.php?intOpt=6")
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return

        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "60-packfaults-scan.png")
        if not e2e.check(links, "scan shows the virtual device with a Download link (%d)" % len(links)):
            return
        app.click(e2e.DOWNLOAD_X, links[0] - oy)
        rows = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not rows:
            time.sleep(0.5)
            path = e2e.shot("61-packfaults-window.png")
            if e2e.window_shown(path, ox, oy):
                rows = e2e.list_rows(path, ox, oy)
        if not e2e.check(len(rows) == 1, "Download opens the driver-selection window with one row (%s)" % rows):
            return
        app.click(300, (rows[0][0] + rows[0][1]) // 2 - oy)
        time.sleep(0.5)
        bx, by, bw, bh = e2e.INSTALL_BUTTON
        clicked = time.monotonic()
        app.click(bx + bw // 2, by + bh // 2)

        # Whatever box the job ends with, with its texts.
        shown = e2e.wait_for(lambda: e2e.boxes(folder), 60, pause=0.5)
        took = time.monotonic() - clicked
        e2e.shot("62-packfaults-box.png")
        for caption, text, _, _ in shown or []:
            print("box after %.1f s: caption %r, text %r" % (took, caption, text))
        e2e.check(shown and shown[0][0] == "Successful",
                  "the job ends with the Successful box (%s)" % [(b[0], b[1]) for b in shown or []])
        e2e.check(any("fault=nofolder" in line for line in service.lines("intOpt=6")),
                  "the file list was served without its first folder line")

        # Where the files went: inside the pack folder, nothing beside it.
        tmp = os.path.join(folder, "tmp")
        below = files_below(tmp)
        print("files under tmp: %s" % below)
        e2e.check(not os.path.exists(os.path.join(tmp, DPRID + "hidden.inf")),
                  "nothing is written beside the pack folder (tmp\\%shidden.inf)" % DPRID)
        e2e.check(all(f.startswith(DPRID + "\\") or f.startswith("case\\") for f in below),
                  "every file lies in tmp\\%s or tmp\\case" % DPRID)
        same = {}
        for rel, data in files.items():
            try:
                with open(os.path.join(tmp, DPRID, rel), "rb") as f:
                    same[rel] = f.read() == data
            except OSError:
                same[rel] = False
        e2e.check(all(same.values()), "the pack's files are expanded byte for byte under tmp\\%s (%s)" % (DPRID, same))

        if shown:
            e2e.press(e2e.find("^%s$" % shown[0][0], 1) or app.win, "Return")
            e2e.wait_for(lambda: not e2e.boxes(folder), 10)
        e2e.close_window(app, ox, oy)
        # The INF that was handed over existed: the device now holds its driver.
        after = virtual_facts(folder)
        e2e.check(after is not None and after[1] == e2e.INSTALLED_NAME,
                  "after: the device carries the INF's description %r (%s)" % (e2e.INSTALLED_NAME, after))
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        e2e.end_wine_run(env, PREFIX, work)
        e2e.stop_display(xvfb)
        print("pack faults run took %.1f s" % (time.monotonic() - started))
    print("pack faults checks: %d passed, %d failed" % (e2e.passes, len(e2e.failures)))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
