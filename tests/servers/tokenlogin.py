#!/usr/bin/env python3
"""Logs in to a test server with an OAuth2 access token (SASL XOAUTH2 or OAUTHBEARER), as an
outside check of the servers that ask the test authorization server. Python 3 standard library.

Usage: tokenlogin.py pop3|imap|smtp plain|starttls|tls PORT USER XOAUTH2|OAUTHBEARER CA_FILE
                     [--no-initial-response]
Reads the token from standard input (so no command line shows it), connects to 127.0.0.1 and
sends AUTH (POP3, SMTP) or AUTHENTICATE (IMAP) with the initial response on the command line,
or after the server's empty challenge with --no-initial-response. A challenge that follows it
(the server's error report) is answered with an empty line, as RFC 7628 asks. Prints the
exchange from the authentication command on, one line each: "C: ..." (the initial response
shown as <initial response>), "S: ..." and "challenge: ..." (a challenge decoded).
Exit codes: 0 logged in, 1 refused, 3 TLS failed.
"""
import base64
import socket
import ssl
import sys

HOST = "127.0.0.1"
TIMEOUT = 20


class Client:
    def __init__(self, port, mode, context):
        self.context = context
        self.socket = socket.create_connection((HOST, port), timeout=TIMEOUT)
        if mode == "tls":
            self.wrap()
        self.input = self.socket.makefile("rb")

    def wrap(self):
        self.socket = self.context.wrap_socket(self.socket, server_hostname=HOST)
        self.input = self.socket.makefile("rb")

    def send(self, line, shown=None):
        if shown is not None:
            print(f"C: {shown}")
        self.socket.sendall(line.encode() + b"\r\n")

    def line(self, shown=False):
        text = self.input.readline().decode("utf-8", "replace").rstrip("\r\n")
        if not text:
            raise ConnectionError("the server closed the connection")
        if shown:
            print(f"S: {text}")
        return text

    def until(self, done):
        """Reads lines until one for which done(line) holds; returns it."""
        while True:
            text = self.line()
            if done(text):
                return text


def initial_response(mechanism, user, token, port):
    if mechanism == "XOAUTH2":
        text = f"user={user}\x01auth=Bearer {token}\x01\x01"
    else:  # RFC 7628: GS2 header, then key=value pairs
        text = f"n,a={user},\x01host={HOST}\x01port={port}\x01auth=Bearer {token}\x01\x01"
    return base64.b64encode(text.encode()).decode()


# Per protocol: how a challenge starts, how success and failure look, and the commands.
PROTOCOLS = {
    "imap": dict(challenge="+", ok=lambda s: s.startswith("A1 OK"),
                 final=lambda s: s.startswith("A1 "), auth="A1 AUTHENTICATE"),
    "pop3": dict(challenge="+ ", ok=lambda s: s.startswith("+OK"),
                 final=lambda s: s.startswith(("+OK", "-ERR")), auth="AUTH"),
    "smtp": dict(challenge="334", ok=lambda s: s.startswith("235"),
                 final=lambda s: s[:1] in "245" and s[3:4] == " ", auth="AUTH"),
}


def greet_and_secure(client, protocol, mode):
    """Reads the greeting, says hello (SMTP) and starts TLS on request."""
    client.line()
    if protocol == "smtp":
        client.send("EHLO client.test")
        client.until(lambda s: s.startswith("250 "))
    if mode == "starttls":
        client.send({"imap": "A0 STARTTLS", "pop3": "STLS", "smtp": "STARTTLS"}[protocol])
        client.until(lambda s: s.startswith(("A0 ", "+OK", "-ERR", "220", "454", "5")))
        client.wrap()
        if protocol == "smtp":
            client.send("EHLO client.test")
            client.until(lambda s: s.startswith("250 "))


def authenticate(client, protocol, mechanism, response, with_ir):
    rules = PROTOCOLS[protocol]
    command = f"{rules['auth']} {mechanism}"
    if with_ir:
        client.send(f"{command} {response}", f"{command} <initial response>")
    else:
        client.send(command, command)
        client.line(shown=True)
        client.send(response, "<initial response>")
    reply = client.line(shown=True)
    if reply.startswith(rules["challenge"]) and not rules["final"](reply):
        print("challenge: " + base64.b64decode(reply[len(rules["challenge"]):].strip()).decode())
        client.send("", "")
        reply = client.line(shown=True)
    return rules["ok"](reply)


def main():
    args = [a for a in sys.argv[1:] if a != "--no-initial-response"]
    protocol, mode, port, user, mechanism, cafile = args[:6]
    token = sys.stdin.readline().strip()
    context = ssl.create_default_context(cafile=cafile)
    try:
        client = Client(int(port), mode, context)
        greet_and_secure(client, protocol, mode)
        response = initial_response(mechanism, user, token, int(port))
        ok = authenticate(client, protocol, mechanism, response,
                          "--no-initial-response" not in sys.argv)
        client.send({"imap": "A2 LOGOUT", "pop3": "QUIT", "smtp": "QUIT"}[protocol])
    except ssl.SSLError as error:
        print(f"TLS failed: {error}", file=sys.stderr)
        return 3
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
