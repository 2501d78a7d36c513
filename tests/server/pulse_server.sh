#!/usr/bin/env bash
# A private PulseAudio server for the tests: a null sink "velmora" (48000 Hz float stereo) and
# the native protocol on DIR/native, everything under DIR, never a user's server.
#   pulse_server.sh start DIR    starts it (stopping one left there first); returns when it answers
#   pulse_server.sh stop DIR     stops it; returns when it has gone
# Clients reach it with PULSE_SERVER=unix:DIR/native PULSE_CLIENTCONFIG=DIR/client.conf.
set -euo pipefail
action=${1:-}
dir=${2:-}
if [ -z "$dir" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
  echo "usage: pulse_server.sh start|stop DIR" >&2
  exit 2
fi
mkdir -p "$dir/run" "$dir/home"
dir=$(cd "$dir" && pwd)
chmod 700 "$dir/run"
# The server and pactl see only this directory.
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config
export PULSE_SERVER=unix:$dir/native PULSE_CLIENTCONFIG=$dir/client.conf
unset PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CONFIG_PATH PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS
pidfile=$dir/server.pid

stop() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  # Only the server this script started: its command line names this directory.
  if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$dir/server.pa"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

stop
rm -f "$dir/native"
printf 'autospawn = no\n' >"$dir/client.conf"
cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=velmora rate=48000 channels=2 format=float32le
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
set-default-sink velmora
PA
# As root the server needs --system=no to run as a user's would; -n: no default script.
pulseaudio -n -F "$dir/server.pa" --daemonize=no --system=no --use-pid-file=no \
  --exit-idle-time=-1 --disallow-exit=yes --disallow-module-loading=no \
  --log-target="file:$dir/server.log" </dev/null >/dev/null 2>&1 &
echo $! >"$pidfile"
# Up to a minute for it to answer: a busy machine may be slow, never this slow.
for _ in $(seq 600); do
  if pactl info >/dev/null 2>&1; then
    exit 0
  fi
  if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    echo "pulse_server.sh: the server ended at start:" >&2
    cat "$dir/server.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
echo "pulse_server.sh: the server did not answer within a minute" >&2
exit 1
