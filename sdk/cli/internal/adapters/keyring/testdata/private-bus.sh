#!/bin/bash
# Starts a private session bus for the keyring tests and keeps it up until
# standard input closes. MODE "keyring" runs a real secret service on it
# (gnome-keyring with an unlocked login collection), "empty" none at all, and
# "fake:BEHAVIOUR" the scripted service in fake_secret_service.py. The bus
# address is written to DIR/address once the service answers. Only with MODE
# "on-demand:SERVICE" has the bus a service file: nothing runs at first, and
# the bus starts SERVICE ("keyring" or "fake:BEHAVIOUR"; anything else fails
# to start) on the first call to the secret service's name, through
# private-bus-service.sh. Otherwise nothing is ever activated on it.
# Usage: private-bus.sh DIR MODE
set -eu
dir=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
servicedir=
case "$mode" in
on-demand:*)
    mkdir -p "$dir/services"
    servicedir="<servicedir>$dir/services</servicedir>"
    cat >"$dir/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/bin/bash '$here/private-bus-service.sh' '$dir' '${mode#on-demand:}'
SERVICE
    ;;
esac
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  $servicedir
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
exec dbus-run-session --config-file="$dir/bus.conf" -- bash "$here/private-bus-inner.sh" "$dir" "$mode"
