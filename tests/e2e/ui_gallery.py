#!/usr/bin/env python3
"""End-to-end checks of the Windows backend of the form toolkit: runs
ui_gallery.exe (one of every control, built with the win64 preset) and
drives it under wine: timer ticks, a picture pair's hover and click, a Yes/No
box, a link over a list cell, the open dialog and a picture file, the
exception box's OK (the program goes on) and Abort
(the program ends with exit code 1). Screenshots go to build/e2e/.

    python3 tests/e2e/ui_gallery.py      (after cmake --build --preset win64)
"""

import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "gallery-prefix")


def title(win):
    return e2e.xdo("getwindowname", win)


def main():
    exe = os.path.join(e2e.BIN, "ui_gallery.exe")
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 97, "qv-gallery-")
    proc = subprocess.Popen([e2e.WINE, exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = e2e.find("^Gallery ")
        e2e.check(win is not None, "gallery window appears")
        if not win:
            return
        e2e.wait_for(lambda: "ticks=3" in title(win), 10)
        e2e.shot("20-gallery.png")
        e2e.check("ticks=3" in title(win), "timer ticks (%s)" % title(win))

        e2e.xdo("mousemove", "--window", win, 444, 291)
        time.sleep(0.3)
        e2e.shot("21-gallery-hover.png")
        e2e.xdo("click", "1")
        e2e.wait_for(lambda: "clicks=1" in title(win), 10)
        e2e.check("clicks=1" in title(win), "hover picture takes the click (%s)" % title(win))

        e2e.xdo("mousemove", "--window", win, 580, 184)
        time.sleep(0.2)
        e2e.xdo("click", "1")
        box = e2e.find("^Question$", 5)
        e2e.check(box is not None, "Yes/No box appears and waits")
        if box:
            e2e.shot("22-gallery-question.png")
            e2e.press(box, "Return")
            e2e.wait_for(lambda: "answer=yes" in title(win), 10)
        e2e.check("answer=yes" in title(win), "the box's answer reaches the handler (%s)" % title(win))

        # The "View" link over a list cell, placed when its row was drawn.
        m = re.search(r"view@(\d+),(\d+)", title(win))
        e2e.check(m is not None, "the link is placed over its cell (%s)" % title(win))
        if m:
            # The list sits at 10,10 with a 2-pixel sunken edge.
            e2e.xdo("mousemove", "--window", win, 12 + int(m.group(1)), 12 + int(m.group(2)))
            time.sleep(0.2)
            e2e.xdo("click", "1")
            e2e.wait_for(lambda: "links=1" in title(win), 10)
            e2e.check("links=1" in title(win), "the link over the cell takes the click (%s)" % title(win))

        # The open dialog picks a picture file, which is shown fitted.
        subprocess.run(["/usr/bin/convert", "-size", "240x120", "gradient:navy-orange",
                        os.path.join(PREFIX, "drive_c", "gallery.png")], check=True)
        e2e.xdo("mousemove", "--window", win, 380, 334)
        time.sleep(0.2)
        e2e.xdo("click", "1")
        dlg = e2e.find("^Open$", 10)
        e2e.check(dlg is not None, "the open dialog appears")
        if dlg:
            e2e.xdo("windowfocus", "--sync", dlg)
            time.sleep(0.3)
            e2e.xdo("type", "--delay", "30", "C:\\gallery.png")
            time.sleep(0.2)
            e2e.xdo("key", "Return")
            e2e.wait_for(lambda: "file=gallery.png" in title(win), 10)
        e2e.check("file=gallery.png" in title(win), "the chosen file reaches the handler (%s)" % title(win))
        e2e.shot("24-gallery-picture.png")

        e2e.xdo("mousemove", "--window", win, 370, 214)
        time.sleep(0.2)
        e2e.xdo("click", "1")
        err = e2e.find("^Error$", 5)
        e2e.check(err is not None, "an exception from a handler shows the exception box")
        if err:
            e2e.shot("23-gallery-exception.png")
            e2e.press(err, "Return")
            e2e.wait_for(lambda: e2e.find("^Error$", 0) is None, 10)
        e2e.check(proc.poll() is None and e2e.find("^Error$", 0.5) is None, "OK closes the box and the program goes on")

        e2e.xdo("mousemove", "--window", win, 370, 214)
        time.sleep(0.2)
        e2e.xdo("click", "1")
        err = e2e.find("^Error$", 5)
        if err:
            _, (w, h) = e2e.geometry(err)
            # Abort is the second of the two buttons.
            e2e.xdo("mousemove", "--window", err, w * 217 // 330, h * 93 // 114)
            time.sleep(0.2)
            e2e.xdo("click", "1")
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        e2e.check(code == 1, "Abort ends the program (exit code %s)" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        e2e.end_wine_run(env, PREFIX, work)
        e2e.stop_display(xvfb)
    print("%d failure(s)" % len(e2e.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
