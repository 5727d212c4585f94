#!/usr/bin/env python3
"""oauth2_browser.py -- plays the user's web browser in a sign-in: opens the authorization URL a
program printed (or handed to xdg-open through $BROWSER), and follows the authorization server's
redirect to the program's loopback redirect_uri, as a browser would.
Python 3 standard library only.

usage: oauth2_browser.py URL [--ca FILE] [--log FILE] [--tamper-state | --inject-code]

  --ca FILE        trust only this authority for an https authorization server
                   (default: $OAUTH2_BROWSER_CA, else the system's authorities)
  --log FILE       append what it prints to FILE too (default: $OAUTH2_BROWSER_LOG)
  --tamper-state   change the state in the redirect (a forged redirect: the program must refuse)
  --inject-code    hand the program a code the server issued for another PKCE challenge (an
                   injected code: the program's exchange must fail the verifier check)

Prints "authorization: STATUS", then "redirect: PARAMETERS" (the names in the redirect, e.g.
"code state" or "error=access_denied state"; codes are never printed) and "answer: STATUS" with
the page the program's listener sent back. Exit codes: 0 the listener answered 2xx, 1 the
authorization server sent no redirect, 2 the listener could not be reached or answered
otherwise, 64 bad arguments.
"""
import argparse
import base64
import hashlib
import http.client
import os
import secrets
import ssl
import sys
import urllib.parse

TIMEOUT = 20


class Browser:
    def __init__(self, options):
        self.context = ssl.create_default_context(cafile=options.ca)
        self.log = open(options.log, "a", encoding="utf-8") if options.log else None

    def say(self, text):
        print(text, flush=True)
        if self.log:
            print(text, file=self.log, flush=True)

    def get(self, url):
        """(status, Location header, body) of a GET, without following redirects."""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "https":
            connection = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=TIMEOUT,
                                                     context=self.context)
        else:
            connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=TIMEOUT)
        try:
            target = parts.path or "/"
            connection.request("GET", target + ("?" + parts.query if parts.query else ""))
            response = connection.getresponse()
            return response.status, response.getheader("Location"), response.read()
        finally:
            connection.close()

    def authorize(self, url):
        """The redirect the authorization server answers the URL with, or None."""
        status, location, body = self.get(url)
        self.say(f"authorization: {status}")
        if status not in (301, 302, 303, 307) or not location:
            self.say(body.decode("utf-8", "replace").strip())
            return None
        return location


def with_query(url, **changes):
    parts = urllib.parse.urlsplit(url)
    query = dict(urllib.parse.parse_qsl(parts.query))
    query.update(changes)
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))


def other_challenge():
    verifier = secrets.token_urlsafe(48)
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


def describe(redirect):
    query = urllib.parse.parse_qsl(urllib.parse.urlsplit(redirect).query)
    return " ".join(f"{k}={v}" if k == "error" else k for k, v in query)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("url")
    parser.add_argument("--ca", default=os.environ.get("OAUTH2_BROWSER_CA") or None)
    parser.add_argument("--log", default=os.environ.get("OAUTH2_BROWSER_LOG") or None)
    tamper = parser.add_mutually_exclusive_group()
    tamper.add_argument("--tamper-state", action="store_true")
    tamper.add_argument("--inject-code", action="store_true")
    try:
        options = parser.parse_args()
    except SystemExit as exit:
        return 64 if exit.code else 0
    browser = Browser(options)
    try:
        redirect = browser.authorize(options.url)
        if redirect and options.inject_code:
            injected = browser.authorize(with_query(options.url, code_challenge=other_challenge()))
            code = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(injected or "").query))
            redirect = with_query(redirect, code=code.get("code", ""))
        if redirect and options.tamper_state:
            redirect = with_query(redirect, state="forged-" + secrets.token_urlsafe(8))
    except (OSError, ssl.SSLError, http.client.HTTPException) as error:
        browser.say(f"authorization failed: {error}")
        return 1
    if not redirect:
        return 1
    browser.say(f"redirect: {describe(redirect)}")
    try:
        status, _, body = browser.get(redirect)
    except (OSError, http.client.HTTPException) as error:
        browser.say(f"answer: none ({error})")
        return 2
    browser.say(f"answer: {status}")
    browser.say(body.decode("utf-8", "replace").strip())
    return 0 if 200 <= status < 300 else 2


if __name__ == "__main__":
    sys.exit(main())
