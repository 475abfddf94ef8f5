#!/usr/bin/env python3
"""End-to-end checks of the uninstall page and of the restore on the backup
page: the real Quorvalinde-64.exe under wine in a virtual X display.

Uninstall: two virtual root devices (qv_mkdevice), each given a real service
with text, multi-string, number and binary values. The uninstall tree shows
them; clicking one lists its rows and its service's values; "Complete
Uninstallation" -> Yes slides the report up and ends in "Uninstallation
successful"; the device is gone from SetupAPI's list and the service from the
service manager. The second device, removed with "Uninstall Driver", keeps its
service; a second press then asks for a device.

Restore: wine has no driver-store location call, so the backup tree stays
empty. A backup folder beside the program (list file + a real INF for the
virtual device) shows as a row with four columns; Restore -> Yes -> "Success",
and a rescan shows the device with the INF's description. A backup whose INF
file is missing gives "Fail".

A helper (qv_probe.exe) reads the trees, lists, memo and boxes; every click
is a real one. Screenshots go to build/e2e/.

    python3 tests/e2e/uninstall_backup.py     (after cmake --build --preset win64)
"""

import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "uninstall-prefix")
FIRST = ("PCI\\VEN_51AB&DEV_0001", "Quorvalinde Virtual Device", "qvtestsvc")
SECOND = ("PCI\\VEN_51AB&DEV_0002", "Quorvalinde Second Device", "qvkeepsvc")
SERVICE_VALUES = {"QvText": "Quorvalinde test text", "QvMulti": "first second", "QvNumber": "0x00000007",
                  "QvBinary": "1 2 255"}

# Places in the main window's client area (the pages lie at 238, 88).
PAGE = (238, 88)
UNINSTALL_PAGE_BUTTON = (120, 213 + 26)
BACKUP_PAGE_BUTTON = (120, 339 + 26)
OVERVIEW_PAGE_BUTTON = (120, 88 + 26)
UNINSTALL_DRIVER = (PAGE[0] + 43 + 115, PAGE[1] + 440 + 12)
COMPLETE_UNINSTALL = (PAGE[0] + 330 + 115, PAGE[1] + 440 + 12)
RESTORE = (PAGE[0] + 190 + 114, PAGE[1] + 440 + 11)
LIST_SPOT = (PAGE[0] + 450, PAGE[1] + 60)   # a row of the uninstall list, above the report
NEUTRAL = (600, 40)                          # the window's frame
SELECT_TEXT = "Please select the device from the left device list for which you want to uninstall the driver."


def trees(folder):
    """[(level, expanded, text, x, y)] of the visible tree's nodes."""
    nodes = []
    for line in e2e.probe(folder, "trees"):
        if line.startswith("N "):
            f = line[2:].split("|")
            nodes.append((int(f[1]), f[2] == "1", f[3], int(f[4]), int(f[5])))
    return nodes


def tree_counts(folder):
    return [int(line[2:].split("|")[1]) for line in e2e.probe(folder, "trees") if line.startswith("V ")]


def memo(folder):
    """(screen top, lines) of the visible report memo, or None."""
    shown = e2e.memos(folder)
    return (shown[0][1], shown[0][2]) if shown else None


def answer(box, button):
    """A neutral spot of the box first, then its button."""
    x, y = box[2][button]
    e2e.click_at(x, y - 40)
    e2e.click_at(x, y)
    time.sleep(0.5)


def press_picture(app, x, y):
    """Hover the normal picture (the hover one shows), then click it."""
    app.at(x - 30, y)
    app.at(x, y)
    app.click(x, y)


def node(nodes, text):
    return next((n for n in nodes if n[2] == text), None)


def wait_tree_node(folder, text, timeout=60):
    """Waits for the visible tree to hold a node with this text, expanding
    (double click) a group that hides it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        nodes = trees(folder)
        n = node(nodes, text)
        if n and n[3] >= 0:
            return n, nodes
        if n:  # collapsed under its group
            i = nodes.index(n)
            group = next(g for g in reversed(nodes[:i]) if g[0] == 0)
            e2e.xdo("mousemove", group[3], group[4])
            time.sleep(0.2)
            e2e.xdo("click", "--repeat", "2", "--delay", "80", "1")
            time.sleep(0.5)
            continue
        time.sleep(0.5)
    return None, trees(folder)


def device_rows(folder):
    """The rows of the uninstall list once a clicked device's rows show."""
    def rows():
        views = e2e.lists(folder)
        return views[0][1] if views and views[0][1] else None
    return e2e.wait_for(rows, 10) or []


def rescan(app):
    """The overview's scan button, then, once the result groups show, back to
    the uninstall page."""
    ox, oy = e2e.geometry(app.win)[0]
    app.click(*OVERVIEW_PAGE_BUTTON)
    app.at(*e2e.SCAN_BUTTON)
    app.click(*e2e.SCAN_BUTTON)
    e2e.wait_for(lambda: e2e.download_links(e2e.shot("uninstall-rescan.png"), ox, oy), 60, pause=0.5)
    app.click(*UNINSTALL_PAGE_BUTTON)
    app.at(*NEUTRAL)


def report_matches(rows, lines, with_service):
    """The report holds every property row as "caption: value" and, with the
    service deleted, every service value as "... Deleted"."""
    captions = [r[2][0] for r in rows]
    if "-" not in captions or "Service Registry Info" not in captions:
        return False, "separator rows missing"
    props = rows[1:captions.index("-")]
    values = rows[captions.index("Service Registry Info") + 1:]
    want = ["Uninstall Driver"] + ["%s: %s" % (r[2][0], r[2][1]) for r in props]
    if with_service:
        rule = "=" * 52
        want += ["", rule, "     Remove the corresponding service program", rule, ""]
        want += ["%s: %s ...... Deleted" % (r[2][0], r[2][1]) for r in values]
    return lines == want, "%d lines, %d wanted" % (len(lines), len(want))


def uninstall_checks(env, folder):
    ids = [e2e.make_device(env, hw, name) for hw, name, _ in (FIRST, SECOND)]
    made = [e2e.mkdevice(env, "mkservice", svc).returncode == 0 and e2e.mkdevice(env, "setservice", hw, svc).returncode == 0
            for hw, _, svc in (FIRST, SECOND)]
    if not e2e.check(all(ids) and all(made), "two virtual devices with services made (%s, %s)" % (ids, made)):
        return
    members = e2e.mkdevice(env, "list").stdout.split()
    shifted = FIRST[0] in members and SECOND[0] in members and members.index(FIRST[0]) < members.index(SECOND[0])
    app = e2e.App(folder)
    if not e2e.check(app.win is not None, "main window appears"):
        return
    ox, oy = e2e.geometry(app.win)[0]
    app.click(*NEUTRAL)
    app.click(*UNINSTALL_PAGE_BUTTON)
    app.at(*NEUTRAL)
    first, nodes = wait_tree_node(folder, FIRST[1])
    second = node(nodes, SECOND[1])
    e2e.shot("60-uninstall-tree.png")
    groups = [n[2] for n in nodes if n[0] == 0]
    e2e.check(first is not None and second is not None and "Installed Drivers" in groups,
             "the uninstall tree shows both devices under their groups (%s)" % [n[2] for n in nodes])
    if first is None:
        return

    e2e.click_at(first[3], first[4])
    rows = device_rows(folder)
    e2e.shot("61-uninstall-device-rows.png")
    cells = {r[2][0]: r[2][1] for r in rows}
    e2e.check(cells.get("Driver Info") == FIRST[1] and cells.get("HARDWAREID") == FIRST[0] and
             cells.get("SERVICE") == FIRST[2] and cells.get("Service Registry Info") == FIRST[2],
             "clicking the device lists its rows (%s)" % [r[2][:2] for r in rows[:4]])
    e2e.check(all(cells.get(k) == v for k, v in SERVICE_VALUES.items()),
             "the service's text, multi-string, number and binary values are listed (%s)"
             % {k: cells.get(k) for k in SERVICE_VALUES})

    press_picture(app, *COMPLETE_UNINSTALL)
    question = e2e.wait_box(folder, "corresponding service program?")
    e2e.shot("62-uninstall-question.png")
    e2e.check(question is not None and question[0] == "Uninstall Driver" and set(question[2]) == {6, 7},
             "\"Complete Uninstallation\" asks the Yes/No question (%s)" % (question,))
    if question is None:
        return
    answer(question, 6)
    # The memo's tops while it slides (the program pauses between steps),
    # until the box shows.
    tops = []

    def slid():
        m = memo(folder)
        if m and (not tops or tops[-1] != m[0]):
            tops.append(m[0])
            if len(tops) == 2:
                e2e.shot("63-uninstall-report-sliding.png")
        return any("Uninstallation successful" in b[1] for b in e2e.boxes(folder))

    e2e.wait_for(slid, 30, pause=0.05)
    done = e2e.wait_box(folder, "Uninstallation successful", 30)
    final = memo(folder)
    e2e.shot("64-uninstall-successful.png")
    sliding = (tops[0], None) if len(tops) >= 2 else None
    e2e.check(sliding is not None and final is not None and sliding[0] > final[0] and
             tops == sorted(tops, reverse=True),
             "the report memo slides up (top %s, then %s)" % (sliding and sliding[0], final and final[0]))
    e2e.check(final is not None and final[0] == oy + PAGE[1] + 280,
             "the report ends at top 280 of the page (%s, want %d)" % (final and final[0], oy + PAGE[1] + 280))
    ok, why = report_matches(rows, final[1] if final else [], True)
    e2e.check(ok, "the report lists every property and every service value deleted (%s)" % why)
    e2e.check(done is not None, "\"Uninstallation successful\" is shown")
    if done:
        answer(done, 1)
    e2e.check(e2e.mkdevice(env, "has-device", FIRST[0]).returncode == 1, "the device is gone from SetupAPI's list")
    e2e.check(e2e.mkdevice(env, "has-service", FIRST[2]).returncode == 1, "the service is gone from the service manager")
    after = [n[2] for n in trees(folder)]
    e2e.check(FIRST[1] not in after and SECOND[1] in after, "the removed device's node is hidden (%s)" % after)

    # The report covers the buttons: the list is clicked to reach them; a
    # second press then asks for a device.
    app.click(*LIST_SPOT)
    e2e.check(e2e.wait_for(lambda: memo(folder) is None, 10), "a click on the list hides the report")
    press_picture(app, *UNINSTALL_DRIVER)
    again = e2e.wait_box(folder, SELECT_TEXT, 10)
    e2e.shot("65-uninstall-second-press.png")
    e2e.check(again is not None, "a second press after the removal asks for a device")
    if again:
        answer(again, 1)

    # Without a rescan the second device's member index is stale when the
    # first one stood before it: the identity check refuses.
    second, _ = wait_tree_node(folder, SECOND[1], 5)
    if not e2e.check(second is not None, "the second device is still in the tree"):
        return
    e2e.click_at(second[3], second[4])
    press_picture(app, *UNINSTALL_DRIVER)
    question = e2e.wait_box(folder, "Are you sure uninstall the driver for this device?")
    if not e2e.check(question is not None, "\"Uninstall Driver\" asks its own question"):
        return
    answer(question, 6)
    result = e2e.wait_box(folder, "Operation failed", 10) if shifted else e2e.wait_box(folder, "Uninstallation successful", 30)
    e2e.shot("66-uninstall-stale-index.png")
    if shifted:
        e2e.check(result is not None and e2e.mkdevice(env, "has-device", SECOND[0]).returncode == 0,
                 "the device list changed since the scan: \"Operation failed\", nothing removed")
        if result:
            answer(result, 1)
        # A rescan, then the second device with "Uninstall Driver".
        rescan(app)
        second, _ = wait_tree_node(folder, SECOND[1], 30)
        if not e2e.check(second is not None, "after a rescan the second device is in the tree"):
            return
        e2e.click_at(second[3], second[4])
        rows = device_rows(folder)
        press_picture(app, *UNINSTALL_DRIVER)
        question = e2e.wait_box(folder, "Are you sure uninstall the driver for this device?")
        if question:
            answer(question, 6)
        result = e2e.wait_box(folder, "Uninstallation successful", 30)
    else:
        views = e2e.lists(folder)
        rows = views[0][1] if views else []
    report = memo(folder)
    e2e.shot("67-uninstall-driver-only.png")
    ok, why = report_matches(rows, report[1] if report else [], False)
    e2e.check(result is not None and ok, "\"Uninstall Driver\" reports without a service section (%s)" % why)
    if result:
        answer(result, 1)
    e2e.check(e2e.mkdevice(env, "has-device", SECOND[0]).returncode == 1, "the second device is gone")
    e2e.check(e2e.mkdevice(env, "has-service", SECOND[2]).returncode == 0, "the second device's service stays")
    e2e.check(app.close() == 0, "the program ends with exit code 0")


LIST_FILE = ("[BackUpDriver]\r\nTime=2026-12-14 20:0:0\r\nHwardName=Quorvalinde%20Virtual%20Device%00\r\n"
             "InfFilePath=\\qvvirt.inf\r\nHardwareID=PCI%5CVEN%5F51AB%26DEV%5F0001%00PCI%5CCC%5FFF%00%00\r\n")
MISSING_FILE = ("[BackUpDriver]\r\nTime=2026-12-14 20:0:0\r\nHwardName=Missing%20Backup%00\r\n"
                "InfFilePath=\\gone.inf\r\nHardwareID=PCI%5CVEN%5F51AB%26DEV%5F0001%00%00\r\n")


def restore_checks(env, folder):
    if not e2e.check(bool(e2e.make_device(env, FIRST[0], FIRST[1])), "a fresh virtual device made for the restore"):
        return
    good = os.path.join(folder, "driverbackup", "8f1c0a6d2b7e4f9a8c3d5e6f7a8b9c0d")
    missing = os.path.join(folder, "driverbackup", "0000missing")
    for path, text in ((good, LIST_FILE), (missing, MISSING_FILE)):
        os.makedirs(path)
        with open(os.path.join(path, "qvl_driverbackup.ini"), "w", newline="") as f:
            f.write(text)
    with open(os.path.join(good, "qvvirt.inf"), "w", newline="") as f:
        f.write(e2e.INF_TEXT)

    app = e2e.App(folder)
    if not e2e.check(app.win is not None, "main window appears again"):
        return
    app.click(*NEUTRAL)
    app.click(*BACKUP_PAGE_BUTTON)
    app.at(*NEUTRAL)
    rows = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len(rows) < 2:
        views = e2e.lists(folder)
        rows = views[0][1] if views else []
        time.sleep(0.5)
    e2e.shot("70-backup-page.png")
    e2e.check(tree_counts(folder) == [0], "the backup tree stays empty under wine (%s)" % tree_counts(folder))
    by_name = {r[2][0]: r for r in rows}
    row = by_name.get(FIRST[1])
    # The IDs are kept one per line; the cell shows them on one line.
    e2e.check(len(rows) == 2 and row is not None and row[2][1:3] == ["PCI\\VEN_51AB&DEV_0001 PCI\\CC_FF",
                                                                     "\\qvvirt.inf"] and
             row[2][3].endswith("\\driverbackup\\" + os.path.basename(good)) and row[2][3][1:3] == ":\\",
             "the backups show as rows with four columns (%s)" % [r[2] for r in rows])
    if row is None:
        return

    e2e.click_at(row[0], row[1])
    press_picture(app, *RESTORE)
    question = e2e.wait_box(folder, "Are you sure you want to restore driver?")
    e2e.shot("71-restore-question.png")
    e2e.check(question is not None and question[0] == "Restore Driver" and
             question[1].replace("\\n", "\n").endswith("\n\n[ %s ]" % FIRST[1]),
             "Restore asks about the device (%s)" % (question,))
    if question is None:
        return
    answer(question, 6)
    result = e2e.wait_box(folder, "Success", 30) or e2e.wait_box(folder, "Fail", 1)
    e2e.shot("72-restore-success.png")
    e2e.check(result is not None and result[1] == "Success", "the restore ends in \"Success\" (%s)" % (result,))
    if result:
        answer(result, 1)

    # A rescan by the program: the device now carries the INF's description.
    rescan(app)
    restored, nodes = wait_tree_node(folder, e2e.INSTALLED_NAME, 30)
    e2e.shot("73-restore-rescan.png")
    e2e.check(restored is not None and FIRST[1] not in [n[2] for n in nodes],
             "a rescan shows the device as %r (%s)" % (e2e.INSTALLED_NAME, [n[2] for n in nodes]))

    app.click(*BACKUP_PAGE_BUTTON)
    app.at(*NEUTRAL)

    def missing_row():
        views = e2e.lists(folder)
        return next((r for r in (views[0][1] if views else []) if r[2][0] == "Missing Backup"), None)

    row = e2e.wait_for(missing_row, 10)
    if not e2e.check(row is not None, "the backup without its INF is listed"):
        return
    e2e.click_at(row[0], row[1])
    press_picture(app, *RESTORE)
    question = e2e.wait_box(folder, "[ Missing Backup ]")
    if question:
        answer(question, 6)
    result = e2e.wait_box(folder, "Fail", 30) or e2e.wait_box(folder, "Success", 1)
    e2e.shot("74-restore-fail.png")
    e2e.check(result is not None and result[1] == "Fail", "a backup whose INF is missing gives \"Fail\" (%s)"
             % (result,))
    if result:
        answer(result, 1)
    e2e.check(app.close() == 0, "the program ends with exit code 0 after the restore")


def main():
    with e2e.wine_run("uninstall and restore", PREFIX, 87, "qv-uninstall-") as (env, work):
        folder = e2e.program_folder(work)
        uninstall_checks(env, folder)
        for proc in e2e.RUNNING:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        restore_checks(env, folder)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
