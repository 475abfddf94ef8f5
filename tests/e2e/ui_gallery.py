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
import main_window as mw  # noqa: E402  (shared helpers)

def press_return(win):
    """A real Return key (XTEST) on the focused box: keys sent to a window
    directly leave wine believing the key is still held, and the next box
    then closes at once."""
    mw.xdo("windowfocus", "--sync", win)
    time.sleep(0.1)
    mw.xdo("key", "Return")


def title(win):
    return mw.xdo("getwindowname", win)


def main():
    os.makedirs(mw.OUT, exist_ok=True)
    exe = os.path.join(mw.BIN, "ui_gallery.exe")
    subprocess.run([os.path.join(mw.ROOT, "scripts", "wine-prefix"), mw.PREFIX], check=True)
    xvfb = mw.start_display(97)
    env = dict(os.environ, WINEPREFIX=mw.PREFIX, WINEDEBUG="-all")
    proc = subprocess.Popen([mw.WINE, exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = mw.find("^Gallery ")
        mw.check(win is not None, "gallery window appears")
        if not win:
            return
        time.sleep(1.5)
        mw.shot("20-gallery.png")
        mw.check("ticks=3" in title(win), "timer ticks (%s)" % title(win))

        mw.xdo("mousemove", "--window", win, 444, 291)
        time.sleep(0.3)
        mw.shot("21-gallery-hover.png")
        mw.xdo("click", "1")
        time.sleep(0.4)
        mw.check("clicks=1" in title(win), "hover picture takes the click (%s)" % title(win))

        mw.xdo("mousemove", "--window", win, 580, 184)
        time.sleep(0.2)
        mw.xdo("click", "1")
        box = mw.find("^Question$", 5)
        mw.check(box is not None, "Yes/No box appears and waits")
        if box:
            mw.shot("22-gallery-question.png")
            press_return(box)
            time.sleep(0.5)
        mw.check("answer=yes" in title(win), "the box's answer reaches the handler (%s)" % title(win))

        # The "View" link over a list cell, placed when its row was drawn.
        m = re.search(r"view@(\d+),(\d+)", title(win))
        mw.check(m is not None, "the link is placed over its cell (%s)" % title(win))
        if m:
            # The list sits at 10,10 with a 2-pixel sunken edge.
            mw.xdo("mousemove", "--window", win, 12 + int(m.group(1)), 12 + int(m.group(2)))
            time.sleep(0.2)
            mw.xdo("click", "1")
            time.sleep(0.4)
            mw.check("links=1" in title(win), "the link over the cell takes the click (%s)" % title(win))

        # The open dialog picks a picture file, which is shown fitted.
        subprocess.run(["/usr/bin/convert", "-size", "240x120", "gradient:navy-orange",
                        os.path.join(mw.PREFIX, "drive_c", "gallery.png")], check=True)
        mw.xdo("mousemove", "--window", win, 380, 334)
        time.sleep(0.2)
        mw.xdo("click", "1")
        dlg = mw.find("^Open$", 10)
        mw.check(dlg is not None, "the open dialog appears")
        if dlg:
            mw.xdo("windowfocus", "--sync", dlg)
            time.sleep(0.3)
            mw.xdo("type", "--delay", "30", "C:\\gallery.png")
            time.sleep(0.2)
            mw.xdo("key", "Return")
            time.sleep(1.0)
        mw.check("file=gallery.png" in title(win), "the chosen file reaches the handler (%s)" % title(win))
        mw.shot("24-gallery-picture.png")

        mw.xdo("mousemove", "--window", win, 370, 214)
        time.sleep(0.2)
        mw.xdo("click", "1")
        err = mw.find("^Error$", 5)
        mw.check(err is not None, "an exception from a handler shows the exception box")
        if err:
            mw.shot("23-gallery-exception.png")
            press_return(err)
            time.sleep(0.5)
        mw.check(proc.poll() is None and mw.find("^Error$", 0.5) is None, "OK closes the box and the program goes on")

        mw.xdo("mousemove", "--window", win, 370, 214)
        time.sleep(0.2)
        mw.xdo("click", "1")
        err = mw.find("^Error$", 5)
        if err:
            _, (w, h) = mw.geometry(err)
            # Abort is the second of the two buttons.
            mw.xdo("mousemove", "--window", err, w * 217 // 330, h * 93 // 114)
            time.sleep(0.2)
            mw.xdo("click", "1")
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        mw.check(code == 1, "Abort ends the program (exit code %s)" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        mw.stop_display(xvfb)
    print("%d failure(s)" % len(mw.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if mw.failures else 0)
