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

With --oauth2-introspection URL, AUTH XOAUTH2 and OAUTHBEARER (RFC 7628) are offered too: the
token is taken when that RFC 7662 endpoint (oauth2_server.py's /introspect) calls it active for
the user logging in. A refused token gets the challenge a large provider sends, the base64 of
{"status":"401","schemes":"bearer","scope":"mail"} (XOAUTH2) or {"status":"invalid_token",...}
(OAUTHBEARER), and after the client's answer to it 535 5.7.8. A response that names no user or
no bearer token gets 535 at once, like Dovecot's. When the endpoint cannot be asked: 454 4.7.0,
logged "auth MECHANISM USER unavailable (REASON)". The token is never logged.
--oauth2-mechanisms names the token mechanisms offered (default XOAUTH2,OAUTHBEARER), e.g.
XOAUTH2 alone, as servers do that never learnt OAUTHBEARER.
"""
import argparse
import asyncio
import base64
import binascii
import json
import logging
import os
import signal
import ssl
import sys
import urllib.parse
import urllib.request

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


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
    ap.add_argument("--oauth2-introspection", metavar="URL",
                    help="also offer AUTH XOAUTH2 and OAUTHBEARER, checking tokens there")
    ap.add_argument("--oauth2-mechanisms", default=",".join(TOKEN_MECHANISMS),
                    help="the token mechanisms AUTH offers, comma-separated "
                    "(default %(default)s)")
    ap.add_argument("--oauth2-ca", help="the authority for an https introspection URL "
                    "(default: ca.crt beside --cert)")
    return ap.parse_args()


TOKEN_MECHANISMS = ("XOAUTH2", "OAUTHBEARER")


def excluded_mechanisms(a):
    """The token mechanisms AUTH must not offer; SystemExit for one it does not know."""
    if not a.oauth2_introspection:
        return []
    offered = {m.strip().upper() for m in a.oauth2_mechanisms.split(",") if m.strip()}
    if not offered or not offered <= set(TOKEN_MECHANISMS):
        sys.exit("--oauth2-mechanisms: want some of %s" % ",".join(TOKEN_MECHANISMS))
    return [m for m in TOKEN_MECHANISMS if m not in offered]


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


class TokenChecker:
    """Asks the authorization server's introspection endpoint whose an access token is."""

    def __init__(self, url, cafile):
        self.url = url
        self.context = ssl.create_default_context(cafile=cafile)

    def user_of(self, token):
        """The user the token is active for, or None; OSError when the server cannot say."""
        body = urllib.parse.urlencode({"token": token}).encode()
        try:
            with urllib.request.urlopen(self.url, data=body, timeout=10,
                                        context=self.context) as reply:
                answer = json.load(reply)
        except ValueError as error:
            raise OSError("no JSON from the introspection endpoint") from error
        return answer.get("username") if answer.get("active") is True else None


def parse_token_response(mechanism, blob):
    """(user, token) from an XOAUTH2 or OAUTHBEARER client response; None when malformed."""
    parts = blob.decode("utf-8", "replace").split("\x01")
    fields = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
    if mechanism == "XOAUTH2":
        user = parts[0][5:] if parts[0].startswith("user=") else None
    else:  # GS2 header "n,a=USER," (RFC 7628); like Dovecot, the user must be named
        header = parts[0].split(",")
        if len(header) < 2 or header[0] not in ("n", "y") or not header[1].startswith("a="):
            return None
        user = header[1][2:]
    scheme, _, token = fields.get("auth", "").partition(" ")
    if user is None or scheme.lower() != "bearer" or not token:
        return None
    return user, token


class TokenStoreHandler(StoreHandler):
    """StoreHandler that also takes OAuth2 access tokens (aiosmtpd offers each auth_ method)."""

    ERRORS = {"XOAUTH2": {"status": "401", "schemes": "bearer", "scope": "mail"},
              "OAUTHBEARER": {"status": "invalid_token", "schemes": "bearer", "scope": "mail"}}

    def __init__(self, outdir, offer_8bitmime, checker):
        super().__init__(outdir, offer_8bitmime)
        self.checker = checker

    async def auth_XOAUTH2(self, server, args):
        return await self.token_auth(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.token_auth(server, args, "OAUTHBEARER")

    async def token_auth(self, server, args, mechanism):
        blob = await self.client_response(server, args)
        if blob is MISSING:  # aiosmtpd has answered already (501)
            return AuthResult(success=False, handled=True)
        parsed = parse_token_response(mechanism, blob)
        user = None
        try:
            if parsed:
                owner = await asyncio.get_running_loop().run_in_executor(
                    None, self.checker.user_of, parsed[1])
                user = owner if owner is not None and parsed[0] == owner else None
        except OSError as error:
            self.report(server, mechanism, parsed[0], "unavailable (%s)" % error)
            return AuthResult(success=False, handled=False,
                              message="454 4.7.0 Temporary authentication failure")
        self.report(server, mechanism, parsed[0] if parsed else "", "ok" if user else "failed")
        if user:
            return AuthResult(success=True, auth_data=user)
        if not parsed:  # like Dovecot: no user or no token, no error report
            return AuthResult(success=False, handled=False)
        # Like large providers: an error report as a challenge, then the failure.
        if await server.challenge_auth(
                json.dumps(self.ERRORS[mechanism], separators=(",", ":"))) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False)

    @staticmethod
    def report(server, mechanism, user, outcome):
        print("auth %s %s %s tls=%s" % (mechanism, user, outcome,
                                         tls_mode(server, server.session)), flush=True)

    @staticmethod
    async def client_response(server, args):
        if len(args) == 1:
            return await server.challenge_auth("")
        try:
            return base64.b64decode(args[1], validate=True)
        except binascii.Error:
            await server.push("501 5.5.2 Can't decode base64")
            return MISSING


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
    if a.oauth2_introspection:
        cafile = a.oauth2_ca or os.path.join(os.path.dirname(a.cert or "."), "ca.crt")
        handler = TokenStoreHandler(a.outdir, not a.no_8bitmime,
                                    TokenChecker(a.oauth2_introspection, cafile))
    else:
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
        auth_exclude_mechanism=excluded_mechanisms(a),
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
