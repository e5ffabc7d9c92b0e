#!/bin/bash
# Runs inside dbus-run-session: starts the requested secret service, publishes
# the bus address, waits for standard input to close, then stops the service.
set -u
dir=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
service_pid=
case "$mode" in
keyring)
    echo | gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/daemon.log" 2>&1 &
    service_pid=$!
    ;;
fake:*)
    /usr/bin/python3 "$here/fake_secret_service.py" "${mode#fake:}" >"$dir/daemon.log" 2>&1 &
    service_pid=$!
    ;;
empty | on-demand:*) ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
# Ready once the service has its name (and, for the real one, the login collection).
ready_pattern='boolean true'
ready_call=(--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner
    string:org.freedesktop.secrets)
if [ "$mode" = keyring ]; then
    ready_pattern='collection/login'
    ready_call=(--dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.DBus.Properties.Get
        string:org.freedesktop.Secret.Service string:Collections)
fi
if [ -n "$service_pid" ]; then
    for _ in $(seq 1 200); do
        if dbus-send --session --print-reply "${ready_call[@]}" 2>/dev/null | grep -q "$ready_pattern"; then
            break
        fi
        sleep 0.05
    done
fi
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" >"$dir/address.tmp"
mv "$dir/address.tmp" "$dir/address"
cat >/dev/null || true
if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
fi
# A service the bus started on demand is the bus's child, not this script's.
if [ -s "$dir/service.pid" ]; then
    kill "$(cat "$dir/service.pid")" 2>/dev/null
fi
exit 0
