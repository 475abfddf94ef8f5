#!/usr/bin/env python3
"""End-to-end checks of driver packs that the download server names or lists
oddly: the real Quorvalinde-64.exe under wine in a virtual X display, a
virtual root device (PCI\\VEN_51AB&DEV_0001, no driver) and the local service
with seven packs for it, installed one after the other from the
driver-selection window:

1. pack 2075 (its INF and a data file): the service's `crname` fault answers
   the first name request with the file name and a CR. That file is refused,
   so the job must fail: no "Successful" box, the failure text in the step
   line, the window back to choosing (install enabled, Cancel disabled),
   nothing named with a CR written, no driver on the device;
1b. pack 2080, whose file list (the `badline` fault) writes the line of its
   INF with a FileNameRid past 32 bits: the list cannot be read, so the job
   must fail without a ready poll and without fetching or installing
   anything: no "Successful" box, the window back to choosing, nothing
   under tmp\\2080, no driver on the device;
2. pack 2077, whose file list puts file lines before any folder line (the
   `nofolder` fault): its INF lies in the pack folder itself. The program
   must expand it inside the pack folder (tmp\\<DPRid>\\hidden.inf, never
   tmp\\<DPRid>hidden.inf beside it), hand that file to the installation, and
   the device must then carry the INF's driver;
3. pack 2076 names its download server with an https URL and the service's
   port: the program must ask that port in plain HTTP, and the pack install
   with its files byte for byte;
4. packs 2078 and 2079 name it by scheme, host and port (no path) and by host
   and port alone: every request must go to the root with its query, and the
   packs install byte for byte;
5. pack 2081, whose file list (the `blankline` fault) writes the line of its
   INF with a blank on each side of the comma: a blank changes no number, so
   the pack must install with every file byte for byte.

Screenshots go to build/e2e/. Run after `cmake --build --preset win64` and
`cmake --build --preset native --target qv_service`:

    python3 tests/e2e/pack_faults.py

Exit status 0 when every check passed."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "packfaults-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
CR_PACK, HTTPS_PACK, NOFOLDER_PACK, NOPATH_PACK, BARE_PACK = "2075", "2076", "2077", "2078", "2079"
BADLINE_PACK, BLANKLINE_PACK = "2080", "2081"
# The service's port (QV_SERVICE_HOST of the build), named in the packs'
# download-server addresses.
HTTPS_URL = "https://127.0.0.1:%d/download.php" % e2e.service_port()
SERVERS = {HTTPS_PACK: HTTPS_URL,
           NOPATH_PACK: "http://127.0.0.1:%d" % e2e.service_port(),
           BARE_PACK: "127.0.0.1:%d" % e2e.service_port()}


def make_catalog(folder):
    """The seven packs (folder names keep them in this order in the list:
    rows 1 to 7); {DPRid: {path in the pack: bytes}}. No two packs share a
    file name: the program keeps the names it was told for the whole run, a
    refused one too. In the packs of the list faults the INF sorts after the
    data file, so that its line is the list's last."""
    packs = {CR_PACK: {os.path.join("x64", "qvvirt.inf"): e2e.INF_TEXT.encode(),
                       os.path.join("x64", "qvvirt.bin"): bytes(range(256)) * 32},
             HTTPS_PACK: {os.path.join("x64", "qvhttps.inf"): e2e.INF_TEXT.encode(),
                          "qvhttps.bin": bytes(reversed(range(256))) * 48},
             NOFOLDER_PACK: {"hidden.inf": e2e.INF_TEXT.encode(),
                             os.path.join("x64", "data.bin"): bytes(range(256)) * 64},
             NOPATH_PACK: {os.path.join("x64", "qvnopath.inf"): e2e.INF_TEXT.encode(),
                           "qvnopath.bin": bytes((i * 7) % 256 for i in range(256)) * 40},
             BARE_PACK: {os.path.join("x64", "qvbare.inf"): e2e.INF_TEXT.encode(),
                         "qvbare.bin": bytes((i * 9 + 5) % 256 for i in range(256)) * 56},
             BADLINE_PACK: {os.path.join("x64", "qvbad.inf"): e2e.INF_TEXT.encode(),
                            os.path.join("x64", "qvbad.bin"): bytes(range(0, 256, 3)) * 40},
             BLANKLINE_PACK: {os.path.join("x64", "qvblank.inf"): e2e.INF_TEXT.encode(),
                              os.path.join("x64", "qvblank.bin"): bytes(range(255, 0, -5)) * 80}}
    infs = {CR_PACK: "x64\\qvvirt.inf", HTTPS_PACK: "x64\\qvhttps.inf", NOFOLDER_PACK: "hidden.inf",
            NOPATH_PACK: "x64\\qvnopath.inf", BARE_PACK: "x64\\qvbare.inf", BADLINE_PACK: "x64\\qvbad.inf",
            BLANKLINE_PACK: "x64\\qvblank.inf"}
    for dprid, files in packs.items():
        e2e.write_pack(folder, dprid, VIRTUAL_ID, infs[dprid], files, dates=("09/14/2026,2.4.%s.0" % dprid,),
                       server=SERVERS.get(dprid))
    return packs


def virtual_facts(folder):
    return e2e.device_facts(folder, VIRTUAL_ID)


def files_below(root):
    out = []
    for base, _, names in os.walk(root):
        out += [os.path.relpath(os.path.join(base, n), root).replace(os.sep, "\\") for n in names]
    return sorted(out)


def expanded_whole(tmp, dprid, files):
    """{path in the pack: whether tmp\\DPRID holds it byte for byte}."""
    same = {}
    for rel, data in files.items():
        try:
            with open(os.path.join(tmp, dprid, rel), "rb") as f:
                same[rel] = f.read() == data
        except OSError:
            same[rel] = False
    return same


def dismiss(folder, box):
    """Return on a box; True once no box is left."""
    e2e.press(box, "Return")
    return e2e.wait_for(lambda: not e2e.boxes(folder), 10)


def failed_without_install(folder, window, what, box, took, end_shot):
    """The checks of a job that must fail: no Successful box, the window back
    to choosing on its own, no driver on the device."""
    e2e.check(box is None, "%s: no Successful box" % what)
    if box:
        dismiss(folder, box)
    e2e.check(box is None and took < e2e.JOB_LIMIT and window.choosing_only(end_shot),
              "%s: the job ends on its own, the window back to choosing (install enabled, Cancel disabled) (%.1f s)"
              % (what, took))
    facts = virtual_facts(folder)
    e2e.check(facts is not None and facts[1] != e2e.INSTALLED_NAME,
              "%s: no driver was installed on the device (%s)" % (what, facts))


def main():
    with e2e.wine_run("pack faults", PREFIX, 93, "qv-packfaults-") as (env, work):
        folder = e2e.program_folder(work)
        if not e2e.check(e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME), "virtual device made"):
            return
        catalog = os.path.join(work, "catalog")
        packs = make_catalog(catalog)
        service = e2e.Service("packfaults", "--catalog", catalog)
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
        rows = e2e.wait_for(lambda: (lambda p: e2e.window_shown(p, ox, oy) and e2e.list_rows(p, ox, oy))(
            e2e.shot("61-packfaults-window.png")), 15, pause=0.5)
        if not e2e.check(rows and len(rows) == 7, "Download opens the driver-selection window with seven rows (%s)"
                         % rows):
            return
        window = e2e.Window(app, ox, oy)
        tmp = os.path.join(folder, "tmp")

        # 1. A name with a CR behind it: the file is refused, the job fails.
        service.control("fault?kind=crname&count=1&path=%2Fdownload.php%3FintOpt%3D3")
        window.pick(0, "62-packfaults-crname.png")
        took, box, _, path, _ = window.run_job(service, "62-packfaults-crname.png")
        failed = e2e.step_extent(path, ox, oy)
        print("CR name: the job ended after %.1f s; step line %s" % (took, failed))
        e2e.check(len(service.lines("fault=crname")) == 1, "CR name: one name was sent with a CR")
        failed_without_install(folder, window, "CR name", box, took, "63-packfaults-crname-end.png")
        below = files_below(os.path.join(tmp, CR_PACK))
        own = [rel.replace(os.sep, "\\") for rel in packs[CR_PACK]]
        e2e.check(all(f in own for f in below) and not any("\r" in f for f in below),
                  "CR name: nothing but the pack's own files is written (%s)" % below)

        # 1b. A file line that is not two numbers: the list is refused.
        service.control("clear")
        service.control("fault?kind=badline&count=1&path=%2Fdownload.php%3FintOpt%3D6")
        window.pick(5, "6a-packfaults-badline.png")
        took, box, _, _, _ = window.run_job(service, "6a-packfaults-badline.png")
        asked = [line for line in service.lines("/download.php?") if "driverpackrid=" + BADLINE_PACK in line]
        print("bad list line: the job ended after %.1f s; requests for the pack: %s" % (took, asked))
        e2e.check(len(service.lines("fault=badline")) == 1, "bad list line: the list was sent with its bad line")
        failed_without_install(folder, window, "bad list line", box, took, "6b-packfaults-badline-end.png")
        e2e.check(len(asked) == 1 and "intOpt=6" in asked[0],
                  "bad list line: only the list was asked for, no ready poll, no file (%d requests)" % len(asked))
        below = files_below(os.path.join(tmp, BADLINE_PACK))
        e2e.check(not below, "bad list line: nothing is written under tmp\\%s (%s)" % (BADLINE_PACK, below))

        # 2. A file list whose first files stand before any folder line.
        service.control("clear")
        service.control("fault?kind=nofolder&count=0&path=%2Fdownload.php%3FintOpt%3D6")
        window.pick(2, "64-packfaults-nofolder.png")
        took, box, _, _, _ = window.run_job(service, "64-packfaults-nofolder.png")
        e2e.shot("65-packfaults-box.png")
        e2e.check(box is not None, "no folder line: the job ends with the Successful box (%.1f s)" % took)
        e2e.check(any("fault=nofolder" in line for line in service.lines("intOpt=6")),
                  "no folder line: the file list was served without its first folder line")
        if box:
            dismiss(folder, box)
        installed = e2e.step_extent(e2e.settled_shot("66-packfaults-installed.png"), ox, oy)
        print("installed: step line %s" % (installed,))
        # The failure text ("Complete driver installation failed. ...") is
        # longer than the success text ("Driver installation successful. ...").
        e2e.check(failed and installed and failed[1] - failed[0] > installed[1] - installed[0] + e2e.STEP_TEXT_MARGIN,
                  "CR name: the step line holds the failure text, longer than the success text (%s vs %s)"
                  % (failed, installed))
        # Where the files went: inside the pack folder, nothing beside it.
        below = files_below(tmp)
        print("files under tmp: %s" % below)
        e2e.check(not os.path.exists(os.path.join(tmp, NOFOLDER_PACK + "hidden.inf")),
                  "no folder line: nothing is written beside the pack folder (tmp\\%shidden.inf)" % NOFOLDER_PACK)
        e2e.check(all(f.split("\\")[0] in (CR_PACK, NOFOLDER_PACK, "case") for f in below),
                  "no folder line: every file lies in a pack folder or tmp\\case")
        same = expanded_whole(tmp, NOFOLDER_PACK, packs[NOFOLDER_PACK])
        e2e.check(all(same.values()), "no folder line: the pack's files are expanded byte for byte under tmp\\%s (%s)"
                  % (NOFOLDER_PACK, same))
        # The INF that was handed over existed: the device now holds its driver.
        after = virtual_facts(folder)
        e2e.check(after is not None and after[1] == e2e.INSTALLED_NAME,
                  "no folder line: the device carries the INF's description %r (%s)" % (e2e.INSTALLED_NAME, after))

        # 3. A download server named by an https URL with a port.
        service.control("clear")
        window.pick(1, "67-packfaults-https.png")
        took, box, pieces, _, _ = window.run_job(service, "67-packfaults-https.png")
        e2e.shot("68-packfaults-https-box.png")
        asked = [line for line in service.lines("/download.php?") if "driverpackrid=" + HTTPS_PACK in line]
        print("https URL: %d requests on the service's port (%d pieces); the job took %.1f s"
              % (len(asked), len(pieces), took))
        e2e.check(box is not None, "https URL %s: the pack installs, the Successful box" % HTTPS_URL)
        e2e.check(any("intOpt=6" in a for a in asked) and any("intOpt=5" in a for a in asked),
                  "https URL: the pack's list and pieces were asked in plain HTTP on the port the URL names")
        same = expanded_whole(tmp, HTTPS_PACK, packs[HTTPS_PACK])
        e2e.check(all(same.values()), "https URL: the pack's files are expanded byte for byte under tmp\\%s (%s)"
                  % (HTTPS_PACK, same))
        if box:
            dismiss(folder, box)

        # 4. Download servers named without a path: by scheme, host and port,
        # and by host and port alone.
        for row, dprid in ((3, NOPATH_PACK), (4, BARE_PACK)):
            url = SERVERS[dprid]
            service.control("clear")
            window.pick(row, "69-packfaults-%s.png" % dprid)
            took, box, pieces, _, _ = window.run_job(service, "69-packfaults-%s.png" % dprid)
            mine = [line for line in service.lines("driverpackrid=" + dprid)]
            at_root = [line for line in mine if line.startswith("GET /?intOpt=")]
            print("%s: %d requests, %d of them to the root with their query (%d pieces); the job took %.1f s"
                  % (url, len(mine), len(at_root), len(pieces), took))
            e2e.check(box is not None, "%s: the pack installs, the Successful box (%.1f s)" % (url, took))
            e2e.check(mine and len(at_root) == len(mine) and
                      all(any("intOpt=%d" % k in line for line in at_root) for k in (6, 2, 3, 4, 5)),
                      "%s: the list, the poll, the names, the packed facts and the pieces went to / with their "
                      "queries (%s)" % (url, mine[:2]))
            same = expanded_whole(tmp, dprid, packs[dprid])
            e2e.check(all(same.values()), "%s: the pack's files are expanded byte for byte under tmp\\%s (%s)"
                      % (url, dprid, same))
            if box:
                dismiss(folder, box)

        # 5. Blanks around the comma of a file line: the list is read whole.
        service.control("clear")
        service.control("fault?kind=blankline&count=1&path=%2Fdownload.php%3FintOpt%3D6")
        window.pick(6, "6c-packfaults-blankline.png")
        took, box, pieces, _, _ = window.run_job(service, "6c-packfaults-blankline.png")
        e2e.shot("6d-packfaults-blankline-box.png")
        print("blanks in a list line: the job took %.1f s (%d pieces)" % (took, len(pieces)))
        e2e.check(len(service.lines("fault=blankline")) == 1, "blanks in a list line: the list was sent with blanks")
        e2e.check(box is not None, "blanks in a list line: the pack installs, the Successful box")
        same = expanded_whole(tmp, BLANKLINE_PACK, packs[BLANKLINE_PACK])
        e2e.check(all(same.values()), "blanks in a list line: every file is expanded byte for byte under tmp\\%s (%s)"
                  % (BLANKLINE_PACK, same))
        if box:
            dismiss(folder, box)

        e2e.close_window(app, ox, oy)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
