#!/usr/bin/env bash
# dns.sh -- an authoritative DNS server (NSD 4) for a DNS block-list test zone, UDP and TCP on
# SRV_HOST, every file in DIR.
#
# usage:
#   dns.sh start DIR     start (NSD forks; pid file DIR/nsd.pid; log DIR/nsd.log)
#   dns.sh stop  DIR
#   dns.sh status DIR
#   dns.sh reload DIR    write the zone again from the environment and restart
#
# environment (defaults):
#   SRV_HOST=127.0.0.1  DNS_PORT=15353  DNS_ZONE=dbl.test  DNS_BROKEN_ZONE=broken.test
#   DNS_RECORDS   extra zone-file lines, relative names allowed, e.g.
#                 $'evil.example IN A 127.0.1.2\nevil.example IN TXT "listed"'
# what it answers:
#   spammer-domain.com.DNS_ZONE  A 127.0.0.1 + TXT
#   test.DNS_ZONE, 2.0.0.127.DNS_ZONE  A 127.0.0.2 + TXT (the RFC 5782 test entries)
#   any other name under DNS_ZONE: NXDOMAIN (authoritative, SOA in the authority section)
#   any name under DNS_BROKEN_ZONE: SERVFAIL (the zone is configured, its file is missing)
#   any other name: REFUSED
# needs: nsd (the package's own service is never started; /etc/nsd is not used)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/common.sh"
SRV_HOST=${SRV_HOST:-127.0.0.1}
DNS_PORT=${DNS_PORT:-15353}
DNS_ZONE=${DNS_ZONE:-dbl.test}; DNS_ZONE=${DNS_ZONE%.}
DNS_BROKEN_ZONE=${DNS_BROKEN_ZONE:-broken.test}; DNS_BROKEN_ZONE=${DNS_BROKEN_ZONE%.}
DNS_RECORDS=${DNS_RECORDS:-}

cmd=${1:-}; DIR=${2:-}
[ -n "$cmd" ] && [ -n "$DIR" ] || { sed -n '2,25p' "$0"; exit 2; }
mkdir -p "$DIR"; DIR=$(cd "$DIR" && pwd)
PIDF=$DIR/nsd.pid
is_running() { [ -f "$PIDF" ] && alive "$(cat "$PIDF")"; }

write_config() {
  mkdir -p "$DIR/xfr"
  cat > "$DIR/$DNS_ZONE.zone" <<EOF
\$ORIGIN $DNS_ZONE.
\$TTL 60
@                   IN SOA ns.$DNS_ZONE. hostmaster.$DNS_ZONE. $(date +%s) 3600 600 86400 60
@                   IN NS  ns.$DNS_ZONE.
ns                  IN A   127.0.0.1
spammer-domain.com  IN A   127.0.0.1
spammer-domain.com  IN TXT "listed: spammer-domain.com"
test                IN A   127.0.0.2
test                IN TXT "listed: test entry"
2.0.0.127           IN A   127.0.0.2
2.0.0.127           IN TXT "listed: 127.0.0.2 test entry"
$DNS_RECORDS
EOF
  rm -f "$DIR/$DNS_BROKEN_ZONE.zone"
  cat > "$DIR/nsd.conf" <<EOF
# written by dns.sh: a private NSD instance
server:
  ip-address: $SRV_HOST@$DNS_PORT
  port: $DNS_PORT
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "$DIR"
  database: ""
  zonelistfile: "$DIR/zone.list"
  xfrdfile: "$DIR/xfrd.state"
  xfrdir: "$DIR/xfr"
  pidfile: "$PIDF"
  logfile: "$DIR/nsd.log"
  server-count: 1
  tcp-count: 32
  verbosity: 1
  hide-version: yes
remote-control:
  control-enable: no
zone:
  name: "$DNS_ZONE"
  zonefile: "$DIR/$DNS_ZONE.zone"
zone:
  name: "$DNS_BROKEN_ZONE"
  zonefile: "$DIR/$DNS_BROKEN_ZONE.zone"
EOF
  nsd-checkconf "$DIR/nsd.conf"
  nsd-checkzone "$DNS_ZONE" "$DIR/$DNS_ZONE.zone" > /dev/null
}

start() {
  if is_running; then echo "nsd already running pid $(cat "$PIDF")"; return 0; fi
  local t0; t0=$(ms_now)
  ports_free "$DNS_PORT" || exit 1
  write_config
  nsd -c "$DIR/nsd.conf"             # forks; the parent returns once the pid file is written
  for _ in $(seq 100); do [ -s "$PIDF" ] && break; sleep 0.05; done
  wait_port "$SRV_HOST" "$DNS_PORT" 10
  echo "nsd started pid=$(cat "$PIDF") in $(( $(ms_now) - t0 )) ms"
  echo "  DNS $SRV_HOST:$DNS_PORT udp+tcp, zone $DNS_ZONE. (file $DIR/$DNS_ZONE.zone, log $DIR/nsd.log)"
  echo "  zone $DNS_BROKEN_ZONE. has no file: SERVFAIL"
}

stop() { stop_pidfile "$PIDF" nsd; wait_port_closed "$SRV_HOST" "$DNS_PORT" 5 || true; }

case $cmd in
  start) start ;;
  stop) stop ;;
  reload) stop; start ;;
  status) if is_running; then echo "nsd running pid $(cat "$PIDF")"; else echo "nsd not running"; exit 1; fi ;;
  *) sed -n '2,25p' "$0"; exit 2 ;;
esac
