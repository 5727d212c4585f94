"""What the Python test servers share: the log, and listening on 127.0.0.1 until stopped."""
import signal
import socket
import sys
import threading

_log = sys.stderr


def add_arguments(parser):
    """The options every server takes: --listen PORT and --log FILE."""
    parser.add_argument("--listen", type=int, default=0)
    parser.add_argument("--log")


def log(text):
    print(text, file=_log, flush=True)


def serve(options, start):
    """Listens on 127.0.0.1:options.listen (0: any free port), logs to options.log (appending)
    if given, prints "listening on PORT" once ready, and calls start(number, socket) on a thread
    of its own for each connection, counted from 1, until SIGTERM or SIGINT."""
    global _log
    if options.log:
        _log = open(options.log, "a", encoding="utf-8")
    # Every thread inherits the blocked signals and the main thread waits for them, so a stop
    # works whichever thread the kernel would have woken.
    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.listen))
    listener.listen(16)
    threading.Thread(target=_accept, args=(listener, start), daemon=True).start()
    print(f"listening on {listener.getsockname()[1]}", flush=True)
    signal.sigwait(stops)


def _accept(listener, start):
    number = 0
    while True:
        client, _ = listener.accept()
        number += 1
        threading.Thread(target=start, args=(number, client), daemon=True).start()
