#!/usr/bin/env python3
"""A disc writer for the bridge's tests, on the session bus of DBUS_SESSION_BUS_ADDRESS.

Its folder (FAKE_WRITER_DIR) steers it: it appends a line to "launched" when it starts, waits
for the file "start" before it takes its bus name and tells that its main window is shown (a
second writer, finding the name taken, ends there), appends the userInfo JSON of every contents
notification it hears as the owner to "received.jsonl", and ends when the file "quit" appears.
FAKE_WRITER_PREFIX is the names' prefix.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

folder = os.environ["FAKE_WRITER_DIR"]
prefix = os.environ["FAKE_WRITER_PREFIX"]
interface = prefix + ".DistributedNotification"
path = "/" + prefix.replace(".", "/") + "/DistributedNotification"


def note(name, text):
    with open(os.path.join(folder, name), "a", encoding="utf-8") as f:
        f.write(text + "\n")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
note("launched", str(os.getpid()))


def posted(name, user_info):
    if owner and name == prefix + ".Vantor.sendToContentsNotification":
        note("received.jsonl", json.dumps(json.loads(user_info), ensure_ascii=False,
                                          sort_keys=True))


bus.add_signal_receiver(posted, signal_name="Post", dbus_interface=interface, path=path)
loop = GLib.MainLoop()
started = False
owner = False


def poll():
    global started, owner
    if not started and os.path.exists(os.path.join(folder, "start")):
        started = True
        reply = bus.request_name(prefix + ".Zeph-Disk-Writer", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            loop.quit()
            return False
        owner = True
        message = dbus.lowlevel.SignalMessage(path, interface, "Post")
        message.append(prefix + ".Oska.didShowMainWindowNotification", "{}", signature="ss")
        bus.send_message(message)
    if os.path.exists(os.path.join(folder, "quit")):
        loop.quit()
        return False
    return True


GLib.timeout_add(20, poll)
loop.run()
sys.exit(0)
