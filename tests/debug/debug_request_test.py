"""scripts/debug_request.py reads a reply to its end: the server may send a
long reply in many pieces, each ending in a line feed, and closes the
connection when the reply is complete."""
import json
import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import debug_request  # noqa: E402


class FakeConnection:
    """Hands out the given pieces one recv at a time, then the close."""

    def __init__(self, pieces):
        self.pieces = list(pieces)
        self.sent = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def sendall(self, data):
        self.sent += data

    def recv(self, size):
        return self.pieces.pop(0) if self.pieces else b""


class Request(unittest.TestCase):
    def test_reads_every_piece_until_the_server_closes(self):
        pieces = [b'{"id":1,"ok":true,"entries":[\n', b'{"seq":0}\n', b",\n", b'{"seq":1}\n', b"]}\n"]
        conn = FakeConnection(pieces)
        with mock.patch.object(debug_request.socket, "create_connection", return_value=conn):
            reply = debug_request.request(4370, '{"cmd":"starv_ring","id":1}')
        self.assertEqual(conn.sent, b'{"cmd":"starv_ring","id":1}\n')
        self.assertEqual(reply, b"".join(pieces).decode().rstrip("\n"))
        self.assertEqual(json.loads(reply)["entries"], [{"seq": 0}, {"seq": 1}])


if __name__ == "__main__":
    unittest.main()
