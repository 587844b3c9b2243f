#!/usr/bin/env python3
"""The programme search, written independently of the bridge: reads a guide fixture and a list
of search conditions (JSON on stdin) and prints, per condition, the [serviceId, eventId] pairs
the search answers, in order.

Fixture: {"now": seconds, "days": [[item, ...] x 8], "checked": {"TR": [[onid, sid], ...],
"BS": [...], "CS": [...]}, "conditions": [...]}; an item: {"onid", "sid", "eventId", "start",
"duration", "genres": [bytes], "name", "description", "items": [{"name", "text"}]}.
"""
import json
import sys


def main_genre(item):
    for b in item.get("genres", []):
        if b < 0xC0:
            return b >> 4
    return 255


def wave_of(onid):
    if onid == 4:
        return 1
    if onid in (6, 7):
        return 2
    return 0


def day_lists(fixture, genre):
    # The guide's lists per day: not ended and of the genre, or every item for 255.
    now = fixture["now"]
    out = []
    for day in fixture["days"]:
        if genre == 255:
            out.append(list(day))
        else:
            out.append([i for i in day
                        if i["start"] + i["duration"] > now and main_genre(i) == genre])
    return out


def matches(item, keyword):
    if keyword in (item.get("name") or ""):
        return True
    if keyword in (item.get("description") or ""):
        return True
    for e in item.get("items", []):
        if "name" in e and "text" in e and (keyword in e["name"] or keyword in e["text"]):
            return True
    return False


def search(fixture, cond):
    genre = cond.get("genre", {}).get("main", 255) & 0xFF
    btype = cond.get("broadcastType", 0)
    checked = fixture["checked"]
    if btype == 4:
        channels, wave = checked["CS"], 2
    elif btype == 3:
        channels, wave = checked["BS"], 1
    elif btype == 2:
        channels, wave = checked["TR"], 0
    else:
        channels, wave = checked["TR"] + checked["BS"] + checked["CS"], None
    keywords = cond.get("keywords") or []
    keyword = keywords[0] if keywords else ""
    result, seen = [], set()
    for day in day_lists(fixture, genre):
        for item in day:
            if wave is not None and wave_of(item["onid"]) != wave:
                continue
            if [item["onid"], item["sid"]] not in channels:
                continue
            if keyword and not matches(item, keyword):
                continue
            key = (item["onid"], item["sid"], item["eventId"], item["start"])
            if key in seen:
                continue
            seen.add(key)
            result.append([item["sid"], item["eventId"]])
    return result


def main():
    fixture = json.load(sys.stdin)
    json.dump([search(fixture, c) for c in fixture["conditions"]], sys.stdout)


if __name__ == "__main__":
    main()
