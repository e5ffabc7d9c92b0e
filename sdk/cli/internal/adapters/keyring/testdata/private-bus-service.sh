#!/bin/bash
# The secret service of a private bus that starts it on demand (private-bus.sh
# with MODE "on-demand:SERVICE"): the bus runs this on the first call to the
# service's name. SERVICE "keyring" is gnome-keyring with an unlocked login
# collection (kept in DIR/home, so that a service stopped and started again
# holds what it held), "fake:BEHAVIOUR" the scripted service; anything else
# fails to start. The service's pid is written to DIR/service.pid, so that a
# test can stop it and the bus start it again; while DIR/hold-start exists,
# the start waits.
# Usage: private-bus-service.sh DIR SERVICE
set -u
dir=$1
service=$2
here=$(cd "$(dirname "$0")" && pwd)
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-${DBUS_STARTER_ADDRESS:-}}
while [ -e "$dir/hold-start" ]; do sleep 0.05; done
started() { echo $$ >"$dir/service.pid.tmp" && mv "$dir/service.pid.tmp" "$dir/service.pid"; }
case "$service" in
keyring)
    started
    exec gnome-keyring-daemon --foreground --unlock --components=secrets <<<"" >>"$dir/daemon.log" 2>&1
    ;;
fake:*)
    started
    exec /usr/bin/python3 "$here/fake_secret_service.py" "${service#fake:}" >>"$dir/daemon.log" 2>&1
    ;;
*)
    echo "no such service: $service" >>"$dir/daemon.log"
    exit 1
    ;;
esac
