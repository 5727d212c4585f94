#!/usr/bin/env python3
"""relay.py -- a TCP relay on 127.0.0.1 that passes connections on to a server and can spoil them:
cut a connection after N bytes, stall it after N bytes, or throttle it to B bytes per second.
It records what each client sent. Python 3 standard library only.

usage: relay.py --target PORT [--listen PORT] [--source ADDRESS] [--record DIR] [--log FILE]
                [--cut N | --stall N | --throttle B] [--direction up|down|both] [--first K]

  --listen PORT    port to listen on (default 0: any free port)
  --target PORT    the server's port on 127.0.0.1
  --source ADDRESS connect to the server from this local address (e.g. 127.0.0.2, so that the
                   server does not see its own address as the client's)
  --record DIR     write what the client of connection n sent to DIR/client-n (as it arrives)
  --log FILE       write the log there instead of to standard error
  --cut N          after N bytes in the direction, close both sides of the connection
  --stall N        after N bytes in the direction, pass nothing more either way (the connection
                   stays open until the client closes it; what the client sends is still recorded)
  --throttle B     pass the direction at B bytes per second
  --direction D    up = client to server, down = server to client (default), both = either
  --first K        spoil only the first K connections; later ones pass unchanged (default: all)

Ends with the process that started it. Prints "listening on PORT" once ready, and logs one line per connection event (a cut or a stall
is logged before the client can notice it).
Stops on SIGTERM or SIGINT.
"""
import argparse
import os
import socket
import threading
import time

from serving import add_arguments, log, serve

CHUNK = 16384


class Connection:
    """One client and its server; a pump thread per direction."""

    def __init__(self, number, client, options):
        self.number = number
        self.client = client
        self.options = options
        self.spoiled = options.first is None or number <= options.first
        self.stalled = threading.Event()
        self.next_send = {"up": 0.0, "down": 0.0}  # when throttling lets the next piece go
        self.record = None
        if options.record:
            path = os.path.join(options.record, f"client-{number}")
            self.record = open(path, "wb", buffering=0)

    def run(self):
        try:
            source = (self.options.source, 0) if self.options.source else None
            server = socket.create_connection(("127.0.0.1", self.options.target), timeout=10,
                                              source_address=source)
        except OSError as error:
            log(f"connection {self.number}: cannot reach the server: {error}")
            self.client.close()
            return
        server.settimeout(None)
        self.server = server
        log(f"connection {self.number}: open")
        pumps = [
            threading.Thread(target=self.pump, args=(self.client, server, "up"), daemon=True),
            threading.Thread(target=self.pump, args=(server, self.client, "down"), daemon=True),
        ]
        for pump in pumps:
            pump.start()
        for pump in pumps:
            pump.join()
        for side in (self.client, server):
            side.close()
        if self.record:
            self.record.close()
        log(f"connection {self.number}: closed")

    def applies(self, direction):
        return self.spoiled and self.options.direction in (direction, "both")

    def pump(self, source, sink, direction):
        passed = 0
        spoil = self.applies(direction)
        while True:
            try:
                data = source.recv(CHUNK)
            except OSError:
                data = b""
            if not data:
                break
            if direction == "up" and self.record:
                self.record.write(data)
            if self.stalled.is_set():
                continue
            if spoil and self.options.limit is not None:
                data = data[: self.options.limit - passed]
            if spoil and self.options.throttle:
                passed += self.send_throttled(sink, data, direction)
            else:
                passed += self.send(sink, data)
            if spoil and self.options.limit is not None and passed >= self.options.limit:
                if self.options.cut is not None:
                    log(f"connection {self.number}: cut after {passed} bytes {direction}")
                    self.close_both()
                    break
                log(f"connection {self.number}: stalled after {passed} bytes {direction}")
                self.stalled.set()
        if self.stalled.is_set() and direction == "down":
            return  # a stalled client hears nothing more, not even that the server closed
        if self.stalled.is_set():
            self.close_both()  # the client left a stalled connection
            return
        # the source closed: pass that on, so the other side sees the end too
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def send(self, sink, data):
        try:
            sink.sendall(data)
        except OSError:
            self.close_both()
        return len(data)

    def send_throttled(self, sink, data, direction):
        # about 20 sends a second; a pause earns no credit, so a burst after it is throttled too
        rate = self.options.throttle
        step = max(1, rate // 20)
        for at in range(0, len(data), step):
            piece = data[at : at + step]
            delay = self.next_send[direction] - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.send(sink, piece)
            due = max(self.next_send[direction], time.monotonic()) + len(piece) / rate
            self.next_send[direction] = due
        return len(data)

    def close_both(self):
        for side in (self.client, self.server):
            try:
                side.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_arguments(parser)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--record")
    parser.add_argument("--source")
    fault = parser.add_mutually_exclusive_group()
    fault.add_argument("--cut", type=int)
    fault.add_argument("--stall", type=int)
    fault.add_argument("--throttle", type=int)
    parser.add_argument("--direction", choices=("up", "down", "both"), default="down")
    parser.add_argument("--first", type=int)
    options = parser.parse_args()
    options.limit = options.cut if options.cut is not None else options.stall
    if (options.limit is not None and options.limit < 0) or (
        options.throttle is not None and options.throttle <= 0
    ):
        parser.error("--cut and --stall take 0 or more bytes, --throttle more than 0")
    return options


def main():
    options = parse()
    serve(options, lambda number, client: Connection(number, client, options).run())


if __name__ == "__main__":
    main()
