#!/usr/bin/env bash
# keyring.sh -- a private D-Bus session bus with an unlocked GNOME Keyring (Secret Service API),
# every piece of state inside DIR. The tests of the password store start one of their own, so
# they never see (or change) the keyring of the user who runs them.
#
# usage:
#   keyring.sh start DIR                     bus + keyring in the background; writes DIR/keyring.env
#                                            (exports DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
#                                            HOME, XDG_DATA_HOME for the processes that use it)
#   keyring.sh stop  DIR
#   keyring.sh status DIR
#   keyring.sh run   DIR -- CMD [ARGS...]   one-shot: bus + keyring around CMD; exit status = CMD's
#
# environment: KEYRING_PASSWORD=test (the login keyring's password; an empty one leaves the
#              login collection unusable and the daemon waiting for a prompt nobody can answer)
# needs: gnome-keyring, dbus-daemon, dbus-bin (dbus-send, dbus-run-session); libsecret-tools to look
# State: DIR/home (HOME; keyrings in DIR/home/.local/share/keyrings), DIR/runtime (XDG_RUNTIME_DIR).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/common.sh"
KEYRING_PASSWORD=${KEYRING_PASSWORD:-test}

cmd=${1:-}; DIR=${2:-}
[ -n "$cmd" ] && [ -n "$DIR" ] || { sed -n '2,19p' "$0"; exit 2; }
mkdir -p "$DIR"; DIR=$(cd "$DIR" && pwd)
# Unix sockets live at DIR/bus and DIR/runtime/keyring/control; sun_path holds 107 bytes.
if [ ${#DIR} -gt 80 ]; then
  echo "keyring.sh: DIR path too long (${#DIR} > 80 chars, unix socket limit): $DIR" >&2; exit 1
fi

prep_env() {
  mkdir -p "$DIR/home/.local/share" "$DIR/runtime"
  chmod 700 "$DIR/runtime"
  export HOME=$DIR/home XDG_RUNTIME_DIR=$DIR/runtime XDG_DATA_HOME=$DIR/home/.local/share
  export XDG_CONFIG_HOME=$DIR/home/.config XDG_CACHE_HOME=$DIR/home/.cache
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY
}

# wait_keyring SECONDS -> 0 once org.freedesktop.secrets has an owner on the session bus AND the
# "login" collection reports Locked=false. NameHasOwner comes first: a method call to the unowned
# name would make dbus-daemon auto-start a second, locked gnome-keyring from its .service file.
wait_keyring() {
  local i=0 n=$(( ${1:-10} * 20 ))
  while [ $i -lt $n ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q "boolean true" &&
       dbus-send --session --print-reply --dest=org.freedesktop.secrets \
         /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
         string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
         grep -q "boolean false"; then return 0; fi
    sleep 0.05; i=$((i + 1))
  done
  return 1
}

case $cmd in
run)
  shift 2; [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || { echo "keyring.sh run DIR -- CMD..." >&2; exit 2; }
  prep_env
  export KEYRING_PASSWORD
  export -f wait_keyring
  # Inside the private bus: the daemon runs in the foreground as a child so that its pid is
  # known, and is stopped explicitly after CMD (one killed before it finished connecting would
  # otherwise outlive the bus).
  exec dbus-run-session -- bash -c '
    printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        > "$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
    kp=$!
    if ! wait_keyring 10; then
      echo "keyring.sh: gnome-keyring not ready" >&2; cat "$XDG_RUNTIME_DIR/keyring.log" >&2
      kill $kp; exit 1
    fi
    rc=0; "$@" || rc=$?
    kill $kp 2>/dev/null; wait $kp 2>/dev/null
    exit $rc' keyring-run "$@" 2> >(grep -v "Failed to set fd limit" >&2)
  ;;
start)
  if [ -f "$DIR/dbus.pid" ] && alive "$(cat "$DIR/dbus.pid")"; then
    echo "keyring already running (dbus pid $(cat "$DIR/dbus.pid"))"; exit 0
  fi
  t0=$(ms_now)
  prep_env
  rm -f "$DIR/bus"
  # dbus-daemon's "Failed to set fd limit" note is harmless; it is filtered out.
  out=$(dbus-daemon --session --fork --address="unix:path=$DIR/bus" --print-address=1 --print-pid=1 \
        2> >(grep -v "Failed to set fd limit" >&2))
  addr=$(echo "$out" | sed -n 1p); dpid=$(echo "$out" | sed -n 2p)
  echo "$dpid" > "$DIR/dbus.pid"
  export DBUS_SESSION_BUS_ADDRESS=$addr
  # --foreground so that $! is the daemon itself; its stdin is the password (EOF ends it).
  printf %s "$KEYRING_PASSWORD" | setsid gnome-keyring-daemon --foreground --unlock \
      --components=secrets > "$DIR/keyring.log" 2>&1 &
  echo $! > "$DIR/keyring.pid"
  if ! wait_keyring 10; then
    echo "gnome-keyring did not come up; log:" >&2; cat "$DIR/keyring.log" >&2; exit 1
  fi
  cat > "$DIR/keyring.env" <<ENV
export DBUS_SESSION_BUS_ADDRESS='$addr'
export XDG_RUNTIME_DIR='$DIR/runtime'
export HOME='$DIR/home'
export XDG_DATA_HOME='$DIR/home/.local/share'
ENV
  echo "keyring started (dbus pid $dpid, gnome-keyring pid $(cat "$DIR/keyring.pid")) in $(( $(ms_now) - t0 )) ms"
  ;;
stop)
  stop_pidfile "$DIR/keyring.pid" gnome-keyring-daemon
  stop_pidfile "$DIR/dbus.pid" dbus-daemon
  ;;
status)
  if [ -f "$DIR/dbus.pid" ] && alive "$(cat "$DIR/dbus.pid")"; then
    echo "dbus running pid $(cat "$DIR/dbus.pid"); keyring pid $(cat "$DIR/keyring.pid" 2>/dev/null)"
  else echo "keyring not running"; exit 1; fi
  ;;
*) sed -n '2,19p' "$0"; exit 2 ;;
esac
