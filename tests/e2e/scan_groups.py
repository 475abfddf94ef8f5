#!/usr/bin/env python3
"""End-to-end checks of the device scan's window side: the real
Quorvalinde-64.exe under wine in a virtual X display, with a virtual root
device (hardware ID PCI\\VEN_51AB&DEV_0001) made by qv_mkdevice.exe. Opens the
installation page (scan progress, then the result groups), checks where the
groups and their rows stand, opens the hardware details of the virtual device
and of a named device, closes them, and opens the driver-selection window
from "Download". A helper (qv_probe.exe, built with the win64 preset)
tells what the scan finds and reads the windows' list views.
Screenshots go to build/e2e/.

    python3 tests/e2e/scan_groups.py     (after cmake --build --preset win64)
"""

import glob
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

VIRTUAL_ID = "PCI\\VEN_51AB&DEV_0001"
PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "scan-prefix")
# Root devices that make the scan last long enough to be watched on any
# machine: they fill the scan list and stand in no group.
WATCHED_DEVICES, WATCHED_STEM = 300, "ROOT\\QV_WATCHED_"
EXCLUDED_CLASSES = ("{4d36e96e-e325-11ce-bfc1-08002be10318}", "{50127dc3-0f36-415e-a6cc-4cb3be910b65}",
                    "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "{5099944a-f6b9-4057-a056-8c550228544c}")
MONITOR_CLASS = EXCLUDED_CLASSES[0]

# Places in the main window's client area.
RESULT_LEFT, RESULT_TOP, RESULT_HEIGHT = 238 + 6, 88 + 48, 416   # SeanResultDiv
BAR_LEFT, BAR_TOP, BAR_WIDTH = 238 + 64, 88 + 428, 473           # the scan's bar
INSTALL_BUTTON = (120, 150 + 26)



def layout(groups):
    """Top of each group panel in SeanResultDiv: stacked from the bottom
    edge, the group made last lowest; free space stays above."""
    heights = [60 + 20 * (len(indexes) - 1) for _, indexes in groups]
    y = max(RESULT_HEIGHT, sum(heights))
    tops = []
    for h in reversed(heights):
        y -= h
        tops.append(y)
    return list(reversed(tops))


def orange(rgb):
    r, g, b = rgb
    return r > 200 and 80 < g < 180 and b < 90


def white_text(rgb):
    return min(rgb) > 200


def main():
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 95, "qv-e2e-scan-")
    try:
        folder = e2e.program_folder(work)

        made = e2e.mkdevice(env, "create", VIRTUAL_ID)
        e2e.check(made.returncode == 0, "virtual device made (%s)" % made.stdout.strip())
        many = e2e.mkdevice(env, "create-many", str(WATCHED_DEVICES), WATCHED_STEM)
        if not e2e.check(many.returncode == 0, "%d root devices made to watch the scan by" % WATCHED_DEVICES):
            return

        records, groups = e2e.scan_facts(folder)
        grouped = [i for _, indexes in groups for i in indexes]
        print("devices: %s" % records)
        print("groups: %s" % groups)
        virtual = [i for i, r in records.items() if r[0] == VIRTUAL_ID]
        e2e.check(len(virtual) == 1, "the scan finds the virtual device once (%s)" % virtual)
        if len(virtual) != 1:
            return
        virtual = virtual[0]
        roots = [i for i, r in records.items() if r[0].lower().startswith(("root\\", "storage\\"))]
        e2e.check(roots and not set(roots) & set(grouped), "ROOT\\ devices %s stand in no group" % roots)
        monitors = [i for i, r in records.items() if r[1].lower() == MONITOR_CLASS]
        for i in monitors:
            # The class test compares the GUID text exactly: a monitor whose
            # class GUID is read in upper case (wine) is not recognised.
            exact = records[i][1] == MONITOR_CLASS
            e2e.check((i in grouped) != exact, "monitor %d (%s) %s" % (
                i, records[i][1], "stands in no group" if exact else "is shown: its class GUID is not the exact text"))
        excluded = [i for i, r in records.items() if r[1] in EXCLUDED_CLASSES]
        e2e.check(not set(excluded) & set(grouped), "devices of excluded classes (exact GUID) in no group %s" % excluded)

        app = e2e.App(folder)
        e2e.check(app.win is not None, "main window appears")
        if app.win is None:
            return
        pos, _ = e2e.geometry(app.win)
        ox, oy = pos

        # The scan: the list on the scanning page fills while the bar grows,
        # then the result groups replace it.
        stem = os.path.join(folder, "scan")
        # The screen is taken at each count from a quarter of the devices on
        # (the list shows until the last one is scanned); the window paints
        # some time after its count changes.
        watcher = subprocess.Popen([e2e.WINE, os.path.join(folder, "qv_probe.exe"), "watch", stem,
                                    str(len(records) // 4)], cwd=folder, env=env, stdout=subprocess.PIPE, text=True)
        ready = watcher.stdout.readline()
        app.click(*INSTALL_BUTTON)
        out, _ = watcher.communicate(timeout=90)
        out = ready + out
        counts = [int(line[2:]) for line in out.splitlines() if line.startswith("C ")]
        # The helper polls: it sees some of the counts, rising.
        e2e.check(len(counts) >= 2 and counts == sorted(counts) and counts[-1] <= len(records),
                  "scan list fills device by device while scanning (%s of %d)" % (counts, len(records)))
        e2e.check("HIDDEN" in out, "scan list goes away when the scan ends")
        screens = sorted(glob.glob(stem + "-*.bmp"), key=lambda p: int(p[len(stem) + 1:-4]))
        progress = os.path.join(e2e.OUT, "scan-01-progress.png")

        def bar_pixels(bmp):
            """(frame at the bar's right end, fill at its left end)."""
            subprocess.run(["convert", bmp, progress], check=False)
            return (e2e.pixel(progress, ox + BAR_LEFT + BAR_WIDTH - 8, oy + BAR_TOP + 10),
                    e2e.pixel(progress, ox + BAR_LEFT + 4, oy + BAR_TOP + 10))

        def filled(rgb):
            return rgb[2] > rgb[0] + 40

        # The first screen on which the bar's fill has been painted, else the last.
        shown = next((p for p in screens if filled(bar_pixels(p)[1])), None)
        print("progress screen: %s of %d" % (screens.index(shown) + 1 if shown else "none painted", len(screens)))
        if screens:
            frame, fill = bar_pixels(shown or screens[-1])
            e2e.check(frame != (244, 248, 251) and sum(frame) > 500, "bar frame drawn at 473 px (%s)" % (frame,))
            e2e.check(filled(fill), "bar filled from the left (%s)" % (fill,))
        else:
            e2e.check(False, "screen taken while the scan list showed")

        app.at(600, 30)

        # Where the groups stand, from the scan's own grouping.
        tops = layout(groups)
        expected_rows = []
        for (title, indexes), top in zip(groups, tops):
            for k, i in enumerate(indexes):
                expected_rows.append((i, top + 37 + 20 * k))

        def detail_links():
            path = e2e.settled_shot("scan-02-groups.png")
            return path, e2e.bands(e2e.colour_rows(path, ox + RESULT_LEFT + 432, oy + RESULT_TOP, 50, RESULT_HEIGHT,
                                              e2e.link_blue))

        # The groups are painted once every Details link shows.
        seen = []
        e2e.wait_for(lambda: seen.append(detail_links()) or len(seen[-1][1]) == len(grouped), 20)
        result, links = seen[-1]
        link_tops = [b[0] for b in links]
        e2e.check(len(links) == len(grouped), "one Details link per grouped device (%d of %d)" % (len(links), len(grouped)))
        e2e.check(all(any(abs((lt) - (et)) <= 6 for lt in link_tops) for _, et in expected_rows),
              "Details links at 37, 57, 77... of their group panels (%s vs %s)" %
              (link_tops, [et for _, et in expected_rows]))
        downloads = e2e.bands(e2e.colour_rows(result, ox + RESULT_LEFT + 494, oy + RESULT_TOP, 61, RESULT_HEIGHT, e2e.link_blue))
        e2e.check(len(downloads) == len(grouped), "one Download link per grouped device (%d)" % len(downloads))
        named = [i for i in grouped if records[i][2]]
        names = e2e.bands(e2e.colour_rows(result, ox + RESULT_LEFT + 6, oy + RESULT_TOP, 400, RESULT_HEIGHT, orange))
        e2e.check(len(names) == len(named), "an orange name on each named row (%d of %d)" % (len(names), len(named)))
        # Free space above the topmost group, none below the lowest.
        above = e2e.pixel(result, ox + RESULT_LEFT + 300, oy + RESULT_TOP + max(tops[0] - 10, 2))
        e2e.check(tops[0] <= 0 or above == (244, 248, 251), "page colour above the topmost group (%s)" % (above,))
        lowest = e2e.pixel(result, ox + RESULT_LEFT + 300, oy + RESULT_TOP + RESULT_HEIGHT - 6)
        e2e.check(sum(lowest) >= 750, "the lowest group reaches the bottom edge (%s)" % (lowest,))

        row_of = dict(expected_rows)
        e2e.check(virtual in row_of, "the virtual device stands in a group (%s)" % [
            (t or records[ix[0]][3]) for t, ix in groups if virtual in ix])
        if virtual not in row_of:
            return
        vy = RESULT_TOP + row_of[virtual] + 8  # in the window

        # Details of the virtual device: 35 rows, its hardware ID shown with
        # the stored NULs as blanks, its (empty) name as title.
        app.click(RESULT_LEFT + 450, vy)
        items = e2e.wait_for(lambda: e2e.view_with(folder, 35), 10)
        details = e2e.settled_shot("scan-03-details-virtual.png")
        e2e.check(items is not None, "Details opens a window with 35 rows (%s)" % [(n, c) for n, c, _ in e2e.views(folder)])
        if items:
            e2e.check(items[13] == ("SPDRP_HARDWAREID", VIRTUAL_ID + "  "), "row 13 shows the hardware ID (%r)" % (items[13],))
            e2e.check(items[0][0] == "SPDRP_ADDRESS" and items[34][0] == "DriverInf_DriverBackInfPath",
                  "rows run from SPDRP_ADDRESS to DriverInf_DriverBackInfPath")
            title = e2e.colour_rows(details, ox + 12, oy + 12, 830, 31, white_text)
            e2e.check((len(title) > 0) == bool(records[virtual][2]), "title shows the device's name (%r)" % records[virtual][2])
        # Close: the Close picture at 358,547 of the window (placed over the
        # main window, which has the same size).
        app.click(410, 560)
        e2e.check(e2e.wait_for(lambda: e2e.view_with(folder, 35) is None, 10), "Close hides the details window")
        e2e.check(len(e2e.forms(folder)) == 1, "only the main window is left (%s)" % e2e.forms(folder))

        # Details of a named device: its name in the title.
        named_rows = [i for i in grouped if records[i][2]]
        if named_rows:
            i = named_rows[0]
            app.click(RESULT_LEFT + 450, RESULT_TOP + row_of[i] + 8)
            items = e2e.wait_for(lambda: e2e.view_with(folder, 35), 10)
            shot = e2e.settled_shot("scan-04-details-named.png")
            shown_name = items[12][1] if items and items[12][1] else items[7][1] if items else None
            e2e.check(shown_name is not None and shown_name.rstrip() == records[i][2],
                  "Details of %r shows its rows (%r)" % (records[i][2], shown_name))
            title = e2e.colour_rows(shot, ox + 12, oy + 12, 830, 31, white_text)
            e2e.check(len(title) > 5, "title of %r drawn in white" % records[i][2])
            app.click(410, 560)
            e2e.check(e2e.wait_for(lambda: e2e.view_with(folder, 35) is None, 10), "Close returns to the main window")

        # Download opens the driver-selection window modally.
        app.click(RESULT_LEFT + 520, vy)
        shown = []
        e2e.wait_for(lambda: shown.append(e2e.forms(folder)) or len(shown[-1]) == 2, 10)
        shown = shown[-1]
        e2e.settled_shot("scan-05-download.png")
        e2e.check(len(shown) == 2 and any(f.startswith("|") for f in shown),
              "Download opens the driver-selection window (%s)" % shown)
        # Its driver search may still wait for the service or ask a question:
        # answer and close until only the main window is left.
        def closed():
            if len(e2e.forms(folder)) == 1:
                return True
            e2e.probe(folder, "close")
            return False

        e2e.wait_for(closed, 90, pause=1)
        e2e.check(len(e2e.forms(folder)) == 1, "driver-selection window closes (%s)" % e2e.forms(folder))
        e2e.settled_shot("scan-06-back.png")

        code = app.close()
        e2e.check(code == 0, "program ends with exit code 0 (%s)" % code)
    finally:
        e2e.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        e2e.stop_display(xvfb)
    print("scan checks: %d passed, %d failed" % (e2e.passes, len(e2e.failures)))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
