#!/usr/bin/python3
"""A scripted secret service for the keyring tests: it answers the readiness
properties in ways a real service never does. BEHAVIOUR is one of:
  hang        never answers any call (and prints each call's member)
  not-paths   lists the collections as plain strings
  not-bool    reports the login collection's Locked flag as a string
  no-login    lists no login collection; the default alias is unlocked
              (the login path, if asked, says locked)
  alias-locked  lists no login collection; the default alias is locked
"""
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BEHAVIOUR = sys.argv[1]
PROPS = "org.freedesktop.DBus.Properties"
LOGIN = "/org/freedesktop/secrets/collection/login"
ALIAS = "/org/freedesktop/secrets/aliases/default"


class Props(dbus.service.Object):
    def __init__(self, bus, path, answer):
        super().__init__(bus, path)
        self.answer = answer

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        if BEHAVIOUR == "hang":
            return  # never replies
        value = self.answer(interface, prop)
        if value is None:
            error(dbus.exceptions.DBusException("no such property",
                                                name="org.freedesktop.DBus.Error.InvalidArgs"))
        else:
            reply(value)


def service_answer(interface, prop):
    if prop != "Collections":
        return None
    if BEHAVIOUR == "not-paths":
        return dbus.Array([dbus.String(LOGIN)], signature="s")
    if BEHAVIOUR in ("no-login", "alias-locked"):
        return dbus.Array([dbus.ObjectPath("/org/freedesktop/secrets/collection/other")], signature="o")
    return dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")


def login_answer(interface, prop):
    if prop != "Locked":
        return None
    if BEHAVIOUR == "not-bool":
        return dbus.String("no")
    return dbus.Boolean(BEHAVIOUR == "no-login")


def alias_answer(interface, prop):
    if prop != "Locked":
        return None
    return dbus.Boolean(BEHAVIOUR == "alias-locked")


def swallow_calls(bus, message):
    """Takes every method call without answering it."""
    if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    print(message.get_member(), flush=True)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if BEHAVIOUR == "hang":
        bus.add_message_filter(swallow_calls)
    keep = [
        Props(bus, "/org/freedesktop/secrets", service_answer),
        Props(bus, LOGIN, login_answer),
        Props(bus, ALIAS, alias_answer),
    ]
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    loop = GLib.MainLoop()
    loop.run()
    del keep, name


if __name__ == "__main__":
    main()
