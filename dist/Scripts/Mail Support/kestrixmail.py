"""Shared by the control scripts of the e-mail programs.

A control script is run as `SCRIPT HANDLER [ARGUMENT...]`; it answers on standard output and
fails with a non-zero exit and a message on standard error. A secret (setpassword) comes on
standard input only.

Switching an account over to Kestrix's local POP3 server ("proxy") first saves the values it
replaces in a private file (0600) of this folder; switching back restores them. Every file is
written to a temporary file beside it and renamed into place, so an interrupted write leaves the
old file whole.
"""

import json
import os
import sys
import tempfile
import urllib.parse

LOCAL_SERVER = "localhost"


class Refusal(Exception):
    """A handler that cannot do what it was asked; the message tells the user why."""


def support_folder():
    return os.environ.get("KESTRIX_MAIL_SUPPORT") or os.path.dirname(os.path.abspath(__file__))


def run(handlers, argv):
    """Calls the handler the first argument names with the arguments after it."""
    name = argv[1] if len(argv) > 1 else ""
    handler = handlers.get(name)
    if handler is None:
        print(f"unknown handler: {name!r}", file=sys.stderr)
        return 2
    try:
        answer = handler(*argv[2:])
    except Refusal as refusal:
        print(refusal, file=sys.stderr)
        return 1
    except TypeError as error:
        print(f"{name}: {error}", file=sys.stderr)
        return 2
    if answer is not None:
        print(answer)
    return 0


def write_atomically(path, data):
    """Replaces the file's contents through a temporary file renamed over it, keeping its mode."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o600
    handle, temporary = tempfile.mkstemp(prefix=".kestrix-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _state_path(program, account_id):
    quoted = urllib.parse.quote(account_id, safe="")
    return os.path.join(support_folder(), f"{program} proxy {quoted}.json")


def load_state(program, account_id):
    try:
        with open(_state_path(program, account_id), encoding="utf-8") as file:
            return json.load(file)
    except FileNotFoundError:
        return None


def save_state(program, account_id, state):
    write_atomically(_state_path(program, account_id), json.dumps(state).encode("utf-8"))


def forget_state(program, account_id):
    try:
        os.unlink(_state_path(program, account_id))
    except FileNotFoundError:
        pass


def local_user(user, server):
    return f"{user}%{server}"


def split_local_user(user):
    """"user%server" as (user, server); the server is after the last "%"."""
    real_user, _, server = user.rpartition("%")
    if not real_user or not server:
        raise Refusal(f"the user name {user!r} is not of the form user%server")
    return real_user, server


def account_line(kind, description, server, port, user, account_id):
    fields = [kind, description, server, str(port), user, account_id]
    return "\t".join(field.replace("\t", " ").replace("\n", " ") for field in fields)


class Accounts:
    """What a program's script knows of its accounts. Subclasses read and write the program's
    own files; the proxy switch itself is the same for every program.

    A subclass answers:
      account(id): a dict with "kind" ("POP3", "IMAP" or another word), "server", "port" (a
        number), "user" and "values" (the program's raw values of every key a switch changes,
        None for a key that is not set); raises Refusal for an unknown id;
      proxied(account, port, user, server): the raw values that point the account at the local
        server on the port, logging in as user%server with a plain password and no TLS;
      unproxied(account, user, server): the raw values that point it back at the server;
      port_values(account, port): the raw values of the port;
    and write(id, values) writes raw values (None removes the key) or raises Refusal.
    """

    program = ""

    def enable_proxy(self, account_id, port):
        account = self.account(account_id)
        if account["kind"] != "POP3":
            return -1
        state = load_state(self.program, account_id)
        if state is not None and account["server"] == LOCAL_SERVER and "%" in account["user"]:
            # Switched already: the saved values stay those of the real server.
            self.write(account_id, self.proxied(account, int(port), state["user"], state["server"]))
            return state["port"]
        save_state(self.program, account_id, {
            "values": account["values"], "port": account["port"],
            "user": account["user"], "server": account["server"]})
        self.write(account_id, self.proxied(account, int(port), account["user"], account["server"]))
        return account["port"]

    def disable_proxy(self, account_id, port):
        account = self.account(account_id)
        state = load_state(self.program, account_id)
        if state is not None:
            values = dict(state["values"])
            if int(port) != state["port"]:
                values.update(self.port_values(account, int(port)))
        else:
            user, server = split_local_user(account["user"])
            values = self.unproxied(account, user, server)
            values.update(self.port_values(account, int(port)))
        self.write(account_id, values)
        forget_state(self.program, account_id)
        return "true"
