#!/usr/bin/env python3
"""End-to-end checks of the help page against a service that holds its
requests: the real Quorvalinde-64.exe under wine in a virtual X display and
the local service (native build of service/) on the build's port.

- A ticket refresh whose reply trickles (a byte every 500 ms, so that no idle
  timeout ends it): while the service holds it, the main window answers a
  message within 1 s, and its close picture ends the program within 5 s,
  with exit code 0.
- A help upload whose first piece the service never answers: while it waits,
  the upload window and the main window answer a message within 1 s, and a
  close of the upload window (WM_CLOSE) takes it away within 5 s; then
  "Fail, Try again" shows and the program ends with exit code 0.

The answer time is that of a message sent to the window (qv_probe answer:
WM_NULL through SendMessageTimeout). Prints the figures measured (MEASURE
lines). Run after `cmake --build --preset win64` and
`cmake --build --preset native --target qv_service`:

    python3 tests/e2e/help_stuck.py

Exit status 0 when every check passed."""

import os
import subprocess
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "helpstuck-prefix")

# Places in the main window's client area (the help page lies at 238,88).
HELP_BUTTON = (120, 276 + 26)
TICKET_TAB = (238 + 109 + 43, 88 + 12 + 13)
NEXT_STEP = (238 + 14 + 204 + 75, 88 + 60 + 378 + 12)
DESCRIPTION = (238 + 3 + 300, 88 + 229 + 100)
SUBMIT = (238 + 216 + 37, 88 + 443 + 12)
CLOSE_PICTURE = (822 + 6, 13 + 6)
UPLOAD_SIZE = "320x65"

TICKETS = [("a0000000000000000000000000000001", 0), ("b0000000000000000000000000000002", 1)]
# How soon a window must answer, and the program or window be gone after a close.
ANSWER_LIMIT_MS = 1000
CLOSE_LIMIT = 5
# The service holds a request this long (the program's own bounds are
# shorter: 15 s for the refresh, 20 s for a piece).
HOLD_SECONDS = 60


def answers(folder):
    """[(caption, size, ms)] of the program's visible windows; ms is -1 when
    a window did not answer within 3 s."""
    out = []
    for line in e2e.probe(folder, "answer", "3000"):
        if line.startswith("A "):
            caption, size, ms = line[2:].rsplit("|", 2)
            out.append((caption, size, int(ms)))
    return out


def check_boxes(folder):
    """[(checked, (left, top, right, bottom), text)] of the visible check boxes."""
    out = []
    for line in e2e.probe(folder, "checks"):
        if line.startswith("C "):
            checked, rect, text = line[2:].split("|", 2)
            out.append((checked == "1", tuple(int(v) for v in rect.split(",")), text))
    return out


def fault(service, kind, path):
    return service.control("fault?kind=%s&count=0&path=%s&seconds=%d"
                           % (kind, urllib.parse.quote(path, safe=""), HOLD_SECONDS))


def program_windows():
    """X windows of the program that are shown, with their sizes."""
    out = e2e.xdo("search", "--onlyvisible", "--class", "quorvalinde")
    found = []
    for win in out.split():
        size = e2e.geometry(win)[1]
        if size:
            found.append((win, "%dx%d" % size))
    return found


def upload_window_shown():
    return any(size == UPLOAD_SIZE for _, size in program_windows())


def open_help_page(app, folder):
    """The help page; its first visit scans. True once its device boxes show."""
    app.click(600, 30)  # a neutral spot first
    app.click(*HELP_BUTTON)
    boxes = e2e.wait_for(lambda: check_boxes(folder), 60, pause=1)
    return bool(boxes)


def wait_logged(service, what, before, timeout=15):
    """The moment the service has logged one more request holding WHAT."""
    if e2e.wait_for(lambda: len(service.lines(what)) > before, timeout, pause=0.05):
        return time.monotonic()
    return None


def trickling_refresh(folder, service):
    with open(os.path.join(folder, "helpTicket.ini"), "w", newline="") as f:
        for ticket, state in TICKETS:
            f.write("[%s]\r\nTime=2026-12-15 9:5:7\r\nTitle=Stuck\r\nState=%d\r\n" % (ticket, state))
    fault(service, "trickle", "/help.php?intOpt=3")
    app = e2e.App(folder)
    if not e2e.check(app.win is not None, "refresh: main window appears"):
        return
    if not e2e.check(open_help_page(app, folder), "refresh: the help page shows its device boxes"):
        return
    before = len(service.lines("intOpt=3"))
    app.click(*TICKET_TAB)
    asked = wait_logged(service, "intOpt=3", before)
    if not e2e.check(asked is not None, "refresh: the ticket tab asks the service for the tickets' states"):
        return
    time.sleep(1.5)
    found = answers(folder)
    main = [ms for caption, size, ms in found if caption == "Quorvalinde"]
    into = time.monotonic() - asked
    print("MEASURE trickling refresh: main window answered in %s ms, %.1f s into the refresh" % (main, into),
          flush=True)
    e2e.check(len(main) == 1 and 0 <= main[0] <= ANSWER_LIMIT_MS,
              "refresh: the main window answers a message within %d ms while the reply trickles (%s ms)"
              % (ANSWER_LIMIT_MS, main))
    e2e.shot("90-helpstuck-refreshing.png")
    # The close picture, as a hand would: onto it, then the click.
    app.at(600, 30)
    app.at(*CLOSE_PICTURE)
    clicked = time.monotonic()
    e2e.xdo("click", "1")
    try:
        code = app.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        app.proc.kill()
        code = None
    took = time.monotonic() - clicked
    print("MEASURE trickling refresh: program ended %.2f s after the close click, %.1f s into the refresh"
          % (took, clicked - asked), flush=True)
    e2e.check(code is not None and took <= CLOSE_LIMIT and clicked - asked < 12,
              "refresh: the close picture ends the program within %d s while the reply trickles (%.2f s, %.1f s "
              "into the refresh)" % (CLOSE_LIMIT, took, clicked - asked))
    e2e.check(code == 0, "refresh: the program ends with exit code 0 (%s)" % code)


def stalled_upload(folder, service):
    app = e2e.App(folder)
    if not e2e.check(app.win is not None, "upload: main window appears"):
        return
    if not e2e.check(open_help_page(app, folder), "upload: the help page shows its device boxes"):
        return
    left, top, right, bottom = check_boxes(folder)[0][1]
    ox, oy = e2e.geometry(app.win)[0]
    app.click(left + 8 - ox, (top + bottom) // 2 - oy)
    app.click(*NEXT_STEP)
    app.click(*DESCRIPTION)
    e2e.xdo("type", "--delay", "15", "The upload is held")
    fault(service, "stall", "/help.php?intOpt=")
    before = len(service.lines("POST /help.php"))
    app.click(*SUBMIT)
    question = e2e.wait_box(folder, "Are you sure you want to submit information?", 10)
    if not e2e.check(question is not None, "upload: Submit asks its question"):
        return
    yes = question[2].get(6)  # IDYES
    e2e.click_at(*yes)
    sent = wait_logged(service, "POST /help.php", before)
    if not e2e.check(sent is not None and upload_window_shown(),
                     "upload: the upload window shows and the service has the first piece"):
        return
    time.sleep(1.5)
    found = answers(folder)
    upload = [ms for caption, size, ms in found if size == UPLOAD_SIZE]
    main = [ms for caption, size, ms in found if caption == "Quorvalinde"]
    print("MEASURE stalled piece: upload window answered in %s ms, main window in %s ms, %.1f s into the piece"
          % (upload, main, time.monotonic() - sent), flush=True)
    e2e.check(len(upload) == 1 and 0 <= upload[0] <= ANSWER_LIMIT_MS,
              "upload: the upload window answers a message within %d ms while the piece waits (%s ms)"
              % (ANSWER_LIMIT_MS, upload))
    e2e.check(len(main) == 1 and 0 <= main[0] <= ANSWER_LIMIT_MS,
              "upload: the main window answers a message within %d ms while the piece waits (%s ms)"
              % (ANSWER_LIMIT_MS, main))
    e2e.shot("91-helpstuck-uploading.png")
    # WM_CLOSE to the upload window (the probe's "close": windows without a
    # caption); timed from before the probe starts.
    closing = time.monotonic()
    e2e.probe(folder, "close")
    gone = e2e.wait_for(lambda: not upload_window_shown(), 30, pause=0.05)
    took = time.monotonic() - closing
    print("MEASURE stalled piece: upload window gone %.2f s after the close, %.1f s into the piece"
          % (took, closing - sent), flush=True)
    e2e.check(gone and took <= CLOSE_LIMIT and closing - sent < 15,
              "upload: a close takes the upload window away within %d s while the piece waits (%.2f s)"
              % (CLOSE_LIMIT, took))
    box = e2e.wait_box(folder, "Fail, Try again", 30, whole=True)
    e2e.shot("92-helpstuck-failed.png")
    if e2e.check(box is not None, "upload: then \"Fail, Try again\" shows"):
        e2e.click_at(*list(box[2].values())[0])
        e2e.wait_for(lambda: not e2e.boxes(folder), 10)
    pieces = len(service.lines("POST /help.php")) - before
    e2e.check(pieces == 1, "upload: no piece was sent after the close (%d sent)" % pieces)
    code = app.close()
    e2e.check(code == 0, "upload: the program ends with exit code 0 (%s)" % code)


def main():
    with e2e.wine_run("help stuck", PREFIX, 97, "qv-helpstuck-") as (env, work):
        folder = e2e.program_folder(work)
        service = e2e.Service("helpstuck", "--stall-seconds", str(HOLD_SECONDS))
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return
        for ticket, state in TICKETS:
            service.control("ticket?ticket=%s&state=%d" % (ticket, state))
        trickling_refresh(folder, service)
        service.control("clear")
        stalled_upload(folder, service)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
