#!/usr/bin/python3
"""Test SMTP server on aiosmtpd (Debian's python3-aiosmtpd; run with /usr/bin/python3).

Every accepted message becomes OUTDIR/NNNNNN.eml (the data as received: CRLF line ends, added
dots removed) and OUTDIR/NNNNNN.json (mail_from, rcpt_tos, mail_options, auth_user, tls,
tls_mode "starttls" | "implicit" | null, peer, helo, size). Each file is written under a temporary
name and renamed; the .json comes last, so a reader polls for it.

The plain port offers STARTTLS (unless --no-starttls); --smtps-port adds a port with TLS from the
first byte. AUTH PLAIN and LOGIN check --users. A port of 0 is chosen by the system; --ports-file
then names the file that gets "smtp=N" and "smtps=M" once both listen.

Recipient hooks, by the local part's beginning (any case):
  reject...    RCPT gets 550 5.1.1
  tempfail...  RCPT gets 451 4.3.0
  drop...      the first message for that recipient is not stored: the connection is closed
               before the reply to the final "."; later ones are stored as usual.
Every AUTH attempt is logged as one line "auth MECHANISM USER ok|failed tls=MODE" on stdout.
"""
import argparse
import asyncio
import json
import logging
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True, help="plain SMTP port (0 = any free)")
    ap.add_argument("--smtps-port", type=int, default=-1,
                    help="implicit-TLS port (0 = any free, -1 = none)")
    ap.add_argument("--ports-file", help="written with the ports once they listen")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--users", default="alice:secret", help="user:pass,user:pass")
    ap.add_argument("--require-auth", action="store_true", help="MAIL FROM needs AUTH first (530)")
    ap.add_argument("--require-starttls", action="store_true", help="commands need STARTTLS first")
    ap.add_argument("--auth-require-tls", action="store_true",
                    help="offer AUTH only after STARTTLS (aiosmtpd's default; off here)")
    ap.add_argument("--no-starttls", action="store_true", help="the plain port offers no STARTTLS")
    ap.add_argument("--no-8bitmime", action="store_true", help="EHLO offers no 8BITMIME")
    return ap.parse_args()


def tls_mode(server, session):
    # session.ssl is set by STARTTLS only; implicit TLS shows in the transport.
    if session.ssl is not None:
        return "starttls"
    if server.transport is not None and server.transport.get_extra_info("ssl_object") is not None:
        return "implicit"
    return None


class Authenticator:
    def __init__(self, users):
        self.users = users

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = False
        user = ""
        if isinstance(auth_data, LoginPassword):
            user = auth_data.login.decode("utf-8", "replace")
            ok = self.users.get(user) == auth_data.password.decode("utf-8", "replace")
        print("auth %s %s %s tls=%s" % (mechanism, user, "ok" if ok else "failed",
                                         tls_mode(server, session)), flush=True)
        if ok:
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)


class StoreHandler:
    def __init__(self, outdir, offer_8bitmime):
        self.outdir = outdir
        self.offer_8bitmime = offer_8bitmime
        self.n = len([f for f in os.listdir(outdir) if f.endswith(".eml")])
        self.dropped = set()

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.offer_8bitmime:
            return responses
        return [r for r in responses if r[4:].upper() != "8BITMIME"]

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@", 1)[0].lower()
        if local.startswith("reject"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if local.startswith("tempfail"):
            return "451 4.3.0 <%s>: Temporary failure, try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    def drop_once(self, envelope):
        for address in envelope.rcpt_tos:
            key = address.lower()
            if key.startswith("drop") and key not in self.dropped:
                self.dropped.add(key)
                return True
        return False

    async def handle_DATA(self, server, session, envelope):
        if self.drop_once(envelope):
            print("dropped the connection before the reply to the data for %s" %
                  envelope.rcpt_tos, flush=True)
            server.transport.abort()
            return "421 4.3.0 closed"  # never arrives: the connection is gone
        self.n += 1
        base = os.path.join(self.outdir, "%06d" % self.n)
        content = envelope.original_content or envelope.content or b""
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        mode = tls_mode(server, session)
        meta = {
            "id": self.n,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "auth_user": session.auth_data if session.authenticated else None,
            "tls": mode is not None,
            "tls_mode": mode,
            "peer": list(session.peer) if session.peer else None,
            "helo": session.host_name,
            "size": len(content),
        }
        with open(base + ".eml.tmp", "wb") as f:
            f.write(content)
        os.rename(base + ".eml.tmp", base + ".eml")
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f, indent=1)
        os.rename(base + ".json.tmp", base + ".json")
        print("stored %s.eml from=%s to=%s auth=%s tls=%s" % (
            base, envelope.mail_from, envelope.rcpt_tos, meta["auth_user"], mode), flush=True)
        return "250 2.0.0 OK: queued as %06d" % self.n


def write_ports(path, ports):
    with open(path + ".tmp", "w") as f:
        for name, port in ports:
            f.write("%s=%d\n" % (name, port))
    os.rename(path + ".tmp", path)


async def main():
    a = parse_args()
    logging.getLogger("mail.log").setLevel(logging.ERROR)  # aiosmtpd's deprecation chatter
    os.makedirs(a.outdir, exist_ok=True)
    users = dict(u.split(":", 1) for u in a.users.split(",") if u)
    tls_ctx = None
    if a.cert:
        tls_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_ctx.load_cert_chain(a.cert, a.key)
    handler = StoreHandler(a.outdir, not a.no_8bitmime)
    kw = dict(
        hostname="localhost",  # no socket.getfqdn() look-ups at start
        ident="Kestrix test SMTP server",
        decode_data=False,
        enable_SMTPUTF8=True,
        tls_context=None if a.no_starttls else tls_ctx,
        require_starttls=a.require_starttls,
        auth_required=a.require_auth,
        auth_require_tls=a.auth_require_tls,
        authenticator=Authenticator(users),
    )
    loop = asyncio.get_running_loop()
    plain = await loop.create_server(lambda: SMTP(handler, **kw), a.host, a.port)
    servers = [plain]
    ports = [("smtp", plain.sockets[0].getsockname()[1])]
    if a.smtps_port >= 0:
        kw_tls = dict(kw, tls_context=None, require_starttls=False)
        implicit = await loop.create_server(lambda: SMTP(handler, **kw_tls), a.host,
                                            a.smtps_port, ssl=tls_ctx)
        servers.append(implicit)
        ports.append(("smtps", implicit.sockets[0].getsockname()[1]))
    if a.ports_file:
        write_ports(a.ports_file, ports)
    print("smtp listening on %s %s (STARTTLS %s, users %s)" % (
        a.host, " ".join("%s=%d" % p for p in ports),
        "off" if a.no_starttls or not tls_ctx else "on", ",".join(users)), flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for s in servers:
        s.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
