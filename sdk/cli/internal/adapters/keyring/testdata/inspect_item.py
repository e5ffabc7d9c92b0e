#!/usr/bin/python3
"""Prints, for the first item of the login collection with the given
"service" and "username" attributes, its label, its attributes and its
secret's content type and bytes (read through a plain session), one per line;
or "none". Also "lock" as the only argument locks the login collection, and
"store SERVICE USERNAME HEX" stores the bytes written in hexadecimal as such an
item of the login collection (as another program may), printing "stored"."""
import sys

import dbus

bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
LOGIN = "/org/freedesktop/secrets/collection/login"
if sys.argv[1] == "lock":
    service.Lock([dbus.ObjectPath(LOGIN)], dbus_interface="org.freedesktop.Secret.Service")
    sys.exit(0)
if sys.argv[1] == "store":
    svc, user, data = sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4])
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                     dbus_interface="org.freedesktop.Secret.Service")
    collection = bus.get_object("org.freedesktop.secrets", LOGIN)
    collection.CreateItem(
        {"org.freedesktop.Secret.Item.Label": "another program's item",
         "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary({"service": svc, "username": user},
                                                                   signature="ss")},
        dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(data), "application/octet-stream"),
                    signature="oayays"),
        True, dbus_interface="org.freedesktop.Secret.Collection")
    print("stored")
    sys.exit(0)
svc, user = sys.argv[1], sys.argv[2]
collection = bus.get_object("org.freedesktop.secrets", LOGIN)
items = collection.SearchItems({"service": svc, "username": user},
                               dbus_interface="org.freedesktop.Secret.Collection")
if not items:
    print("none")
    sys.exit(0)
print(len(items))
_, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                 dbus_interface="org.freedesktop.Secret.Service")
item = bus.get_object("org.freedesktop.secrets", items[0])
props = "org.freedesktop.DBus.Properties"
print(item.Get("org.freedesktop.Secret.Item", "Label", dbus_interface=props))
attrs = item.Get("org.freedesktop.Secret.Item", "Attributes", dbus_interface=props)
print(",".join("%s=%s" % (k, attrs[k]) for k in sorted(attrs)))
secret = item.GetSecret(session, dbus_interface="org.freedesktop.Secret.Item")
print(secret[3])
print(bytes(secret[2]).decode())
