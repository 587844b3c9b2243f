"""The application's windows on an X server, seen and worked as a user does: windows found by
their titles and their places (xdotool), screenshots read by region (ImageMagick), keys and
clicks; the pages inside the windows read through Qt WebEngine's remote debugging (devtools.py)
and their elements clicked where the screen shows them."""
import json
import os
import re
import subprocess
import time

import devtools


class Failed(Exception):
    """What a step waited for did not come: the screen's picture is kept (shot)."""

    def __init__(self, text, shot=None):
        super().__init__(text)
        self.shot = shot


def rgb(text):
    v = int(text, 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def near(a, b, tol):
    return all(abs(int(p) - int(q)) <= tol for p, q in zip(a, b))


class Shot:
    """A screenshot as RGB bytes (ImageMagick's PPM)."""

    def __init__(self, path):
        self.path = path
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.pixels = data[m.end():]
        self.path = path

    def at(self, x, y):
        x = min(max(int(x), 0), self.width - 1)
        y = min(max(int(y), 0), self.height - 1)
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def box_of(self, colour, tol=40, step=4, region=None):
        """The bounding box (x0, y0, x1, y1) of the pixels near the colour, or None."""
        x0, y0, x1, y1 = region or (0, 0, self.width, self.height)
        found = None
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                if near(self.at(x, y), colour, tol):
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found = [min(found[0], x), min(found[1], y), max(found[2], x),
                                 max(found[3], y)]
        return tuple(found) if found else None

    def count(self, test, region, step=2):
        x0, y0, x1, y1 = region
        return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step)
                   if test(self.at(x, y)))


class Desktop:
    """xdotool and import on the display of env; app (a Popen or a PID) is the application,
    whose end stops every wait; devtools_port its pages' debugging server."""

    def __init__(self, env, work, app=None, devtools_port=None):
        self.env = env
        self.work = work
        self.app = app
        self.devtools_port = devtools_port

    def alive(self):
        if self.app is None:
            return
        if hasattr(self.app, "poll"):
            gone = self.app.poll() is not None
        else:
            try:
                os.kill(self.app, 0)
                state = open("/proc/%d/stat" % self.app).read().rsplit(")", 1)[1].split()[0]
                gone = state == "Z"
            except (OSError, IndexError):
                gone = True
        if gone:
            raise Failed("zeph-mobile ended")

    def x(self, *args, check=False):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                           capture_output=True, text=True)
        if check and r.returncode != 0:
            raise Failed("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def all_windows(self):
        """Every visible window, titled or not."""
        return set(self.x("search", "--onlyvisible", "--name", "").split()) | set(
            self.x("search", "--onlyvisible", "--class", "").split())

    def windows(self, name="."):
        ids = self.x("search", "--onlyvisible", "--name", name).split()
        return [(w, self.x("getwindowname", w).strip()) for w in ids]

    def geometry(self, window):
        g = dict(re.findall(r"(\w+)=(\d+)", self.x("getwindowgeometry", "--shell", window)))
        return int(g.get("X", 0)), int(g.get("Y", 0)), int(g.get("WIDTH", 0)), int(
            g.get("HEIGHT", 0))

    def window_id(self, title):
        for w, _ in self.windows("^%s$" % re.escape(title)):
            if self.geometry(w)[2] > 1:
                return w
        return None

    def window(self, title, seconds=30):
        """The visible window with that title, waited for: (x, y, width, height)."""
        limit = time.monotonic() + seconds
        while time.monotonic() < limit:
            self.alive()
            w = self.window_id(title)
            if w:
                return self.geometry(w)
            time.sleep(0.2)
        shown = ", ".join('"%s"' % n for _, n in self.windows())
        raise Failed("no window \"%s\" within %d s (shown: %s)" % (title, seconds, shown),
                     self.grab(os.path.join(self.work, "no-window.png")))

    def front(self, title):
        """Raises the window with that title and gives it the keys: its geometry."""
        w = self.window_id(title)
        if not w:
            self.window(title)
            w = self.window_id(title)
        self.x("windowraise", w)
        self.x("windowfocus", w)
        return self.geometry(w)

    def key(self, *keys, delay=0.15):
        self.alive()
        for k in keys:
            self.x("key", k)
            time.sleep(delay)

    def click(self, x, y):
        self.alive()
        self.x("mousemove", int(x), int(y), "click", "1")
        time.sleep(0.3)

    def grab(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return Shot(path)

    def await_screen(self, test, seconds, point=None):
        """Screenshots until test(shot) holds (seconds at most): (the last shot, whether it
        held). The pointer waits at point, moving a little as a waiting user's hand does (a page
        not yet drawn repaints under it)."""
        limit = time.monotonic() + seconds
        probe = os.path.join(self.work, "probe.png")
        nudge = 0
        while True:
            self.alive()
            s = self.grab(probe)
            if test(s):
                return s, True
            if time.monotonic() > limit:
                return s, False
            nudge += 1
            if point:
                self.x("mousemove", point[0], point[1] - nudge % 2)
            time.sleep(0.25)

    def menu_titles(self, window):
        """The x of each title of a window's menu bar (window: x, y, width, height), read from
        the screen: runs of text pixels on the bar separated by wide gaps."""
        x, y, w, h = window
        s = self.grab(os.path.join(self.work, "menubar.png"))
        cols = [any(sum(s.at(c, r)) < 3 * 120 for r in range(y + 4, y + 18))
                for c in range(x, x + w)]
        titles, start, gap, end = [], None, 0, 0
        for i, dark in enumerate(cols + [False] * 12):
            if dark:
                if start is None:
                    start = i
                gap, end = 0, i
            elif start is not None:
                gap += 1
                if gap >= 10:
                    titles.append(x + (start + end) // 2)
                    start = None
        return titles

    # The pages.
    def page(self, part, seconds=30):
        """The debugging server's page whose address holds part, waited for (seconds at most)."""
        limit = time.monotonic() + seconds
        while True:
            self.alive()
            try:
                found = [p for p in devtools.pages(self.devtools_port) if part in p.get("url", "")]
            except (OSError, ValueError):
                found = []
            if found:
                return found[-1]
            if time.monotonic() > limit:
                raise Failed("no page %s within %d s" % (part, seconds))
            time.sleep(0.5)

    def evaluate(self, part, expression):
        """The value of a JavaScript expression in the page whose address holds part (None when
        it cannot be read now)."""
        try:
            return devtools.evaluate(self.page(part, 5), expression)
        except (OSError, ValueError, Failed):
            return None

    def await_page(self, part, expression, test, seconds, point=None):
        """Reads the expression's value in the page until test(value) holds (seconds at most):
        (the last value, whether it held). The pointer waits at point, moving a little between
        reads as a waiting user's hand does."""
        limit = time.monotonic() + seconds
        nudge = 0
        while True:
            value = self.evaluate(part, expression)
            try:
                ok = bool(test(value))
            except (TypeError, KeyError, IndexError, ValueError):
                ok = False
            if ok or time.monotonic() > limit:
                return value, ok
            nudge += 1
            if point:
                self.x("mousemove", point[0], point[1] - nudge % 2)
            time.sleep(0.5)

    def element_box(self, part, selector, title):
        """The screen box (x0, y0, x1, y1) of the page's element in the window with that title,
        or None while it is not shown. The page's view lies at the window's lower left (below
        its menu bar), as wide as the window."""
        box = self.evaluate(part, """(() => {
          const e = document.querySelector(%s);
          if (!e) return null;
          const r = e.getBoundingClientRect();
          const shown = r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
          return shown ? JSON.stringify([r.left, r.top, r.width, r.height, innerWidth, innerHeight])
                       : null;
        })()""" % json.dumps(selector))
        if not box:
            return None
        left, top, width, height, view_w, view_h = json.loads(box)
        x, y, w, h = self.front(title)
        x0, y0 = x + (w - view_w) + left, y + (h - view_h) + top
        return (x0, y0, x0 + width, y0 + height)

    def element_point(self, part, selector, title):
        """The screen point at the middle of the page's element, or None while it is not
        shown."""
        box = self.element_box(part, selector, title)
        return ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2) if box else None

    # The element's group of controls is fully shown and takes the pointer where it lies (the
    # player page's controls fade with the native ones while the pointer rests).
    READY = """(() => {
      const e = document.querySelector(%s);
      if (!e) return false;
      const group = e.closest('[data-hit]');
      if (!group) return true;
      if (getComputedStyle(group).opacity !== '1') return false;
      const r = e.getBoundingClientRect();
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      return (window.zephHitAreas || []).some(
          (a) => cx >= a.x && cx < a.x + a.width && cy >= a.y && cy < a.y + a.height);
    })()"""

    # What READY reads, for a failure's message.
    STATE = """(() => {
      const e = document.querySelector(%s);
      const group = e && e.closest('[data-hit]');
      return JSON.stringify({opacity: group && getComputedStyle(group).opacity,
                             areas: window.zephHitAreas || null,
                             faded: document.body.classList.contains('controls-faded')});
    })()"""

    def click_element(self, part, selector, title, seconds=20):
        """Clicks the page's element where the screen shows it, once it shows (seconds at
        most). As a user does, the pointer moves there first and the click waits until the
        controls it woke are shown."""
        limit = time.monotonic() + seconds
        while True:
            point = self.element_point(part, selector, title)
            if point:
                self.alive()
                self.x("mousemove", int(point[0]) + 8, int(point[1]) + 8)
                self.x("mousemove", int(point[0]), int(point[1]))
                _, ready = self.await_page(part, self.READY % json.dumps(selector),
                                           lambda v: v is True, 3)
                if ready:
                    # The window takes the page's areas a moment after the page names them.
                    time.sleep(0.5)
                    self.click(*point)
                    return point
            if time.monotonic() > limit:
                state = self.evaluate(part, self.STATE % json.dumps(selector)) if point else None
                raise Failed("%s is not shown in the page %s within %d s%s"
                             % (selector, part, seconds,
                                " (shown at %s, not ready: %s)" % (point, state) if point else ""),
                             self.grab(os.path.join(self.work, "no-element.png")))
            time.sleep(0.5)

    def click_until(self, part, selector, title, shown, seconds=30):
        """Clicks the page's element until the page's expression shown holds (a user clicks
        again when nothing happened), seconds at most."""
        limit = time.monotonic() + seconds
        while True:
            self.click_element(part, selector, title, max(1, limit - time.monotonic()))
            _, ok = self.await_page(part, shown, lambda v: v is True, 3)
            if ok:
                return
            if time.monotonic() > limit:
                raise Failed("clicking %s in the page %s brought nothing within %d s"
                             % (selector, part, seconds),
                             self.grab(os.path.join(self.work, "no-change.png")))
