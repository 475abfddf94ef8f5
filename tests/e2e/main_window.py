#!/usr/bin/env python3
"""End-to-end checks of the main window: the real Quorvalinde-64.exe under
wine in a virtual X display, driven with xdotool. Screenshots go to
build/e2e/. Run after `cmake --build --preset win64`:

    python3 tests/e2e/main_window.py

Exit status 0 when every check passed."""

import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "main-prefix")


def main():
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 95, "qv-e2e-")
    try:
        folder = e2e.program_folder(work)
        ini = os.path.join(folder, "helpTicket.ini")

        # A warm start first, so the figure below is the program's own time.
        app = e2e.App(folder)
        e2e.check(app.win is not None, "main window appears")
        if app.win is None:
            return
        e2e.check(app.close() == 0, "close button ends the program with exit code 0")
        e2e.check(os.path.isfile(ini) and os.path.getsize(ini) == 0, "first start creates an empty helpTicket.ini")
        tickets = b"[Tickets]\r\n0123456789abcdef0123456789abcdef=1\r\n"
        with open(ini, "wb") as f:
            f.write(tickets)

        app = e2e.App(folder)
        print("time to main window shown (warm wine): %.2f s" % app.shown_after)
        pos, size = e2e.geometry(app.win)
        e2e.check(size == (860, 580), "window is 860x580 (%s)" % (size,))
        e2e.check(pos == ((e2e.SCREEN_W - 860) // 2, (e2e.SCREEN_H - 580) // 2), "window is centred (%s)" % (pos,))
        first = e2e.shot("01-overview.png")
        ox, oy = pos
        # The overview text: four lines (Windows, manufacturer, model,
        # processor) with an empty line between each.
        text_bands = e2e.bands(e2e.dark_rows(first, ox + 238 + 25, oy + 88 + 67, 535, 224))
        e2e.check(len(text_bands) == 4, "overview text has four lines (%s)" % [(b[0], b[-1]) for b in text_bands])

        # Page buttons: the chosen one shows its selected (light) picture.
        tops = [88, 150, 213, 276, 339]
        names = ["overview", "install", "uninstall", "help", "backup"]
        for i, top in enumerate([150, 213, 276, 339, 88]):
            app.click(120, top + 26)
            app.at(600, 300)  # off the buttons, so no hover picture is shown
            want = [t == top for t in tops]

            def lit_buttons():
                path = e2e.shot("%02d-page-%s.png" % (i + 2, names[tops.index(top)]))
                return [sum(e2e.pixel(path, ox + 23 + 150, oy + t + 8)) > 450 for t in tops]

            seen = []
            e2e.wait_for(lambda: seen.append(lit_buttons()) or seen[-1] == want, 10)
            e2e.check(seen[-1] == want, "page button at top %d selected alone (%s)" % (top, seen[-1]))

        # Hover: the normal picture of a pair gives way to the hover picture.
        app.at(120, 239)
        normal = e2e.pixel(first, ox + 120, oy + 213 + 8)
        e2e.check(e2e.wait_for(lambda: e2e.pixel(e2e.shot("07-hover-uninstall.png"), ox + 120, oy + 213 + 8)
                               != normal, 10),
              "hover picture shown over the uninstall button")
        app.at(600, 300)

        # Dragging with the left button moves the window; the right one does not.
        app.at(600, 40)
        e2e.xdo("mousedown", "1")
        time.sleep(0.2)
        e2e.xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        e2e.xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        e2e.xdo("mouseup", "1")
        e2e.wait_for(lambda: e2e.geometry(app.win)[0] == (ox + 80, oy + 50), 10)
        moved, _ = e2e.geometry(app.win)
        e2e.check(moved == (ox + 80, oy + 50), "left drag moves the window (%s -> %s)" % (pos, moved))
        app.at(600, 40)
        e2e.xdo("mousedown", "3")
        time.sleep(0.1)
        e2e.xdo("mousemove_relative", "--", 40, 25)
        time.sleep(0.2)
        e2e.xdo("mouseup", "3")
        time.sleep(0.3)
        e2e.check(e2e.geometry(app.win)[0] == moved, "right drag does not move the window")
        e2e.shot("08-moved.png")

        code = app.close()
        e2e.check(code == 0, "second close ends with exit code 0 (%s)" % code)
        with open(ini, "rb") as f:
            e2e.check(f.read() == tickets, "second start leaves helpTicket.ini byte for byte")
    finally:
        e2e.end_wine_run(env, PREFIX, work)  # the prefix is made afresh by every run
        e2e.stop_display(xvfb)
    print("%d failure(s)" % len(e2e.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
