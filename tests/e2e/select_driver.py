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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "select-prefix")
DEVICES = e2e.DEVICES
HELP_BUTTON_TOP = 276


def make_catalog(folder):
    """Two packs for the first virtual device, none for the second; the
    second's language holds a CR and a tab."""
    for dprid, lang, dates in (("3101", "English", ["09/14/2026,2.4.0.0"]),
                               ("3102", "Multi\rlanguage\t(3)", ["02/03/2025,2.1.7.0", "11/20/2024,2.1.5.0"])):
        e2e.write_pack(folder, dprid, DEVICES[0][0], "x64\\qvvirt.inf", language=lang, dates=dates)


def driver_rows(folder):
    """The driver list's rows as the list view shows them (first eight
    columns), or None while no list reads #1, #2, ..."""
    for rows in e2e.cells(folder):
        if rows and all(r[0] == "#%d" % (i + 1) for i, r in enumerate(rows)):
            return rows
    return None


def opened(ox, oy, name):
    """After a Download click: "MSG" when the box asking about a device
    without a pack shows, the list's rows once the window lists packs, or
    None when neither came within the time limit."""
    def either():
        if e2e.find("^MSG$", 0):
            return "MSG"
        path = e2e.shot(name)
        return e2e.window_shown(path, ox, oy) and e2e.list_rows(path, ox, oy)
    return e2e.wait_for(either, 30, pause=0.3) or None


def main():
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 93, "qv-select-")
    service = None
    try:
        ids = [e2e.make_device(env, hw, name) for hw, name in DEVICES]
        e2e.check(all(ids), "two virtual devices made (%s)" % ids)
        catalog = os.path.join(work, "catalog")
        make_catalog(catalog)
        folder = e2e.program_folder(work)
        service = e2e.Service("select", "--catalog", catalog)
        e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port)
        if not service.running:
            return

        app = e2e.App(folder)
        e2e.check(app.win is not None, "main window appears")
        if app.win is None:
            return
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "30-select-scan-result.png")
        e2e.check(len(links) >= 2, "scan shows Download links (%d)" % len(links))
        if len(links) < 2:
            return

        # The two virtual devices are the first group's two rows; which one
        # is which is told by what the service answers.
        pack_link = none_link = None
        for y in links[:2]:
            app.click(767, y - oy)
            seen = opened(ox, oy, "31-select-two-rows.png")
            if seen == "MSG":
                none_link = y
                e2e.press(e2e.find("^MSG$", 1), "Tab", "Return")  # No: the window stays
                e2e.wait_for(lambda: e2e.find("^MSG$", 0) is None, 10)
                e2e.close_window(app, ox, oy)
            elif seen:
                pack_link = y
                break
        e2e.check(pack_link is not None, "a Download link opens the window with the offered packs")
        if pack_link is None:
            return
        first = e2e.settled_shot("31-select-two-rows.png")
        e2e.check(e2e.window_shown(first, ox, oy), "the driver-selection window is shown over the main window")
        rows = e2e.list_rows(first, ox, oy)
        e2e.check(len(rows) == 2, "two rows listed (%s)" % rows)
        # Each cell shows one line: no box for a control character.
        shown = driver_rows(folder) or []
        controls = [c for row in shown for c in row if any(ord(ch) < 32 or ord(ch) == 127 for ch in c)]
        e2e.check(len(shown) == 2 and not controls, "no cell of the list holds a control character (%s)" % controls)
        by_id = {row[3]: row for row in shown}
        e2e.check(by_id.get("3102", [""] * 3)[1:3] == ["02/03/2025 2.1.7.0 11/20/2024 2.1.5.0", "Multi language (3)"],
                  "pack 3102 shows its two date-and-version lines on one line, its language's CR and tab as blanks "
                  "(%s)" % by_id.get("3102"))
        print("check the title in 31-select-two-rows.png: \"Install Driver: %s\"" % DEVICES[0][1])
        if len(rows) == 2:
            y2 = (rows[1][0] + rows[1][1]) // 2 - oy
            app.click(300, y2)
            bx, by, bw, bh = e2e.INSTALL_BUTTON
            button = (ox + bx + 2, oy + by + 2, bw - 4, bh - 4)
            second = os.path.join(e2e.OUT, "32-select-row-2.png")
            e2e.wait_for(lambda: e2e.region_differs(first, e2e.shot("32-select-row-2.png"), button), 10)
            e2e.check(e2e.region_differs(first, second, button),
                     "clicking row #2 changes the install button's caption (see 32-select-row-2.png)")
        e2e.close_window(app, ox, oy)
        e2e.check(not e2e.window_shown(e2e.shot("33-select-closed.png"), ox, oy), "the close picture closes the window")

        # The device without a pack: "MSG", Yes opens the help page.
        if none_link is None:
            none_link = [y for y in links[:2] if y != pack_link][0]
        app.click(767, none_link - oy)
        msg = e2e.find("^MSG$", 10)
        e2e.check(msg is not None, "a device without a pack brings the MSG box")
        if msg:
            e2e.shot("34-select-msg.png")
            e2e.press(msg, "Return")

            def help_lit(path):
                return sum(e2e.pixel(path, ox + 23 + 150, oy + HELP_BUTTON_TOP + 8)) > 450

            e2e.wait_for(lambda: (lambda p: not e2e.window_shown(p, ox, oy) and help_lit(p))(
                e2e.shot("35-select-help-page.png")), 10)
            path = e2e.shot("35-select-help-page.png")
            e2e.check(not e2e.window_shown(path, ox, oy), "Yes closes the driver-selection window")
            lit = help_lit(path)
            e2e.check(lit, "Yes opens the help page")
        app.click(120, 150 + 26)  # back to the result groups
        e2e.wait_for(lambda: len(e2e.download_links(e2e.shot("35-select-back.png"), ox, oy)) >= 2, 10)

        # Service stopped: the "Timed out" box; No leaves an empty list.
        service.stop()
        app.click(767, pack_link - oy)
        box = e2e.find("^Timed out$", 15)
        e2e.check(box is not None, "with the service stopped the Timed out box appears")
        if box:
            e2e.shot("36-select-timed-out.png")
            e2e.press(box, "Tab", "Return")
            e2e.wait_for(lambda: e2e.find("^Timed out$", 0) is None, 10)
            path = e2e.settled_shot("37-select-timed-out-no.png")
            e2e.check(e2e.window_shown(path, ox, oy) and not e2e.list_rows(path, ox, oy),
                     "No leaves the window open with an empty list")
            e2e.close_window(app, ox, oy)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        e2e.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        e2e.stop_display(xvfb)
    print("%d failure(s)" % len(e2e.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
