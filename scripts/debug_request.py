#!/usr/bin/env python3
"""Sends requests to a running quorvalin-game's debug server, one per
connection, and prints each reply line.

  debug_request.py [--port N] [--wait SECONDS] REQUEST...

--wait: wait for the server to listen (at most 30 s), then let the program
run SECONDS before the first request. Exits 1 when the server never answers.
"""
import argparse
import socket
import subprocess
import sys
import threading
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def launch_listening(make_cmd, attempts=5, timeout=60.0, log=None, **popen):
    """Starts make_cmd(port) with a free port and waits for the program's debug
    server to say it listens there. Another process may take the port before
    the program binds it: then the program is stopped and started again on
    another. Returns (process, port, lines); the program's output lines keep
    arriving in lines (and in log, a binary file, when given). The process is
    None when the server never listened."""
    lines = []
    for _ in range(attempts):
        port = free_port()
        proc = subprocess.Popen(make_cmd(port), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **popen)
        lines = []
        want = b"debug server LISTENING on 127.0.0.1:%d" % port
        listening, refused, ended = threading.Event(), threading.Event(), threading.Event()

        def drain(proc=proc, lines=lines, want=want, listening=listening, refused=refused, ended=ended):
            for line in proc.stdout:
                if log:
                    try:
                        log.write(line)
                        log.flush()
                    except ValueError:  # closed by the caller after the program ended
                        pass
                lines.append(line.decode(errors="replace"))
                if want in line:
                    listening.set()
                elif b"debug server bind(" in line:
                    refused.set()
            ended.set()

        threading.Thread(target=drain, daemon=True).start()
        deadline = time.monotonic() + timeout
        while not (listening.is_set() or refused.is_set() or ended.is_set()) and time.monotonic() < deadline:
            time.sleep(0.05)
        if listening.is_set():
            return proc, port, lines
        proc.kill()
        proc.wait()
        if not refused.is_set():
            break
    return None, 0, lines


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
