#!/usr/bin/env bash
# dovecot.sh -- a private Dovecot 2.3 (POP3, IMAP, POP3S, IMAPS) on 127.0.0.1, all state in DIR.
# Nothing from /etc/dovecot is read; the packages' own service is never started.
#
# usage:
#   dovecot.sh start   DIR               start (daemonizes; pid file DIR/dovecot.pid)
#   dovecot.sh stop    DIR               stop (TERM to the master; Dovecot takes ~1.1 s)
#   dovecot.sh kill    DIR               fast stop for throw-away state: SIGKILL the process group
#   dovecot.sh status  DIR
#   dovecot.sh deliver DIR USER FILE...  one message per file into USER's INBOX, in the order given
#   dovecot.sh list    DIR USER          what USER's INBOX holds (server running): a line per
#                                        message, "uid<TAB>uidl<TAB>size<TAB>flags<TAB>subject"
#   dovecot.sh clear   DIR USER          expunge every message of USER
#   dovecot.sh recreate DIR USER FILE... USER's INBOX made anew (server running): its messages go,
#                                        the files come in the order given with UIDs from 1
#                                        under a new UIDVALIDITY
#
# environment (defaults):
#   SRV_HOST=127.0.0.1 POP3_PORT=11110 IMAP_PORT=11143 POP3S_PORT=11995 IMAPS_PORT=11993
#   DOVECOT_USERS_FILE  lines "user:password"; the password is the rest of the line, verbatim
#                       (spaces, quotes and backslashes are fine; no colon). Default: alice:secret
#   MAIL_USER=nobody    the account owning the mail when started as root
#   TLS_DIR=DIR/tls     test CA + server certificate (make-ca.sh makes them if missing)
#   OWNER_PID           if set, the instance is killed once that process has ended (a test
#                       that crashes leaves no server behind)
#   PLAINTEXT_AUTH=yes  "no": no password over a plain connection before STARTTLS (IMAP then
#                       announces LOGINDISABLED). Dovecot trusts a client whose address is its
#                       own, so connect from another one (relay.py --source 127.0.0.2).
#   IMAP_CAPABILITY     the capability list IMAP announces after log-in instead of Dovecot's own
#                       (e.g. one without UIDPLUS)
#   OAUTH2_INTROSPECTION_URL  if set, SASL XOAUTH2 and OAUTHBEARER are offered too: Dovecot asks
#                       this RFC 7662 endpoint (oauth2_server.py's /introspect, http or https
#                       trusting TLS_DIR/ca.crt) whose token a client gives, and takes it when the
#                       answer is active and its "username" is the user logging in. Passwords
#                       (PLAIN, LOGIN, USER/PASS, IMAP LOGIN) keep working beside it.
#   OAUTH2_MECHANISMS="xoauth2 oauthbearer"  the token mechanisms offered with it, e.g. xoauth2
#                       alone
#
# DIR holds dovecot.conf, users, dovecot.log (logins and failed logins are logged there),
# dovecot.pid, run/, state/, mail/USER/Maildir. As root the master stays root, logins run as
# dovenull chrooted into run/, mail processes chroot into mail/ as MAIL_USER (Dovecot refuses
# uid 0 for mail) and auth runs as root so it can read DIR/users inside a 0700 temporary folder.
# As a plain user everything runs as that user without chroot.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/common.sh"

SRV_HOST=${SRV_HOST:-127.0.0.1}
POP3_PORT=${POP3_PORT:-11110}
IMAP_PORT=${IMAP_PORT:-11143}
POP3S_PORT=${POP3S_PORT:-11995}
IMAPS_PORT=${IMAPS_PORT:-11993}
PORTS=("$POP3_PORT" "$IMAP_PORT" "$POP3S_PORT" "$IMAPS_PORT")

cmd=${1:-}; DIR=${2:-}
[ -n "$cmd" ] && [ -n "$DIR" ] || { sed -n '2,43p' "$0"; exit 2; }
mkdir -p "$DIR"; DIR=$(cd "$DIR" && pwd)
CONF=$DIR/dovecot.conf
# The deepest unix socket is DIR/run/token-login/imap-urlauth; sun_path holds 107 bytes.
if [ ${#DIR} -gt 78 ]; then
  echo "dovecot.sh: DIR path too long (${#DIR} > 78 chars, unix socket limit): $DIR" >&2; exit 1
fi
TLS_DIR=${TLS_DIR:-$DIR/tls}

mail_owner() { # prints "uid gid name"
  if [ "$(id -u)" = 0 ]; then
    local u=${MAIL_USER:-nobody}
    echo "$(id -u "$u") $(id -g "$u") $u"
  else
    echo "$(id -u) $(id -g) $(id -un)"
  fi
}

# user_lines -> the "user:password" lines of DOVECOT_USERS_FILE (or the default user), checked
user_lines() {
  local line n=0
  if [ -z "${DOVECOT_USERS_FILE:-}" ]; then echo "alice:secret"; return; fi
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [ -z "$line" ] && continue
    if ! [[ ${line%%:*} =~ ^[A-Za-z0-9._-]+$ ]] || [[ $line != *:* ]] || [[ ${line#*:} == *:* ]]; then
      echo "dovecot.sh: $DOVECOT_USERS_FILE line $n: want user:password (user of letters," \
        "digits, . _ -; no colon in the password)" >&2
      return 1
    fi
    printf '%s\n' "$line"
  done < "$DOVECOT_USERS_FILE"
}

write_users() {
  local muid mgid lines user chroot_mark=/
  read -r muid mgid _ < <(mail_owner)
  lines=$(user_lines)
  # "/./" marks the chroot: as root, mail processes chroot into DIR/mail before dropping to
  # MAIL_USER, so DIR's parents need no permission changes.
  [ "$(id -u)" = 0 ] && chroot_mark=/./
  (umask 077; : > "$DIR/users")
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    user=${line%%:*}
    # passwd-file: user:{scheme}password:uid:gid:gecos:home:shell:extra
    printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$user" "${line#*:}" "$muid" "$mgid" \
      "$DIR/mail$chroot_mark$user" >> "$DIR/users"
    mkdir -p "$DIR/mail/$user/Maildir/"{new,cur,tmp}
  done <<< "$lines"
  [ "$(id -u)" = 0 ] && chown -R "$muid:$mgid" "$DIR/mail"
  return 0
}

privileges() {
  if [ "$(id -u)" = 0 ]; then
    cat <<EOF
valid_chroot_dirs = $DIR/mail
service auth {
  user = root
}
EOF
  else
    cat <<EOF
default_internal_user = $(id -un)
default_internal_group = $(id -gn)
default_login_user = $(id -un)
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
service pop3-login {
  chroot =
}
EOF
  fi
}

plaintext_auth() {
  if [ "${PLAINTEXT_AUTH:-yes}" = no ]; then
    echo "disable_plaintext_auth = yes"
  else
    echo "disable_plaintext_auth = no"
  fi
  if [ -n "${IMAP_CAPABILITY:-}" ]; then echo "imap_capability = $IMAP_CAPABILITY"; fi
}

# The passdbs: passwords from DIR/users, and with OAUTH2_INTROSPECTION_URL tokens checked by
# the authorization server (each passdb only for its own mechanisms, so a token is never tried
# as a password nor a password sent to the authorization server).
passdbs() {
  local mechanisms=""
  if [ -n "${OAUTH2_INTROSPECTION_URL:-}" ]; then
    mechanisms="  mechanisms = plain login"
    write_oauth2_config
    cat <<EOF
passdb {
  driver = oauth2
  mechanisms = $(oauth2_mechanisms)
  args = $DIR/oauth2.conf.ext
}
EOF
  fi
  cat <<EOF
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $DIR/users
$mechanisms
}
EOF
}

write_oauth2_config() {
  cat > "$DIR/oauth2.conf.ext" <<EOF
introspection_mode = post
introspection_url = $OAUTH2_INTROSPECTION_URL
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
tls_ca_cert_file = $TLS_DIR/ca.crt
timeout_msecs = 10000
EOF
}

oauth2_mechanisms() { echo "${OAUTH2_MECHANISMS:-xoauth2 oauthbearer}"; }

auth_mechanisms() {
  if [ -n "${OAUTH2_INTROSPECTION_URL:-}" ]; then
    echo "auth_mechanisms = plain login $(oauth2_mechanisms)"
  else
    echo "auth_mechanisms = plain login"
  fi
}

write_config() {
  mkdir -p "$DIR/run" "$DIR/state" "$DIR/mail"
  "$HERE/make-ca.sh" "$TLS_DIR"
  write_users
  cat > "$CONF" <<EOF
# generated by dovecot.sh -- private instance, nothing from /etc/dovecot is read
protocols = pop3 imap
listen = $SRV_HOST
base_dir = $DIR/run
state_dir = $DIR/state
instance_name = dovecot-test-$(basename "$DIR")
log_path = $DIR/dovecot.log
info_log_path = $DIR/dovecot.log
auth_verbose = yes
ssl = yes
ssl_cert = <$TLS_DIR/server.crt
ssl_key = <$TLS_DIR/server.key
$(plaintext_auth)
$(auth_mechanisms)
# A wrong password is answered at once (failures are still flushed by a 0.5 s timer), and the
# per-address auth penalty is off: otherwise every login after a failed one waits 2..15 s.
# With mode 0 no anvil-auth-penalty socket is made and auth turns the penalty off; a stale
# socket file from an earlier run would make auth retry for ~5 s, so start wipes DIR/run.
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
first_valid_uid = 1
mail_location = maildir:~/Maildir
# UIDL = IMAP UID + UIDVALIDITY, stable across sessions and restarts
pop3_uidl_format = %08Xu%08Xv
$(passdbs)
userdb {
  driver = passwd-file
  args = username_format=%u $DIR/users
}
service imap-login {
  inet_listener imap {
    port = $IMAP_PORT
  }
  inet_listener imaps {
    port = $IMAPS_PORT
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $POP3_PORT
  }
  inet_listener pop3s {
    port = $POP3S_PORT
    ssl = yes
  }
}
$(privileges)
EOF
}

# watch_owner MASTER_PID -> waits until OWNER_PID or the master has ended, then kills the instance
watch_owner() {
  while alive "$OWNER_PID" && alive "$1"; do sleep 0.5; done
  if alive "$1"; then kill -KILL -- "-$1" 2> /dev/null; fi
}

is_running() { [ -f "$DIR/dovecot.pid" ] && alive "$(cat "$DIR/dovecot.pid")"; }

start() {
  if is_running; then echo "dovecot already running, pid $(cat "$DIR/dovecot.pid")"; return 0; fi
  local t0 p; t0=$(ms_now)
  ports_free "${PORTS[@]}" || exit 1
  rm -rf "$DIR/run" # stale sockets from an earlier run would be reused
  write_config
  doveconf -c "$CONF" -n > /dev/null
  dovecot -c "$CONF" # daemonizes; the master writes DIR/run/master.pid
  for _ in $(seq 200); do [ -s "$DIR/run/master.pid" ] && break; sleep 0.05; done
  [ -s "$DIR/run/master.pid" ] || { echo "dovecot wrote no pid file; log:" >&2; cat "$DIR/dovecot.log" >&2; exit 1; }
  cp "$DIR/run/master.pid" "$DIR/dovecot.pid"
  # readiness from /proc/net/tcp: a probe connection would leave a login process waiting
  for p in "${PORTS[@]}"; do
    wait_port "$SRV_HOST" "$p" 10 || { cat "$DIR/dovecot.log" >&2; exit 1; }
  done
  if [ -n "${OWNER_PID:-}" ]; then
    watch_owner "$(cat "$DIR/dovecot.pid")" < /dev/null > /dev/null 2>&1 &
  fi
  echo "dovecot started pid=$(cat "$DIR/dovecot.pid") in $(($(ms_now) - t0)) ms"
  echo "  POP3  $SRV_HOST:$POP3_PORT   IMAP  $SRV_HOST:$IMAP_PORT   (plain; STLS/STARTTLS offered)"
  echo "  POP3S $SRV_HOST:$POP3S_PORT  IMAPS $SRV_HOST:$IMAPS_PORT  (implicit TLS)  CA: $TLS_DIR/ca.crt"
  echo "  maildirs: $DIR/mail/<user>/Maildir   log: $DIR/dovecot.log"
}

wait_ports_closed() {
  local p
  for p in "${PORTS[@]}"; do wait_port_closed "$SRV_HOST" "$p" 5 || true; done
}

stop() {
  stop_pidfile "$DIR/dovecot.pid" dovecot
  wait_ports_closed
}

fast_kill() {
  local pid
  pid=$(cat "$DIR/dovecot.pid" 2> /dev/null) || { echo "dovecot: no pid file"; return 0; }
  # the master called setsid(): its pid is the process group of the whole instance
  if alive "$pid"; then
    kill -KILL -- "-$pid" 2> /dev/null || kill -KILL "$pid"
    echo "dovecot: group $pid killed"
  fi
  rm -f "$DIR/dovecot.pid"
  wait_ports_closed
}

maildir() {
  local md=$DIR/mail/${1:?user}/Maildir
  [ -d "$md/new" ] || { echo "dovecot.sh: no such user: $1" >&2; exit 1; }
  echo "$md"
}

deliver() {
  local user=${1:?user}; shift
  local md n=0 host f name now last=0 muid mgid
  md=$(maildir "$user")
  host=$(hostname | tr '/:' '__')
  read -r muid mgid _ < <(mail_owner)
  for f in "$@"; do
    # <secs>.M<usecs>P<pid>Q<n>.<host>,S=<size>, written to tmp/ and renamed into new/. Dovecot
    # numbers new files by (secs, usecs) of their names, so both come from ONE clock reading and
    # every name is strictly later than the one before.
    n=$((n + 1))
    now=$(date +%s%6N)
    [ "$now" -le "$last" ] && now=$((last + 1))
    last=$now
    name="${now:0:${#now}-6}.M${now: -6}P$$Q$n.$host,S=$(stat -c %s "$f")"
    cp "$f" "$md/tmp/$name"
    [ "$(id -u)" = 0 ] && chown "$muid:$mgid" "$md/tmp/$name"
    mv "$md/tmp/$name" "$md/new/$name"
  done
  echo "delivered $n message(s) to $user"
}

list() {
  local user=${1:?user} validity uid rest
  maildir "$user" > /dev/null
  is_running || { echo "dovecot.sh: list asks the server, which is not running" >&2; exit 1; }
  validity=$(doveadm -c "$CONF" -f tab mailbox status -u "$user" uidvalidity INBOX | awk -F "\t" 'END { print $NF }')
  # the UIDL as pop3_uidl_format makes it: UID and UIDVALIDITY in 8 hex digits each
  doveadm -c "$CONF" -f tab fetch -u "$user" "uid size.physical flags hdr.subject" \
    mailbox INBOX all | tail -n +2 | while IFS=$'\t' read -r uid rest; do
    printf '%s\t%08x%08x\t%s\n' "$uid" "$uid" "$validity" "$rest"
  done
}

clear_box() {
  local user=${1:?user} md
  md=$(maildir "$user")
  if is_running; then
    doveadm -c "$CONF" expunge -u "$user" mailbox INBOX all
  else
    rm -f "$md/new/"* "$md/cur/"*
  fi
  echo "cleared $user"
}

# Dovecot keeps a Maildir's UIDs and UIDVALIDITY in its uid list and index; without them the
# next delivery numbers the mailbox again from 1 under the next UIDVALIDITY of its counter.
recreate() {
  local user=${1:?user} md; shift
  md=$(maildir "$user")
  is_running || { echo "dovecot.sh: recreate asks the server, which is not running" >&2; exit 1; }
  clear_box "$user" > /dev/null
  rm -f "$md/dovecot-uidlist" "$md/"dovecot.index*
  deliver "$user" "$@"
}

by_uid() { # by_uid USER UID ARGS... -> doveadm ARGS on the message of that UID in USER's INBOX
  local user=${1:?user} uid=${2:?uid}; shift 2
  maildir "$user" > /dev/null
  is_running || { echo "dovecot.sh: $1 asks the server, which is not running" >&2; exit 1; }
  doveadm -c "$CONF" "$@" -u "$user" mailbox INBOX uid "$uid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  kill) fast_kill ;;
  status)
    if is_running; then echo "dovecot running pid $(cat "$DIR/dovecot.pid")"; else echo "dovecot not running"; exit 1; fi ;;
  deliver) shift 2; deliver "$@" ;;
  list) list "${3:-}" ;;
  clear) clear_box "${3:-}" ;;
  recreate) shift 2; recreate "$@" ;;
  flag) by_uid "${3:-}" "${4:-}" flags add "${5:?flag}" ;;
  expunge) by_uid "${3:-}" "${4:-}" expunge ;;
  *) sed -n '2,43p' "$0"; exit 2 ;;
esac
