#!/usr/bin/env python3
"""scripted_server.py -- a line-protocol server (POP3, SMTP) on 127.0.0.1 that plays a script to
every client, plain or over TLS, and writes a transcript of what each client sent.
Python 3 standard library only.

usage: scripted_server.py --script FILE [--listen PORT] [--tls implicit|none] [--tls-dir DIR]
                          [--transcripts DIR] [--log FILE]

  --script FILE       a JSON list of steps, played in order to each connection (below)
  --listen PORT       port to listen on (default 0: any free port)
  --tls implicit      TLS from the first byte (POP3S, SMTPS); default none (plain TCP)
  --tls-dir DIR       server.crt and server.key for TLS (make-ca.sh makes them)
  --transcripts DIR   write what the client of connection n sent to DIR/transcript-n, as read
                      (default: the script's folder); DIR is also where "hold" looks
  --log FILE          one line per event; default standard error

Steps (each an object with one of these keys; text is sent as Latin-1, so "\\u00ff" is byte 0xff):
  {"send": TEXT}                 send TEXT as it is ("repeat": N sends it N times)
  {"line": TEXT}                 send TEXT and CRLF ("repeat": N sends the line N times)
                                 "fill": true on "send" or "line" replaces \\1, \\2... in TEXT by
                                 the groups of the last "expect" (an IMAP command's tag)
  {"expect": REGEX}              read one line (without CRLF) and require that REGEX matches all
                                 of it; otherwise, or when no line comes within "timeout" seconds
                                 (default 10), the connection is closed and the log says why
  {"pause": SECONDS}             wait
  {"hold": NAME}                 wait until a file DIR/release-NAME exists (DIR: --transcripts),
                                 at most "timeout" seconds (default 60); logs "holding NAME" first
  {"starttls": true}             TLS handshake as the server; put it right after the reply to
                                 STLS/STARTTLS (a pause or hold between would read the client's
                                 first TLS bytes as plain text)
  {"wait_close": SECONDS}        wait until the client closes, at most SECONDS
  {"close": true}                close the connection (the end of the script closes it too)
While a step pauses or holds, what the client sends is still read into the transcript.
Prints "listening on PORT" once ready; stops on SIGTERM or SIGINT, or when the process that
started it ends.
"""
import argparse
import json
import os
import re
import select
import ssl
import time

from serving import add_arguments, log, serve

STEPS = {"send", "line", "expect", "pause", "hold", "starttls", "wait_close", "close"}
TICK = 0.02  # how often a waiting step looks for what the client sent


class Closed(Exception):
    """The client closed the connection, or a step failed and closed it."""


class Session:
    """Plays the script to one client."""

    def __init__(self, number, sock, options):
        self.number = number
        self.sock = sock
        self.options = options
        self.pending = b""  # read, not yet taken by an "expect"
        self.match = None  # what the last "expect" matched
        path = os.path.join(options.transcripts, f"transcript-{number}")
        self.transcript = open(path, "wb", buffering=0)

    def say(self, text):
        log(f"connection {self.number}: {text}")

    def run(self):
        self.say("open")
        try:
            if self.options.tls == "implicit":
                self.sock = self.handshake(self.sock)
            for step in self.options.steps:
                self.play(step)
        except Closed as reason:
            self.say(str(reason))
        except OSError as error:
            self.say(f"socket error: {error}")
        finally:
            self.sock.close()
            self.transcript.close()
            self.say("closed")

    def play(self, step):
        (key,) = STEPS.intersection(step)
        value = step[key]
        if key in ("send", "line"):
            if step.get("fill") and self.match:
                value = self.match.expand(value)
            data = value.encode("latin-1") + (b"\r\n" if key == "line" else b"")
            self.sock.sendall(data * step.get("repeat", 1))
        elif key == "expect":
            self.expect(value, step.get("timeout", 10))
        elif key == "pause":
            self.idle(time.monotonic() + value)
        elif key == "hold":
            self.hold(value, step.get("timeout", 60))
        elif key == "starttls":
            self.sock = self.handshake(self.sock)
        elif key == "wait_close":
            self.idle(time.monotonic() + value)
        elif key == "close":
            raise Closed("closed by the script")

    def handshake(self, sock):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls = self.options.tls_dir
        context.load_cert_chain(os.path.join(tls, "server.crt"), os.path.join(tls, "server.key"))
        sock.settimeout(10)
        try:
            wrapped = context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            raise Closed(f"TLS handshake failed: {error}")
        wrapped.settimeout(None)
        self.say("TLS established")
        return wrapped

    def read_ready(self, timeout=0.0):
        """Reads what the client has sent (waiting at most timeout); Closed when it closed."""
        pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
        if not pending and not select.select([self.sock], [], [], timeout)[0]:
            return
        try:
            data = self.sock.recv(65536)
        except ssl.SSLWantReadError:
            return
        if not data:
            raise Closed("client closed the connection")
        self.transcript.write(data)
        self.pending += data

    def expect(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            if time.monotonic() > deadline:
                raise Closed(f"expected {pattern!r}, got no line in {timeout} s")
            self.read_ready(TICK)
        line, self.pending = self.pending.split(b"\n", 1)
        text = line.rstrip(b"\r").decode("latin-1")
        self.match = re.fullmatch(pattern, text)
        if not self.match:
            raise Closed(f"expected {pattern!r}, got {text!r}")
        self.say(f"got {text!r}")

    def idle(self, deadline):
        while time.monotonic() < deadline:
            self.read_ready(TICK)

    def hold(self, name, timeout):
        release = os.path.join(self.options.transcripts, f"release-{name}")
        self.say(f"holding {name}")
        deadline = time.monotonic() + timeout
        while not os.path.exists(release):
            if time.monotonic() > deadline:
                raise Closed(f"{name} was not released in {timeout} s")
            self.read_ready(TICK)
        self.say(f"released {name}")


def load_steps(path):
    with open(path, encoding="utf-8") as file:
        steps = json.load(file)
    if not isinstance(steps, list):
        raise ValueError("the script must be a JSON list of steps")
    for n, step in enumerate(steps, 1):
        keys = set(step) - {"repeat", "timeout", "fill"} if isinstance(step, dict) else set()
        if len(keys) != 1 or not keys <= STEPS:
            raise ValueError(f"step {n}: want one of {sorted(STEPS)}, got {step!r}")
    return steps


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--script", required=True)
    add_arguments(parser)
    parser.add_argument("--tls", choices=("none", "implicit"), default="none")
    parser.add_argument("--tls-dir")
    parser.add_argument("--transcripts")
    options = parser.parse_args()
    try:
        options.steps = load_steps(options.script)
    except (OSError, ValueError) as error:
        parser.error(f"{options.script}: {error}")
    uses_tls = options.tls == "implicit" or any("starttls" in step for step in options.steps)
    if uses_tls and not options.tls_dir:
        parser.error("TLS needs --tls-dir")
    options.transcripts = options.transcripts or os.path.dirname(os.path.abspath(options.script))
    return options


def main():
    options = parse()
    serve(options, lambda number, client: Session(number, client, options).run())


if __name__ == "__main__":
    main()
