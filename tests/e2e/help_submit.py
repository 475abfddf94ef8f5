#!/usr/bin/env python3
"""End-to-end check of the whole help road: the real Quorvalinde-64.exe under
wine in a virtual X display, a virtual root device (PCI\\VEN_51AB&DEV_0001)
and the local web service (native build of service/, --help-dir in a work
folder). The help page scans, the virtual device is ticked, a 5 MiB file and
a picture are attached through the open dialog, a description with
non-ASCII text is typed, Submit -> Yes: the upload window's bar moves, the
"Success" box shows, the service holds the request byte for byte,
"helpTicket.ini" holds the ticket and the ticket tab lists it. Then the same
with wrong MD5 echoes and a failed finishing try, and with the service
stopped ("Fail, Try again", the request file kept, the page on step 2).
Screenshots go to build/e2e/. Run after `cmake --build --preset win64` and
`cmake --build --preset native --target qv_service`:

    python3 tests/e2e/help_submit.py

Exit status 0 when every check passed."""

import os
import random
import re
import subprocess
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "help-prefix")
VIRTUAL_ID, VIRTUAL_NAME = e2e.DEVICES[0]
BIG_BYTES = 5 << 20
LINE1 = "Netzwerkkarte f\u00e4llt aus \u2014 Gr\u00fc\u00dfe, \u65e5\u672c\u8a9e"
LINE2 = "second line"
DESCRIPTION = (LINE1 + "\r\n" + LINE2).encode("utf-8")

# Places inside the main window (its client area; the help page lies at
# 238,88 of it).
PAGE = (238, 88)
HELP_BUTTON = (120, 276 + 26)
GET_HELP_TAB = (PAGE[0] + 22 + 44, PAGE[1] + 12 + 13)
NEXT_STEP = (PAGE[0] + 14 + 204 + 75, PAGE[1] + 60 + 378 + 12)
ATTACH_LINK = (PAGE[0] + 3 + 40, PAGE[1] + 53 + 8)
DESCRIPTION_MEMO = (PAGE[0] + 3 + 150, PAGE[1] + 229 + 60)
SUBMIT = (PAGE[0] + 216 + 37, PAGE[1] + 443 + 12)
# The upload window, 320 x 65, centred on the 860 x 580 main window; its bar
# at 6,32, 305 x 20.
UPLOAD_BAR = ((860 - 320) // 2 + 6, (580 - 65) // 2 + 32, 305, 20)
# Tries of one pass and passes of the upload window (its bounds), with a
# pause of one second between tries and between passes.
PIECE_TRIES, PASSES = 5, 3
# The service holds back each piece's reply this long: the 5 MiB file goes in
# 1,280 pieces, so an upload lasts over six seconds on any machine.
PIECE_PACE_MS = 5


# The program's folder (with the probe), set by main.
FOLDER = None


def probe(*args):
    return e2e.probe(FOLDER, *args)


def rects(text):
    return [tuple(int(v) for v in line.split()[1:5]) for line in probe("rect", text) if line.startswith("R ")]


def wait_box(text, timeout):
    """The first box that shows `text` within the timeout: (caption, ...) or None."""
    return e2e.wait_box(FOLDER, text, timeout, whole=True)


def edits():
    """[(left, top, width, height, text)] of the visible edit boxes."""
    out = []
    for line in probe("edits"):
        if line.startswith("E "):
            head, _, text = line[2:].partition("|")
            out.append(tuple(int(v) for v in head.split()) + (bytes.fromhex(text),))
    return out


def ticket_rows():
    rows = []
    for line in probe("cells"):
        if line.startswith("I "):
            cells = [bytes.fromhex(c).decode("utf-8", "replace") for c in line[2:].split("|")]
            while cells and not cells[-1]:
                cells.pop()
            rows.append(cells)
    return rows


def click_button(caption):
    """Clicks the visible button with this caption as a hand would: on a
    neutral spot of its box first, then on the button."""
    found = rects(caption)
    if not found:
        return False
    left, top, right, bottom = found[0]
    e2e.xdo("mousemove", left - 12, top - 12)
    e2e.xdo("click", "1")
    time.sleep(0.2)
    e2e.xdo("mousemove", (left + right) // 2, (top + bottom) // 2)
    time.sleep(0.15)
    e2e.xdo("click", "1")
    time.sleep(0.5)
    return True


def fault(service, kind, count, path):
    return service.control("fault?kind=%s&count=%d&path=%s" % (kind, count, urllib.parse.quote(path, safe="")))


def kept_requests(store):
    """[(ticket, FS)] in the order the service finished them."""
    try:
        with open(os.path.join(store, "requests.txt")) as f:
            return [tuple(line.split()) for line in f if line.strip()]
    except OSError:
        return []


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def ini_sections(path):
    """{section: {key: value}} of helpTicket.ini."""
    sections, current = {}, None
    for line in (read(path) or b"").decode("latin-1").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            k, _, v = line.partition("=")
            current[k] = v
    return sections


def device_xml_ok(xml):
    text = xml.decode("latin-1") if xml else ""
    elements = re.findall(r"\r\n<([A-Za-z_]+)>[^<\r\n]*</\1>", text)
    hwid = re.search(r"<SPDRP_HARDWAREID>([^<]*)</SPDRP_HARDWAREID>", text)
    hw = urllib.parse.unquote(hwid.group(1)) if hwid else ""
    return len(elements), hw.split("\x00")[0]


def attach(app, path, name):
    chosen = e2e.choose_file(app, ATTACH_LINK, path)
    e2e.settled_shot(name)
    return chosen


def to_step2(app, name):
    """From step 1 (ticket tab shown) to step 2 through the "Get Help" tab
    and "Next Step" (the device stays ticked)."""
    app.click(*GET_HELP_TAB)
    app.click(*NEXT_STEP)
    memo = e2e.wait_for(description_box, 10)
    e2e.shot(name)
    return e2e.check(memo, "\"Get Help\" and \"Next Step\" lead to step 2 again")


def description_box():
    """The visible wide edit boxes: step 2's description box."""
    return [e for e in edits() if e[2] > 500]


def type_description(line, before=b""):
    """Types line into the description box, which already holds before.
    xdotool maps a character the keyboard lacks to a spare key only while
    it types it: a program that reads the key after the mapping has changed
    again gets another character or none, a race that a busy machine loses.
    So each such character is typed alone, and, as a hand would, typed again
    (after rubbing out what came instead) until the box shows it."""
    def box():
        texts = [e[4] for e in description_box()]
        return texts[0] if texts else None

    want = before
    runs = re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]", line)
    for run in runs:
        for tries in range(1, 6):
            e2e.xdo("type", "--delay", "30", run)
            goal = want + run.encode("utf-8")
            got = e2e.wait_for(lambda: box() == goal, 5)
            if got:
                if tries > 1:
                    print("typed %r at try %d" % (run, tries))
                break
            now = box() or b""
            if not now.startswith(want):
                break  # something else went wrong: the check below says what
            for _ in now[len(want):].decode("utf-8", "replace"):
                e2e.xdo("key", "BackSpace")
            e2e.wait_for(lambda: box() == want, 5)
        want += run.encode("utf-8")


def submit(app):
    """Submit, then Yes on the question; True when the question showed."""
    app.click(*SUBMIT)
    question = wait_box("Are you sure you want to submit information?", 5)
    if not question or question[0] != "Submit":
        return False
    return click_button("&Yes")


def bar_fill(path, ox, oy):
    """Share of the upload bar's middle row drawn in the bar's fill colour
    (the colour of its first pixel inside the frame), or None when the
    window is not there."""
    x, y, w, h = UPLOAD_BAR
    row = e2e.row_pixels(path, ox + x, oy + y + h // 2, w)[3:w - 3:6]
    if not row:
        return None
    fill = row[0]
    if sum(fill) > 600:  # no fill at the left end yet
        return 0.0
    return sum(1 for p in row if p == fill) / len(row)


def wait_upload(service, ox, oy, prefix, minimum_pieces):
    """Screenshots while the upload runs: [(pieces so far, bar share)] of
    those taken before nine tenths of the pieces had gone (near the end the
    bar fills every pixel the share is read from)."""
    shots = []
    deadline = time.monotonic() + 120
    moved = time.monotonic()
    last = -1
    # Only the screenshots here; the bar is read from them afterwards, so
    # that many land while the pieces go. An upload that stops moving for
    # 20 s has failed.
    while time.monotonic() < deadline and time.monotonic() - moved < 20 and not service.lines("intOpt=2"):
        pieces = len(service.lines("POST /help.php"))
        if pieces != last:
            last, moved = pieces, time.monotonic()
        if pieces >= minimum_pieces:
            path = e2e.shot("%s-%02d.png" % (prefix, len(shots) + 1))
            shots.append((pieces, path, len(service.lines("POST /help.php"))))
        time.sleep(0.1)
    total = len(service.lines("POST /help.php"))
    seen = [(before, bar_fill(path, ox, oy), after) for before, path, after in shots]
    print("upload screenshots (pieces before, share, pieces after) of %d pieces: %s" % (total, seen))
    return [(before, share) for before, share, after in seen if after * 10 < total * 9]


def main():
    global FOLDER
    with e2e.wine_run("help submit", PREFIX, 87, "qv-help-") as (env, work):
        folder = FOLDER = e2e.program_folder(work)
        store = os.path.join(work, "received")
        big = os.path.join(work, "files", "trace log.bin")
        picture = os.path.join(work, "files", "screen shot.png")
        os.makedirs(os.path.dirname(big))
        big_data = random.Random(12).randbytes(BIG_BYTES)
        with open(big, "wb") as f:
            f.write(big_data)
        subprocess.run(["/usr/bin/convert", "-size", "96x64", "gradient:red-blue", picture], check=True)
        picture_data = read(picture)

        ids = [e2e.make_device(env, VIRTUAL_ID, VIRTUAL_NAME)]
        if not e2e.check(all(ids), "virtual device made (%s)" % ids):
            return
        service = e2e.Service("help", "--help-dir", store, "--pace", "%d:/help.php?intOpt=" % PIECE_PACE_MS)
        if not e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port):
            return

        # The program's X input turns key symbols into text through the
        # locale's character set: a UTF-8 one keeps every character.
        os.environ["LC_ALL"] = "C.UTF-8"
        app = e2e.App(folder)
        if not e2e.check(app.win is not None, "main window appears"):
            return
        ox, oy = e2e.geometry(app.win)[0]
        app.click(600, 30)  # a neutral spot first

        # The help page's first visit scans; then the device rows show.
        app.click(*HELP_BUTTON)
        row = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not row:
            time.sleep(1)
            row = rects(VIRTUAL_NAME)
        e2e.shot("60-help-scanned.png")
        if not e2e.check(len(row) == 1, "the help page lists the virtual device with a check box (%s)" % row):
            return
        left, top, right, bottom = row[0]
        app.click(left - ox + 7, (top + bottom) // 2 - oy)
        e2e.shot("61-help-ticked.png")
        app.click(*NEXT_STEP)
        memo = e2e.wait_for(description_box, 10)
        e2e.shot("62-help-step2.png")
        if not e2e.check(memo, "Next Step shows step 2 with its description box (%s)" % edits()):
            return

        e2e.check(attach(app, big, "63-help-attached-big.png"), "the 5 MiB file is attached through the open dialog")
        e2e.check(attach(app, picture, "64-help-attached-picture.png"), "the picture is attached through the open dialog")

        app.click(*DESCRIPTION_MEMO)
        type_description(LINE1)
        e2e.xdo("key", "Return")
        e2e.xdo("type", "--delay", "30", LINE2)
        e2e.wait_for(lambda: [e[4] for e in description_box()] == [DESCRIPTION], 10)
        typed = [e[4] for e in description_box()]
        e2e.shot("65-help-described.png")
        e2e.check(typed and typed[0] == DESCRIPTION, "the description box holds the typed text (%r)" % typed)

        if not e2e.check(submit(app), "Submit asks \"Are you sure you want to submit information?\" captioned \"Submit\""):
            return
        progress = wait_upload(service, ox, oy, "66-help-uploading", 20)
        shares = [s for _, s in progress if s is not None]
        print("upload bar while uploading (pieces, share): %s" % progress)
        e2e.check(len(set(shares)) >= 2 and shares == sorted(shares) and 0 < max(shares) < 1,
                 "the upload window's bar moves forward while the pieces go (%s)" % shares)
        box = wait_box("Success", 60)
        e2e.shot("67-help-success.png")
        if not e2e.check(box is not None, "the \"Success\" box appears"):
            return
        click_button("OK")
        e2e.wait_for(lambda: not e2e.boxes(FOLDER), 10)

        kept = kept_requests(store)
        if not e2e.check(len(kept) == 1, "the service holds one finished request (%s)" % kept):
            return
        ticket = kept[0][0]
        items = [read(os.path.join(store, ticket, "item-%d" % k)) for k in range(1, 6)]
        e2e.check(items[0] == DESCRIPTION, "item 1 is the description byte for byte (%r)" % (items[0],))
        e2e.check(items[1] == big_data, "item 2 is the 5 MiB file byte for byte")
        e2e.check(items[2] == picture_data, "item 3 is the picture byte for byte")
        count, hw = device_xml_ok(items[3])
        e2e.check(count == 35 and hw == VIRTUAL_ID,
                 "item 4 is the device's XML with 35 elements and its hardware ID (%d, %r)" % (count, hw))
        e2e.check(items[4] is None, "no fifth item")
        ini = os.path.join(folder, "helpTicket.ini")
        e2e.wait_for(lambda: list(ini_sections(ini)) == [ticket], 10)
        sections = ini_sections(ini)
        e2e.check(list(sections) == [ticket] and sections[ticket].get("State") == "0",
                 "helpTicket.ini holds the new ticket in state 0 (%s)" % sections)
        e2e.check(e2e.wait_for(lambda: not os.path.exists(os.path.join(folder, "tmp", "tmpfile.help")), 10),
                  "the request file is deleted")
        rows = e2e.wait_for(lambda: (lambda r: r if len(r) == 1 else None)(ticket_rows()), 10) or ticket_rows()
        e2e.shot("68-help-ticket-tab.png")
        # The description's line break shows as a blank: a cell holds one line.
        title = urllib.parse.unquote(sections.get(ticket, {}).get("Title", "")).replace("\r\n", " ")
        e2e.check(len(rows) == 1 and rows[0][:2] == [sections[ticket]["Time"], title],
                 "the ticket tab lists the new ticket with its time and title (%s)" % rows)
        e2e.check(not [e for e in edits() if e[2] > 500], "the page is back on step 1")

        # Second request: three pieces get a wrong MD5 echo, then one
        # finishing reply comes short; the upload still ends in "Success".
        if not to_step2(app, "70-help-again-step2.png"):
            return
        e2e.check(attach(app, big, "71-help-again-attached.png"), "the 5 MiB file is attached again")
        finishes_first = len(service.lines("intOpt=2"))
        fault(service, "corrupt", 3, "/help.php?intOpt=")
        if not e2e.check(submit(app), "second Submit -> Yes"):
            return
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len(service.lines("fault=corrupt")) < 3:
            time.sleep(0.05)
        finishes_before = len(service.lines("intOpt=2")) - finishes_first
        fault(service, "short", 1, "/help.php?intOpt=2")
        box = wait_box("Success", 120)
        e2e.shot("72-help-again-success.png")
        e2e.check(len(service.lines("fault=corrupt")) == 3 and finishes_before == 0,
                 "three pieces got a wrong MD5 echo before the finishing request (%d, finishing %d)"
                 % (len(service.lines("fault=corrupt")), finishes_before))
        short = [line for line in service.lines("intOpt=2") if "fault=short" in line]
        finishes = len(service.lines("intOpt=2")) - finishes_first
        e2e.check(len(short) == 1 and finishes == 2,
                 "one finishing reply came short and the next try finished (%d of %d)" % (len(short), finishes))
        if not e2e.check(box is not None, "the \"Success\" box appears despite the faults"):
            return
        click_button("OK")
        e2e.wait_for(lambda: not e2e.boxes(FOLDER), 10)
        kept = kept_requests(store)
        if not e2e.check(len(kept) == 2 and kept[1][0] != ticket, "the service holds a second request (%s)" % kept):
            return
        second = kept[1][0]
        items = [read(os.path.join(store, second, "item-%d" % k)) for k in range(1, 5)]
        count, hw = device_xml_ok(items[2])
        e2e.check(items[0] == DESCRIPTION and items[1] == big_data and count == 35 and hw == VIRTUAL_ID
                 and items[3] is None, "the second request is exact: description, the file, the device's XML")
        e2e.wait_for(lambda: list(ini_sections(ini)) == [ticket, second], 10)
        sections = ini_sections(ini)
        e2e.check(list(sections) == [ticket, second] and sections[second].get("State") == "0",
                 "helpTicket.ini holds both tickets (%s)" % list(sections))
        rows = e2e.wait_for(lambda: (lambda r: r if len(r) == 2 else None)(ticket_rows()), 10) or ticket_rows()
        e2e.check(sorted(r[0] for r in rows) == sorted(sections[t]["Time"] for t in (ticket, second)),
                 "the ticket tab lists both (%s)" % rows)

        # Third request with the service stopped: the window gives up within
        # its bounds, "Fail, Try again", the file stays, the page on step 2.
        service.stop()
        if not to_step2(app, "73-help-stopped-step2.png"):
            return
        e2e.check(attach(app, picture, "74-help-stopped-attached.png"), "the picture is attached")
        started_submit = time.monotonic()
        if not e2e.check(submit(app), "third Submit -> Yes"):
            return
        box = wait_box("Fail, Try again", 120)
        took = time.monotonic() - started_submit
        e2e.shot("75-help-stopped-fail.png")
        # One-second pauses between the tries of each pass and between passes.
        pauses = PASSES * (PIECE_TRIES - 1) + (PASSES - 1)
        if not e2e.check(box is not None and pauses <= took <= pauses + 20,
                        "\"Fail, Try again\" after %.1f s (the bounds give %d s of pauses)" % (took, pauses)):
            return
        click_button("OK")
        e2e.wait_for(lambda: not e2e.boxes(FOLDER), 10)
        kept_file = read(os.path.join(folder, "tmp", "tmpfile.help"))
        e2e.check(kept_file is not None and kept_file.startswith(b"<?xml") and
                 len(kept_file) > 4096 + len(DESCRIPTION) + len(picture_data),
                 "the request file is kept (%s bytes)" % (len(kept_file) if kept_file else None))
        memo = e2e.wait_for(description_box, 10)
        e2e.shot("76-help-stopped-after.png")
        e2e.check(memo and memo[0][4] == DESCRIPTION, "the page stays on step 2 with the description")
        e2e.check(list(ini_sections(ini)) == [ticket, second], "helpTicket.ini is unchanged")
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
