#!/usr/bin/env python3
"""Sends requests to a running quorvalin-game's debug server, one per
connection, and prints each reply line.

  debug_request.py [--port N] [--wait SECONDS] REQUEST...

--wait: wait for the server to listen (at most 30 s), then let the program
run SECONDS before the first request. Exits 1 when the server never answers.
"""
import argparse
import socket
import sys
import time


def request(port, line, timeout=35.0):
    """The whole reply: a reply may span many lines and arrive in many
    chunks, and the server closes the connection once it is sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks).decode(errors="replace").rstrip("\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=4370)
    ap.add_argument("--wait", type=float, default=0.0)
    ap.add_argument("requests", nargs="+")
    args = ap.parse_args()
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", args.port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                print("debug_request: no server on port %d" % args.port, file=sys.stderr)
                return 1
            time.sleep(0.1)
    time.sleep(args.wait)
    for line in args.requests:
        print("debug server: %s -> %s" % (line, request(args.port, line)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
