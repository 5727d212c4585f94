#!/usr/bin/env bash
# fetchmail.sh -- fetch the messages of a POP3 (or IMAP) mailbox once with the real fetchmail
# client, each message into WORKDIR/out/msg-XXXXXX.eml (fetchmail puts a Received: header first).
#
# usage: fetchmail.sh WORKDIR HOST PORT USER PASSWORD [MODE] [fetchmail options...]
#   MODE: plain (default; no TLS at all), stls (STLS required, certificate checked),
#         ssl (implicit TLS, e.g. POP3S, certificate checked)
#   options e.g. -k (keep: RETR without DELE), -a (fetch all), -U (UIDL), -v (show the dialogue)
# environment: PROTO     POP3 (default) or IMAP; with IMAP, stls is STARTTLS and -k keeps the
#                        messages on the server
#              CA_FILE   the only authority trusted for stls/ssl (default WORKDIR/../tls/ca.crt)
#              CERT_NAME the name the server certificate must carry (default localhost:
#                        fetchmail checks DNS names only, never an IP address in the certificate)
# exit code: fetchmail's (0 mail fetched, 1 no mail, 2 socket or TLS error, 3 authentication
#            failed; man fetchmail, EXIT CODES)
# WORKDIR holds fetchmailrc (mode 0600), fetchmail's lock and UIDL state (FETCHMAILHOME), out/.
set -euo pipefail
W=${1:?workdir}; HOST=${2:?host}; PORT=${3:?port}; USER_=${4:?user}; PASS=${5:?password}
MODE=${6:-plain}
shift $(($# < 6 ? $# : 6))
mkdir -p "$W/out"; W=$(cd "$W" && pwd)
CA_FILE=${CA_FILE:-$W/../tls/ca.crt}
CERT_NAME=${CERT_NAME:-localhost}
# The folder becomes part of a shell command inside the rc file, where fetchmail would also
# expand %-sequences: only plain path characters are taken.
if ! [[ $W =~ ^[A-Za-z0-9._/-]+$ ]]; then
  echo "fetchmail.sh: WORKDIR may hold only letters, digits and . _ / -: $W" >&2; exit 2
fi
[[ $PORT =~ ^[0-9]+$ ]] || { echo "fetchmail.sh: PORT must be a number: $PORT" >&2; exit 2; }
PROTO=${PROTO:-POP3}
[[ $PROTO == POP3 || $PROTO == IMAP ]] || { echo "fetchmail.sh: PROTO must be POP3 or IMAP" >&2; exit 2; }

# rc FIELD -> the field as an rc-file string, so a password like p a"s\s stays one string and
# cannot add keywords (an mda, say) to the rc file. fetchmail's strings take backslash escapes
# and end at the first quote of their kind, so a field may not hold both kinds of quote.
rc() {
  local s=${1//\\/\\\\}
  if [[ $s != *\"* ]]; then printf '"%s"' "$s"
  elif [[ $s != *\'* ]]; then printf "'%s'" "$s"
  else echo "fetchmail.sh: a field may not hold both ' and \": $1" >&2; exit 2
  fi
}

q_host=$(rc "$HOST"); q_user=$(rc "$USER_"); q_pass=$(rc "$PASS"); q_me=$(rc "$(id -un)")
q_ca=$(rc "$CA_FILE"); q_name=$(rc "$CERT_NAME")
case $MODE in
  plain) tls='sslproto ""' ;; # without it fetchmail would try STLS on its own when offered
  stls) tls="sslproto \"TLS1.2+\" sslcertck sslcertfile $q_ca sslcommonname $q_name" ;;
  ssl) tls="ssl sslcertck sslcertfile $q_ca sslcommonname $q_name" ;;
  *) echo "fetchmail.sh: MODE must be plain, stls or ssl" >&2; exit 2 ;;
esac
(umask 077; cat > "$W/fetchmailrc") <<EOF
set no syslog
poll $q_host proto $PROTO port $PORT auth password timeout 10
  user $q_user there with password $q_pass is $q_me here
  $tls
  mda "cat > \$(mktemp -p '$W/out' msg-XXXXXX.eml)"
EOF
rc=0
FETCHMAILHOME=$W fetchmail -f "$W/fetchmailrc" --nodetach --nosyslog "$@" || rc=$?
echo "fetchmail exit $rc; $(find "$W/out" -type f | wc -l) file(s) in $W/out" >&2
exit $rc
