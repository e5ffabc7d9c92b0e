#!/usr/bin/python3
"""A scripted secret service for the keyring tests: it answers the readiness
properties in ways a real service never does, or reads in a way the real one
does not. BEHAVIOUR is one of:
  hang        never answers any call (and prints each call's member)
  not-paths   lists the collections as plain strings
  not-bool    reports the login collection's Locked flag as a string
  no-login    lists no login collection; the default alias is unlocked
              (the login path, if asked, says locked)
  alias-locked  lists no login collection; the default alias is locked
  plain-only  refuses the encrypted transfer (only "plain" sessions); its
              login collection holds the items of the accounts "text" (the
              secret "secret") and "bytes" (ff fe 00 41, no UTF-8)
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


SERVICE = "org.freedesktop.Secret.Service"
ITEMS = {"text": (LOGIN + "/1", b"secret"), "bytes": (LOGIN + "/2", b"\xff\xfe\x00\x41")}


class PlainOnlyService(Props):
    """The service object of "plain-only"."""

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SERVICE:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"Collections": service_answer(interface, "Collections")}, signature="sv")

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("algorithm not supported",
                                                name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/1")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = dbus.Dictionary({}, signature="o(oayays)")
        for path, secret in ITEMS.values():
            if path in items:
                out[path] = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(secret), "text/plain"),
                                        signature="oayays")
        return out


class PlainOnlyLogin(Props):
    """The login collection of "plain-only"."""

    @dbus.service.method("org.freedesktop.Secret.Collection", in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        found = ITEMS.get(attributes.get("username")) if attributes.get("service") == "vexamoor-cli" else None
        return dbus.Array([dbus.ObjectPath(found[0])] if found else [], signature="o")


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
    plain_only = BEHAVIOUR == "plain-only"
    keep = [
        (PlainOnlyService if plain_only else Props)(bus, "/org/freedesktop/secrets", service_answer),
        (PlainOnlyLogin if plain_only else Props)(bus, LOGIN, login_answer),
        Props(bus, ALIAS, alias_answer),
    ]
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    loop = GLib.MainLoop()
    loop.run()
    del keep, name


if __name__ == "__main__":
    main()
