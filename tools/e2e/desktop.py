#!/usr/bin/env python3
"""zeph-mobile's windows on a desktop as a user meets them, checked from the outside.

Everything runs on the run's own: an X server (Xvfb, 1920x1080) managed by openbox, a session
bus with the accessibility bus (AT-SPI), settings, data and runtime folders, and tuner-sim with
--control. Windows are read as the window manager has them (frames, allowed actions, states:
xprop, xwininfo) and as the accessibility bus shows them (what they hold and where), keys and
clicks go through xdotool, and a screenshot of each step is kept.

  1. The first run: the first-run window lies on the screen with its title bar, cannot be
     resized nor maximised (not even by a double click on its title), and its page lies below
     its menu bar (the page's heading and the menu bar apart).
  2. Set-up done, the stick unplugged: the reconnecting pane shows its computer picture and its
     animation (each the picture drawn as it is) and its status text over the splash page (the
     text's area changes with the text); the page lies below the window's menu bar.
  3. The stick in: the main window; the alert that no channel is known is titled with the
     application's name; F11 puts the main window in full screen and back; Ctrl+T opens the
     channel entry over the main window, within the screen and without a menu bar; the
     guide's window (asked for through the pages' server) opens over the main window, within
     the screen.

usage: desktop.py --build DIR [--artifacts DIR] [--lang L]
Each check is printed as "ok" or "FAILED"; exit status 0 when none failed.
"""
import argparse
import asyncio
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import devtools

WIDTH, HEIGHT = 1920, 1080
APP = "zeph-mobile"


class Abort(Exception):
    """A step that cannot go on: the run stops there."""


def log(*a):
    print(*a, flush=True)


def wait_for(test, seconds, step=0.2):
    """test() until it answers something true (answered), or None after the seconds."""
    limit = time.monotonic() + seconds
    while True:
        got = test()
        if got or time.monotonic() > limit:
            return got or None
        time.sleep(step)


# --- The accessibility bus ---------------------------------------------------------------------

class A11y:
    """The application's accessible objects, read through AT-SPI."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi

    def app(self):
        d = self.Atspi.get_desktop(0)
        for i in range(d.get_child_count()):
            a = d.get_child_at_index(i)
            try:
                if a and a.get_name() == APP:
                    return a
            except Exception:
                pass
        return None

    def nodes(self, root=None, prune=()):
        """(role, name, (x, y, width, height)) of every object under root, depth first. Objects
        that go while they are read are left out; objects of a role in prune are listed without
        what they hold."""
        out = []
        root = root or self.app()

        def walk(a, depth):
            try:
                role, name = a.get_role_name(), a.get_name() or ""
                e = a.get_extents(self.Atspi.CoordType.SCREEN)
                out.append((role, name, (e.x, e.y, e.width, e.height), a))
                if depth < 40 and role not in prune:
                    for i in range(a.get_child_count()):
                        c = a.get_child_at_index(i)
                        if c:
                            walk(c, depth + 1)
            except Exception:
                pass
        if root:
            walk(root, 0)
        return out

    def window(self, title):
        """The window object of that title (the application's top-level child)."""
        a = self.app()
        if not a:
            return None
        try:
            for i in range(a.get_child_count()):
                c = a.get_child_at_index(i)
                if c and c.get_name() == title:
                    return c
        except Exception:
            pass
        return None


# --- The run -------------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(args.build, "bin")
        self.art = args.artifacts
        shutil.rmtree(self.art, ignore_errors=True)
        os.makedirs(self.art)
        self.tmp = tempfile.mkdtemp(prefix="zeph-desktop-")
        self.procs = []  # (name, Popen), stopped in reverse order
        self.failures = []
        self.shots = 0
        self.app = None
        self.token = secrets.token_hex(16)
        # The pages' server on a port of the run's own, so that another application (another
        # run of this test, a user's) changes nothing here.
        self.page_port = devtools.free_port()

    def check(self, ok, what, detail=""):
        log(("ok     " if ok else "FAILED ") + what + (": " + detail if detail else ""))
        if not ok:
            self.failures.append(what)
        return ok

    def started(self, name, proc):
        self.procs.append((name, proc))
        log("desktop: %s is process %d" % (name, proc.pid))
        return proc

    def stop(self, proc, seconds=20):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(seconds)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for name, proc in reversed(self.procs):
            self.stop(proc, 10)

    # The desktop.
    def start(self):
        t = self.tmp
        for d in ("config", "data", "cache", "runtime", "home"):
            os.makedirs(os.path.join(t, d))
        os.chmod(os.path.join(t, "runtime"), 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES",
                            "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        env.update(XDG_CONFIG_HOME=os.path.join(t, "config"), XDG_DATA_HOME=os.path.join(t, "data"),
                   XDG_CACHE_HOME=os.path.join(t, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(t, "runtime"), HOME=os.path.join(t, "home"),
                   QT_QPA_PLATFORM="xcb", LANG=self.args.lang, ZEPH_PAGE_TOKEN=self.token,
                   # The widgets and the pages' contents on the accessibility bus.
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY="1")
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                 "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp", "-noreset"],
                                pass_fds=(wfd,), stderr=open(os.path.join(self.art, "xvfb.log"), "w"))
        os.close(wfd)
        self.started("Xvfb", xvfb)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(rfd, 64)
            if not chunk:
                break
            display += chunk
        os.close(rfd)
        if not display.strip():
            raise Abort("the X server did not start")
        env["DISPLAY"] = ":" + display.decode().strip()

        # The session bus, which starts the accessibility bus when asked.
        rfd, wfd = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % wfd],
                               pass_fds=(wfd,), env=env,
                               stderr=open(os.path.join(self.art, "dbus.log"), "w"))
        os.close(wfd)
        self.started("dbus-daemon", bus)
        address = b""
        while not address.endswith(b"\n"):
            chunk = os.read(rfd, 256)
            if not chunk:
                break
            address += chunk
        os.close(rfd)
        if not address.strip():
            raise Abort("the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
        self.env = env
        self.tool_env = dict(env, LANG="C.UTF-8")
        # This process reads the accessibility bus of that session.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = env["DISPLAY"]
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                            "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                           env=env, capture_output=True, text=True)
        if r.returncode != 0:
            raise Abort("the accessibility bus did not start: " + r.stderr.strip())
        self.a11y = A11y()

        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                              stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(self.art, "openbox.log"), "w"))
        self.started("openbox", wm)
        if not wait_for(lambda: "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"), 20):
            raise Abort("openbox did not start")

        self.fifo = os.path.join(t, "control")
        out = os.path.join(self.art, "tuner-sim.out")
        self.sim = self.started("tuner-sim", subprocess.Popen(
            [os.path.join(self.bin, "tuner-sim"), "--port", "0", "--keep", "--control", self.fifo],
            stdout=open(out, "w"), stderr=subprocess.STDOUT))
        port = wait_for(lambda: (re.findall(r":(\d+)\s*$", open(out).readline()) or [None])[0], 20)
        if not port:
            raise Abort("tuner-sim did not start")
        self.sim_port = port

    def control(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, (line + "\n").encode())
        os.close(fd)
        log("desktop: tuner-sim told \"%s\"" % line)

    def launch(self, name):
        """zeph-mobile, anew, its log named after the step, once the run's pages' port is free
        again (the application before it served its pages there)."""
        def free():
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    s.bind(("127.0.0.1", self.page_port))
                    return True
                except OSError:
                    return False
        if not wait_for(free, 120, 0.5):
            raise Abort("127.0.0.1:%d, the pages' port, stayed in use" % self.page_port)
        self.app = self.started(APP, subprocess.Popen(
            [os.path.join(self.bin, APP), "--tuner-sim-port", self.sim_port,
             "--page-port", str(self.page_port)], env=self.env,
            stdout=open(os.path.join(self.art, "%s.log" % name), "w"), stderr=subprocess.STDOUT))

    def quit(self):
        """The application's quit on SIGTERM, as the desktop's logout asks it."""
        self.app.send_signal(signal.SIGTERM)
        try:
            self.app.wait(30)
        except subprocess.TimeoutExpired:
            self.check(False, "zeph-mobile quits on SIGTERM")
            self.app.kill()
            self.app.wait()

    def alive(self):
        if self.app.poll() is not None:
            raise Abort("zeph-mobile ended (status %s)" % self.app.returncode)

    # The X side.
    def x(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.tool_env,
                              capture_output=True, text=True).stdout

    def xprop(self, *args):
        return subprocess.run(["xprop"] + list(args), env=self.tool_env, capture_output=True,
                              text=True).stdout

    def clients(self):
        """The window manager's windows: [(id, title)]."""
        ids = re.findall(r"0x[0-9a-f]+", self.xprop("-root", "_NET_CLIENT_LIST").split("#")[-1])
        out = []
        for w in ids:
            m = re.search(r'= "(.*)"', self.xprop("-id", w, "_NET_WM_NAME"))
            out.append((w, m.group(1) if m else ""))
        return out

    def client(self, title, seconds=60):
        def find():
            self.alive()
            return next((w for w, t in self.clients() if t == title), None)
        w = wait_for(find, seconds)
        if not w:
            self.shot("no-window", "no window \"%s\" (shown: %s)" % (title, self.clients()))
            raise Abort("no window \"%s\" within %d s" % (title, seconds))
        return w

    def geometry(self, w):
        """The client area (x, y, width, height) on the screen."""
        info = subprocess.run(["xwininfo", "-id", w], env=self.tool_env, capture_output=True,
                              text=True).stdout
        get = lambda k: int(re.search(k + r":\s+(-?\d+)", info).group(1))  # noqa: E731
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
                get("Height"))

    def frame(self, w):
        """The whole frame with the window manager's decorations."""
        x, y, width, height = self.geometry(w)
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.xprop("-id", w, "_NET_FRAME_EXTENTS"))
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return (x - left, y - top, width + left + right, height + top + bottom)

    def check_on_screen(self, w, what):
        x, y, width, height = self.frame(w)
        self.check(x >= 0 and y >= 0 and x + width <= WIDTH and y + height <= HEIGHT,
                   what + " lies on the screen, its title bar too",
                   "frame %d,%d %dx%d" % (x, y, width, height))

    def check_over(self, w, main, what):
        """Centred over the main window (which lies in the screen's middle, so nothing moves it)."""
        x, y, width, height = self.geometry(w)
        mx, my, mw, mh = self.geometry(main)
        dx, dy = x + width // 2 - (mx + mw // 2), y + height // 2 - (my + mh // 2)
        self.check(abs(dx) <= 4 and abs(dy) <= 16, what + " opens over the main window's centre",
                   "%+d,%+d from it" % (dx, dy))

    def shot(self, name, what):
        from PIL import Image
        self.shots += 1
        path = os.path.join(self.art, "%02d-%s.png" % (self.shots, name))
        subprocess.run(["import", "-window", "root", path], env=self.tool_env, check=True)
        log("%s: %s" % (path, what))
        return Image.open(path).convert("RGB")

    # The pages' server, as a page asks it.
    def page_request(self, api, data):
        import websockets

        async def ask():
            uri = "ws://127.0.0.1:%d/?token=%s" % (self.page_port, self.token)
            async with websockets.connect(uri, origin="zeph-page://pages") as ws:
                await ws.send(json.dumps({"ApiName": "reqInitialize", "SessionId": 1, "Data": {}}))
                await asyncio.wait_for(ws.recv(), 20)
                await ws.send(json.dumps({"ApiName": api, "SessionId": 2, "Data": data}))
                while True:
                    reply = json.loads(await asyncio.wait_for(ws.recv(), 20))
                    if reply.get("SessionId") == 2:
                        return reply
        return asyncio.run(ask())

    # ------------------------------------------------------------------------------------------
    def first_run(self):
        log("\n== 1: the first run")
        self.launch("1-first-run")
        w = self.client(self.title("EasyConnectionSetting"))
        # The page is read once it shows its heading.
        def heading():
            self.alive()
            nodes = self.a11y.nodes(self.a11y.window(self.title("EasyConnectionSetting")))
            bar = next((n for n in nodes if n[0] == "menu bar"), None)
            head = next((n for n in nodes if n[0] == "heading" and n[2][3] > 0), None)
            return (bar, head) if bar and head else None
        got = wait_for(heading, 90)
        self.shot("first-run", "the first-run window with its page")
        if not got:
            raise Abort("the first-run page showed no heading")
        bar, head = got
        self.check_on_screen(w, "the first-run window")
        actions = self.xprop("-id", w, "_NET_WM_ALLOWED_ACTIONS")
        self.check("_NET_WM_ACTION_MINIMIZE" in actions and not re.search(
            r"_NET_WM_ACTION_(RESIZE|MAXIMIZE_HORZ|MAXIMIZE_VERT)\b", actions),
            "the first-run window may be minimised, not resized nor maximised", actions.strip())
        size = self.geometry(w)[2:]
        self.check(size == (800, 600 + bar[2][3]),
                   "the first-run window is 800 x 600 below its menu bar", "%s" % (size,))
        # A double click on the title bar maximises a window in openbox.
        fx, fy = self.frame(w)[:2]
        x, y = self.geometry(w)[:2]
        self.x("mousemove", x + 200, (fy + y) // 2, "click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(1.5)
        self.check(self.geometry(w)[2:] == size and "MAXIMIZED" not in self.xprop(
            "-id", w, "_NET_WM_STATE"), "a double click on its title leaves its size",
            "%s" % (self.geometry(w)[2:],))
        bx, by, bw, bh = bar[2]
        hx, hy, hw, hh = head[2]
        self.check(hy >= by + bh and hy + hh <= y + size[1],
                   "the page's heading \"%s\" lies below the menu bar, whole" % head[1],
                   "heading at y %d..%d, menu bar %d..%d" % (hy, hy + hh, by, by + bh))
        self.quit()

    def reconnecting(self):
        log("\n== 2: set-up done, the stick unplugged: the reconnecting pane")
        subprocess.run([os.path.join(self.bin, "ud"), "--config-home",
                        os.path.join(self.tmp, "config"), "set-bool", "EasySettingIsDone",
                        "true"], check=True)
        self.control("unplug")
        self.launch("2-reconnecting")
        title = self.title("Nollet")
        self.client(title)

        # The pane's status text, its computer picture and its animation, once shown.
        # The pane's own labels, not the splash page's (its heading is read out too).
        def pane():
            self.alive()
            nodes = self.a11y.nodes(self.a11y.window(title), prune=("document web",))
            text = [n for n in nodes if n[0] == "label" and n[1] and n[2][3] > 0]
            images = sorted((n for n in nodes if n[0] == "image" and n[2][2] > 0 and
                             n[2][2] in (160, 240)), key=lambda n: -n[2][3])
            return (text[0], images) if text and len(images) >= 2 else None
        got = wait_for(pane, 60)
        if not got:
            self.shot("no-pane", "the reconnecting window")
            raise Abort("the reconnecting pane showed no text, picture and animation")
        time.sleep(1)  # the splash page's first frames
        got = pane() or got
        first_text, images = got
        s = self.shot("reconnecting", "the reconnecting pane while it looks for the stick")
        nodes = self.a11y.nodes(self.a11y.window(title))
        bar = next((n[2] for n in nodes if n[0] == "menu bar"), None)
        page = next((n[2] for n in nodes if n[0] == "document web"), None)
        self.check(bool(bar and page) and page[1] >= bar[1] + bar[3],
                   "the splash page lies below the window's menu bar", "page %s, bar %s" % (page, bar))
        frames = self.pictures(["nl_fl_%d_data_mac_reverse" % i for i in range(1, 12)] +
                               ["520_fl_%02d_data_mac" % i for i in range(1, 14)])
        computer = self.pictures(["nl_imac", "nl_macbook"])
        picture = next(n for n in images if n[2][2] == 160)
        animation = next(n for n in images if n[2][2] == 240)
        self.check(self.drawn(s, picture[2], computer), "the computer picture shows",
                   "at %s" % (picture[2],))
        self.check(self.drawn(s, animation[2], frames), "the animation shows",
                   "at %s" % (animation[2],))

        # The text changes (the search ends without the stick): so does its place on the screen.
        def changed():
            self.alive()
            nodes = self.a11y.nodes(self.a11y.window(title), prune=("document web",))
            text = [n for n in nodes if n[0] == "label" and n[1] and n[2][3] > 0]
            return text[0] if text and text[0][1] != first_text[1] else None
        second = wait_for(changed, 90)
        if not second:
            self.check(False, "the status text changes when the search ends",
                       first_text[1])
        else:
            time.sleep(0.5)
            after = self.shot("reconnecting-failed", "the pane after the search ended")
            box = first_text[2]
            area = (box[0], box[1], box[0] + box[2], box[1] + box[3])
            self.check(s.crop(area).tobytes() != after.crop(area).tobytes(),
                       "the status text shows: its area changes from \"%s\" to \"%s\"" %
                       (first_text[1], second[1]))
        self.quit()

    def playing(self):
        log("\n== 3: the stick in: the main window, its alert, full screen, the other windows")
        self.control("plug")
        self.launch("3-main")
        main = self.client(self.title("MainWindowTitle"), 90)
        # No channel is known yet: the page's start asks for a scan in an alert.
        dialog = wait_for(lambda: next((w for w, t in self.clients() if w != main and
                                        "_NET_WM_WINDOW_TYPE_DIALOG" in self.xprop(
                                            "-id", w, "_NET_WM_WINDOW_TYPE")), None), 60)
        self.shot("alert", "the main window with its alert")
        if not dialog:
            self.check(False, "the alert that no channel is known shows")
        else:
            name = dict(self.clients()).get(dialog, "")
            self.check(name == "Zeph Mobile", "the alert is titled with the application's name",
                       "\"%s\"" % name)
            self.x("windowactivate", "--sync", dialog)
            self.x("key", "Return")
            wait_for(lambda: dialog not in dict(self.clients()), 10)

        # F11, and F11 again.
        normal = self.geometry(main)
        self.x("windowactivate", "--sync", main)
        time.sleep(0.5)

        def state(full):
            def test():
                on = "_NET_WM_STATE_FULLSCREEN" in self.xprop("-id", main, "_NET_WM_STATE")
                return on == full and (self.geometry(main) == (0, 0, WIDTH, HEIGHT)) == full
            return test
        self.x("key", "F11")
        ok = wait_for(state(True), 10)
        self.shot("full-screen", "F11: the main window in full screen")
        self.check(bool(ok), "F11 puts the main window in full screen",
                   "%s" % (self.geometry(main),))
        self.x("key", "F11")
        ok = wait_for(state(False), 10)
        self.check(bool(ok) and self.geometry(main)[2:] == normal[2:],
                   "F11 again brings it back", "%s" % (self.geometry(main),))

        # The channel entry.
        self.x("windowactivate", "--sync", main)
        time.sleep(0.5)
        self.x("key", "ctrl+t")
        entry_title = self.title("ChannelInputWindowTitle")
        entry = self.client(entry_title, 20)
        time.sleep(1)
        self.shot("channel-entry", "Ctrl+T: the channel entry")
        self.check_on_screen(entry, "the channel entry")
        self.check_over(entry, main, "the channel entry")
        nodes = self.a11y.nodes(self.a11y.window(entry_title))
        self.check(nodes and not any(n[0] == "menu bar" for n in nodes),
                   "the channel entry has no menu bar, which would be cut short there")

        # The guide, as the player page's button asks for it.
        reply = self.page_request("reqShowWindow", {"windowType": 6})
        self.check(reply.get("Result") == "success", "the pages' server shows the guide",
                   json.dumps(reply))
        guide = self.client(self.title("ManagementWindowTitle"), 30)
        time.sleep(2)
        self.shot("guide", "the guide's window")
        self.check_on_screen(guide, "the guide's window")
        self.check_over(guide, main, "the guide's window")
        self.quit()

    # Helpers.
    def title(self, key):
        """A window title: the application's text for the key, in the run's language."""
        plist = os.path.join(self.args.build, "share", APP, "locale",
                             "en" if self.args.lang.startswith("en") else "ja", "Localizable.plist")
        text = open(plist, encoding="utf-8").read()
        m = re.search(r"<key>%s</key>\s*<string>([^<]*)</string>" % re.escape(key), text)
        return m.group(1) if m else key

    def pictures(self, names):
        from PIL import Image
        out = []
        for n in names:
            path = os.path.join(self.args.build, "share", APP, n + ".png")
            if os.path.exists(path):
                out.append(Image.open(path).convert("RGBA"))
        return out

    @staticmethod
    def drawn(shot, box, pictures, tol=24):
        """Whether one of the pictures is drawn at the box (centred in it): its opaque pixels
        are on the screen as they are."""
        x, y, width, height = box
        for p in pictures:
            px, py = x + (width - p.width) // 2, y + (height - p.height) // 2
            seen = shot.crop((px, py, px + p.width, py + p.height))
            opaque = same = 0
            for (r, g, b, a), (sr, sg, sb) in zip(p.getdata(), seen.getdata()):
                if a == 255:
                    opaque += 1
                    same += abs(r - sr) <= tol and abs(g - sg) <= tol and abs(b - sb) <= tol
            if opaque and same >= 0.95 * opaque:
                return True
        return False

    def run(self):
        self.first_run()
        self.reconnecting()
        self.playing()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--artifacts")
    ap.add_argument("--lang")
    args = ap.parse_args()
    if not args.lang:
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        args.lang = next((l for l in have if l.lower() in ("ja_jp.utf8", "ja_jp.utf-8")),
                         "C.UTF-8")
    args.build = os.path.abspath(args.build)
    args.artifacts = os.path.abspath(args.artifacts or os.path.join(args.build, "test-artifacts",
                                                                    "e2e", "desktop"))
    run = Run(args)
    status = 1
    try:
        run.start()
        run.run()
        status = 0 if not run.failures else 1
    except Abort as e:
        run.check(False, "the run went on", str(e))
    finally:
        run.stop_all()
        shutil.rmtree(run.tmp, ignore_errors=True)
    log("\ndesktop: %d failed check(s)%s" % (len(run.failures), "".join(
        "\n  " + f for f in run.failures)))
    return status


if __name__ == "__main__":
    sys.exit(main())
