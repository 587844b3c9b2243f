#!/usr/bin/env python3
"""The run command's tour of zeph-mobile on its X server (scripts/run.sh without a display).

Fresh settings: the first-run window's steps by keyboard (consent, area, the scan, the channels
found, the reception mode, the finish); with settings of an earlier run the application starts
at the main window. Then live television, the channel menu's terrestrial channels, another
channel chosen there, the guide and the record list (the player page's other windows, clicked
where the page shows them). Each step waits for what its line says, read from the page (Qt
WebEngine's remote debugging) or from the screen, before its screenshot SHOTS/NN-step.png is
taken and printed with that line; a step whose state does not come fails the tour with the
screen's picture in SHOTS/failed.png. The caller quits the application.

usage: tour.py --app PID --devtools PORT --stations DIR --shots DIR [--configured]
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen import Desktop, Failed, near, rgb  # noqa: E402

FIRST_RUN = "かんたん接続設定"
MAIN = "Zeph Mobile"
MANAGEMENT = "番組表・録画リスト"

# The step of the initial-setting page shown now, and its step's state.
STEP = "[...document.querySelectorAll('.wizard-step')].findIndex((s) => !s.hidden)"
# The guide page's columns: each station's name and its programme cells with their boxes, and
# the colours the page paints a cell with (its background and the genre's layer over it).
GUIDE = """JSON.stringify([...document.querySelectorAll('[role=row]')].map((c) => ({
  name: c.getAttribute('aria-label'),
  now: c.querySelector('.now-line') ? c.querySelector('.now-line').getBoundingClientRect().top
                                    : null,
  cells: [...c.querySelectorAll('[role=gridcell]')].map((e) => {
    const r = e.getBoundingClientRect();
    return { label: e.getAttribute('aria-label'), box: [r.left, r.top, r.width, r.height],
             background: getComputedStyle(e).backgroundColor,
             layer: getComputedStyle(e, '::before').backgroundColor,
             opacity: getComputedStyle(e, '::before').opacity };
  }) })).concat([{ view: [innerWidth, innerHeight] }]))"""


class Tour:
    def __init__(self, desktop, shots, stations):
        self.d = desktop
        self.shots = shots
        self.stations = stations
        self.count = 0

    def shot(self, name, line, checked=None):
        """The step's screenshot: the screen now, or the very picture a check passed on (the
        screen may change between the check and a new picture)."""
        self.count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.count, name))
        if checked is not None:
            shutil.copyfile(checked.path, path)
        else:
            self.d.grab(path)
        print("%s: %s" % (path, line), flush=True)

    def page_state(self, part, expression, test, seconds, what):
        value, ok = self.d.await_page(part, expression, test, seconds)
        if not ok:
            raise Failed("%s: not so within %d s (the page read %s)" % (what, seconds,
                                                                     str(value)[:300]))
        return value

    def screen_state(self, test, seconds, what, point=None):
        shot, ok = self.d.await_screen(test, seconds, point)
        if not ok:
            raise Failed("%s: not shown within %d s" % (what, seconds), shot)
        return shot

    # The first-run window.
    def first_run(self):
        x, y, w, h = self.d.window(FIRST_RUN, 150)
        page = "/initial/"
        self.page_state(page, "document.readyState === 'complete' && %s === 0 && "
                        "document.querySelectorAll('input[name=consent]').length" % STEP,
                        lambda v: v == 2, 120, "the initial-setting page's consent step")
        # Painted: the page's dark background at the window's foot, the pointer there.
        point = (x + w // 2, y + h - 20)
        self.d.x("mousemove", *point)
        painted = self.screen_state(lambda s: s.at(*point)[0] < 60 and s.at(*point)[2] < 80, 60,
                                    "the initial-setting page painted", point)
        self.shot("first-run", "the first-run window: the initial-setting page asks for consent "
                  "to send usage", painted)
        # Consent "no", the next step.
        self.d.key("Tab", "Down", "Tab", "Return")
        self.page_state(page, STEP, lambda v: v == 1, 30, "the area step")
        # The region (the third, Kanto), which brings Tokyo and its area.
        self.d.key("Tab", "Home", "Down", "Down", "Tab")
        chosen = self.page_state(
            page, "JSON.stringify(['region', 'prefecture', 'area'].map((id) => "
            "(document.getElementById(id).selectedOptions[0] || {}).textContent || ''))",
            lambda v: "関東" in json.loads(v)[0] and "東京" in json.loads(v)[1]
            and json.loads(v)[2], 30, "Kanto and Tokyo chosen")
        self.shot("area", "the area chosen: %s" % ", ".join(json.loads(chosen)))
        self.d.key("Tab", "Tab", "Tab", "Return")
        self.page_state(page, STEP, lambda v: v == 2, 30, "the scan step")
        self.d.key("Tab", "Return")
        # The scan ends when the next step may be taken.
        text = self.page_state(
            page, "%s === 2 && !document.getElementById('next').disabled && "
            "document.getElementById('scan-text').textContent" % STEP, lambda v: v, 300,
            "the channel scan finished")
        time.sleep(0.5)
        self.shot("scan", "the channel scan, finished: %s" % text)
        self.d.key("Tab", "Tab", "Return")
        names = [s["name"] for s in self.stations]
        found = self.page_state(
            page, "%s === 3 && JSON.stringify([...document.querySelectorAll('#visibility li')]"
            ".map((l) => l.textContent.trim()))" % STEP,
            lambda v: len(json.loads(v)) == 2 * len(names)
            and all(any(n in item for item in json.loads(v)) for n in names)
            and sum("フルセグ" in item for item in json.loads(v)) == len(names)
            and sum("ワンセグ" in item for item in json.loads(v)) == len(names), 30,
            "the stations' full-segment and one-segment services found")
        time.sleep(0.5)
        self.shot("channels", "the channels the scan found: %d services of %s"
                  % (len(json.loads(found)), ", ".join(names)))
        for _ in range(2 * len(names) + 2):
            self.d.key("Tab", delay=0.05)
        self.d.key("Return")
        self.page_state(page, STEP, lambda v: v == 4, 30, "the reception mode step")
        self.d.key("Tab", "space")
        self.page_state(page, "document.querySelector('input[name=segment][value=\"1\"]').checked",
                        lambda v: v is True, 30, "automatic reception chosen")
        time.sleep(0.5)
        self.shot("reception-mode", "the reception mode: automatic changes between full and one "
                  "segment")
        self.d.key("Tab", "Tab", "Return")
        first = self.page_state(
            page, "%s === 5 && document.getElementById('first-channel').textContent" % STEP,
            lambda v: v and names[0] in v, 30, "the last step naming the first channel")
        time.sleep(0.5)
        self.shot("finish", "the last step names the first channel: %s" % first)
        self.d.key("Tab", "Tab", "Return")

    # The main window.
    def shows(self, station, segment=0):
        """A test: the station's colour fills a good part (a quarter) of the main window."""
        colour = rgb(station["colours"][segment])
        x, y, w, h = self.main
        region = (x, y, x + w, y + h)
        samples = len(range(x, x + w, 8)) * len(range(y, y + h, 8))

        def test(s):
            return s.count(lambda p: near(p, colour, 48), region, 8) >= samples // 4
        return test

    def live(self, index, name, line, seconds=90):
        """The main window showing the station's picture (its colour); index None: any
        station's, the last one watched."""
        self.main = self.d.front(MAIN)
        x, y, w, h = self.main
        point = (x + w // 2, y + h // 2)
        self.d.x("mousemove", *point)
        candidates = self.stations if index is None else [self.stations[index]]
        shot = self.screen_state(
            lambda s: any(self.shows(st)(s) for st in candidates), seconds,
            "%s's picture (its colour) in the main window"
            % " or ".join(st["name"] for st in candidates), point)
        station = next(st for st in candidates if self.shows(st)(shot))
        self.shot(name, line % station["name"], shot)
        return self.stations.index(station)

    def text_rows(self, shot, box):
        """The items of a menu in its box: bands of rows marked off its background (the
        highlighted item's band is its highlight), a separator's thin line left out."""
        x0, y0, x1, y1 = box
        colours = {}
        for y in range(y0, y1, 3):
            for x in range(x0, x1, 3):
                colours[shot.at(x, y)] = colours.get(shot.at(x, y), 0) + 1
        background = max(colours, key=colours.get)
        bands, start = 0, None
        for y in range(y0 + 2, y1 - 1):
            ink = y < y1 - 2 and sum(
                1 for x in range(x0 + 4, x1 - 4, 2)
                if sum(abs(a - b) for a, b in zip(shot.at(x, y), background)) > 150) >= 2
            if ink and start is None:
                start = y
            elif not ink and start is not None:
                bands += y - start >= 5
                start = None
        return bands

    def channel_menu(self, choose):
        """The channel menu's terrestrial services, the one at index choose chosen there (the
        submenu opens on its first item)."""
        titles = self.d.menu_titles(self.main)
        if len(titles) < 3:
            raise Failed("the main window's menu bar shows %d titles" % len(titles))
        before = self.d.all_windows()
        self.d.click(titles[2], self.main[1] + 10)
        time.sleep(0.5)
        self.d.key("Down", "Right", delay=0.3)
        # The submenu: the newest of the windows that opened, its text rows the services.
        want = 2 * len(self.stations)
        limit, rows = time.monotonic() + 20, 0
        while time.monotonic() < limit:
            # The submenu opens right of its menu.
            opened = sorted((self.d.geometry(w) for w in self.d.all_windows() - before),
                            key=lambda g: g[0])
            if len(opened) >= 2:
                shot = self.d.grab(os.path.join(self.d.work, "menu.png"))
                x, y, w, h = opened[-1]
                rows = self.text_rows(shot, (x, y, x + w, y + h))
                if rows == want:
                    break
            time.sleep(0.3)
        if rows != want:
            raise Failed("the channel menu's terrestrial channels: %d items shown, not %d"
                         % (rows, want), self.d.grab(os.path.join(self.d.work, "menu.png")))
        self.shot("channel-menu", "the channel menu's terrestrial channels: %d items, the "
                  "stations' full-segment and one-segment services" % rows)
        self.d.key(*(["Down"] * choose + ["Return"]))
        # A station whose programme on air is known holds that programme in a submenu of its
        # item: Return opens it, and its one entry chooses the station.
        limit = time.monotonic() + 10
        while time.monotonic() < limit:
            opened = self.d.all_windows() - before
            if not opened:
                break
            if len(opened) >= 3:
                time.sleep(0.3)
                self.d.key("Return")
                break
            time.sleep(0.2)

    def other_window(self, button, what):
        """The player page's other windows (its toolbar's last button), then one of them."""
        self.d.click_until("/preview/", "#t-windows", MAIN,
                           "!document.getElementById('p-windows').hidden")
        self.d.click_element("/preview/", "#p-windows [data-window=\"%d\"]" % button, MAIN)
        return self.d.window(MANAGEMENT, 60)

    def guide(self):
        mx, my, mw, mh = self.other_window(6, "the guide")
        names = [s["name"] for s in self.stations]

        def cells(value):
            columns = json.loads(value)[:-1]
            return [(c["name"], cell, c["now"]) for c in columns for cell in c["cells"]
                    if cell["box"][2] > 4 and cell["box"][3] > 4]
        value = self.page_state("/programList/", GUIDE, lambda v: any(
            any(n in (name or "") for n in names) for name, _, _ in cells(v)), 120,
            "programme cells in the guide")
        view_w, view_h = json.loads(value)[-1]["view"]
        # A cell painted on the screen, the one on the air where the page shows it: mostly the
        # colour the page paints it with.
        shown = [(name, cell, now) for name, cell, now in cells(value)
                 if any(n in (name or "") for n in names)
                 and cell["box"][0] >= 0 and cell["box"][1] >= 0
                 and cell["box"][0] + cell["box"][2] <= view_w
                 and cell["box"][1] + cell["box"][3] <= view_h]
        if not shown:
            raise Failed("no programme cell of the stations inside the guide's view")
        name, cell, _ = next(((name, cell, now) for name, cell, now in shown
                              if now is not None and cell["box"][1] <= now
                              < cell["box"][1] + cell["box"][3]), shown[0])
        mx, my, mw, mh = self.d.front(MANAGEMENT)
        colours = [re.match(r"rgba?\((\d+), (\d+), (\d+)", cell[k] or "")
                   for k in ("background", "layer")]
        alpha = float(cell["opacity"] or 0)
        colour = (tuple(round(int(b) * (1 - alpha) + int(f) * alpha)
                        for b, f in zip(colours[0].groups(), colours[1].groups()))
                  if all(colours) else None)
        left, top, width, height = cell["box"]
        region = (int(mx + mw - view_w + left + 2), int(my + mh - view_h + top + 2),
                  int(mx + mw - view_w + left + width - 2), int(my + mh - view_h + top + height - 2))

        def painted(s):
            total = max(1, len(range(region[0], region[2], 2)) * len(range(region[1], region[3], 2)))
            return colour is not None and s.count(lambda p: near(p, colour, 24), region) > total // 2
        guide = self.screen_state(painted, 60, "the guide's cell \"%s\" painted" % cell["label"])
        self.guide_cell = painted
        # The stations whose programmes the guide has (a station not tuned yet may have none).
        listed = [n for n in names if any(n in (c or "") for c, _, _ in cells(value))]
        self.shot("guide", "the management window's guide: %d programmes of today of %s (%s: %s)"
                  % (len(cells(value)), ", ".join(listed), name, cell["label"]), guide)

    def record_list(self):
        self.d.front(MAIN)
        self.other_window(4, "the record list")
        self.page_state(
            "/recordList/", "document.readyState === 'complete' && "
            "!document.getElementById('empty').hidden && "
            "document.querySelectorAll('#list li').length", lambda v: v == 0, 60,
            "the empty record list")
        # The screen shows it too (a loaded machine draws the new page seconds after it is
        # loaded): the guide's painted cell is gone and the list's line is drawn in its colour.
        box = self.page_state("/recordList/", """(() => {
          const e = document.getElementById('empty'), r = e.getBoundingClientRect();
          return JSON.stringify([r.left, r.top, r.width, r.height, innerWidth, innerHeight,
                                 getComputedStyle(e).color]);
        })()""", lambda v: json.loads(v)[2] > 0, 30, "the record list's line")
        left, top, width, height, view_w, view_h, text = json.loads(box)
        mx, my, mw, mh = self.d.front(MANAGEMENT)
        region = (int(mx + mw - view_w + left), int(my + mh - view_h + top),
                  int(mx + mw - view_w + left + width), int(my + mh - view_h + top + height))
        colour = tuple(int(v) for v in re.findall(r"\d+", text)[:3])

        def shown(shot):
            gone = not getattr(self, "guide_cell", None) or not self.guide_cell(shot)
            return gone and shot.count(lambda p: near(p, colour, 40), region, 1) >= 20
        listed = self.screen_state(shown, 60, "the record list's line \"no recordings\"")
        self.shot("record-list", "the management window's record list: no recordings yet", listed)
        self.d.front(MAIN)

    def run(self, configured):
        if not configured:
            self.first_run()
            self.live(0, "live", "the main window on the first channel, %s")
            self.channel_menu(1)
            self.live(1, "second-channel", "the main window after the menu chose the second "
                      "channel, %s")
        else:
            # Another station than the one left, so that its picture shows the change.
            shown = self.live(None, "live", "the main window on the last channel watched, %s")
            other = 1 if shown == 0 else 0
            self.channel_menu(other)
            self.live(other, "other-channel", "the main window after the menu chose another "
                      "channel, %s")
        self.guide()
        self.record_list()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--app", type=int, required=True, help="the application's PID")
    ap.add_argument("--devtools", type=int, required=True, help="its remote debugging port")
    ap.add_argument("--stations", required=True, help="the stations' folder (stations.json)")
    ap.add_argument("--shots", required=True)
    ap.add_argument("--configured", action="store_true",
                    help="settings of an earlier run: the application starts at the main window")
    args = ap.parse_args()
    with open(os.path.join(args.stations, "stations.json")) as f:
        stations = json.load(f)["stations"]
    work = tempfile.mkdtemp(prefix="zeph-tour-")
    env = dict(os.environ, LANG="C.UTF-8")
    tour = Tour(Desktop(env, work, app=args.app, devtools_port=args.devtools), args.shots,
                stations)
    try:
        tour.run(args.configured)
        return 0
    except Failed as e:
        failed = os.path.join(args.shots, "failed.png")
        try:
            if e.shot:
                os.replace(e.shot.path, failed)
            else:
                tour.d.grab(failed)
        except (OSError, Exception):  # the X server gone with the application
            failed = "(none)"
        print("run: the tour failed: %s; the screen: %s" % (e, failed), file=sys.stderr)
        return 1
    finally:
        for f in os.listdir(work):
            os.remove(os.path.join(work, f))
        os.rmdir(work)


if __name__ == "__main__":
    sys.exit(main())
