#!/usr/bin/env python3
"""Reads every message of a mailbox with Python's own POP3 or IMAP client, as an outside check
of the test servers.

Usage: readmail.py pop3|imap plain|starttls|tls PORT USER PASSWORD [CA_FILE]
Connects to 127.0.0.1; starttls is STLS for POP3. TLS trusts CA_FILE only, or the system's
authorities when none is given. Prints one line per message: its POP3 UIDL or IMAP UID, and the
SHA-256 of its bytes with line ends as LF. Exit codes: 0 read, 1 login failed, 3 TLS failed.
"""
import hashlib
import imaplib
import poplib
import ssl
import sys

HOST = "127.0.0.1"
TIMEOUT = 10


def digest(data):
    return hashlib.sha256(data.replace(b"\r\n", b"\n")).hexdigest()


def read_pop3(mode, port, user, password, context):
    if mode == "tls":
        client = poplib.POP3_SSL(HOST, port, timeout=TIMEOUT, context=context)
    else:
        client = poplib.POP3(HOST, port, timeout=TIMEOUT)
        if mode == "starttls":
            client.stls(context=context)
    try:
        client.user(user)
        client.pass_(password)
    except poplib.error_proto:
        return None
    lines = []
    for entry in client.uidl()[1]:
        number, uidl = entry.split()
        message = b"".join(line + b"\n" for line in client.retr(int(number))[1])
        lines.append(f"{uidl.decode()} {digest(message)}")
    client.quit()
    return lines


def read_imap(mode, port, user, password, context):
    if mode == "tls":
        client = imaplib.IMAP4_SSL(HOST, port, ssl_context=context, timeout=TIMEOUT)
    else:
        client = imaplib.IMAP4(HOST, port, timeout=TIMEOUT)
        if mode == "starttls":
            client.starttls(ssl_context=context)
    try:
        client.login(user, password)
    except imaplib.IMAP4.error:
        return None
    client.select("INBOX", readonly=True)
    lines = []
    for uid in client.uid("SEARCH", "ALL")[1][0].split():
        fetched = client.uid("FETCH", uid, "(BODY.PEEK[])")[1]
        lines.append(f"{uid.decode()} {digest(fetched[0][1])}")
    client.logout()
    return lines


def main():
    protocol, mode, port, user, password = sys.argv[1:6]
    cafile = sys.argv[6] if len(sys.argv) > 6 else None
    context = ssl.create_default_context(cafile=cafile)  # only cafile when given
    reader = read_pop3 if protocol == "pop3" else read_imap
    try:
        lines = reader(mode, int(port), user, password, context)
    except ssl.SSLError as error:
        print(f"TLS failed: {error}", file=sys.stderr)
        return 3
    if lines is None:
        print("login failed", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
