#!/usr/bin/env python3
"""End-to-end checks of the driver-selection window against a service that
never finishes its driver list: one that trickles it (a byte every 500 ms, so
no idle timeout fires) and one that stays silent. The real Quorvalinde-64.exe
under wine in a virtual X display, against the local service (native build of
service/). For each service the window must stay alive while the list is
asked for (its close picture lights under the mouse), its close picture must
close it without a box, and a query left alone must end in the "Timed out"
box within 60 s. Then the service's port is held by a listener of the
check's own whose accept queue is full, so the list query's connect gets no
answer (as from a firewall that drops it or a host that is down): the close
picture must close the window within a few seconds all the same. Prints the
figures measured. Run after
`cmake --build --preset win64` and `cmake --build --preset native --target qv_service`:

    python3 tests/e2e/select_stuck.py

QV_STUCK_KINDS="trickle" (or "stall", or "") runs one of the two services
only (or none: the dropped connect alone).
Exit status 0 when every check passed."""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

PREFIX = os.path.join(e2e.ROOT, "build", "e2e", "stuck-prefix")
DEVICE = e2e.DEVICES[0]
TIMED_OUT_TEXT = "   Timed out, click the button to retry."
# The close picture (13 x 13 at 822, 13 of the window).
CLOSE_BOX = (822, 13, 13, 13)
# The window must be gone this soon after its close picture is clicked, even
# while the query's connect is unanswered.
CLOSE_LIMIT = 5


def make_catalog(folder):
    e2e.write_pack(folder, "3201", DEVICE[0], "x64\\qvvirt.inf")


def close_lights(app, ox, oy, name):
    """Moves the mouse off the close picture and onto it; the seconds until
    the window painted the lit picture, or None when it did not within 5 s."""
    box = (ox + CLOSE_BOX[0], oy + CLOSE_BOX[1], CLOSE_BOX[2], CLOSE_BOX[3])
    app.at(600, 30)
    before = e2e.shot(name + "-off.png")
    xs, ys = e2e.CLOSE_PICTURE
    start = time.monotonic()
    e2e.xdo("mousemove", "--window", app.win, xs, ys)
    lit = e2e.wait_for(lambda: e2e.region_differs(before, e2e.shot(name + "-on.png"), box), 5, pause=0.05)
    return time.monotonic() - start if lit else None


def open_window(app, link, service, ox, oy):
    """Clicks the Download link; the moment of the click, once the window
    shows and the service has the request (None when either did not come)."""
    asked = len(service.lines("/dldrivers.php"))
    app.at(e2e.DOWNLOAD_X, link - oy)
    clicked = time.monotonic()
    e2e.xdo("click", "1")
    shown = e2e.wait_for(lambda: e2e.window_shown(e2e.shot("50-stuck-open.png"), ox, oy), 15, pause=0.1)
    arrived = e2e.wait_for(lambda: len(service.lines("/dldrivers.php")) > asked, 15, pause=0.1)
    return clicked if shown and arrived else None


def one_service(app, folder, service, kind, link, ox, oy):
    service.control("fault?kind=%s&count=0&path=/dldrivers.php&seconds=90" % kind)
    label = {"trickle": "trickling", "stall": "silent"}[kind]

    # Closed while the list is asked for.
    clicked = open_window(app, link, service, ox, oy)
    e2e.check(clicked is not None, "%s service: the window opens and asks for the list" % label)
    if clicked is None:
        return
    lit = close_lights(app, ox, oy, "51-stuck-%s-hover" % kind)
    e2e.check(lit is not None, "%s service: the close picture lights under the mouse while the list is asked for"
              % label)
    xs, ys = e2e.CLOSE_PICTURE
    e2e.xdo("mousemove", "--window", app.win, xs, ys)
    time.sleep(0.2)
    close_click = time.monotonic()
    e2e.xdo("click", "1")
    gone = e2e.wait_for(lambda: not e2e.window_shown(e2e.shot("52-stuck-closing.png"), ox, oy), 10, pause=0.05)
    closed_after = time.monotonic() - close_click
    e2e.check(gone, "%s service: the close picture closes the window (%.2f s after the click, %.1f s into the query)"
              % (label, closed_after, close_click - clicked))
    e2e.check(e2e.find("^Timed out$", 2) is None, "%s service: no box after the close" % label)
    print("MEASURE %s: close picture lit %.2f s after the mouse came; window gone %.2f s after the click"
          % (label, lit if lit is not None else -1, closed_after), flush=True)

    # Left alone: the failure text within the query's 60 s.
    clicked = open_window(app, link, service, ox, oy)
    if clicked is None:
        e2e.check(False, "%s service: the window opens again" % label)
        return
    time.sleep(20)
    lit = close_lights(app, ox, oy, "53-stuck-%s-hover-later" % kind)
    e2e.check(lit is not None, "%s service: the window still answers the mouse 20 s into the query" % label)
    box = e2e.find("^Timed out$", 75)
    waited = time.monotonic() - clicked
    e2e.check(box is not None and waited <= 63,
              "%s service: the Timed out box comes %.1f s after the click" % (label, waited))
    if box is None:
        return
    e2e.shot("54-stuck-%s-timed-out.png" % kind)
    shown = e2e.wait_box(folder, TIMED_OUT_TEXT.strip(), 10)
    e2e.check(shown is not None and shown[0] == "Timed out" and TIMED_OUT_TEXT.strip() in shown[1],
              "%s service: the box reads \"%s\" (%s)" % (label, TIMED_OUT_TEXT, shown and shown[1]))
    print("MEASURE %s: Timed out box %.1f s after the Download click" % (label, waited), flush=True)
    e2e.press(box, "Tab", "Return")  # No: the window stays, empty
    e2e.wait_for(lambda: e2e.find("^Timed out$", 0) is None, 10)
    path = e2e.settled_shot("55-stuck-%s-no.png" % kind)
    e2e.check(e2e.window_shown(path, ox, oy) and not e2e.list_rows(path, ox, oy),
              "%s service: No leaves the window open with an empty list" % label)
    idle = close_lights(app, ox, oy, "56-stuck-%s-hover-idle" % kind)
    print("MEASURE %s: with no query running the close picture lit %.2f s after the mouse came"
          % (label, idle if idle is not None else -1), flush=True)
    e2e.check(e2e.close_window(app, ox, oy), "%s service: then the close picture closes it" % label)


def full_listener(port):
    """A listener on 127.0.0.1:PORT with backlog 0 and its accept queue
    filled: a further connect's SYN is dropped. (listener, the connections
    that fill the queue), or None when a connect was still answered."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(0)
    held = []
    for _ in range(4):
        c = socket.socket()
        c.settimeout(1)
        try:
            c.connect(("127.0.0.1", port))
        except socket.timeout:
            c.close()  # unanswered: the queue is full
            return listener, held
        held.append(c)
    for c in held:
        c.close()
    listener.close()
    return None


def unanswered_connects(port):
    """Sockets of this machine whose connect to 127.0.0.1:PORT waits for an
    answer (SYN-SENT)."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if r[2] == "0100007F:%04X" % port and r[3] == "02")


def dropped_connect(app, link, ox, oy, port):
    """The window opened while the service's port drops every connect, then
    closed by its close picture."""
    full = full_listener(port)
    if not e2e.check(full is not None, "dropped connect: the listener's accept queue is full"):
        return
    listener, held = full
    try:
        before = unanswered_connects(port)
        app.at(e2e.DOWNLOAD_X, link - oy)
        e2e.xdo("click", "1")
        shown = e2e.wait_for(lambda: e2e.window_shown(e2e.shot("57-stuck-dropped-open.png"), ox, oy), 15, pause=0.1)
        waiting = e2e.wait_for(lambda: unanswered_connects(port) > before, 15, pause=0.1)
        if not e2e.check(shown and waiting, "dropped connect: the window opens and its list query's connect waits "
                         "unanswered"):
            return
        lit = close_lights(app, ox, oy, "58-stuck-dropped-hover")
        e2e.check(lit is not None, "dropped connect: the close picture lights under the mouse")
        xs, ys = e2e.CLOSE_PICTURE
        e2e.xdo("mousemove", "--window", app.win, xs, ys)
        time.sleep(0.2)
        clicked = time.monotonic()
        e2e.xdo("click", "1")
        # The old program kept it a minute: wait that long to learn the time.
        gone = e2e.wait_for(lambda: not e2e.window_shown(e2e.shot("59-stuck-dropped-closing.png"), ox, oy), 75,
                            pause=0.05)
        closed_after = time.monotonic() - clicked
        print("MEASURE dropped connect: window gone %.2f s after the close click" % closed_after, flush=True)
        e2e.check(gone and closed_after <= CLOSE_LIMIT, "dropped connect: the close picture closes the window within "
                  "%d s (%.2f s)" % (CLOSE_LIMIT, closed_after))
        e2e.check(e2e.find("^Timed out$", 2) is None, "dropped connect: no box after the close")
        e2e.check(unanswered_connects(port) <= before, "dropped connect: the program gave its connect up")
    finally:
        for c in held:
            c.close()
        listener.close()


def main():
    xvfb, env, work = e2e.begin_wine_run(PREFIX, 93, "qv-stuck-")
    service = None
    try:
        made = e2e.make_device(env, *DEVICE)
        e2e.check(bool(made), "virtual device made (%s)" % made)
        catalog = os.path.join(work, "catalog")
        make_catalog(catalog)
        folder = e2e.program_folder(work)
        service = e2e.Service("stuck", "--catalog", catalog, "--stall-seconds", "90")
        e2e.check(service.running, "local service listens on 127.0.0.1:%d" % service.port)
        if not service.running:
            return
        app = e2e.App(folder)
        e2e.check(app.win is not None, "main window appears")
        if app.win is None:
            return
        ox, oy = e2e.geometry(app.win)[0]
        links = e2e.scan(app, "50-stuck-scan-result.png")
        e2e.check(len(links) >= 1, "scan shows a Download link (%d)" % len(links))
        if not links:
            return
        for kind in os.environ.get("QV_STUCK_KINDS", "trickle stall").split():
            one_service(app, folder, service, kind, links[0], ox, oy)
        service.stop()
        dropped_connect(app, links[0], ox, oy, service.port)
        code = app.close()
        e2e.check(code == 0, "the program ends with exit code 0 (%s)" % code)
    finally:
        if service:
            service.stop()
        e2e.end_wine_run(env, PREFIX, work)
        e2e.stop_display(xvfb)
    print("%d failure(s)" % len(e2e.failures))


if __name__ == "__main__":
    main()
    sys.exit(1 if e2e.failures else 0)
