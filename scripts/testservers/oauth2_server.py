#!/usr/bin/env python3
"""oauth2_server.py -- an OAuth 2.0 authorization server on 127.0.0.1 for tests of mail programs
that sign in with a browser: it approves (or denies) at once for a test user, hands out tokens
for authorization codes (PKCE S256 only) and refresh tokens, revokes them, and tells mail servers
(Dovecot's oauth2 passdb, the SMTP test server) whose token a client presents.
Python 3 standard library only.

usage: oauth2_server.py [--listen PORT] [--log FILE] [--tls-dir DIR] [--users alice,bob]
                        [--client-id ID] [--client-secret SECRET] [--access-lifetime SECONDS]
                        [--rotate-refresh-tokens] [--deny]

  --listen PORT          port to listen on (default 0: any free port)
  --log FILE             the log, one JSON object a line (below); default standard error
  --tls-dir DIR          HTTPS with DIR/server.crt and DIR/server.key (make-ca.sh); default HTTP
  --users LIST           the users who may sign in, comma-separated (default alice); the sign-in
                         approves login_hint when it names one of them, otherwise the first
  --client-id ID         the one client that may ask (default kestrix-test)
  --client-secret S      the client must also give this secret (HTTP Basic or client_secret);
                         default: a public client without one
  --access-lifetime N    seconds an access token lives (default 3600)
  --rotate-refresh-tokens  each refresh gives a new refresh token and ends the old one
  --deny                 the user refuses every sign-in (also switchable through /control)

Endpoints (form-encoded bodies, JSON answers):
  GET  /authorize   response_type=code, client_id, redirect_uri (http on 127.0.0.1, localhost or
                    [::1]), state, code_challenge, code_challenge_method=S256, scope, login_hint.
                    A bad client or redirect_uri gets a 400 page; otherwise 302 to redirect_uri
                    with code and state, or error=access_denied (--deny) / invalid_request.
  POST /token       grant_type=authorization_code (code, redirect_uri, code_verifier, client_id)
                    or refresh_token (refresh_token, client_id): {"access_token", "token_type":
                    "Bearer", "expires_in", "refresh_token", "scope"}; a failure is 400
                    {"error": "invalid_grant" | "invalid_request" | ...} or 401 invalid_client.
                    A code works once and for 60 s; using it again also ends its grant.
  POST /revoke      token=... (RFC 7009): a refresh token ends its grant with every access token
                    of it, an access token only itself. Always 200.
  POST /introspect  token=... (RFC 7662): {"active": true, "username", "email", "sub", "scope",
                    "client_id", "token_type", "exp", "iat"} or {"active": false}.
  GET  /.well-known/oauth-authorization-server   the endpoints (RFC 8414)
  POST /control     for tests only: action=expire (every access token expires now),
                    action=revoke&user=U (every grant of U ends), action=deny&on=1|0,
                    action=lifetime&seconds=N (for tokens given from now on).

Tokens are opaque: "kxac-..." codes, "kxat-..." access and "kxrt-..." refresh tokens. The log
never holds one: it names a token by its fingerprint, "sha256:" and the first 12 hex digits of
the SHA-256 of the token. Events: {"event": "authorize", "result": "approved" | "denied" |
"refused", "user", "client_id", "scope", "reason"}, {"event": "token", "grant":
"authorization_code" | "refresh_token", "result": "ok" | ERROR, "user", "access_token",
"refresh_token", "reason"}, {"event": "introspect", "active", "user", "token", "reason"},
{"event": "revoke", "token", "kind"}, {"event": "control", "action", ...}.
Prints "listening on PORT" once ready; stops on SIGTERM or SIGINT, or when the process that
started it ends.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import ssl
import threading
import time
import urllib.parse

from serving import add_arguments, log, serve

CODE_LIFETIME = 60
VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")
LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "::1"}


def fingerprint(token):
    return "sha256:" + hashlib.sha256(token.encode()).hexdigest()[:12]


def new_token(kind):
    return f"kx{kind}-" + secrets.token_urlsafe(32)


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


def event(name, **fields):
    log(json.dumps(dict(event=name, **{k: v for k, v in fields.items() if v is not None})))


class OAuthError(Exception):
    def __init__(self, error, reason, status=400):
        super().__init__(reason)
        self.error = error
        self.reason = reason
        self.status = status


class Grant:
    """What one sign-in of a user allowed: its refresh token and the access tokens from it."""

    def __init__(self, user, client_id, scope):
        self.user = user
        self.client_id = client_id
        self.scope = scope
        self.refresh_token = None
        self.revoked = False


class State:
    """Every code, grant and token, behind one lock (each connection runs on a thread)."""

    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.deny = options.deny
        self.lifetime = options.access_lifetime
        self.codes = {}    # code -> dict(grant, redirect_uri, challenge, expires, used)
        self.refresh = {}  # refresh token -> Grant
        self.access = {}   # access token -> (Grant, expiry)

    # -- authorize ---------------------------------------------------------------------------
    def authorize(self, query):
        """The redirect for an authorization request, or OAuthError for a 400 page."""
        if query.get("client_id") != self.options.client_id:
            raise OAuthError("invalid_client", "unknown client_id")
        redirect = query.get("redirect_uri", "")
        parsed = urllib.parse.urlsplit(redirect)
        if parsed.scheme != "http" or parsed.hostname not in LOOPBACK_HOSTS or not parsed.port:
            raise OAuthError("invalid_request", "redirect_uri must be http on a loopback port")
        answer = {"state": query["state"]} if "state" in query else {}
        try:
            answer.update(self.approve(query, redirect))
        except OAuthError as error:
            answer.update(error=error.error, error_description=error.reason)
        separator = "&" if parsed.query else "?"
        return redirect + separator + urllib.parse.urlencode(answer)

    def approve(self, query, redirect):
        if query.get("response_type") != "code":
            raise self.refused(query, "unsupported_response_type", "response_type must be code")
        if query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            raise self.refused(query, "invalid_request", "PKCE with S256 is required")
        users = self.options.users
        user = query.get("login_hint") if query.get("login_hint") in users else users[0]
        scope = query.get("scope", "")
        with self.lock:
            if self.deny:
                event("authorize", result="denied", user=user, client_id=query["client_id"])
                raise OAuthError("access_denied", "the user refused")
            code = new_token("ac")
            self.codes[code] = dict(grant=Grant(user, query["client_id"], scope),
                                    redirect_uri=redirect, challenge=query["code_challenge"],
                                    expires=time.time() + CODE_LIFETIME, used=False)
        event("authorize", result="approved", user=user, client_id=query["client_id"],
              scope=scope)
        return {"code": code}

    @staticmethod
    def refused(query, error, reason):
        event("authorize", result="refused", client_id=query.get("client_id"), reason=reason)
        return OAuthError(error, reason)

    # -- token -------------------------------------------------------------------------------
    def check_client(self, form, basic):
        client_id, secret = basic if basic else (form.get("client_id"), form.get("client_secret"))
        if client_id != self.options.client_id:
            raise OAuthError("invalid_client", "unknown client_id", 401)
        if self.options.client_secret is not None and secret != self.options.client_secret:
            raise OAuthError("invalid_client", "wrong client secret", 401)

    def token(self, form, basic):
        grant_type = form.get("grant_type")
        try:
            self.check_client(form, basic)
            if grant_type == "authorization_code":
                return self.exchange_code(form)
            if grant_type == "refresh_token":
                return self.refresh_grant(form)
            raise OAuthError("unsupported_grant_type", "grant_type must be authorization_code "
                             "or refresh_token")
        except OAuthError as error:
            event("token", grant=grant_type, result=error.error, reason=error.reason)
            raise

    def exchange_code(self, form):
        code = form.get("code", "")
        verifier = form.get("code_verifier", "")
        with self.lock:
            issued = self.codes.get(code)
            if issued is None or issued["expires"] < time.time():
                raise OAuthError("invalid_grant", "unknown or expired code")
            grant = issued["grant"]
            if issued["used"]:
                self.end(grant)
                raise OAuthError("invalid_grant", "code used again; its grant is revoked")
            issued["used"] = True
            if form.get("redirect_uri") != issued["redirect_uri"]:
                raise OAuthError("invalid_grant", "redirect_uri differs from the authorization's")
            if not VERIFIER.fullmatch(verifier):
                raise OAuthError("invalid_request", "code_verifier missing or malformed")
            if challenge_of(verifier) != issued["challenge"]:
                raise OAuthError("invalid_grant", "PKCE verifier does not match the challenge")
            grant.refresh_token = new_token("rt")
            self.refresh[grant.refresh_token] = grant
            return self.issue(grant, "authorization_code")

    def refresh_grant(self, form):
        with self.lock:
            grant = self.refresh.get(form.get("refresh_token", ""))
            if grant is None or grant.revoked:
                raise OAuthError("invalid_grant", "unknown or revoked refresh token")
            if self.options.rotate_refresh_tokens:
                del self.refresh[grant.refresh_token]
                grant.refresh_token = new_token("rt")
                self.refresh[grant.refresh_token] = grant
            return self.issue(grant, "refresh_token")

    def issue(self, grant, grant_type):
        """A new access token of the grant, as the token endpoint answers (lock held)."""
        access = new_token("at")
        self.access[access] = (grant, time.time() + self.lifetime)
        event("token", grant=grant_type, result="ok", user=grant.user,
              access_token=fingerprint(access), refresh_token=fingerprint(grant.refresh_token))
        return {"access_token": access, "token_type": "Bearer", "expires_in": self.lifetime,
                "refresh_token": grant.refresh_token, "scope": grant.scope}

    def end(self, grant):
        """Revokes the grant with every token of it (lock held)."""
        grant.revoked = True
        self.refresh.pop(grant.refresh_token, None)
        for token in [t for t, (g, _) in self.access.items() if g is grant]:
            del self.access[token]

    # -- revoke, introspect, control ---------------------------------------------------------
    def revoke(self, form):
        token = form.get("token", "")
        with self.lock:
            kind = "unknown"
            if token in self.refresh:
                self.end(self.refresh[token])
                kind = "refresh"
            elif self.access.pop(token, None) is not None:
                kind = "access"
        event("revoke", token=fingerprint(token), kind=kind)
        return {}

    def introspect(self, form):
        token = form.get("token", "")
        with self.lock:
            grant, expiry = self.access.get(token, (None, 0))
        reason = None
        if grant is None:
            reason = "unknown or revoked"
        elif expiry <= time.time():
            reason = "expired"
        event("introspect", active=reason is None, user=grant.user if grant else None,
              token=fingerprint(token), reason=reason)
        if reason:
            return {"active": False}
        return {"active": True, "username": grant.user, "email": grant.user, "sub": grant.user,
                "scope": grant.scope, "client_id": grant.client_id, "token_type": "Bearer",
                "exp": int(expiry), "iat": int(expiry - self.lifetime)}

    def control(self, form):
        action = form.get("action")
        with self.lock:
            if action == "expire":
                now = time.time()
                self.access = {t: (g, min(e, now)) for t, (g, e) in self.access.items()}
            elif action == "revoke":
                for grant in [g for g in self.refresh.values() if g.user == form.get("user")]:
                    self.end(grant)
            elif action == "deny":
                self.deny = form.get("on") == "1"
            elif action == "lifetime" and form.get("seconds", "").isdigit():
                self.lifetime = int(form["seconds"])
            else:
                raise OAuthError("invalid_request", "unknown control action")
        event("control", action=action, user=form.get("user"), on=form.get("on"),
              seconds=form.get("seconds"))
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    """One HTTP connection; self.server is the State."""

    timeout = 10
    server_version = "KestrixTestOAuth2/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the events are logged instead; request lines carry codes and states

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/authorize":
            query = dict(urllib.parse.parse_qsl(url.query))
            try:
                location = self.server.authorize(query)
            except OAuthError as error:
                event("authorize", result="refused", client_id=query.get("client_id"),
                      reason=error.reason)
                return self.reply(400, f"{error.error}: {error.reason}\n".encode(), "text/plain")
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if url.path == "/.well-known/oauth-authorization-server":
            return self.json(200, self.metadata())
        return self.reply(404, b"not found\n", "text/plain")

    def do_POST(self):
        routes = {"/token": lambda f: self.server.token(f, self.basic()),
                  "/revoke": self.server.revoke, "/introspect": self.server.introspect,
                  "/control": self.server.control}
        route = routes.get(urllib.parse.urlsplit(self.path).path)
        if route is None:
            return self.reply(404, b"not found\n", "text/plain")
        try:
            answer = route(self.form())
        except OAuthError as error:
            return self.json(error.status, {"error": error.error,
                                            "error_description": error.reason})
        return self.json(200, answer)

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        return dict(urllib.parse.parse_qsl(body))

    def basic(self):
        """(client_id, secret) from an HTTP Basic Authorization header, or None."""
        scheme, _, value = self.headers.get("Authorization", "").partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            decoded = base64.b64decode(value, validate=True).decode("utf-8")
        except ValueError:
            return ("", "")
        client_id, _, secret = decoded.partition(":")
        return (urllib.parse.unquote_plus(client_id), urllib.parse.unquote_plus(secret))

    def metadata(self):
        scheme = "https" if self.server.options.tls_dir else "http"
        base = f"{scheme}://{self.headers.get('Host', '127.0.0.1')}"
        return {"issuer": base, "authorization_endpoint": base + "/authorize",
                "token_endpoint": base + "/token", "revocation_endpoint": base + "/revoke",
                "introspection_endpoint": base + "/introspect",
                "code_challenge_methods_supported": ["S256"],
                "grant_types_supported": ["authorization_code", "refresh_token"]}

    def json(self, status, answer):
        self.reply(status, json.dumps(answer).encode(), "application/json")

    def reply(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_arguments(parser)
    parser.add_argument("--tls-dir")
    parser.add_argument("--users", default="alice")
    parser.add_argument("--client-id", default="kestrix-test")
    parser.add_argument("--client-secret")
    parser.add_argument("--access-lifetime", type=int, default=3600)
    parser.add_argument("--rotate-refresh-tokens", action="store_true")
    parser.add_argument("--deny", action="store_true")
    options = parser.parse_args()
    options.users = [u for u in options.users.split(",") if u]
    return options


def main():
    options = parse_args()
    state = State(options)
    context = None
    if options.tls_dir:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(os.path.join(options.tls_dir, "server.crt"),
                                os.path.join(options.tls_dir, "server.key"))

    def start(number, client):
        try:
            if context:
                client.settimeout(Handler.timeout)
                client = context.wrap_socket(client, server_side=True)
            Handler(client, client.getpeername(), state)
        except (OSError, ssl.SSLError) as error:
            log(json.dumps({"event": "connection", "number": number, "error": str(error)}))
        finally:
            client.close()

    serve(options, start)


if __name__ == "__main__":
    main()
