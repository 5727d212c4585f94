#!/usr/bin/env bash
# smtp.sh -- a test SMTP server (aiosmtpd, smtp_server.py) on loopback that stores every message
# it accepts as files in DIR/messages.
#
# usage:
#   smtp.sh start DIR     start in the background; DIR/smtp.pid, DIR/smtp.log, DIR/ports
#   smtp.sh stop  DIR
#   smtp.sh status DIR
#   smtp.sh list  DIR     one line per stored message
#
# environment (defaults):
#   SRV_HOST=127.0.0.1 SMTP_PORT=12525 SMTPS_PORT=12465
#     a port of 0 is chosen free by the server itself (safe for parallel tests); SMTPS_PORT=none
#     opens no implicit-TLS port. DIR/ports gets "smtp=N" and "smtps=M" once they listen.
#   SMTP_USERS="alice:secret"
#   SMTP_FLAGS=""  any of --require-auth --require-starttls --auth-require-tls --no-starttls
#                  --no-8bitmime, --oauth2-introspection URL (AUTH XOAUTH2 and OAUTHBEARER with
#                  tokens that oauth2_server.py checks; see smtp_server.py), with
#                  --oauth2-mechanisms XOAUTH2 only that one
#   TLS_DIR=DIR/tls  the test authority and server certificate (make-ca.sh)
# needs Debian's python3-aiosmtpd; runs /usr/bin/python3, which sees it (a pyenv python does not).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/common.sh"
SRV_HOST=${SRV_HOST:-127.0.0.1}
SMTP_PORT=${SMTP_PORT:-12525}
SMTPS_PORT=${SMTPS_PORT:-12465}
SMTP_USERS=${SMTP_USERS:-alice:secret}
SMTP_FLAGS=${SMTP_FLAGS:-}

cmd=${1:-}; DIR=${2:-}
[ -n "$cmd" ] && [ -n "$DIR" ] || { sed -n '2,20p' "$0"; exit 2; }
mkdir -p "$DIR"; DIR=$(cd "$DIR" && pwd)
TLS_DIR=${TLS_DIR:-$DIR/tls}
PIDF=$DIR/smtp.pid
PORTS=$DIR/ports

is_running() { [ -f "$PIDF" ] && alive "$(cat "$PIDF")"; }

# the fixed ports asked for (neither 0 nor none)
fixed_ports() {
  local p
  for p in "$SMTP_PORT" "$SMTPS_PORT"; do
    case $p in 0 | none) ;; *) echo "$p" ;; esac
  done
}

# port NAME -> the port the server listens on, from DIR/ports
port() { sed -n "s/^$1=//p" "$PORTS" 2>/dev/null; }

# waits until the server has written DIR/ports and every port in it listens
wait_ready() {
  local i=0 p
  while [ ! -s "$PORTS" ]; do
    alive "$(cat "$PIDF")" || return 1
    [ "$i" -ge 200 ] && { echo "timeout waiting for $PORTS" >&2; return 1; }
    sleep 0.05; i=$((i + 1))
  done
  for p in $(port smtp) $(port smtps); do wait_port "$SRV_HOST" "$p" 10 || return 1; done
}

case $cmd in
start)
  if is_running; then echo "smtp already running pid $(cat "$PIDF")"; exit 0; fi
  t0=$(ms_now)
  # shellcheck disable=SC2046
  ports_free $(fixed_ports) || exit 1
  "$HERE/make-ca.sh" "$TLS_DIR"
  mkdir -p "$DIR/messages"
  rm -f "$PORTS"
  smtps=$SMTPS_PORT; [ "$smtps" = none ] && smtps=-1
  # shellcheck disable=SC2086
  setsid /usr/bin/python3 -u "$HERE/smtp_server.py" --host "$SRV_HOST" --port "$SMTP_PORT" \
    --smtps-port "$smtps" --ports-file "$PORTS" --outdir "$DIR/messages" \
    --cert "$TLS_DIR/server.crt" --key "$TLS_DIR/server.key" \
    --users "$SMTP_USERS" $SMTP_FLAGS < /dev/null > "$DIR/smtp.log" 2>&1 &
  echo $! > "$PIDF"
  wait_ready || { cat "$DIR/smtp.log"; exit 1; }
  echo "smtp started pid=$(cat "$PIDF") in $(( $(ms_now) - t0 )) ms"
  echo "  SMTP $SRV_HOST:$(port smtp)$([ -z "$(port smtps)" ] || echo "  SMTPS $SRV_HOST:$(port smtps)")  flags: ${SMTP_FLAGS:-none}"
  echo "  CA: $TLS_DIR/ca.crt  messages: $DIR/messages/NNNNNN.eml + .json  log: $DIR/smtp.log"
  ;;
stop)
  ports=$(port smtp; port smtps)
  stop_pidfile "$PIDF" smtp
  for p in $ports; do wait_port_closed "$SRV_HOST" "$p" 5 || true; done
  ;;
status) if is_running; then echo "smtp running pid $(cat "$PIDF")"; else echo "smtp not running"; exit 1; fi ;;
list)
  n=0
  for j in "$DIR"/messages/*.json; do
    [ -e "$j" ] || continue; n=$((n + 1))
    /usr/bin/python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(sys.argv[1].rsplit("/",1)[1][:-5], "from=%s to=%s auth=%s tls=%s size=%d" % (m["mail_from"], ",".join(m["rcpt_tos"]), m["auth_user"], m.get("tls_mode"), m["size"]))' "$j"
  done
  echo "$n message(s)"
  ;;
*) sed -n '2,20p' "$0"; exit 2 ;;
esac
