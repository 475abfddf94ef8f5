#!/usr/bin/env python3
"""End-to-end check of the help page and the ticket tab: the real
Quorvalinde-64.exe under wine in a virtual X display, with the virtual root
device (PCI\\VEN_51AB&DEV_0001) and the local web service on the build's
service port. The help page (after its first scan) shows a check box per
device; the virtual device's box is ticked, step 2 lists it, a PNG and a text
file are attached through the real open dialog (a thumbnail and a page
picture), one is removed, and back and forth drops the files but keeps the
description. The ticket tab refreshes a helpTicket.ini of three tickets
(states 0, 1, 3): the service is asked for the two open ones, its answer
turns one row green, and that row's "View" link opens the ticket page through
the prefix's https handler (qv_probe.exe record), which writes the URL
down. A hundred open tickets are then asked for in two requests of whole
names, and every row takes its state. Screenshots go to build/e2e/.

    python3 tests/e2e/help_page.py
        (after cmake --build --preset win64 and the native qv_service)
"""

import hashlib
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "help-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]

# Places in the main window's client area.
HELP_BUTTON = (120, 276 + 26)
PAGE = (238, 88)                                  # HelpPanel
NEXT_STEP = (238 + 14 + 204 + 75, 88 + 60 + 378 + 12)
CANCEL_STEP = (238 + 312 + 37, 88 + 443 + 12)
UPLOAD_LINK = (238 + 3 + 40, 88 + 53 + 8)
UPLOAD_BOX = (238 + 3, 88 + 72, 324, 131)
DESCRIPTION = (238 + 3 + 300, 88 + 229 + 100)
TICKET_TAB = (238 + 109 + 43, 88 + 12 + 13)
LIST = (238 + 14, 88 + 60 + 91, 571, 305)         # HelpUserListView
VIEW_X = LIST[0] + 120 + 210 + 120 + 60 + 25       # over the "Click" column
NEW_MSG = (0, 255, 51)

TICKETS = [("a0000000000000000000000000000001", 0, "Printer%20stopped"),
           ("b0000000000000000000000000000002", 1, "No%20sound"),
           ("c0000000000000000000000000000003", 3, "Closed%20one")]


def check_boxes(folder):
    """[(checked, (left, top, right, bottom), text)] of the visible check boxes."""
    out = []
    for line in e2e.probe(folder, "checks"):
        if not line.startswith("C "):
            continue
        checked, rect, text = line[2:].split("|", 2)
        out.append((checked == "1", tuple(int(v) for v in rect.split(",")), text))
    return out


def memos(folder):
    """Texts of the visible memos, left to right (lines joined by \\n, the
    last line end dropped): the description, then the device list."""
    return ["\n".join(lines).rstrip("\n") for _, _, lines in sorted(e2e.memos(folder))]


def opened_urls(path):
    """The URLs the https handler wrote down, once it has written a line."""
    def written():
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            return None
        return text.split() if text.endswith("\n") else None
    return e2e.wait_for(written, 15) or []


def upload_rows(path, ox, oy):
    """For each 38-pixel row of the upload box: (red thumbnail, page picture,
    name text). The page picture is the grey edge of the blank page."""
    x, y, w, h = UPLOAD_BOX
    rows = []
    for k in range(3):
        top = oy + y + 2 + 38 * k
        icon = [e2e.pixel(path, ox + x + 2 + dx, top + dy) for dx in (8, 16, 24) for dy in (8, 16, 24)]
        red = sum(1 for r, g, b in icon if r > 180 and g < 80 and b < 80) >= 6
        page_edge = e2e.colour_rows(path, ox + x + 2, top, 36, 36, lambda c: max(c) < 200 and max(c) - min(c) < 60)
        text = e2e.dark_rows(path, ox + x + 40, top + 8, 210, 20)
        rows.append((red, bool(page_edge) and not red, bool(text)))
    return rows


def ticket_rows(folder, count):
    """[(time, title, state, level, ticket)] of the list view holding COUNT
    rows, or None while there is none."""
    views, current = [], None
    for line in e2e.probe(folder, "cells"):
        kind, _, rest = line.partition(" ")
        if kind == "L":
            current = []
            views.append((int(rest), current))
        elif kind == "I" and current is not None:
            current.append(tuple(bytes.fromhex(v).decode("utf-8", "replace") for v in rest.split("|")[:5]))
    for rows, cells in views:
        if rows == count and len(cells) == count:
            return cells
    return None


def hundred_open_tickets(app, folder, service, ox, oy):
    """A hundred open tickets, more than one request target holds: Refresh
    asks for them in requests of whole names and every row takes the state
    the service gives (even tickets a new message, odd ones a reply)."""
    tickets = ["%032x" % (0xe000 + i) for i in range(100)]
    for i, ticket in enumerate(tickets):
        service.control("ticket?ticket=%s&state=%d" % (ticket, 1 if i % 2 == 0 else 2))
    ini = os.path.join(folder, "helpTicket.ini")
    with open(ini, "w", newline="") as f:
        for i, ticket in enumerate(tickets):
            f.write("[%s]\r\nTime=2026-12-14 10:%d:%d\r\nTitle=Request%%20%d\r\nState=0\r\n" % (ticket, i // 60, i % 60, i))
    before = len(service.lines("intOpt=3"))
    lx, ly, lw, lh = LIST
    clicked, clicked_at = time.monotonic(), time.time()
    app.click(238 + 14 + 3 + 25, 88 + 60 + 70 + 8)
    # The refresh runs on the window's thread: the list answers once it is done.
    rows = e2e.wait_for(lambda: ticket_rows(folder, 100), 60, pause=0.05)
    took = time.monotonic() - clicked
    # The file is written once, after the last reply.
    saved = os.stat(ini).st_mtime - clicked_at
    asked = service.lines("intOpt=3")[before:]
    lists = [line.split("strTKL=", 1)[1].split(" ", 1)[0] for line in asked]
    names = [name for l in lists for name in l.split(",")]
    longest = max((len(line.split(" ", 2)[1]) for line in asked), default=0)
    e2e.check(len(asked) == 2 and names == tickets,
              "100 open tickets: %d requests (targets of %s bytes, longest %d), every ticket asked for whole once (%d names)"
              % (len(asked), [len(line.split(" ", 2)[1]) for line in asked], longest, len(names)))
    want = ["Have New Msg" if i % 2 == 0 else "There is a reply" for i in range(100)]
    got = [r[2] for r in rows] if rows else []
    e2e.check(got == want and [r[4] for r in rows] == tickets,
              "every one of the 100 rows shows the service's state (%d of 100 right) %.1f s after the click"
              % (sum(1 for a, b in zip(got, want) if a == b), took))
    with open(ini) as f:
        states = [line.strip() for line in f if line.startswith("State=")]
    e2e.check(states == ["State=%d" % (1 if i % 2 == 0 else 2) for i in range(100)],
              "helpTicket.ini keeps the 100 new states (%d State lines)" % len(states))
    # What the user sees at the end of the list: the last tickets, from the
    # second request, green on every other row.
    app.click(lx + 60, ly + 28)
    e2e.press(app.win, "End")
    app.at(600, 30)
    path = e2e.settled_shot("68-help-hundred-tickets-end.png")
    green = e2e.bands(e2e.colour_rows(path, ox + lx + 2, oy + ly + 20, 500, lh - 40, lambda c: c == NEW_MSG))
    e2e.check(len(green) >= 5, "scrolled to the end, every other row is green (%d green rows)" % len(green))
    print("100 open tickets: %d requests, %d rows updated, states saved %.2f s and the list read back %.2f s "
          "after the click" % (len(asked), sum(1 for a, b in zip(got, want) if a == b), saved, took))


def main():
    with e2e.wine_run("help", PREFIX, 89, "qv-help-") as (env, work):
        folder = e2e.program_folder(work)
        files = os.path.join(work, "files")
        os.makedirs(files)
        png = os.path.join(files, "screenshot.png")
        subprocess.run(["convert", "-size", "24x24", "xc:#E01010", png], check=True)
        txt = os.path.join(files, "notes.txt")
        with open(txt, "w") as f:
            f.write("the adapter stops after sleep\n")

        # The https handler of this prefix writes the URL it is given down.
        handler = '"%s" record "%%1"' % e2e.windows_path(os.path.join(folder, "qv_probe.exe"))
        for args in (["HKCR\\https", "/v", "URL Protocol", "/d", ""],
                     ["HKCR\\https\\shell\\open\\command", "/ve", "/d", handler]):
            subprocess.run([e2e.WINE, "reg", "add", *args, "/f"], env=env, capture_output=True)

        ids = [e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME)]
        if not e2e.check(all(ids), "virtual device made (%s)" % ids):
            return

        with open(os.path.join(folder, "helpTicket.ini"), "w", newline="") as f:
            for ticket, state, title in TICKETS:
                f.write("[%s]\r\nTime=2026-12-14 9:5:7\r\nTitle=%s\r\nState=%d\r\n" % (ticket, title, state))
        service = e2e.Service("help")
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return
        # The first open ticket has a new message; the second a plain reply.
        service.control("ticket?ticket=%s&state=1" % TICKETS[0][0])
        service.control("ticket?ticket=%s&state=2" % TICKETS[1][0])

        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        ox, oy = e2e.geometry(app.win)[0]

        # --- Step 1: the first visit scans, then shows one check box per device.
        app.click(*HELP_BUTTON)
        boxes = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not boxes:
            time.sleep(1)
            boxes = check_boxes(folder)
        app.at(600, 30)
        e2e.shot("60-help-step1.png")
        names = [t for _, _, t in boxes]
        e2e.check(VIRTUAL_NAME in names and len(set(names)) >= 2,
                 "the help page shows a check box per device, the virtual one among them (%d: %s)"
                 % (len(names), names[:4]))
        e2e.check(not any(c for c, _, _ in boxes), "every device box starts unticked")
        mine = [b for b in boxes if b[2] == VIRTUAL_NAME]
        if not mine:
            return
        left, top, right, bottom = mine[0][1]
        app.click(left + 8 - ox, (top + bottom) // 2 - oy)
        ticked = e2e.wait_for(lambda: [t for c, _, t in check_boxes(folder) if c], 10)
        e2e.check(ticked == [VIRTUAL_NAME], "a click ticks the virtual device's box (%s)" % ticked)

        # --- Step 2: the ticked device in the memo, files through the open dialog.
        app.click(*NEXT_STEP)
        app.at(600, 30)
        texts = e2e.wait_for(lambda: (lambda t: t if len(t) == 2 else None)(memos(folder)), 10) or memos(folder)
        e2e.check(len(texts) == 2 and texts[1] == "Device List: \n\n#1 " + VIRTUAL_NAME,
                 "step 2 lists the ticked device (%r)" % texts[1:])
        app.click(*DESCRIPTION)
        e2e.xdo("type", "--delay", "15", "Adapter stops")
        e2e.check(e2e.choose_file(app, UPLOAD_LINK, png), "the open dialog takes the PNG")
        e2e.check(e2e.choose_file(app, UPLOAD_LINK, txt), "the open dialog takes the text file")
        app.at(600, 30)
        path = e2e.settled_shot("61-help-two-files.png")
        rows = upload_rows(path, ox, oy)
        e2e.check(rows[0] == (True, False, True) and rows[1] == (False, True, True) and not rows[2][2],
                 "a thumbnail for the PNG, the page picture for the text file (%s)" % rows)

        # Remove the PNG: the question, then the text file moves up.
        app.click(UPLOAD_BOX[0] + 255 + 18, UPLOAD_BOX[1] + 2 + 12 + 7)
        question = e2e.find("^Cancel Upload File$", 5)
        e2e.check(question is not None, "Cancel asks \"Cancel Upload File\"")
        if question:
            e2e.press(question, "Return")
            e2e.wait_for(lambda: e2e.find("^Cancel Upload File$", 0) is None, 10)
        app.at(600, 30)
        path = e2e.settled_shot("62-help-one-removed.png")
        rows = upload_rows(path, ox, oy)
        e2e.check(rows[0] == (False, True, True) and not rows[1][2],
                 "Yes removes the PNG, the text file is left (%s)" % rows)

        # Back to step 1 and on again: the tick and the description stay, the files go.
        app.click(*CANCEL_STEP)
        app.at(600, 30)
        ticked = e2e.wait_for(lambda: [t for c, _, t in check_boxes(folder) if c], 10)
        e2e.check(ticked == [VIRTUAL_NAME], "back on step 1 the tick stays (%s)" % ticked)
        e2e.shot("63-help-back.png")
        app.click(*NEXT_STEP)
        app.at(600, 30)
        texts = e2e.wait_for(lambda: (lambda t: t if len(t) == 2 else None)(memos(folder)), 10) or memos(folder)
        path = e2e.settled_shot("64-help-forth.png")
        rows = upload_rows(path, ox, oy)
        e2e.check(not any(r[2] for r in rows), "on to step 2 again: no attachments (%s)" % rows)
        e2e.check(len(texts) == 2 and texts[0] == "Adapter stops" and texts[1] == "Device List: \n\n#1 " + VIRTUAL_NAME,
                 "the description and the device list stay (%r)" % texts)
        app.click(*CANCEL_STEP)

        # --- Ticket tab: refresh on first selection.
        app.click(*TICKET_TAB)
        app.at(600, 30)
        lx, ly, lw, lh = LIST
        # The refresh has been answered once a row turns green.
        e2e.wait_for(lambda: service.lines("intOpt=3") and e2e.colour_rows(
            e2e.shot("65-help-tickets.png"), ox + lx + 2, oy + ly, 500, 120, lambda c: c == NEW_MSG), 20)
        path = e2e.settled_shot("65-help-tickets.png")
        asked = service.lines("intOpt=3")
        e2e.check(len(asked) == 1 and "strTKL=%s,%s " % (TICKETS[0][0], TICKETS[1][0]) in asked[0],
                 "the refresh asks the service for the two open tickets (%s)" % asked)
        green = e2e.colour_rows(path, ox + lx + 2, oy + ly, 500, 120, lambda c: c == NEW_MSG)
        bands = e2e.bands(green)
        e2e.check(len(bands) == 1 and len(bands[0]) >= 12,
                 "one row is painted %s (rows %s)" % (NEW_MSG, [(b[0], b[-1]) for b in bands]))
        dark = e2e.bands(e2e.dark_rows(path, ox + lx + 4, oy + ly + 22, 110, 100))
        e2e.check(len(dark) == 3, "three tickets are listed (%d)" % len(dark))
        if len(bands) == 1 and len(dark) == 3:
            mid = (bands[0][0] + bands[0][-1]) // 2
            first = dark[0]
            e2e.check(first[0] + 22 >= bands[0][0] and first[-1] + 22 <= bands[0][-1],
                     "the green row is the first ticket's (band %d-%d, text %d-%d)"
                     % (bands[0][0], bands[0][-1], first[0] + 22, first[-1] + 22))
            app.click(VIEW_X, ly + mid)
            urls_file = os.path.join(folder, "opened-urls.txt")
            urls = opened_urls(urls_file)
            ticket = TICKETS[0][0]
            want = "https://127.0.0.1:%d/technicalsupport/%s/%s/" % (service.port, ticket,
                                                                      hashlib.md5(ticket.encode()).hexdigest())
            e2e.check(urls == [want], "View opens the ticket page %s (%s)" % (want, urls))
            with open(os.path.join(folder, "helpTicket.ini")) as f:
                states = [line.strip() for line in f if line.startswith("State=")]
            e2e.check(states == ["State=1", "State=2", "State=3"], "the file keeps the service's states (%s)" % states)

            # Thirty closed tickets: Refresh lists them without a request; at
            # the end of the scrolled list the last row's link opens its own
            # ticket (its link is past the first twenty).
            many = ["%032x" % (0xd000 + i) for i in range(30)]
            with open(os.path.join(folder, "helpTicket.ini"), "w", newline="") as f:
                for i, ticket in enumerate(many):
                    f.write("[%s]\r\nTime=2026-12-14 9:%d:0\r\nTitle=Request\r\nState=3\r\n" % (ticket, i))
            app.click(238 + 14 + 3 + 25, 88 + 60 + 70 + 8)
            e2e.settled_shot("66-help-tickets-refreshed.png")
            app.click(lx + 60, ly + 28)
            e2e.press(app.win, "End")
            app.at(600, 30)
            path = e2e.settled_shot("66-help-tickets-scrolled.png")
            # The rows' "View" links, top to bottom (above the horizontal scroll bar).
            rows = e2e.bands(e2e.colour_rows(path, ox + VIEW_X - 20, oy + ly + 20, 40, lh - 40, e2e.link_blue))
            e2e.check(len(asked) == 1 and len(service.lines("intOpt=3")) == 1,
                     "closed tickets are not asked for (%d requests)" % len(service.lines("intOpt=3")))
            if e2e.check(len(rows) >= 15, "the scrolled list shows its rows (%d)" % len(rows)):
                last = rows[-1]
                os.remove(urls_file)
                app.click(VIEW_X, ly + 20 + (last[0] + last[-1]) // 2)
                urls = opened_urls(urls_file)
                want = "https://127.0.0.1:%d/technicalsupport/%s/%s/" % (service.port, many[-1],
                                                                          hashlib.md5(many[-1].encode()).hexdigest())
                e2e.check(urls == [want], "after scrolling, the last row's View opens ticket 30 (%s)" % urls)

                # Back to the top: the first row's link opens the first ticket.
                app.click(lx + 60, ly + 28)  # the list takes the keys again
                e2e.press(app.win, "Home")
                app.at(600, 30)
                path = e2e.settled_shot("67-help-tickets-top.png")
                rows = e2e.bands(e2e.colour_rows(path, ox + VIEW_X - 20, oy + ly + 20, 40, lh - 40, e2e.link_blue))
                os.remove(urls_file)
                if rows:
                    app.click(VIEW_X, ly + 20 + (rows[0][0] + rows[0][-1]) // 2)
                urls = opened_urls(urls_file)
                e2e.check(len(rows) >= 15 and len(urls) == 1 and "/%s/" % many[0] in urls[0],
                         "scrolled back, the first row's View opens ticket 1 (%d links, %s)" % (len(rows), urls))
        hundred_open_tickets(app, folder, service, ox, oy)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
